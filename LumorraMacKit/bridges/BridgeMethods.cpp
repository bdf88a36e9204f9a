/*
 * Answers the `bridge.*` requests: it reads the parameters, calls the installer or the quit jobs,
 * and turns results into JSON and failures into codes. `handlers` binds the methods to one
 * `Group`, so they share one task registry and one chain of account changes. Installs run through
 * `tasks`, where `bridge.cancel` and `bridge.signOut` can reach them; sign-out and sign-in run
 * through `transitions`. A bad parameter is refused before an installer operation or a task
 * starts. The blocking quit calls, `shutdown` and `cancelPreparedQuit`, go to the `blocking`
 * executor.
 */
#include "LumorraMacKit/bridges/BridgeMethods.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Cancellation.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraMacKit/bridges/AccountTransitions.h"
#include "LumorraMacKit/engines/AgentBridgeInstallFailure.h"
#include "LumorraMacKit/engines/AgentBridgePairingResponse.h"
#include "LumorraMacKit/bridges/BridgeInstallTasks.h"
#include "LumorraMacKit/bridges/SharedNativeInstaller.h"
#include "LumorraMacKit/jobs/SystemDesktopBridgeJobsQuit.h"
#include "LumorraMacKit/server/NativeErrorCode.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "server/NativeMethodBinding.h"

#include "LumorraPlatform/system/PlatformPaths.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <variant>
#include <vector>

namespace lumorra::mackit {

namespace {

using Failure = AgentBridgeInstallFailure;
using std::chrono::milliseconds;

// Both the default and the upper limit of `stopTimeout`.
constexpr milliseconds kDefaultStopTimeout{10000};
constexpr milliseconds kCancelPreparedQuitTimeout{30000};

// The state behind one method table. The methods take the `Shared` pointer by value, so a request
// still in flight keeps the group alive.
struct Group {
    BridgeMethods::Installer installer;
    std::shared_ptr<DesktopBridgeJobsQuitting> quit;
    core::asio::any_io_executor blocking;
    // Touched only on the main context.
    BridgeInstallTasks tasks;
    // Sign-out and sign-in share this one chain, so they are ordered against each other and not
    // only among themselves.
    AccountTransitions transitions;
};
using Shared = std::shared_ptr<Group>;

[[noreturn]] void refuse(const char* code) { throw NativeFailure(code); }

// Gives null for a missing, non-string, empty or overlong value, and leaves it to the caller
// whether that is an error. The length counts graphemes, so a letter with a combining accent is
// one; exactly the maximum still passes. The pointer leads into `params` and must not outlive it.
const std::string* identifier(const NativeJSON& params, std::string_view key) {
    const NativeJSON* value = params.find(key);
    const std::string* text = value ? value->stringValue() : nullptr;
    if (!text || text->empty() || core::graphemeCount(*text) > BridgeMethods::maximumIdentifierCharacters) {
        return nullptr;
    }
    return text;
}

// Raw names in ascending order (not the engines' declaration order).
NativeJSON sortedNames(const std::set<AgentEngine>& engines) {
    std::vector<std::string> names;
    for (const AgentEngine engine : engines) names.emplace_back(rawValue(engine));
    std::sort(names.begin(), names.end());
    NativeJSON::Array array(names.begin(), names.end());
    return array;
}

AgentBridgeInstalling::Progress progressTo(NativeEvents events, AgentEngine engine) {
    return [events = std::move(events), engine](const AgentBridgeInstallPhase& phase) {
        // With an empty `emit` the phase is dropped and the install goes on.
        if (events.emit) events.emit("bridge.progress", NativeJSON::fromJson(phase.progressData(engine)));
    };
}

// The body of an install task: install, check that something is there to keep, commit; any failure
// on the way is rolled back.
core::asio::awaitable<void> installAndCommit(std::shared_ptr<AgentBridgeInstalling> installer, AgentEngine engine,
                                             AgentBridgePairingResponse pairing, std::optional<std::string> account,
                                             NativeEvents events) {
    // A catch block cannot contain `co_await`, so the failure is stored and the rollback runs
    // after the block.
    std::exception_ptr failure;
    try {
        AgentBridgeInstalling::Progress progress = progressTo(std::move(events), engine);
        co_await installer->install(engine, pairing, account, std::move(progress));
        // A cancel may arrive just as the install finishes. Without this check the work would go
        // on towards the commit although it was called off.
        co_await core::throwIfCancelled();
        const AgentBridgeLocalStatus status = installer->inspect(engine, installer->hasOpenTransaction(engine));
        // An install that returned normally but left neither file has nothing to keep, so it
        // counts as failed and is rolled back. One of the two files is enough to go on.
        if (!status.configExists && !status.launcherExists) throw Failure::processFailed(-1, "");
        // The last check before the commit. A failure of `commit` itself takes the rollback path
        // too.
        co_await core::throwIfCancelled();
        co_await installer->commit(engine);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;

    // The rollback runs to its end for a cancelled task too.
    std::exception_ptr rollbackFailure;
    const bool throwing = co_await core::asio::this_coro::throw_if_cancelled();
    // A cancelled coroutine throws at its next `co_await` by default, which would stop the
    // rollback before it began. The earlier setting is saved above and put back once the rollback
    // has ended.
    co_await core::asio::this_coro::throw_if_cancelled(false);
    try {
        co_await installer->rollback(engine);
    } catch (...) {
        rollbackFailure = std::current_exception();
    }
    co_await core::asio::this_coro::throw_if_cancelled(throwing);
    // A failed rollback outranks the error that led to it, so the caller then sees the rollback's
    // error. Otherwise a cancellation, of whatever exception type, becomes the one `cancelled`
    // case, and other errors go on unchanged.
    if (rollbackFailure) std::rethrow_exception(rollbackFailure);
    if (core::isCancellation(failure)) throw Failure(Failure::Case::cancelled);
    std::rethrow_exception(failure);
}

core::asio::awaitable<NativeJSON> installMethod(Shared group, NativeJSON params, NativeEvents events) {
    const AgentEngine engine = BridgeMethods::engineParam(params);
    AgentBridgePairingResponse pairing = AgentBridgePairingResponse::fromInstallParameters(params.toJson());
    std::optional<std::string> account = BridgeMethods::optionalAccount(params);
    std::shared_ptr<AgentBridgeInstalling> installer = group->installer();
    // The closure owns its values, because the operation is spawned and not run in this frame.
    // `installAndCommit` takes its parameters by value in turn, so its coroutine does not depend
    // on the closure.
    BridgeInstallTasks::Operation body = [installer, engine, pairing = std::move(pairing), account = std::move(account),
                                          events = std::move(events)] {
        return installAndCommit(installer, engine, pairing, account, events);
    };
    try {
        co_await group->tasks.run(engine, std::move(body));
    } catch (...) {
        // `run` rethrows what the operation threw, so rollback errors and cancellations get their
        // code here as well.
        throw NativeFailure(BridgeMethods::installFailureCode(std::current_exception(), "bridge.install"));
    }
    co_return nullptr;
}

core::asio::awaitable<NativeJSON> prepareProgramMethod(Shared group, NativeJSON params, NativeEvents events) {
    const AgentEngine engine = BridgeMethods::engineParam(params);
    const std::shared_ptr<AgentBridgeInstalling> installer = group->installer();
    try {
        AgentBridgeInstalling::Progress progress = progressTo(std::move(events), engine);
        // Awaited within the request and not entered in `tasks`, so `bridge.cancel` with an engine
        // finds no entry made by this call.
        co_await installer->ensureProgramInstalled(engine, std::move(progress));
    } catch (...) {
        throw NativeFailure(BridgeMethods::installFailureCode(std::current_exception(), "bridge.prepareProgram"));
    }
    co_return nullptr;
}

// Runs the installer's work, answering a failure with the method's generic code.
template <class Work>
core::asio::awaitable<NativeJSON> reporting(std::string_view method, Work work) {
    // `work` is held by value in this frame on purpose: a lambda coroutine reads its captures
    // through the closure object, which must live until the coroutine ends.
    try {
        co_return co_await work();
    } catch (...) {
        throw NativeFailure(BridgeMethods::failureCode(method, std::current_exception()));
    }
}

core::asio::awaitable<NativeJSON> disconnectMethod(Shared group, NativeJSON params, NativeEvents) {
    const AgentEngine engine = BridgeMethods::engineParam(params);
    const std::shared_ptr<AgentBridgeInstalling> installer = group->installer();
    // Capturing by reference works because this method waits for `reporting` before its own frame,
    // with `installer` and `engine`, goes away. The other `work` closures rely on the same.
    auto work = [&]() -> core::asio::awaitable<NativeJSON> {
        co_await installer->disconnect(engine);
        co_return nullptr;
    };
    co_return co_await reporting("bridge.disconnect", work);
}

core::asio::awaitable<NativeJSON> refreshMethod(Shared group, NativeJSON params, NativeEvents) {
    // A malformed account does not refuse the request here; it counts as no account.
    const std::optional<std::string> account = BridgeMethods::optionalAccount(params);
    bool adoptLegacy = true;
    // Missing or null keeps the default `true`; a value of another type, such as the string
    // "false", is refused rather than guessed at.
    if (const NativeJSON* value = params.find("adoptLegacy"); value && !value->isNull()) {
        const std::optional<bool> flag = value->boolValue();
        if (!flag) refuse("bridge_refresh_invalid");
        adoptLegacy = *flag;
    }
    const std::shared_ptr<AgentBridgeInstalling> installer = group->installer();
    auto work = [&]() -> core::asio::awaitable<NativeJSON> {
        co_await installer->prepareForAutomaticRefresh(account, adoptLegacy);
        co_return nullptr;
    };
    co_return co_await reporting("bridge.refresh", work);
}

core::asio::awaitable<NativeJSON> settleAdoptionsMethod(Shared group, NativeJSON params, NativeEvents) {
    // The list is required: a request without it is refused, while an empty array is a valid
    // answer meaning no engine is ready.
    std::set<AgentEngine> ready = BridgeMethods::engineSet(params.find("readyEngines"));
    const std::shared_ptr<AgentBridgeInstalling> installer = group->installer();
    bool settled = true;
    try {
        co_await installer->settleAutomaticAdoptions(std::move(ready));
    } catch (...) {
        // A cancelled request is not a failed settlement: it goes out as an error, and the
        // rollback below is not run.
        if (core::isCancellation(std::current_exception())) throw;
        settled = false;
    }
    // The reason stays here: the UI shell only learns that nothing was kept.
    if (!settled) co_await installer->rollbackAutomaticAdoptions();
    // A failed settlement is a normal answer with `settled` false. An error of the rollback itself
    // is not caught and fails the request.
    co_return NativeJSON::Object{{"settled", settled}};
}

core::asio::awaitable<NativeJSON> inspectMethod(Shared group, NativeJSON, NativeEvents) {
    const std::shared_ptr<AgentBridgeInstalling> installer = group->installer();
    NativeJSON::Object engines;
    for (const AgentEngine engine : kAllAgentEngines) {
        // The installer is told whether a transaction is open for this engine, as in the check
        // before an install's commit.
        const AgentBridgeLocalStatus status = installer->inspect(engine, installer->hasOpenTransaction(engine));
        engines.emplace(std::string(rawValue(engine)), BridgeMethods::localStatusJSON(status));
    }
    co_return engines;
}

core::asio::awaitable<NativeJSON> quitImpactMethod(Shared group, NativeJSON, NativeEvents) {
    const DesktopBridgeJobsQuitting::QuitImpact impact = co_await group->quit->quitImpact();
    NativeJSON::Array engines(impact.engines.begin(), impact.engines.end());
    co_return NativeJSON::Object{{"engines", std::move(engines)}, {"complete", impact.complete}};
}

milliseconds stopTimeout(const NativeJSON& params) {
    const NativeJSON* value = params.find("timeoutMs");
    const std::optional<std::int64_t> ms = value ? value->intValue() : std::nullopt;
    if (!ms) return kDefaultStopTimeout;
    // 0 or -5 becomes 1, 2500 stays, and 60000 becomes 10000. A missing or non-integer value has
    // already taken the default.
    return milliseconds(std::clamp<std::int64_t>(*ms, 1, kDefaultStopTimeout.count()));
}

core::asio::awaitable<NativeJSON> stopDesktopJobsMethod(Shared group, NativeJSON params, NativeEvents) {
    const milliseconds timeout = stopTimeout(params);
    // Runs on the blocking executor and owns its copy of the `quit` pointer. The result is the
    // failure code, or none when the jobs have stopped.
    auto stop = [quit = group->quit, timeout]() -> std::optional<std::string> {
        std::mutex lock;
        std::optional<std::string> first;
        // Takes the lock because reports may come from other threads than the one waiting in
        // `shutdown`. It refers to locals of this call, so it must not be called after the closure
        // has returned.
        auto observe = [&lock, &first](const std::string& subject, const std::string& phase) {
            const std::scoped_lock hold(lock);
            // The first report wins and later ones are dropped. Phase `p` with subject `s` gives
            // `desktop_job_p:s`.
            if (!first) first = "desktop_job_" + phase + ":" + subject;
        };
        // Success outranks the reports: whatever was observed on the way is then ignored.
        if (quit->shutdown(timeout, observe)) return std::nullopt;
        const std::scoped_lock hold(lock);
        // Used when `shutdown` answers false without having reported a job.
        return first.value_or("desktop_jobs_stop_unconfirmed");
    };
    const std::optional<std::string> code = co_await core::blockingCall(group->blocking, std::move(stop));
    if (code) throw NativeFailure(*code);
    co_return nullptr;
}

core::asio::awaitable<NativeJSON> cancelPreparedQuitMethod(Shared group, NativeJSON, NativeEvents) {
    auto restore = [quit = group->quit] {
        quit->cancelPreparedQuit(kCancelPreparedQuitTimeout);
        // Gives `blockingCall` a value to return; nobody reads it. An exception is what fails this
        // request.
        return true;
    };
    co_await core::blockingCall(group->blocking, std::move(restore));
    co_return nullptr;
}

core::asio::awaitable<NativeJSON> programsMethod(Shared group, NativeJSON, NativeEvents) {
    co_return sortedNames(group->installer()->availablePrograms());
}

core::asio::awaitable<NativeJSON> cancelMethod(Shared group, NativeJSON params, NativeEvents) {
    // An explicit null counts as no engine and so cancels everything; a wrong engine name is
    // refused and cancels nothing.
    if (const NativeJSON* value = params.find("engine"); value && !value->isNull()) {
        // The result is dropped, so cancelling an engine with no running task succeeds too.
        group->tasks.cancel(BridgeMethods::engineParam(params));
        co_return nullptr;
    }
    // The registered tasks are signalled first, then the installer's own cancel is awaited. The
    // signalled tasks may still be rolling back when this request is answered.
    group->tasks.cancelAll();
    const std::shared_ptr<AgentBridgeInstalling> installer = group->installer();
    co_await installer->cancelAll();
    co_return nullptr;
}

core::asio::awaitable<NativeJSON> signOutTransition(std::shared_ptr<Group> group, std::string account,
                                                    std::shared_ptr<core::Promise<std::monostate>> cancelled) {
    // Ends after a failed cancel as well, since the promise is set on both paths. Waiting here,
    // inside the transition, keeps the place in the chain while the cancel runs.
    co_await cancelled->get();
    const std::shared_ptr<AgentBridgeInstalling> installer = group->installer();
    auto work = [&]() -> core::asio::awaitable<NativeJSON> {
        const std::set<AgentEngine> engines = co_await installer->suspendForSignOut(account);
        co_return NativeJSON::Object{{"engines", sortedNames(engines)}};
    };
    co_return co_await reporting("bridge.signOut", work);
}

core::asio::awaitable<NativeJSON> signOutMethod(Shared group, NativeJSON params, NativeEvents) {
    // Read first, so that a request with a bad account leaves quit recovery and running installs
    // as they are.
    std::string account = BridgeMethods::accountParam(params);
    group->quit->invalidateQuitRecovery();
    group->tasks.cancelAll();
    // The installer's cancel moves its fences on at once and then waits for the adoptions' rollback;
    // it runs as a task of its own, so that this transition takes its place in the chain before this
    // request first waits, and the suspend follows the cancel.
    const auto cancelled = std::make_shared<core::Promise<std::monostate>>();
    // The installer is fetched while the closure is made, so a failure to get it fails this
    // request directly and no task is spawned.
    auto cancel = [installer = group->installer(), cancelled]() -> core::asio::awaitable<void> {
        try {
            co_await installer->cancelAll();
        } catch (...) {
            // Spawned detached without a slot, so nothing cancels it; the suspend waits for this
            // whatever the cancel's outcome.
        }
        // Stands after the try block so that both outcomes reach it; otherwise the transition
        // would wait on the promise without end.
        cancelled->setValue({});
    };
    const auto executor = co_await core::asio::this_coro::executor;
    // The closure itself is handed over, not the result of calling it: `co_spawn` keeps the
    // function object alive while its coroutine runs, and the coroutine needs the captures.
    core::asio::co_spawn(executor, std::move(cancel), core::asio::detached);
    AccountTransitions::Operation transition = [group, account = std::move(account), cancelled] {
        return signOutTransition(group, account, cancelled);
    };
    co_return co_await group->transitions.run(std::move(transition));
}

core::asio::awaitable<NativeJSON> signInTransition(std::shared_ptr<Group> group, std::string account) {
    const std::shared_ptr<AgentBridgeInstalling> installer = group->installer();
    auto work = [&]() -> core::asio::awaitable<NativeJSON> {
        const AgentBridgeInstalling::SignInReceipts receipts =
            co_await installer->resumeAfterSignInWithReceipts(account);
        // Engines in `receipts.failed` are part of a normal answer. Only an exception turns the
        // request into an error.
        co_return NativeJSON::Object{{"engines", sortedNames(receipts.resumed)},
                                     {"failed", sortedNames(receipts.failed)}};
    };
    co_return co_await reporting("bridge.signIn", work);
}

core::asio::awaitable<NativeJSON> signInMethod(Shared group, NativeJSON params, NativeEvents) {
    // The account is checked while the closure is built, so a bad one is refused before it takes a
    // place in the chain.
    AccountTransitions::Operation transition = [group, account = BridgeMethods::accountParam(params)] {
        return signInTransition(group, account);
    };
    co_return co_await group->transitions.run(std::move(transition));
}

// A restart of one engine's own job; blocks the main context as its launch agent does.
template <AgentEngine engine>
core::asio::awaitable<NativeJSON> restartMethod(Shared group, NativeJSON, NativeEvents) {
    // Indexed by the engine's numeric value, so the order must match the enumerators: index 3 is
    // grok, 8 is pi. The first three are blank because the table binds no restart for those
    // engines. A change to the enumeration must be followed here, or failures carry another
    // method's name.
    static constexpr const char* names[] = {"", "", "", "bridge.restartGrok", "bridge.restartKimi",
                                            "bridge.restartOpenCode", "bridge.restartAntigravity",
                                            "bridge.restartQvt", "bridge.restartPi"};
    try {
        const std::shared_ptr<AgentBridgeInstalling> installer = group->installer();
        // Decided at compile time for each instantiation; grok has a restart call of its own.
        if constexpr (engine == AgentEngine::grok) {
            installer->restartGrokBridge();
        } else {
            installer->restartLaunchAgent(engine);
        }
    } catch (...) {
        throw NativeFailure(BridgeMethods::failureCode(names[static_cast<int>(engine)], std::current_exception()));
    }
    co_return nullptr;
}

core::asio::awaitable<NativeJSON> updateSnapshotMethod(Shared group, NativeJSON, NativeEvents) {
    const std::shared_ptr<AgentBridgeInstalling> installer = group->installer();
    NativeJSON::Object snapshots;
    for (const AgentEngine engine : kAllAgentEngines) {
        const std::optional<AgentBridgeRuntimeUpdateSnapshot> snapshot =
            co_await installer->runtimeUpdateSnapshot(engine);
        // An engine without a snapshot is left out of the answer, so a reader must expect missing
        // keys, not nulls.
        if (!snapshot) continue;
        snapshots.emplace(std::string(rawValue(engine)),
                          NativeJSON::Object{{"target", snapshot->target}, {"running", snapshot->running}});
    }
    co_return snapshots;
}

// "bridge.prepareUpdate" or, with `activate`, "bridge.activateUpdate".
core::asio::awaitable<NativeJSON> runtimeUpdate(Shared group, NativeJSON params, bool activate) {
    // Held in this frame, as `work` below refers to it across its waits.
    BridgeMethods::UpdateParams update = BridgeMethods::updateParams(params);
    const std::shared_ptr<AgentBridgeInstalling> installer = group->installer();
    auto work = [&]() -> core::asio::awaitable<NativeJSON> {
        if (activate) {
            co_await installer->activateRuntimeUpdate(update.engine, update.target, update.account);
        } else {
            co_await installer->prepareRuntimeUpdate(update.engine, update.target, update.account);
        }
        co_return nullptr;
    };
    // Serves only to name the method in a failure code; what is done was chosen by `activate`
    // above.
    const std::string_view method = activate ? "bridge.activateUpdate" : "bridge.prepareUpdate";
    co_return co_await reporting(method, work);
}

core::asio::awaitable<NativeJSON> prepareUpdateMethod(Shared group, NativeJSON params, NativeEvents) {
    // Not a coroutine itself: it hands on the inner awaitable, so nothing runs until the caller
    // awaits it. Moving the arguments is enough, since `runtimeUpdate` takes them by value into
    // its own frame.
    return runtimeUpdate(std::move(group), std::move(params), false);
}

core::asio::awaitable<NativeJSON> activateUpdateMethod(Shared group, NativeJSON params, NativeEvents) {
    return runtimeUpdate(std::move(group), std::move(params), true);
}

core::asio::awaitable<NativeJSON> relaunchIdleLegacyMethod(Shared group, NativeJSON params, NativeEvents) {
    const NativeJSON* connected = params.find("grokConnected");
    const std::optional<bool> grokConnected = connected ? connected->boolValue() : std::nullopt;
    // There is no default, unlike for `adoptLegacy`: a missing, null or non-boolean flag is
    // refused, with the same code as a bad engine name.
    if (!grokConnected) refuse("bridge_engine_invalid");
    const std::shared_ptr<AgentBridgeInstalling> installer = group->installer();
    // Both lists are required, but either may be empty. They are parsed before the installer's
    // relaunch starts, so one bad name stops the whole request.
    std::set<AgentEngine> idle = BridgeMethods::engineSet(params.find("idle"));
    std::set<AgentEngine> busy = BridgeMethods::engineSet(params.find("busy"));
    co_await installer->relaunchIdleLegacyBridges(std::move(idle), std::move(busy), *grokConnected);
    co_return nullptr;
}

core::asio::awaitable<NativeJSON> pendingAdoptionsMethod(Shared group, NativeJSON, NativeEvents) {
    const std::shared_ptr<AgentBridgeInstalling> installer = group->installer();
    const std::set<AgentEngine> pending = co_await installer->pendingAutomaticAdoptions();
    co_return sortedNames(pending);
}

}  // namespace

AgentEngine BridgeMethods::engineParam(const NativeJSON& params) {
    const NativeJSON* value = params.find("engine");
    const std::string* name = value ? value->stringValue() : nullptr;
    const std::optional<AgentEngine> engine = name ? agentEngineFromRawValue(*name) : std::nullopt;
    // Covers a missing key, a value that is not a string and an unknown name. `refuse` does not
    // return, so the engine is set after this line.
    if (!engine) refuse("bridge_engine_invalid");
    return *engine;
}

std::string BridgeMethods::accountParam(const NativeJSON& params) {
    const std::string* account = identifier(params, "accountIdentifier");
    if (!account) refuse("bridge_account_invalid");
    // A copy, because the pointer leads into `params`, while the account goes on into a queued
    // transition.
    return *account;
}

BridgeMethods::UpdateParams BridgeMethods::updateParams(const NativeJSON& params) {
    // Checked first, so a request with a bad engine and a bad target gets `bridge_engine_invalid`.
    const AgentEngine engine = engineParam(params);
    const std::string* target = identifier(params, "target");
    // The key is `account` here, not the `accountIdentifier` that the other methods read.
    const std::string* account = identifier(params, "account");
    if (!target || !account) refuse("bridge_update_invalid");
    return UpdateParams{engine, *target, *account};
}

// Strict about the list as a whole: no array, or one unknown or non-string element, refuses it.
// Repeats merge, so `["pi", "pi"]` gives one engine, and an empty array gives an empty set.
std::set<AgentEngine> BridgeMethods::engineSet(const NativeJSON* value) {
    const NativeJSON::Array* array = value ? value->arrayValue() : nullptr;
    if (!array) refuse("bridge_engine_invalid");
    std::set<AgentEngine> engines;
    for (const NativeJSON& element : *array) {
        const std::string* name = element.stringValue();
        const std::optional<AgentEngine> engine = name ? agentEngineFromRawValue(*name) : std::nullopt;
        if (!engine) refuse("bridge_engine_invalid");
        engines.insert(*engine);
    }
    return engines;
}

std::optional<std::string> BridgeMethods::optionalAccount(const NativeJSON& params) {
    const std::string* account = identifier(params, "accountIdentifier");
    // Missing, empty, overlong and non-string values all end up as no account; `accountParam`
    // refuses the same values.
    if (!account) return std::nullopt;
    return *account;
}

NativeJSON BridgeMethods::localStatusJSON(const AgentBridgeLocalStatus& status) {
    // The keys are present whatever the status; an unknown bridge id is an explicit null.
    return NativeJSON::Object{
        {"configExists", status.configExists},
        {"launcherExists", status.launcherExists},
        {"configReadable", status.configReadable},
        {"bridgeId", status.bridgeId ? NativeJSON(*status.bridgeId) : NativeJSON(nullptr)},
        {"explicitlyDisconnected", status.explicitlyDisconnected},
        {"lifecycleOwned", status.lifecycleOwned},
        {"credentialDeviceMismatch", status.credentialDeviceMismatch},
    };
}

std::string BridgeMethods::installFailureCode(const std::exception_ptr& error, std::string_view method) {
    try {
        // Rethrowing is how the type behind an exception pointer is found. Exit code 7 of a failed
        // program gives `bridge_program_failed:7`; other cases of the same type leave the try
        // block and take the generic code.
        if (error) std::rethrow_exception(error);
    } catch (const Failure& failure) {
        if (failure.which() == Failure::Case::programFailed) {
            return "bridge_program_failed:" + std::to_string(failure.exitCode());
        }
    } catch (...) {
        // Any other error takes the generic code below.
    }
    return failureCode(method, error);
}

std::string BridgeMethods::failureCode(std::string_view method, const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const NativeFailure&) {
        // Named by a fixed type name, so the code that the exception carries is not passed on from
        // here.
        return NativeErrorCode::failedCode(method, "NativeFailure", "NativeFailure");
    } catch (...) {
        // Any other error is named by its own type below.
    }
    return NativeErrorCode::failedCode(method, error);
}

NativeMethodTable BridgeMethods::handlers(core::Runtime& runtime) {
    // Asked for on each request: the installer is made by the first request that needs it.
    auto installer = [blocking = runtime.blocking()]() -> std::shared_ptr<AgentBridgeInstalling> {
        return SharedNativeInstaller::value(blocking);
    };
    // Made at once, unlike the installer, with the home folder as the environment gives it at this
    // moment.
    auto quit = std::make_shared<SystemDesktopBridgeJobsQuit>(runtime.blocking(),
                                                            platform::PlatformPaths::fromEnvironment().home());
    return handlers(std::move(installer), std::move(quit), runtime.blocking());
}

// Takes the parts ready-made, so a caller can supply its own installer source and quit handling.
// Each call makes a new group: two tables would not see each other's tasks or transitions.
NativeMethodTable BridgeMethods::handlers(Installer installer, std::shared_ptr<DesktopBridgeJobsQuitting> quit,
                                          core::asio::any_io_executor blocking) {
    const Shared group = std::make_shared<Group>();
    group->installer = std::move(installer);
    group->quit = std::move(quit);
    group->blocking = std::move(blocking);
    // The keys are the names that requests use. Those of the restart methods must agree with
    // `names` in `restartMethod`, which spells them again for its failure codes.
    return {
        {"bridge.install", bindMethod(group, installMethod)},
        {"bridge.disconnect", bindMethod(group, disconnectMethod)},
        {"bridge.settleAdoptions", bindMethod(group, settleAdoptionsMethod)},
        {"bridge.refresh", bindMethod(group, refreshMethod)},
        {"bridge.inspect", bindMethod(group, inspectMethod)},
        {"bridge.quitImpact", bindMethod(group, quitImpactMethod)},
        {"bridge.stopDesktopJobs", bindMethod(group, stopDesktopJobsMethod)},
        {"bridge.cancelPreparedQuit", bindMethod(group, cancelPreparedQuitMethod)},
        {"bridge.programs", bindMethod(group, programsMethod)},
        {"bridge.prepareProgram", bindMethod(group, prepareProgramMethod)},
        {"bridge.cancel", bindMethod(group, cancelMethod)},
        {"bridge.signOut", bindMethod(group, signOutMethod)},
        {"bridge.signIn", bindMethod(group, signInMethod)},
        {"bridge.restartPi", bindMethod(group, restartMethod<AgentEngine::pi>)},
        {"bridge.restartOpenCode", bindMethod(group, restartMethod<AgentEngine::opencode>)},
        {"bridge.restartAntigravity", bindMethod(group, restartMethod<AgentEngine::antigravity>)},
        {"bridge.restartQvt", bindMethod(group, restartMethod<AgentEngine::qvt>)},
        {"bridge.restartKimi", bindMethod(group, restartMethod<AgentEngine::kimi>)},
        {"bridge.restartGrok", bindMethod(group, restartMethod<AgentEngine::grok>)},
        {"bridge.updateSnapshot", bindMethod(group, updateSnapshotMethod)},
        {"bridge.prepareUpdate", bindMethod(group, prepareUpdateMethod)},
        {"bridge.activateUpdate", bindMethod(group, activateUpdateMethod)},
        {"bridge.relaunchIdleLegacy", bindMethod(group, relaunchIdleLegacyMethod)},
        {"bridge.pendingAdoptions", bindMethod(group, pendingAdoptionsMethod)},
    };
}

}  // namespace lumorra::mackit

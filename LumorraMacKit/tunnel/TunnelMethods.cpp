/*
 * Answers the tunnel.* native methods, which inspect, install and undo the two kinds of tunnel
 * agent. The methods bound by one handlers() call share one Group: probing stores local evidence
 * in its state, and verify, install and open then draw on that evidence. Verify therefore fails
 * until a probe or prepare of the same mode has run. Long work goes through tasks held by the
 * state, so separate cancel methods can reach it. Param helpers throw a NativeFailure with a fixed
 * code, and wrappedCode turns other errors into codes for the methods that use it.
 */
#include "tunnel/TunnelMethods.h"

#include "server/NativeMethodBinding.h"
#include "tunnel/SharedNativeTunnel.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Cancellation.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/net/UrlParse.h"
#include "LumorraMacKit/tunnel/HermesProviderSetup.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"
#include "LumorraMacKit/server/NativeErrorCode.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraMacKit/tunnel/HermesConnectPlan.h"
#include "LumorraMacKit/tunnel/SystemTunnelProbeFileSystem.h"
#include "LumorraMacKit/tunnel/TunnelAgentInstallFailure.h"
#include "LumorraPlatform/defaults/UserDefaults.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <boost/asio/this_coro.hpp>

#include <unistd.h>

#include <memory>
#include <variant>

namespace lumorra::mackit {

namespace {

using Failure = TunnelAgentInstallFailure;

// Compared with std::string::size(), so the limit counts bytes, not characters.
constexpr std::size_t kMaximumExecutablePathBytes = 1024;

// Shared by the handlers of one method table, so evidence stored by one request is there for the
// next. The dependencies member is a function called by each request that needs them, not a fixed
// set. The blocking executor is where resumeHermes runs.
struct Group {
    NativeTunnelState state;
    TunnelMethods::Dependencies dependencies;
    TunnelMethods::ResumeHermes resumeHermes;
    core::asio::any_io_executor blocking;
};
using Shared = std::shared_ptr<Group>;

// Params that are not an object read as if the key were absent, so each caller needs just one
// check for a missing value.
const NativeJSON* member(const NativeJSON& params, std::string_view key) {
    return params.objectValue() ? params.find(key) : nullptr;
}

// The provider seen by the last Hermes probe, or nothing when no Hermes evidence is stored.
std::optional<HermesProviderEvidence> storedProvider(const NativeTunnelState& state) {
    if (!state.hermes) return std::nullopt;
    return state.hermes->provider;
}

// Verify and install both ask this of the stored evidence, so they agree on whether a runtime must
// be installed as long as no new probe comes between them.
bool needsRuntime(const NativeTunnelState& state) {
    return resolveHermesConnectPlan(state.hermes) == HermesConnectPlan::installRuntime;
}

// Nothing of a gateway on this machine: no program, no process, no listener, no configuration.
bool nothingInstalled(const VarnicleLocalEvidence& evidence) {
    // All four conditions must hold. A leftover configuration without a program, for example,
    // already counts as something installed and keeps prepare from installing.
    return !evidence.executablePath && !evidence.gatewayProcessPID && !evidence.gatewayListener &&
           std::holds_alternative<VarnicleConfig::Missing>(evidence.config);
}

// An http or https URL with a host.
bool isWebURL(std::string_view text) {
    const auto parsed = core::parseURI(text);
    if (!parsed) return false;
    const boost::urls::url_view& url = *parsed;
    return (url.scheme() == "http" || url.scheme() == "https") && url.has_authority() && !url.encoded_host().empty();
}

core::asio::awaitable<void> rollback(TunnelAgentInstalling& installer, TunnelAgentMode mode, std::int64_t generation) {
    if (mode == TunnelAgentMode::hermes) {
        co_await installer.rollbackHermes(generation);
    } else {
        co_await installer.rollbackVarnicle(generation);
    }
}

core::asio::awaitable<NativeJSON> probeMethod(Shared group, NativeJSON params, NativeEvents) {
    const TunnelAgentMode mode = TunnelMethods::modeParam(params);
    const NativeTunnelDependencies dependencies = group->dependencies();
    co_await TunnelMethods::probe(mode, dependencies, group->state);
    co_return TunnelMethods::evidenceJSON(mode, group->state);
}

// Hermes is only probed here. For varnicle the program is installed only when the first probe
// finds no trace of a gateway, so an existing or partial setup is left alone.
core::asio::awaitable<void> prepareWork(Shared group, TunnelAgentMode mode, NativeTunnelDependencies dependencies,
                                        NativeEvents events) {
    co_await TunnelMethods::probe(mode, dependencies, group->state);
    if (mode == TunnelAgentMode::hermes) co_return;
    if (!group->state.varnicle || !nothingInstalled(*group->state.varnicle)) co_return;
    events.emit("tunnel.progress", TunnelMethods::stepJSON(mode, TunnelAgentTransactionStep::installingProgram));
    co_await dependencies.installer->prepareVarnicle();
    // Stops a cancelled prepare before it spends time on the second probe.
    co_await core::throwIfCancelled();
    // The first probe's evidence predates the installation. Without this second one, the reply and
    // a following verify would still see no program.
    co_await TunnelMethods::probe(mode, dependencies, group->state);
}

core::asio::awaitable<NativeJSON> prepareMethod(Shared group, NativeJSON params, NativeEvents events) {
    const TunnelAgentMode mode = TunnelMethods::modeParam(params);
    const NativeTunnelDependencies dependencies = group->dependencies();
    std::exception_ptr failure;
    try {
        // prepareWork takes its arguments by value, so the coroutine keeps its own copies,
        // including the shared group, and does not depend on the lambda staying alive.
        NativeTunnelTask::Work work = [group, mode, dependencies, events] {
            return prepareWork(group, mode, dependencies, events);
        };
        co_await group->state.run(mode, std::move(work));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw NativeFailure(TunnelMethods::wrappedCode("tunnel.prepare", failure, true));
    co_return TunnelMethods::evidenceJSON(mode, group->state);
}

// Changes no stored evidence and does not probe: it judges what an earlier probe or prepare left
// in the state. A null reply means the checks passed.
core::asio::awaitable<NativeJSON> verifyMethod(Shared group, NativeJSON params, NativeEvents) {
    const TunnelAgentMode mode = TunnelMethods::modeParam(params);
    const auto provider = TunnelMethods::providerParam(params);
    const NativeTunnelDependencies dependencies = group->dependencies();
    const bool reuse = TunnelMethods::reuseInstalledPluginParam(params);
    try {
        TunnelMethods::verify(mode, provider, dependencies, group->state, reuse);
    } catch (...) {
        throw NativeFailure(TunnelMethods::wrappedCode("tunnel.verify", std::current_exception(), true));
    }
    co_return nullptr;
}

// Runs the installation for one mode and generation. It does not undo anything itself: an
// exception thrown here, cancellation included, reaches installMethod, which rolls back.
core::asio::awaitable<void> installWork(Shared group, TunnelAgentMode mode, TunnelProvision provision,
                                        std::optional<HermesProviderEvidence> provider, bool reuse,
                                        std::int64_t generation, NativeTunnelDependencies dependencies,
                                        TunnelAgentInstalling::Progress progress) {
    NativeTunnelState& state = group->state;
    if (mode == TunnelAgentMode::hermes) {
        // The stored evidence decides, as it was verified; it is not refreshed.
        std::optional<HermesProviderEvidence> chosen = provider ? provider : storedProvider(state);
        const bool installRuntime = needsRuntime(state);
        co_await dependencies.installer->installHermes(std::move(provision), std::move(chosen), generation,
                                                       installRuntime, std::move(progress));
        // A cancellation that arrives while the installer is finishing still counts as a failure
        // here, so the caller rolls the result back.
        co_await core::throwIfCancelled();
        co_return;
    }
    // Unlike Hermes, varnicle is probed afresh, because the executable path and gateway version
    // handed to the installer must describe the machine as it is now, not as it was at verify
    // time.
    VarnicleLocalEvidence evidence = co_await dependencies.varnicleProbe->probe();
    co_await core::throwIfCancelled();
    // Stored before the plan is resolved, so the state holds the fresh evidence even when
    // varniclePlan throws.
    state.varnicle = evidence;
    const VarnicleConnectPlan plan = TunnelMethods::varniclePlan(evidence, reuse);
    // The plugin is installed only if the plan asks for it; any other plan that varniclePlan lets
    // through passes false.
    co_await dependencies.installer->installVarnicle(std::move(provision), evidence.executablePath,
                                                     evidence.gatewayVersion, generation,
                                                     plan == VarnicleConnectPlan::installPlugin, std::move(progress));
    co_await core::throwIfCancelled();
}

// Params are decoded before any work starts, so a malformed request throws without touching the
// installer. Once the task has been run, any failure leads to a rollback of the same generation
// before the error is reported.
core::asio::awaitable<NativeJSON> installMethod(Shared group, NativeJSON params, NativeEvents events) {
    const TunnelAgentMode mode = TunnelMethods::modeParam(params);
    const std::int64_t generation = TunnelMethods::generationParam(params);
    TunnelProvision provision = TunnelMethods::provisionParam(params, mode);
    const auto provider = TunnelMethods::providerParam(params);
    const bool reuse = TunnelMethods::reuseInstalledPluginParam(params);
    const NativeTunnelDependencies dependencies = group->dependencies();
    // Captures copies of the event sink and the mode, so it stays valid wherever the installer
    // calls it from within the task.
    TunnelAgentInstalling::Progress progress = [events, mode](TunnelAgentTransactionStep step) {
        events.emit("tunnel.progress", TunnelMethods::stepJSON(mode, step));
    };
    const std::string subdomain = provision.subdomain;
    // C++ forbids co_await inside a catch handler. The exception is kept here so the rollback can
    // be awaited after the block.
    std::exception_ptr failure;
    try {
        NativeTunnelTask::Work work = [group, mode, provision, provider, reuse, generation, dependencies, progress] {
            return installWork(group, mode, provision, provider, reuse, generation, dependencies, progress);
        };
        co_await group->state.run(mode, std::move(work));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // No transaction of this generation outlives a failed install.
        co_await rollback(*dependencies.installer, mode, generation);
        // Reached only after the rollback has ended, so the caller learns of the failure when the
        // undo is done. If the rollback itself throws, its error goes out instead.
        throw NativeFailure(TunnelMethods::wrappedCode("tunnel.install", failure, true));
    }
    co_return NativeJSON::Object{{"subdomain", subdomain}};
}

core::asio::awaitable<NativeJSON> resumeHermesMethod(Shared group, NativeJSON params, NativeEvents) {
    const std::set<std::string> subdomains = TunnelMethods::subdomainsParam(params);
    std::exception_ptr failure;
    try {
        // The resume function is synchronous, so it runs on the blocking executor and does not
        // hold up the one serving this coroutine. The lambda owns copies of the function and the
        // set.
        auto resume = [resume = group->resumeHermes, subdomains] { resume(subdomains); };
        co_await core::blockingCall(group->blocking, std::move(resume));
    } catch (...) {
        failure = std::current_exception();
    }
    // Passes false, so a cancellation is not rewritten as the installer's own cancelled failure,
    // as it is for prepare, verify and install.
    if (failure) throw NativeFailure(TunnelMethods::wrappedCode("tunnel.resumeHermes", failure, false));
    co_return nullptr;
}

// Commits by mode alone; unlike rollback, it takes no generation from the request.
core::asio::awaitable<NativeJSON> commitMethod(Shared group, NativeJSON params, NativeEvents) {
    const NativeTunnelDependencies dependencies = group->dependencies();
    const TunnelAgentMode mode = TunnelMethods::modeParam(params);
    dependencies.installer->commit(mode);
    co_return nullptr;
}

// Needs the generation given to tunnel.install, so that the installer is told which transaction to
// undo.
core::asio::awaitable<NativeJSON> rollbackMethod(Shared group, NativeJSON params, NativeEvents) {
    const TunnelAgentMode mode = TunnelMethods::modeParam(params);
    const std::int64_t generation = TunnelMethods::generationParam(params);
    const NativeTunnelDependencies dependencies = group->dependencies();
    co_await rollback(*dependencies.installer, mode, generation);
    co_return nullptr;
}

core::asio::awaitable<NativeJSON> cancelMethod(Shared group, NativeJSON params, NativeEvents) {
    const TunnelAgentMode mode = TunnelMethods::modeParam(params);
    group->state.cancel(mode);
    co_return nullptr;
}

// Also drops the evidence of both modes. Until a new probe runs, verify answers
// tunnel_evidence_missing and opening the Hermes provider answers tunnel_provider_url_missing.
core::asio::awaitable<NativeJSON> cancelAllMethod(Shared group, NativeJSON, NativeEvents) {
    group->state.cancelAll();
    group->state.varnicle.reset();
    group->state.hermes.reset();
    co_return nullptr;
}

core::asio::awaitable<NativeJSON> setVarnicleExecutableMethod(Shared group, NativeJSON params, NativeEvents) {
    const NativeTunnelDependencies dependencies = group->dependencies();
    const NativeJSON* value = member(params, "path");
    const std::string* path = value ? value->stringValue() : nullptr;
    const auto refuse = [] { return NativeFailure("tunnel_executable_invalid"); };
    // The leading slash is also what guarantees that rfind finds one in the next check.
    if (!path || !path->starts_with('/') || path->size() > kMaximumExecutablePathBytes) throw refuse();
    // The last path component must match exactly. In "/opt/bin/varnicle" the last slash is at
    // index 8, so the name starts at 9; "/opt/varnicle/" leaves an empty name and is refused.
    if (std::string_view(*path).substr(path->rfind('/') + 1) != "varnicle") throw refuse();
    // Checked before the path is stored, so a refused path leaves the earlier setting in place.
    if (!dependencies.isExecutable(*path)) throw refuse();
    dependencies.defaults->setString(NativeTunnelDependencies::kVarnicleExecutableKey, *path);
    co_return nullptr;
}

// For varnicle this opens the terminal. For Hermes it opens the provider address from the stored
// evidence, so a Hermes probe must have run first.
core::asio::awaitable<NativeJSON> openMethod(Shared group, NativeJSON params, NativeEvents) {
    const NativeTunnelDependencies dependencies = group->dependencies();
    const TunnelAgentMode mode = TunnelMethods::modeParam(params);
    if (mode == TunnelAgentMode::varnicle) {
        dependencies.open(dependencies.terminal());
        co_return nullptr;
    }
    const auto provider = storedProvider(group->state);
    // The address comes from probed evidence rather than the request, and only an http or https
    // URL with a host is passed on to open.
    if (!provider || !isWebURL(provider->baseURL)) throw NativeFailure("tunnel_provider_url_missing");
    dependencies.open(provider->baseURL);
    co_return nullptr;
}

core::asio::awaitable<NativeJSON> providerSetupMethod(Shared group, NativeJSON params, NativeEvents events) {
    const NativeJSON* value = member(params, "model");
    const std::string* model = value ? value->stringValue() : nullptr;
    // Validated before the running setup is cancelled, so a bad model name does not interrupt work
    // in progress.
    if (!model || !HermesProviderSetup::validModel(*model)) throw NativeFailure("tunnel_provider_invalid");
    const NativeTunnelDependencies dependencies = group->dependencies();
    // A new setup replaces the old one. The old task is told to cancel but is not awaited here.
    if (group->state.provider) group->state.provider->cancel();
    auto emit = [events](std::string_view step) {
        events.emit("tunnel.providerStep", NativeJSON::Object{{"step", step}});
    };
    NativeTunnelTask::Work work = [name = *model, steps = dependencies.provider, emit] {
        return TunnelMethods::runProviderSetup(name, steps, emit);
    };
    const auto executor = co_await core::asio::this_coro::executor;
    // The local handle matters: a later request may replace the one in the state while this one
    // waits, and each request must report the outcome of its own task.
    const auto task = NativeTunnelTask::start(executor, std::move(work));
    group->state.provider = task;  // kept after it ends
    std::exception_ptr failure;
    try {
        co_await task->wait();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Only two codes leave this method. Even a NativeFailure thrown inside the setup becomes
        // tunnel_provider_failed, whereas wrappedCode would keep its code.
        throw NativeFailure(TunnelMethods::isCancellation(failure) ? "tunnel_provider_cancelled"
                                                                   : "tunnel_provider_failed");
    }
    co_return nullptr;
}

core::asio::awaitable<NativeJSON> providerCancelMethod(Shared group, NativeJSON, NativeEvents) {
    // With no setup ever started there is nothing to cancel, and the request still succeeds. The
    // task may also have ended already, since its handle is kept.
    if (group->state.provider) group->state.provider->cancel();
    co_return nullptr;
}

}  // namespace

// A missing key, a value that is not text and an unknown name all give the same error code.
TunnelAgentMode TunnelMethods::modeParam(const NativeJSON& params) {
    const NativeJSON* value = member(params, "mode");
    const std::string* text = value ? value->stringValue() : nullptr;
    const auto mode = text ? tunnelAgentMode(*text) : std::nullopt;
    if (!mode) throw NativeFailure("tunnel_mode_invalid");
    return *mode;
}

// A missing or null model means no choice was made; verify and install then fall back to the
// stored provider. A value that is present but not valid is an error, not a fallback.
std::optional<HermesProviderEvidence> TunnelMethods::providerParam(const NativeJSON& params) {
    const NativeJSON* value = member(params, "providerModel");
    if (!value || value->isNull()) return std::nullopt;
    const std::string* model = value->stringValue();
    if (!model || !HermesProviderSetup::validModel(*model)) throw NativeFailure("tunnel_provider_invalid");
    // Built from the request, not measured: the local address and the Ok result are filled in
    // without contacting the provider, and the requested model is the only one listed.
    return HermesProviderEvidence{"http://127.0.0.1:11434", 11434, TunnelProbe::Ok{}, {*model}, false};
}

// Generations start at 1, so zero and negative numbers are refused along with missing or
// non-integer values.
std::int64_t TunnelMethods::generationParam(const NativeJSON& params) {
    const NativeJSON* value = member(params, "generation");
    const auto generation = value ? value->intValue() : std::nullopt;
    if (!generation || *generation < 1) throw NativeFailure("tunnel_install_invalid");
    return *generation;
}

TunnelProvision TunnelMethods::provisionParam(const NativeJSON& params, TunnelAgentMode mode) {
    const NativeJSON* value = member(params, "provision");
    if (!value || !value->objectValue()) throw NativeFailure("tunnel_provision_invalid");
    const auto provision = TunnelProvision::decode(value->toJson());
    if (!provision) throw NativeFailure("tunnel_provision_invalid");
    // A provision calls the varnicle mode "relay", so its mode cannot be compared with rawValue. A
    // provision for the other agent is refused here, before any work begins.
    const std::string_view expected = mode == TunnelAgentMode::varnicle ? "relay" : "hermes";
    if (provision->mode != expected) throw NativeFailure("tunnel_provision_mode_mismatch");
    return *provision;
}

bool TunnelMethods::reuseInstalledPluginParam(const NativeJSON& params) {
    const NativeJSON* value = member(params, "reuseInstalledPlugin");
    // Only an explicit true counts; a missing or non-boolean value means false, not an error.
    return value && value->boolValue() == true;
}

// The key must hold an array, but elements that are not text are skipped and duplicates collapse:
// ["a", 3, "a"] gives just "a". An empty array gives an empty set.
std::set<std::string> TunnelMethods::subdomainsParam(const NativeJSON& params) {
    const NativeJSON* value = member(params, "subdomains");
    const NativeJSON::Array* elements = value ? value->arrayValue() : nullptr;
    if (!elements) throw NativeFailure("tunnel_resume_invalid");
    std::set<std::string> subdomains;
    for (const NativeJSON& element : *elements)
        if (const std::string* text = element.stringValue()) subdomains.insert(*text);
    return subdomains;
}

// Takes the dependencies by value so the probes stay available while the coroutine is suspended.
// The state is a reference and must outlive the call. Evidence is replaced only after a probe
// succeeds; one that throws leaves the earlier evidence in place.
core::asio::awaitable<void> TunnelMethods::probe(TunnelAgentMode mode, NativeTunnelDependencies dependencies,
                                                 NativeTunnelState& state) {
    if (mode == TunnelAgentMode::hermes) {
        HermesLocalEvidence evidence = co_await dependencies.hermesProbe->probe();
        state.hermes = std::move(evidence);
    } else {
        VarnicleLocalEvidence evidence = co_await dependencies.varnicleProbe->probe();
        state.varnicle = std::move(evidence);
    }
}

// Shared by verify and install, so both refuse the same situations. The port conflict is tested
// first and decides the error when the configuration is unreadable too.
VarnicleConnectPlan TunnelMethods::varniclePlan(const VarnicleLocalEvidence& evidence, bool reuseInstalledPlugin) {
    if (evidence.hasPortConflict()) throw Failure(Failure::Case::processFailed);
    if (std::holds_alternative<VarnicleConfig::Unreadable>(evidence.config)) throw Failure(Failure::Case::configWriteFailed);
    const VarnicleConnectPlan plan = resolveConnectPlan(evidence);
    // If the caller says to reuse the installed plugin but the evidence calls for installing it,
    // the two disagree, and the plan stops rather than installing over it.
    if (plan == VarnicleConnectPlan::undetermined ||
        (plan == VarnicleConnectPlan::installPlugin && reuseInstalledPlugin))
        throw Failure(Failure::Case::pluginInstallationUnconfirmed);
    return plan;
}

// Checks whether an install could go ahead, using stored evidence and throwing at the first
// obstacle.
void TunnelMethods::verify(TunnelAgentMode mode, const std::optional<HermesProviderEvidence>& provider,
                           const NativeTunnelDependencies& dependencies, const NativeTunnelState& state,
                           bool reuseInstalledPlugin) {
    if (mode == TunnelAgentMode::hermes) {
        if (!state.hermes) throw NativeFailure("tunnel_evidence_missing");
        if (std::holds_alternative<HermesConfig::Invalid>(state.hermes->config))
            throw Failure(Failure::Case::configWriteFailed);
        // A provider from the request wins over the probed one, the same choice installWork makes.
        dependencies.installer->verifyHermes(provider ? provider : state.hermes->provider, needsRuntime(state));
        return;
    }
    if (!state.varnicle) throw NativeFailure("tunnel_evidence_missing");
    const VarnicleConnectPlan plan = varniclePlan(*state.varnicle, reuseInstalledPlugin);
    const auto& path = state.varnicle->executablePath;
    const SystemTunnelProbeFileSystem files(platform::PlatformPaths::fromEnvironment().home().string(),
                                            static_cast<std::uint32_t>(::getuid()));
    // The stored path may have gone stale since the probe, so it is resolved again on disk and
    // must still lead to a regular file.
    if (!path || !files.resolvedRegularFilePath(*path)) throw Failure(Failure::Case::executableNotFound);
    // The catalog is needed only when a plugin will be installed, so other plans do not fail for
    // lack of it.
    if (plan == VarnicleConnectPlan::installPlugin) dependencies.installer->requirePluginCatalogPresent();
}

// Cancellation can arrive in three forms: the core library's own, a cancelled URL request, or the
// installer's cancelled failure. The last two are recognised by rethrowing and looking at the
// type.
bool TunnelMethods::isCancellation(const std::exception_ptr& error) {
    if (core::isCancellation(error)) return true;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const core::URLError& url) {
        return url.urlCode() == core::URLErrorCode::cancelled;
    } catch (const Failure& failure) {
        return failure.which() == Failure::Case::cancelled;
    } catch (...) {
        // Any other error is not a cancellation.
    }
    return false;
}

// A NativeFailure keeps its own code, so tunnel_evidence_missing from verify reaches the caller
// unchanged. Other errors get a code derived from the method name and the error.
std::string TunnelMethods::wrappedCode(std::string_view method, const std::exception_ptr& error,
                                       bool mapCancellation) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const NativeFailure& failure) {
        return failure.code();
    } catch (...) {
        // Any other error takes the derived code below.
    }
    // Folds the different forms of cancellation into one failure, so they give the same code for a
    // given method.
    if (mapCancellation && isCancellation(error))
        return NativeErrorCode::failedCode(method, std::make_exception_ptr(Failure(Failure::Case::cancelled)));
    return NativeErrorCode::failedCode(method, error);
}

NativeMethodTable TunnelMethods::handlers(core::Runtime& runtime) {
    const std::filesystem::path home = platform::PlatformPaths::fromEnvironment().home();
    // The runtime is captured by reference and must outlive the returned table. The home directory
    // is read once, when the table is built, and copied into the resume function.
    return handlers([&runtime] { return SharedNativeTunnel::value(runtime); },
                    [home](const std::set<std::string>& subdomains) { DesktopBridgeJobs::resumeHermes(subdomains, home); },
                    runtime.blocking());
}

// Each call creates a separate Group, so two tables share neither evidence nor tasks through it.
// Within one table the methods are bound to the same Group, which is what lets tunnel.cancel reach
// work begun by tunnel.install.
NativeMethodTable TunnelMethods::handlers(Dependencies dependencies, ResumeHermes resumeHermes,
                                          core::asio::any_io_executor blocking) {
    const Shared group = std::make_shared<Group>();
    group->dependencies = std::move(dependencies);
    group->resumeHermes = std::move(resumeHermes);
    group->blocking = std::move(blocking);
    return {
        {"tunnel.probe", bindMethod(group, probeMethod)},
        {"tunnel.prepare", bindMethod(group, prepareMethod)},
        {"tunnel.verify", bindMethod(group, verifyMethod)},
        {"tunnel.install", bindMethod(group, installMethod)},
        {"tunnel.resumeHermes", bindMethod(group, resumeHermesMethod)},
        {"tunnel.commit", bindMethod(group, commitMethod)},
        {"tunnel.rollback", bindMethod(group, rollbackMethod)},
        {"tunnel.cancel", bindMethod(group, cancelMethod)},
        {"tunnel.cancelAll", bindMethod(group, cancelAllMethod)},
        {"tunnel.setVarnicleExecutable", bindMethod(group, setVarnicleExecutableMethod)},
        {"tunnel.open", bindMethod(group, openMethod)},
        {"tunnel.providerSetup", bindMethod(group, providerSetupMethod)},
        {"tunnel.providerCancel", bindMethod(group, providerCancelMethod)},
    };
}

}  // namespace lumorra::mackit

// AgentBridgeInstaller's housekeeping: runtime updates, the grok restart and relaunch, cancelling
// everything, the computer runtime, the automatic refresh, the account's sign-out and sign-in, and
// the reads and hops the bridge methods make through it.
#include "LumorraMacKit/bridges/AgentBridgeInstaller.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Cancellation.h"
#include "LumorraCore/async/Shielded.h"

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>

#include <stdexcept>

namespace lumorra::mackit {

namespace {

using Failure = AgentBridgeInstallFailure;

// The wait after a failed grok relaunch, 900 seconds or 15 minutes. It is counted from the time
// read at the start of the pass, so a pass that began at second 1000 and failed makes the next
// attempt due from second 1900.
constexpr core::Duration kGrokRelaunchRetry = std::chrono::seconds(900);

// Keeps the engines for which usesSupervisor is true. The result may be empty, which the caller
// takes as nothing to ask of the manager.
std::set<AgentEngine> supervisedOf(const std::set<AgentEngine>& engines) {
    std::set<AgentEngine> kept;
    for (const AgentEngine engine : engines) {
        if (usesSupervisor(engine)) kept.insert(engine);
    }
    return kept;
}

// Advances the fence past `expected`, only while it still holds it.
void advanceIfStill(AgentBridgeInstallGenerationFence& fence, std::uint64_t expected) {
    // The comparison and the write happen under one lock. With `expected` 5, a fence at 5 goes to
    // 6, while a fence that a newer preparation has already moved to 6 stays there, so a late
    // cancellation cannot abort the newer work.
    const std::scoped_lock hold(fence.lock);
    if (fence.generation == expected) fence.generation = expected + 1;
}

// The strings are parameters by value, so the coroutine frame owns them for the whole call, even
// when the awaiting coroutine has moved on.
core::asio::awaitable<bool> prepareOnWorker(std::shared_ptr<ComputerHarnessInstallerWorking> worker, std::string token,
                                            std::string cloudURL, std::uint64_t generation) {
    co_return worker->prepare(token, cloudURL, generation);
}

}  // namespace

// The generation is read on entry, before the step waits its turn at the coordinator. A cancelAll
// in between moves the fence, and the step then fails with the cancellation error instead of
// reaching the manager.
core::asio::awaitable<void> AgentBridgeInstaller::prepareRuntimeUpdate(AgentEngine engine, std::string target,
                                                                       std::string account) {
    const std::uint64_t generation = generationFence_.read();
    // Capturing by reference works because the arguments live in this coroutine's frame, which
    // stays suspended until the step has been awaited.
    AgentBridgeServiceCoordinator::Step step = [&](AgentBridgeServiceManaging& manager) {
        manager.prepareRuntimeUpdate(engine, target, account);
    };
    co_await performUnderFence(generation, std::move(step));
}

// Activates through the manager first and restarts the engine's launch agent second, both against
// the generation read on entry. An error in the first part skips the restart. A cancelAll between
// the two leaves the activation done and ends in the cancellation error without a restart.
core::asio::awaitable<void> AgentBridgeInstaller::activateRuntimeUpdate(AgentEngine engine, std::string target,
                                                                        std::string account) {
    const std::uint64_t generation = generationFence_.read();
    AgentBridgeServiceCoordinator::Step step = [&](AgentBridgeServiceManaging& manager) {
        manager.activateRuntimeUpdate(engine, target, account);
    };
    co_await performUnderFence(generation, std::move(step));

    // An engine with an entry in the RPC map takes this branch before the others are considered.
    // An engine that matches no branch gets no restart here.
    if (const auto rpc = rpcLaunchAgents_.find(engine); rpc != rpcLaunchAgents_.end()) {
        generationFence_.run(generation, [&] { rpc->second->restart(); });
    } else if (engine == AgentEngine::kimi || engine == AgentEngine::antigravity || engine == AgentEngine::opencode) {
        generationFence_.run(generation, [&] { managedLaunchAgent(engine).restart(); });
    } else if (engine == AgentEngine::qvt) {
        generationFence_.run(generation, [&] { qvtLaunchAgent_->restart(); });
    } else if (engine == AgentEngine::grok) {
        // launchctl runs off the main context; the fence stays held around the check and the restart.
        auto restart = [grok = grokLaunchAgent_, fence = &generationFence_, generation] {
            fence->run(generation, [&] { grok->restart(); });
            return true;
        };
        // The callable holds its own copy of the agent pointer and the generation, but only a
        // plain pointer to the fence, so this installer has to outlive the blocking call.
        co_await core::blockingCall(blocking_, std::move(restart));
    }
}

// Restarts on the calling thread without consulting the fence, and turns whatever is thrown into
// an install failure. A failed bootstrap keeps its code, so code 5 becomes processFailed(5, "");
// everything else becomes processLaunchFailed.
void AgentBridgeInstaller::restartGrokBridge() {
    try {
        grokLaunchAgent_->restart();
    } catch (const GrokBridgeLaunchAgentOperations::Failure& failure) {
        if (failure.which() == GrokBridgeLaunchAgentOperations::Failure::Case::bootstrapFailed) {
            throw Failure::processFailed(failure.bootstrapCode(), "");
        }
        throw Failure(Failure::Case::processLaunchFailed);
    } catch (...) {
        throw Failure(Failure::Case::processLaunchFailed);
    }
}

core::asio::awaitable<void> AgentBridgeInstaller::relaunchIdleLegacyBridges(std::set<AgentEngine> idleEngines,
                                                                            std::set<AgentEngine> busyEngines,
                                                                            bool grokConnected) {
    // Read once, before anything is awaited, so the due check and the next retry time use the same
    // instant however long the calls take.
    const core::ContinuousPoint now = clock_->continuous();
    // One try covers both halves: an error while reading the grok snapshot also skips the
    // supervised engines for this pass.
    try {
        if (idleEngines.contains(AgentEngine::grok)) {
            std::optional<AgentBridgeRuntimeUpdateSnapshot> snapshot;
            AgentBridgeServiceCoordinator::Step read = [&snapshot](AgentBridgeServiceManaging& manager) {
                snapshot = manager.runtimeUpdateSnapshot(AgentEngine::grok);
            };
            co_await serviceCoordinator_->perform(std::move(read));
            // No snapshot counts as no pending update. When target and running differ, the
            // relaunch is left alone and the retry time is not touched.
            const bool updatePending = snapshot && snapshot->target != snapshot->running;
            // An unset retry time means due at once, which is the state at first and after each
            // attempt that did not throw.
            const bool due = !grokRelaunchRetryAt_ || now >= *grokRelaunchRetryAt_;
            if (!updatePending && due) {
                // Whether it moved a launcher is not asked; only whether the attempt failed.
                auto relaunch = [grok = grokLaunchAgent_, grokConnected] {
                    try {
                        grok->relaunchIfLegacy(grokConnected);
                        return true;
                    } catch (...) {
                        // A failed attempt: the retry time stays.
                        return false;
                    }
                };
                const bool attempted = co_await core::blockingCall(blocking_, std::move(relaunch));
                // Clearing the time lets the next pass try again immediately; only a throwing
                // attempt imposes the wait.
                if (attempted) grokRelaunchRetryAt_.reset();
                else grokRelaunchRetryAt_ = now + kGrokRelaunchRetry;
            }
        }
        const std::set<AgentEngine> idle = supervisedOf(idleEngines);
        const std::set<AgentEngine> busy = supervisedOf(busyEngines);
        // The manager is asked even if just one of the sets has members, since it takes busy
        // engines as well as idle ones.
        if (!idle.empty() || !busy.empty()) {
            AgentBridgeServiceCoordinator::Step step = [&idle, &busy](AgentBridgeServiceManaging& manager) {
                manager.relaunchLegacyEngines(idle, busy);
            };
            co_await serviceCoordinator_->perform(std::move(step));
        }
    } catch (...) {
        // Cancellation must still reach the caller, so it is the one error that leaves this
        // method.
        if (core::isCancellation(std::current_exception())) throw;
        // Housekeeping: a failed relaunch leaves only its retry time behind.
    }
}

// Moves both fences on, so work holding an earlier generation finds a mismatch at its next check.
// An install recorded under 7 can no longer commit once the fence reads 8. The recorded
// generations and snapshots stay, because rollback still needs them.
core::asio::awaitable<void> AgentBridgeInstaller::cancelAll() {
    {
        // The two fences are locked one after the other, never together, so no lock order between
        // them arises. The increment waits for a step that is currently running under the fence.
        AgentBridgeInstallGenerationFence& workerFence = computerHarnessWorker_->fence();
        const std::scoped_lock hold(workerFence.lock);
        ++workerFence.generation;
    }
    {
        const std::scoped_lock hold(generationFence_.lock);
        ++generationFence_.generation;
    }
    // Comes after the fences have moved, so fenced steps still queued with an old generation are
    // refused rather than run after this rollback.
    co_await serviceCoordinator_->rollbackAutomaticAdoptions();
}

// Runs the worker's preparation on its own strand and returns its answer. Each call takes a new
// generation from the worker's fence, which makes an earlier preparation out of date.
core::asio::awaitable<bool> AgentBridgeInstaller::prepareComputerHarness(std::string token, std::string cloudURL) {
    const std::shared_ptr<ComputerHarnessInstallerWorking> worker = computerHarnessWorker_;
    AgentBridgeInstallGenerationFence& fence = worker->fence();
    std::uint64_t generation = 0;
    {
        const std::scoped_lock hold(fence.lock);
        generation = ++fence.generation;
    }
    // A cancellation that arrived earlier would not trigger a handler assigned later, so it is
    // checked by hand before the work starts.
    core::asio::cancellation_state state = co_await core::asio::this_coro::cancellation_state;
    if (state.cancelled() != core::asio::cancellation_type::none) {
        // Gives up the generation just taken, unless another call has already moved the fence.
        advanceIfStill(fence, generation);
        std::rethrow_exception(core::cancellationError());
    }
    // The preparation runs to its end; a cancellation meanwhile moves the worker's fence so that it
    // abandons its work, and its answer is still the result.
    auto preparing =
        core::shielded(workerStrand_, prepareOnWorker(worker, std::move(token), std::move(cloudURL), generation));
    // The handler holds the worker by shared pointer and the generation by value, so it depends on
    // nothing in this frame.
    state.slot().assign([worker, generation](core::asio::cancellation_type type) {
        if (type != core::asio::cancellation_type::none) advanceIfStill(worker->fence(), generation);
    });
    // The error is stored rather than thrown at once so that the handler is removed on success and
    // failure alike.
    std::exception_ptr failure;
    bool ready = false;
    try {
        ready = co_await std::move(preparing);
    } catch (...) {
        failure = std::current_exception();
    }
    // Without this, a later cancellation of the same coroutine could still advance the fence for a
    // preparation that has already ended.
    state.slot().clear();
    if (failure) std::rethrow_exception(failure);
    co_return ready;
}

// Imports old grok credentials if the wrapper check allows it, has the coordinator prepare, then
// starts the independent jobs. An error in the last two steps undoes the adoptions; an error from
// the import leaves before any of that has begun.
core::asio::awaitable<void> AgentBridgeInstaller::prepareForAutomaticRefresh(std::optional<std::string> accountIdentifier,
                                                                             bool adoptLegacy) {
    if (grokLaunchAgent_->appWrapperOwnership(false)) {
        credentials_->importLegacyIfNeeded(credentialEngine(AgentEngine::grok));
    }
    // C++ does not allow co_await inside a catch handler, so the error is kept here and the
    // rollback runs after the block.
    std::exception_ptr failure;
    try {
        co_await serviceCoordinator_->prepareForAutomaticRefresh(accountDeviceId_, accountIdentifier,
                                                                 keychainPreviousAccountDeviceId_, adoptLegacy);
        // Runs only once the coordinator has succeeded and only with an account. It sits inside
        // the try, so a failure to start the jobs also triggers the rollback.
        if (accountIdentifier) startIndependentJobs_(layout_.homeDirectory, *accountIdentifier, credentials_);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // The adoptions this refresh started are undone before the error is reported.
    const bool throwing = co_await core::asio::this_coro::throw_if_cancelled();
    co_await core::asio::this_coro::throw_if_cancelled(false);
    co_await serviceCoordinator_->rollbackAutomaticAdoptions();
    co_await core::asio::this_coro::throw_if_cancelled(throwing);
    std::rethrow_exception(failure);
}

// Returns the union of the engines stopped by the manager and those whose account agent answered
// true. The manager goes first, so if it fails no agent is asked.
core::asio::awaitable<std::set<AgentEngine>> AgentBridgeInstaller::suspendForSignOut(std::string accountIdentifier) {
    std::set<AgentEngine> suspended;
    AgentBridgeServiceCoordinator::Step step = [&](AgentBridgeServiceManaging& manager) {
        suspended = manager.suspendForSignOut(accountIdentifier);
    };
    co_await serviceCoordinator_->perform(std::move(step));
    // Fail fast: the agents after a failing one are not asked; those stopped stay stopped.
    for (const AccountAgent& agent : accountAgents()) {
        if (agent.suspend(accountIdentifier)) suspended.insert(agent.engine);
    }
    co_return suspended;
}

// Resumes the manager's engines and then each account agent. Unlike sign-out, one failing agent
// does not stop the rest: its engine goes into `failed`. An agent that answers false appears in
// neither set.
core::asio::awaitable<AgentBridgeInstaller::SignInReceipts> AgentBridgeInstaller::resumeAfterSignInWithReceipts(
    std::string accountIdentifier) {
    std::set<AgentEngine> resumedByManager;
    AgentBridgeServiceCoordinator::Step resume = [&](AgentBridgeServiceManaging& manager) {
        resumedByManager = manager.resumeAfterSignIn(accountIdentifier);
    };
    co_await serviceCoordinator_->perform(std::move(resume));

    SignInReceipts receipts;
    for (const AccountAgent& agent : accountAgents()) {
        try {
            if (agent.resume(accountIdentifier)) receipts.resumed.insert(agent.engine);
        } catch (...) {
            receipts.failed.insert(agent.engine);
        }
    }
    // With nothing resumed by the manager there is nothing to confirm, so the second trip to the
    // coordinator is skipped.
    if (resumedByManager.empty()) co_return receipts;

    AgentBridgeServiceManaging::ResumeConfirmation confirmation;
    AgentBridgeServiceCoordinator::Step confirm = [&](AgentBridgeServiceManaging& manager) {
        try {
            manager.ensureManagedServiceRunning(accountDeviceId_, accountIdentifier, keychainPreviousAccountDeviceId_);
        } catch (...) {
            // Jobs that did not come back show in the confirmation.
        }
        // Asked even when the call above threw. If the manager resumed two engines and only one is
        // confirmed, the receipts list one as resumed and the other as failed.
        confirmation = manager.confirmResumed(resumedByManager);
    };
    co_await serviceCoordinator_->perform(std::move(confirm));
    receipts.resumed.insert(confirmation.resumed.begin(), confirmation.resumed.end());
    receipts.failed.insert(confirmation.failed.begin(), confirmation.failed.end());
    co_return receipts;
}

AgentBridgeLocalStatus AgentBridgeInstaller::inspect(AgentEngine engine, bool allowExplicitReconnect) const {
    return inspector_->inspect(engine, allowExplicitReconnect);
}

std::set<AgentEngine> AgentBridgeInstaller::availablePrograms() const { return runtimeProbe_->availability(); }

core::asio::awaitable<void> AgentBridgeInstaller::ensureProgramInstalled(AgentEngine engine, Progress progress) {
    co_await programInstaller_->ensureInstalled(engine, std::move(progress));
}

// Restarts on the calling thread, outside the fence. An engine not named in the switch needs an
// entry in the RPC map, otherwise the call throws std::invalid_argument.
void AgentBridgeInstaller::restartLaunchAgent(AgentEngine engine) {
    switch (engine) {
        case AgentEngine::kimi:
        case AgentEngine::opencode:
        case AgentEngine::antigravity: managedLaunchAgent(engine).restart(); return;
        case AgentEngine::qvt: qvtLaunchAgent_->restart(); return;
        default: break;
    }
    const auto rpc = rpcLaunchAgents_.find(engine);
    if (rpc == rpcLaunchAgents_.end()) throw std::invalid_argument("no launch agent restarts this engine");
    rpc->second->restart();
}

core::asio::awaitable<void> AgentBridgeInstaller::settleAutomaticAdoptions(std::set<AgentEngine> readyEngines) {
    // The set is moved into the step, which then owns it and needs nothing from this frame.
    AgentBridgeServiceCoordinator::Step step = [engines = std::move(readyEngines)](AgentBridgeServiceManaging& manager) {
        manager.settleAutomaticAdoptions(engines);
    };
    co_await serviceCoordinator_->perform(std::move(step));
}

core::asio::awaitable<void> AgentBridgeInstaller::rollbackAutomaticAdoptions() {
    co_await serviceCoordinator_->rollbackAutomaticAdoptions();
}

core::asio::awaitable<std::set<AgentEngine>> AgentBridgeInstaller::pendingAutomaticAdoptions() {
    // The step shares ownership of the result, so its write has a valid target for as long as the
    // step itself exists.
    const auto pending = std::make_shared<std::set<AgentEngine>>();
    AgentBridgeServiceCoordinator::Step step = [pending](AgentBridgeServiceManaging& manager) {
        *pending = manager.pendingAutomaticAdoptions();
    };
    co_await serviceCoordinator_->perform(std::move(step));
    co_return *pending;
}

core::asio::awaitable<std::optional<AgentBridgeRuntimeUpdateSnapshot>> AgentBridgeInstaller::runtimeUpdateSnapshot(
    AgentEngine engine) {
    const auto snapshot = std::make_shared<std::optional<AgentBridgeRuntimeUpdateSnapshot>>();
    AgentBridgeServiceCoordinator::Step step = [snapshot, engine](AgentBridgeServiceManaging& manager) {
        *snapshot = manager.runtimeUpdateSnapshot(engine);
    };
    co_await serviceCoordinator_->perform(std::move(step));
    co_return *snapshot;
}

}  // namespace lumorra::mackit

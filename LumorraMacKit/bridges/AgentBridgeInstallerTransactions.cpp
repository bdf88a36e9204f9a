// Install, commit, rollback and disconnect of AgentBridgeInstaller: the routing of each to the
// engine's job owner and the install transactions they open and close.
#include "LumorraMacKit/bridges/AgentBridgeInstaller.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Cancellation.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraMacKit/engines/AgentBridgeServiceError.h"
#include "LumorraMacKit/bridges/CursorAgentCLIInstallError.h"

#include <boost/asio/this_coro.hpp>

namespace lumorra::mackit {

namespace {

using Failure = AgentBridgeInstallFailure;
using Snapshot = AgentBridgeInstaller::Snapshot;

// Where one engine keeps the snapshot of its open install transaction.
class SnapshotSlot {
public:
    // Names an entry by its engine without creating it; the entry appears with keep. The slot only
    // points at the storage, so copies refer to the same snapshot and the map must outlive them.
    SnapshotSlot(std::map<AgentEngine, Snapshot>& map, AgentEngine engine) : map_(&map), engine_(engine) {}
    // The form for an engine with a single optional of its own. A non-null `single_` is what tells
    // the two forms apart.
    explicit SnapshotSlot(std::optional<Snapshot>& single) : single_(&single) {}

    // Returns null when no transaction snapshot is open. The pointer leads into the storage itself
    // and must not be used after clear.
    const Snapshot* held() const {
        if (single_) return *single_ ? &**single_ : nullptr;
        const auto found = map_->find(engine_);
        return found == map_->end() ? nullptr : &found->second;
    }
    // Replaces whatever the slot held, so a snapshot still needed has to be restored beforehand,
    // as launchAgentStep does.
    void keep(Snapshot snapshot) {
        if (single_) *single_ = std::move(snapshot);
        else (*map_)[engine_] = std::move(snapshot);
    }
    void clear() {
        if (single_) single_->reset();
        else map_->erase(engine_);
    }

private:
    // Used only while `single_` is null, together with `engine_` as its key.
    std::map<AgentEngine, Snapshot>* map_ = nullptr;
    AgentEngine engine_ = AgentEngine::kimi;
    std::optional<Snapshot>* single_ = nullptr;
};

// Restores the slot's snapshot with the agent; a failed restore is configWriteFailed and keeps it.
void restoreSnapshot(BridgeLaunchAgentOperations& agent, SnapshotSlot slot) {
    // An empty slot makes this a no-op, so a second rollback after a successful one does nothing.
    const Snapshot* held = slot.held();
    if (!held) return;
    try {
        agent.rollback(*held);
    } catch (...) {
        throw Failure(Failure::Case::configWriteFailed);
    }
    // Cleared only after the agent has succeeded, so a failed restore can be tried again from the
    // same snapshot.
    slot.clear();
}

// Run under the fence: a leftover snapshot is restored first, then the install keeps its own. When
// the agent could not put the previous state back itself, the snapshot it carries is kept for a
// later rollback.
void launchAgentStep(BridgeLaunchAgentOperations& agent, SnapshotSlot slot, const std::string& token,
                     const std::string& accountDeviceId, const std::optional<std::string>& accountIdentifier) {
    // Two installs without a commit between them would otherwise snapshot the first install's
    // state, and a rollback could no longer reach the state before it. If this restore fails, the
    // new install is not started.
    restoreSnapshot(agent, slot);
    try {
        // Any error other than RecoveryRequired passes through unchanged and leaves the slot
        // empty.
        slot.keep(agent.install(token, accountDeviceId, accountIdentifier));
    } catch (const BridgeLaunchAgentOperations::RecoveryRequired& recovery) {
        slot.keep(recovery.snapshot());
        throw Failure(Failure::Case::configWriteFailed);
    }
}

// The failure of a supervised install, by the kind of its first error.
Failure supervisedFailure(const std::exception_ptr& error) {
    // Tested before the types below, so that a cancellation is reported as cancelled and not as a
    // download or service failure.
    if (core::isCancellation(error)) return Failure(Failure::Case::cancelled);
    try {
        // Rethrowing is how an exception_ptr is sorted by type; the catch clauses below do the
        // choosing.
        std::rethrow_exception(error);
    } catch (const CursorAgentCLIInstallError& cursor) {
        using Case = CursorAgentCLIInstallError::Case;
        switch (cursor.which()) {
            case Case::processFailed: return Failure::processFailed(cursor.exitCode(), "");
            case Case::invalidInstallerResponse: return Failure(Failure::Case::invalidInstallerResponse);
            case Case::installerTooLarge: return Failure(Failure::Case::installerTooLarge);
            case Case::processLaunchFailed: return Failure(Failure::Case::processLaunchFailed);
            // A missing executable is reported in the same way as a failed download, like the
            // URLError below.
            case Case::executableMissing: return Failure(Failure::Case::downloadFailed);
        }
    } catch (const core::URLError&) {
        return Failure(Failure::Case::downloadFailed);
    } catch (...) {
        // Any other error is classified as a service failure below.
    }
    return AgentBridgeInstaller::serviceFailure(error);
}

[[noreturn]] void throwTransactionMissing() {
    throw AgentBridgeServiceError(AgentBridgeServiceError::Case::transactionMissing);
}

}  // namespace

// Any engine other than the two tested gets the kimi agent, so callers check that the engine is
// kimi, antigravity or opencode before they ask.
BridgeLaunchAgentOperations& AgentBridgeInstaller::managedLaunchAgent(AgentEngine engine) const {
    if (engine == AgentEngine::antigravity) return *antigravityLaunchAgent_;
    if (engine == AgentEngine::opencode) return *opencodeLaunchAgent_;
    return *kimiLaunchAgent_;
}

// Opens the install transaction: routes to the engine's job owner and, on success, records the
// generation that commit will check. For the launch agents, the snapshot kept in the slot is what
// rollback restores.
core::asio::awaitable<void> AgentBridgeInstaller::install(AgentEngine engine, AgentBridgePairingResponse pairing,
                                                          std::optional<std::string> accountIdentifier,
                                                          Progress progress) {
    // Read before the first check, so a cancelAll at any later point of the install shows as a
    // moved fence.
    const std::uint64_t generation = generationFence_.read();
    co_await core::throwIfCancelled();
    if (progress) progress(AgentBridgeInstallPhase(AgentBridgeInstallPhase::Case::installing));

    const std::string& token = pairing.token;
    if (const auto rpc = rpcLaunchAgents_.find(engine); rpc != rpcLaunchAgents_.end()) {
        // The fence stays held for the whole step, so cancelAll either moves it first and the
        // agent is not touched, or waits until the snapshot has been kept.
        generationFence_.run(generation, [&] {
            launchAgentStep(*rpc->second, SnapshotSlot(rpcInstallSnapshots_, engine), token, accountDeviceId_,
                            accountIdentifier);
        });
    } else if (engine == AgentEngine::qvt) {
        generationFence_.run(generation, [&] {
            launchAgentStep(*qvtLaunchAgent_, SnapshotSlot(qvtInstallSnapshot_), token, accountDeviceId_,
                            accountIdentifier);
        });
    } else if (engine == AgentEngine::kimi || engine == AgentEngine::antigravity || engine == AgentEngine::opencode) {
        generationFence_.run(generation, [&] {
            launchAgentStep(managedLaunchAgent(engine), SnapshotSlot(managedInstallSnapshots_, engine), token,
                            accountDeviceId_, accountIdentifier);
        });
    } else if (engine == AgentEngine::grok) {
        // Nothing is rolled back: a pairing written stays written.
        std::exception_ptr failure;
        try {
            // The pairing is written before the launch agent is installed, so it is already in
            // place when the agent's installation begins.
            credentials_->writeGrokPairing(token, relayURL(AgentEngine::grok), accountDeviceId_);
            grokLaunchAgent_->install();
            co_await core::throwIfCancelled();
            // The empty body makes this a pure check: it throws the cancellation error if the
            // fence moved during the two calls above.
            generationFence_.run(generation, [] {});
        } catch (...) {
            failure = std::current_exception();
        }
        // Cancellation is told apart first; the remaining errors go through serviceFailure.
        if (failure) {
            if (core::isCancellation(failure)) throw Failure(Failure::Case::cancelled);
            throw serviceFailure(failure);
        }
    } else {
        co_await installSupervised(engine, generation, pairing, accountIdentifier, progress);
    }
    // Reached only when the chosen branch did not throw, so a failed install records no generation
    // of its own.
    transactionGenerations_[engine] = generation;
}

// Installs through the manager and undoes the work itself on any error, so the caller receives a
// failure that has already had its rollback attempted.
core::asio::awaitable<void> AgentBridgeInstaller::installSupervised(AgentEngine engine, std::uint64_t generation,
                                                                    const AgentBridgePairingResponse& pairing,
                                                                    const std::optional<std::string>& accountIdentifier,
                                                                    const Progress& progress) {
    std::exception_ptr failure;
    try {
        std::optional<std::filesystem::path> cursorAgentCommand;
        // Only cursor needs its command before the manager's step, and its phases go from
        // installing to downloading and back. Other engines pass an empty optional.
        if (engine == AgentEngine::cursor) {
            if (progress) progress(AgentBridgeInstallPhase(AgentBridgeInstallPhase::Case::downloading));
            cursorAgentCommand = co_await cursorAgentInstaller_->ensureInstalled();
            if (progress) progress(AgentBridgeInstallPhase(AgentBridgeInstallPhase::Case::installing));
        }
        AgentBridgeServiceCoordinator::Step step = [&](AgentBridgeServiceManaging& manager) {
            manager.installAndEnable(engine, pairing.token, accountDeviceId_, accountIdentifier, cursorAgentCommand);
        };
        // This step does not run under the fence. A cancelAll meanwhile is noticed by the check
        // two lines below, which leads to the rollback.
        co_await serviceCoordinator_->perform(std::move(step));
        co_await core::throwIfCancelled();
        generationFence_.run(generation, [] {});
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // The rollback comes first, whatever the error.
    const bool throwing = co_await core::asio::this_coro::throw_if_cancelled();
    co_await core::asio::this_coro::throw_if_cancelled(false);
    co_await rollbackSupervised(engine);
    co_await core::asio::this_coro::throw_if_cancelled(throwing);
    throw supervisedFailure(failure);
}

// Closes the transaction. Launch agent engines just drop their snapshot, supervised ones commit
// through the manager, and grok only forgets its recorded generation.
core::asio::awaitable<void> AgentBridgeInstaller::commit(AgentEngine engine) {
    const auto recorded = transactionGenerations_.find(engine);
    if (engine == AgentEngine::grok) {
        transactionGenerations_.erase(engine);
        co_return;
    }
    // There was no successful install, or the transaction has already been closed: a second commit
    // ends here too.
    if (recorded == transactionGenerations_.end()) throwTransactionMissing();
    // Copied out because the map may change while this coroutine is suspended; the later erasures
    // go by key for the same reason.
    const std::uint64_t generation = recorded->second;

    if (!usesSupervisor(engine)) {
        // A cancellation or a moved fence is the cancellation error; snapshot and generation stay
        // for the rollback.
        co_await core::throwIfCancelled();
        if (engine == AgentEngine::qvt) {
            generationFence_.run(generation, [&] { qvtInstallSnapshot_.reset(); });
        } else {
            // The engine's snapshot may be in either map, and erasing an absent key does nothing,
            // so both are simply tried.
            generationFence_.run(generation, [&] { managedInstallSnapshots_.erase(engine); });
            generationFence_.run(generation, [&] { rpcInstallSnapshots_.erase(engine); });
        }
        // Comes last, so that an error above leaves the transaction open.
        transactionGenerations_.erase(engine);
        co_return;
    }

    std::exception_ptr failure;
    try {
        // The fence is held across the manager's commit, so a cancellation either comes first and
        // turns the commit into a rollback, or waits for it.
        AgentBridgeServiceCoordinator::Step step = [engine](AgentBridgeServiceManaging& manager) {
            manager.commit(engine);
        };
        co_await performUnderFence(generation, std::move(step));
    } catch (...) {
        failure = std::current_exception();
    }
    // The generation is dropped only once the manager has accepted the commit.
    if (!failure) {
        transactionGenerations_.erase(engine);
        co_return;
    }
    // Any other error keeps the transaction open for the caller's rollback.
    if (!core::isCancellation(failure)) std::rethrow_exception(failure);
    // From here on the commit was cancelled. The rollback runs with cancellation throws switched
    // off, and the transaction is then closed, so a later commit would report it as missing.
    const bool throwing = co_await core::asio::this_coro::throw_if_cancelled();
    co_await core::asio::this_coro::throw_if_cancelled(false);
    co_await rollbackSupervised(engine);
    co_await core::asio::this_coro::throw_if_cancelled(throwing);
    transactionGenerations_.erase(engine);
    throw Failure(Failure::Case::cancelled);
}

// Wraps the step so that the generation is checked when the coordinator runs it, not when it is
// queued. The fence's lock is therefore held only during the step itself and never across the
// co_await.
core::asio::awaitable<void> AgentBridgeInstaller::performUnderFence(std::uint64_t generation,
                                                                    AgentBridgeServiceCoordinator::Step step) {
    AgentBridgeServiceCoordinator::Step fenced = [this, generation, step = std::move(step)](
                                                     AgentBridgeServiceManaging& manager) {
        generationFence_.run(generation, [&] { step(manager); });
    };
    co_await serviceCoordinator_->perform(std::move(fenced));
}

// Swallows every error, so callers can await it before they throw their own. They switch off
// cancellation throws first, since otherwise the step might not be reached.
core::asio::awaitable<void> AgentBridgeInstaller::rollbackSupervised(AgentEngine engine) {
    try {
        AgentBridgeServiceCoordinator::Step step = [engine](AgentBridgeServiceManaging& manager) {
            manager.rollback(engine);
        };
        co_await serviceCoordinator_->perform(std::move(step));
    } catch (...) {
        // A cancellation too: every caller reports its own error, cancelled included, after this rollback.
        // For an engine without an open transaction the manager does nothing; its errors are not ours.
    }
}

// Needs no recorded generation and does not consult the fence, so it still works after cancelAll
// has moved it. A failed restore throws before the generation is erased, which leaves both it and
// the snapshot for another try.
core::asio::awaitable<void> AgentBridgeInstaller::rollback(AgentEngine engine) {
    if (const auto rpc = rpcLaunchAgents_.find(engine); rpc != rpcLaunchAgents_.end()) {
        restoreSnapshot(*rpc->second, SnapshotSlot(rpcInstallSnapshots_, engine));
    }
    if (engine == AgentEngine::qvt) restoreSnapshot(*qvtLaunchAgent_, SnapshotSlot(qvtInstallSnapshot_));
    if (engine == AgentEngine::kimi || engine == AgentEngine::antigravity || engine == AgentEngine::opencode) {
        restoreSnapshot(managedLaunchAgent(engine), SnapshotSlot(managedInstallSnapshots_, engine));
    }
    if (usesSupervisor(engine)) {
        // Cancellation is not consulted: a cancelled caller's rollback runs all the same.
        const bool throwing = co_await core::asio::this_coro::throw_if_cancelled();
        co_await core::asio::this_coro::throw_if_cancelled(false);
        co_await rollbackSupervised(engine);
        co_await core::asio::this_coro::throw_if_cancelled(throwing);
    }
    transactionGenerations_.erase(engine);
}

// Routes to the engine's job owner without a fence check. It leaves snapshots and recorded
// generations as they are, so it does not close an open install transaction.
core::asio::awaitable<void> AgentBridgeInstaller::disconnect(AgentEngine engine) {
    if (engine == AgentEngine::kimi || engine == AgentEngine::antigravity || engine == AgentEngine::opencode) {
        managedLaunchAgent(engine).disconnect();
    } else if (engine == AgentEngine::qvt) {
        qvtLaunchAgent_->disconnect();
    } else if (const auto rpc = rpcLaunchAgents_.find(engine); rpc != rpcLaunchAgents_.end()) {
        rpc->second->disconnect();
    } else if (engine == AgentEngine::grok) {
        grokLaunchAgent_->disconnect();
    } else {
        AgentBridgeServiceCoordinator::Step step = [engine](AgentBridgeServiceManaging& manager) {
            manager.disconnect(engine);
        };
        co_await serviceCoordinator_->perform(std::move(step));
    }
}

}  // namespace lumorra::mackit

// Automatic adoption of legacy bridge jobs: the attempt, settling, listing and undoing the pending ones,
// recovery from the sealed journal after a crash, and the credential restores a rollback still owes.
#include "LumorraMacKit/bridgeservice/AgentBridgeAdoptionScope.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeLegacyProvenance.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"
#include "LumorraMacKit/bridgeservice/BridgeBusToken.h"

#include "LumorraMacKit/engines/AgentBridgeBindingPaths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <vector>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {


bool holds(const std::vector<AgentEngine>& engines, AgentEngine engine) {
    return std::find(engines.begin(), engines.end(), engine) != engines.end();
}

// Clears the flag however the install ends.
class BeginningAdoption {
public:
    explicit BeginningAdoption(bool& flag) : flag_(flag) { flag_ = true; }
    ~BeginningAdoption() { flag_ = false; }
    BeginningAdoption(const BeginningAdoption&) = delete;
    BeginningAdoption& operator=(const BeginningAdoption&) = delete;

private:
    bool& flag_;
};

}  // namespace

bool AgentBridgeServiceManager::adoptLegacyIfNeeded(AgentEngine engine,
                                                    const std::optional<std::string>& accountIdentifier) {
    // 1.
    const AgentBridgeAdoptionScope scope(*this);
    // 2.-3.
    if (holds(state_.automaticAdoptions, engine)) return true;
    if (state_.transactions.contains(engine)) return false;
    // 4. A marker that cannot be looked at is not known to be absent.
    struct ::stat status {};
    if (fileSystem_->lstat(AgentBridgeBindingPaths::disconnectMarker(layout_.homeDirectory, engine), status) != -ENOENT) {
        return false;
    }
    // 5. A managed engine is the supervisor's already.
    if (readManagedEngines().contains(engine)) return false;
    // 6.-7. A committed adoption leaves the list set aside; an earlier build may have done the same.
    const std::optional<std::vector<std::uint8_t>> list = readLegacyListOrDisabledCopy(engine);
    if (!list || !AgentBridgeLegacyProvenance::isOfficial(*list, engine, layout_.homeDirectory)) return false;
    // 8.-11. Only a credential issued to this account for this computer is carried over.
    const std::optional<ExistingCredential> credential = existingCredential(engine);
    if (!credential || !accountIdentifier) return false;
    const std::optional<std::string> account = busTokenAccountIdentifier(credential->token);
    if (!account || !accountIdentifiersMatch(*account, *accountIdentifier)) return false;
    const std::optional<std::string> device = busTokenTargetDeviceId(credential->token);
    if (!device || *device != loadOrCreateLayoutAccountDeviceId()) return false;
    // 12.-13.
    {
        const BeginningAdoption beginning(state_.beginningAutomaticAdoption);
        try {
            installAndEnable(engine, credential->token, "", accountIdentifier, std::nullopt);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            rollbackIgnoringFailure(engine);
            std::rethrow_exception(failure);
        }
    }
    // 14.
    state_.automaticAdoptions.push_back(engine);
    return true;
}

void AgentBridgeServiceManager::settleAutomaticAdoptions(const std::set<AgentEngine>& readyEngines) {
    const AgentBridgeAdoptionScope scope(*this);
    // Commit and rollback take the engine out of the list themselves.
    const std::vector<AgentEngine> adoptions = state_.automaticAdoptions;
    for (const AgentEngine engine : adoptions) {
        if (readyEngines.contains(engine)) commit(engine);
    }
    for (auto engine = adoptions.rbegin(); engine != adoptions.rend(); ++engine) {
        if (!readyEngines.contains(*engine)) rollback(*engine);
    }
}

std::set<AgentEngine> AgentBridgeServiceManager::pendingAutomaticAdoptions() noexcept {
    try {
        recoverAutomaticAdoptions();
    } catch (...) {
        // The answer is what is known now; a failed recovery is tried again by the next operation.
    }
    std::set<AgentEngine> pending(state_.automaticAdoptions.begin(), state_.automaticAdoptions.end());
    releaseAdoptionLockIfIdle();
    return pending;
}

void AgentBridgeServiceManager::rollbackAutomaticAdoptions() noexcept {
    std::optional<AgentBridgeAdoptionScope> scope;
    try {
        scope.emplace(*this, AgentBridgeAdoptionScope::Recovery::skip);
        recoverAutomaticAdoptions();
    } catch (...) {
        // Without the lock or a recovery nothing is rolled back here; the next operation recovers.
        return;
    }
    const std::vector<AgentEngine> adoptions = state_.automaticAdoptions;
    for (auto engine = adoptions.rbegin(); engine != adoptions.rend(); ++engine) rollbackIgnoringFailure(*engine);
}

void AgentBridgeServiceManager::recoverAutomaticAdoptions() {
    // 1. This process's own journal is authoritative; only the system may have moved away from it.
    if (state_.adoptionHydrated) {
        validateAdoptionOwnership(true);
        return;
    }
    // 2. Nothing pending: the lock is left to the caller.
    struct ::stat status {};
    if (fileSystem_->lstat(sealedAdoptionJournalFile(), status) == -ENOENT) return;
    // 3.-4. A journal that cannot be read or trusted stays for the user to look at; nothing acts on it.
    acquireAdoptionLock();
    std::optional<SealedAdoptionJournal> sealed = readAdoptionJournal();
    if (!sealed) return;
    const AdoptionJournal readBack = sealed->journal;
    // 5.
    state_.adoptionJournal = std::move(sealed->journal);
    state_.adoptionJournalBytes = std::move(sealed->bytes);
    try {
        // 6.
        validateAdoptionOwnership(true);
        // 7. An engine not yet started changed nothing the journal must undo.
        for (const auto& [engine, transaction] : readBack.transactions) {
            if (readBack.started.contains(engine)) {
                state_.transactions.insert_or_assign(engine, transaction);
                if (!holds(state_.automaticAdoptions, engine)) state_.automaticAdoptions.push_back(engine);
            } else {
                finishAdoptionJournal(engine);
            }
        }
        // 8. Before the decisions, so that their own scopes only check the journal now loaded.
        state_.adoptionHydrated = state_.adoptionJournal.has_value();
        // 9. A decision journaled before the interruption is carried out before anything else.
        if (state_.adoptionJournal) {
            const std::set<AgentEngine> rollingBack = state_.adoptionJournal->rollingBack;
            const std::set<AgentEngine> committing = state_.adoptionJournal->committing;
            for (const AgentEngine engine : rollingBack) rollback(engine);
            for (const AgentEngine engine : committing) commit(engine);
        }
    } catch (...) {
        // 10. The file stays, so the next operation starts over from it.
        for (const auto& entry : readBack.transactions) {
            state_.transactions.erase(entry.first);
            std::erase(state_.automaticAdoptions, entry.first);
        }
        state_.adoptionJournal.reset();
        state_.adoptionJournalBytes.reset();
        state_.adoptionHydrated = false;
        throw;
    }
}

void AgentBridgeServiceManager::retryPendingStoreRestores() noexcept {
    std::vector<AgentEngine> engines;
    for (const auto& entry : state_.pendingStoreRestores) engines.push_back(entry.first);
    for (const AgentEngine engine : engines) {
        try {
            // The rollback owns the restore while the transaction is open.
            if (state_.transactions.contains(engine)) {
                rollback(engine);
                continue;
            }
            const auto owed = state_.pendingStoreRestores.find(engine);
            if (owed == state_.pendingStoreRestores.end()) continue;
            // Checks the saved token as any stored one is, or deletes the credential when none was stored.
            credentials_->restore(owed->second, credentialEngine(engine));
            state_.pendingStoreRestores.erase(engine);
        } catch (...) {
            try {
                log_.error("bridge " + std::string(rawValue(engine)) + " store restore still failing");
            } catch (...) {
                // A log that fails must not stop the recovery.
            }
        }
    }
}

}  // namespace lumorra::mackit

// The install transaction: the snapshot an install takes before it changes anything, the commit that
// keeps the new state and the rollback that puts the snapshot back, and the markers the commit clears.
#include "LumorraMacKit/bridgeservice/AgentBridgeAdoptionScope.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraMacKit/engines/AgentBridgeBindingPaths.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"

#include "LumorraCore/files/FileError.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <mutex>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

using Bytes = AgentBridgeServiceTransaction::Bytes;

[[noreturn]] void fail(AgentBridgeServiceError::Case which) { throw AgentBridgeServiceError(which); }

// Nothing there is fine; any other failure passes on.
void removeIfPresent(core::FileSystem& files, const fs::path& path) {
    const int removed = files.unlink(path);
    if (removed != 0 && removed != -ENOENT) throw core::FileError::fromErrno(-removed, path);
}

fs::path withExtension(const fs::path& path, std::string_view extension) {
    return fs::path(path.string() + "." + std::string(extension));
}

}  // namespace

fs::path AgentBridgeServiceManager::signedOutMarker(AgentEngine engine) const {
    return AgentBridgeBindingPaths::signedOutMarker(layout_.homeDirectory, engine);
}

void AgentBridgeServiceManager::clearDisconnectMarker(AgentEngine engine) {
    removeIfPresent(*fileSystem_, AgentBridgeBindingPaths::disconnectMarker(layout_.homeDirectory, engine));
}

void AgentBridgeServiceManager::installAndEnable(AgentEngine engine, const std::string& token,
                                                 const std::string& accountDeviceId,
                                                 const std::optional<std::string>& accountIdentifier,
                                                 const std::optional<fs::path>& cursorAgentCommand) {
    const AgentBridgeAdoptionScope scope(*this);
    // 1.-2.
    if (!usesSupervisor(engine)) fail(AgentBridgeServiceError::Case::lifecycleNotOwned);
    if (state_.transactions.contains(engine)) return;

    // 3. Everything the install may change, before it changes any of it.
    const std::string engineLabel = engineServiceLabel(engine);
    const std::string debugLabel = engineServiceLabel(engine, debugServiceLabel);
    Transaction transaction;
    transaction.previousConfig = readOptionalRegularFile(layout_.config(engine), configReadLimit);
    if (engine == AgentEngine::claude) {
        transaction.previousClaudeIdentity = readOptionalRegularFile(claudeIdentityFile(), configReadLimit);
    }
    {
        const std::scoped_lock guard(*credentials_);
        transaction.previousCredential = credentials_->readLocked(credentialEngine(engine));
    }
    transaction.previousEngines = readManagedEngines();
    transaction.previousManagedServiceOwner = captureOppositeManagedServiceOwner();
    transaction.previousEngineLaunchAgent =
        readOptionalRegularFile(DesktopBridgeJobs::plist(engineLabel, layout_.homeDirectory), propertyListReadLimit);
    if (isLoaded(debugLabel)) transaction.previousEngineOwner = debugLabel;
    transaction.legacyWasLoaded = isLoaded(legacyServiceLabel(engine));

    // 4.-5. An adoption installs the runtime only once its journal is begun.
    const bool adopting = state_.beginningAutomaticAdoption;
    if (!adopting) installRuntime();
    state_.transactions[engine] = transaction;

    // 6. Nothing of the system changes before the journal knows the adoption started.
    if (adopting) {
        try {
            beginAdoptionJournal(engine);
        } catch (...) {
            state_.transactions.erase(engine);
            throw;
        }
        try {
            installRuntime();
            if (state_.adoptionJournal) state_.adoptionJournal->started.insert(engine);
            persistAdoptionJournal();
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            try {
                finishAdoptionJournal(engine);
            } catch (...) {
                // A journal that cannot be finished must not hide the install's own failure; recovery reads it back.
            }
            state_.transactions.erase(engine);
            std::rethrow_exception(failure);
        }
    }

    // 7. From here on the snapshot is put back before a failure is reported.
    try {
        prepareIndependentTopology(transaction.previousEngines);
        const std::string deviceId = accountDeviceId.empty() ? loadOrCreateLayoutAccountDeviceId() : accountDeviceId;
        mergeConfig(engine, token, deviceId, accountIdentifier, cursorAgentCommand);
        std::set<AgentEngine> engines = transaction.previousEngines;
        engines.insert(engine);
        writeManagedEngines(engines);
        // The old job must be gone before ours starts, or both would serve the engine.
        if (transaction.legacyWasLoaded) {
            requireSuccess({"bootout", "gui/" + std::to_string(userID_) + "/" + legacyServiceLabel(engine)});
        }
        startEngineService(engine, true, false);
        ensureCoordinatorRunning();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        rollbackIgnoringFailure(engine);
        std::rethrow_exception(failure);
    }
}

void AgentBridgeServiceManager::rollbackIgnoringFailure(AgentEngine engine) noexcept {
    try {
        rollback(engine);
    } catch (...) {
        // The caller's own failure is what it reports; a rollback that fails is left to the next recovery.
    }
}

void AgentBridgeServiceManager::commit(AgentEngine engine) {
    const AgentBridgeAdoptionScope scope(*this);
    // 1.-2.
    validateAdoptionOwnership(true);
    if (!state_.transactions.contains(engine)) fail(AgentBridgeServiceError::Case::transactionMissing);

    // 3.-4. A journaled decision is finished the way it began.
    if (state_.adoptionJournal && state_.adoptionJournal->rollingBack.contains(engine)) {
        rollback(engine);
        fail(AgentBridgeServiceError::Case::transactionMissing);
    }
    if (state_.adoptionJournal && state_.adoptionJournal->transactions.contains(engine)) {
        state_.adoptionJournal->committing.insert(engine);
        persistAdoptionJournal();
    }

    // 5. The legacy list is kept aside, never deleted: a disconnect or an older build may want it back.
    const fs::path legacy = layout_.legacyLaunchAgent(engine);
    if (isPresent(legacy)) {
        moveToDisabledCopy(legacy);
        if (state_.adoptionJournal) {
            try {
                synchronizeAdoptionDirectory(legacy.parent_path());
            } catch (const core::FileError&) {
                fail(AgentBridgeServiceError::Case::invalidLocalConfig);
            }
        }
    }

    // 6.-8. A fresh pairing undoes an earlier disconnect or sign-out.
    clearDisconnectMarker(engine);
    fileSystem_->unlink(signedOutMarker(engine));
    fileSystem_->unlink(withExtension(DesktopBridgeJobs::plist(engineServiceLabel(engine), layout_.homeDirectory),
                                      "lumorra-signed-out"));

    // 9.-10.
    finishAdoptionJournal(engine);
    state_.transactions.erase(engine);
    std::erase(state_.automaticAdoptions, engine);
    state_.pendingStoreRestores.erase(engine);
}

void AgentBridgeServiceManager::rollback(AgentEngine engine) {
    const AgentBridgeAdoptionScope scope(*this);
    // 1.-2.
    validateAdoptionOwnership(true);
    const auto open = state_.transactions.find(engine);
    if (open == state_.transactions.end()) return;
    const Transaction transaction = open->second;

    // 3.-4.
    if (state_.adoptionJournal && state_.adoptionJournal->committing.contains(engine)) {
        commit(engine);
        return;
    }
    const bool journaled = state_.adoptionJournal && state_.adoptionJournal->transactions.contains(engine);
    if (journaled) {
        state_.adoptionJournal->rollingBack.insert(engine);
        persistAdoptionJournal();
    }

    // 5. Only this engine's place in the set is put back; others may have changed meanwhile.
    std::set<AgentEngine> engines = readManagedEngines();
    if (transaction.previousEngines.contains(engine)) {
        engines.insert(engine);
    } else {
        engines.erase(engine);
    }

    // 6.-8.
    stopEngineService(engine);
    const auto restore = [this](const std::optional<Bytes>& bytes, const fs::path& file) {
        if (bytes) {
            writePrivateData(*bytes, file);
        } else {
            removeIfPresent(*fileSystem_, file);
        }
    };
    restore(transaction.previousConfig, layout_.config(engine));
    if (engine == AgentEngine::claude) restore(transaction.previousClaudeIdentity, claudeIdentityFile());

    // 9. The identity files as the journal first saw them.
    if (journaled) {
        for (const std::string& relative : credentialEngine(engine).identityRelativePaths) {
            const fs::path file = layout_.homeDirectory / relative;
            const auto& files = state_.adoptionJournal->files;
            const auto entry = files.find(file.string());
            if (entry == files.end()) continue;
            if (entry->second.absent) {
                fileSystem_->unlink(file);
            } else if (!entry->second.values.empty()) {
                const Bytes first = entry->second.values.front();
                writePrivateData(first, file);
            }
        }
    }

    // 10.-11.
    writeManagedEngines(engines);
    const fs::path engineList = DesktopBridgeJobs::plist(engineServiceLabel(engine), layout_.homeDirectory);
    restore(transaction.previousEngineLaunchAgent, engineList);

    // 12. A store that cannot be restored does not keep the files and jobs from coming back.
    std::exception_ptr storeFailure;
    try {
        credentials_->restore(transaction.previousCredential, credentialEngine(engine));
        state_.pendingStoreRestores.erase(engine);
    } catch (...) {
        storeFailure = std::current_exception();
    }

    // 13.-15. The files and the store are back; the jobs are brought back as far as launchd lets them.
    // A step that fails is recorded and reported, but never keeps the transaction open: repeating the
    // rollback would meet the same refusal, and an open transaction would turn the next install of the
    // engine into a silent no-op. What is left stopped, the next repair pass starts.
    std::exception_ptr jobFailure;
    const auto jobStep = [&](const std::function<void()>& step) {
        try {
            step();
        } catch (...) {
            if (!jobFailure) jobFailure = std::current_exception();
            try {
                log_.error("bridge " + std::string(rawValue(engine)) + " rollback: a job was not brought back");
            } catch (...) {
                // A log that fails must not stop the rollback.
            }
        }
    };
    const std::string domain = "gui/" + std::to_string(userID_);
    if (transaction.previousEngineOwner) {
        jobStep([&] {
            requireSuccess({"disable", domain + "/" + engineServiceLabel(engine)});
            requireSuccess({"enable", domain + "/" + *transaction.previousEngineOwner});
            const std::string ownerList =
                DesktopBridgeJobs::plist(*transaction.previousEngineOwner, layout_.homeDirectory).string();
            // A debug job still loaded is serving already: bootstrapping it again is refused.
            if (!isLoaded(*transaction.previousEngineOwner)) requireSuccess({"bootstrap", domain, ownerList});
        });
    } else if (transaction.previousEngines.contains(engine)) {
        if (storeFailure && execAgentExecutable_) {
            // The job would read the install's credential from the store: it waits for the retried restore.
            state_.pendingStoreRestores[engine] = transaction.previousCredential;
            log_.error("bridge " + std::string(rawValue(engine)) + " rollback: store not restored, not restarted");
        } else {
            jobStep([&] { startEngineServiceIfPaired(engine, false, false); });
        }
    }

    // 14.
    jobStep([&] {
        if (!engines.empty()) {
            ensureCoordinatorRunning();
        } else {
            stopManagedServiceIfLoaded();
            if (transaction.previousManagedServiceOwner) restoreManagedServiceOwner(*transaction.previousManagedServiceOwner);
        }
    });

    // 15.
    const fs::path legacy = layout_.legacyLaunchAgent(engine);
    jobStep([&] {
        if (transaction.legacyWasLoaded && isPresent(legacy) && !isLoaded(legacyServiceLabel(engine))) {
            requireSuccess({"bootstrap", domain, legacy.string()});
        }
    });

    // 16. A journaled adoption keeps its transaction while the store is owed: the journal's recovery
    // repeats the whole rollback. Otherwise the owed credential is recorded and retried by the repair
    // pass, and the transaction ends.
    if (storeFailure) {
        if (journaled) std::rethrow_exception(storeFailure);
        state_.pendingStoreRestores[engine] = transaction.previousCredential;
    }

    // 17.-18.
    finishAdoptionJournal(engine);
    state_.transactions.erase(engine);
    std::erase(state_.automaticAdoptions, engine);
    if (storeFailure) std::rethrow_exception(storeFailure);
    if (jobFailure) std::rethrow_exception(jobFailure);
}

}  // namespace lumorra::mackit

// The cross-process adoption lock.
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include <fcntl.h>
#include <sys/file.h>

namespace lumorra::mackit {

namespace fs = std::filesystem;

fs::path AgentBridgeServiceManager::adoptionLockFile() const { return layout_.root() / "pending-adoption.lock"; }

fs::path AgentBridgeServiceManager::sealedAdoptionJournalFile() const {
    return layout_.root() / "pending-adoption.sealed";
}

void AgentBridgeServiceManager::acquireAdoptionLock() {
    if (state_.adoptionLock >= 0) return;
    createPrivateDirectory(layout_.root());
    const int fd = fileSystem_->open(adoptionLockFile(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw AgentBridgeServiceError(AgentBridgeServiceError::Case::invalidLocalConfig);
    // Another process holds it: it is that process's turn, and waiting could stall the caller for good.
    if (fileSystem_->flock(fd, LOCK_EX | LOCK_NB) < 0) {
        fileSystem_->close(fd);
        throw AgentBridgeServiceError(AgentBridgeServiceError::Case::lifecycleNotOwned);
    }
    state_.adoptionLock = fd;
}

void AgentBridgeServiceManager::releaseAdoptionLockIfIdle() noexcept {
    if (state_.adoptionOperationDepth != 0 || state_.adoptionLock < 0) return;
    if (state_.adoptionJournal || !state_.transactions.empty()) return;
    fileSystem_->close(state_.adoptionLock);
    state_.adoptionLock = -1;
}

}  // namespace lumorra::mackit

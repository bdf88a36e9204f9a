/*
 * Keeps the machine fingerprint salt in one file under the home directory's development folder.
 * The first writer wins: addIfAbsent() leaves an existing file as it is, so callers read()
 * afterwards to learn which salt holds. File failures are reported as the invalidFile case of
 * BridgeCredentialSecretError.
 */
#include "LumorraMacKit/identity/DevelopmentMachineFingerprintStorage.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace lumorra::mackit {

namespace {

constexpr std::size_t maximumFileBytes = 65536;

BridgeCredentialSecretError invalidFile() {
    return BridgeCredentialSecretError(BridgeCredentialSecretError::Case::invalidFile);
}

}  // namespace

std::filesystem::path DevelopmentMachineFingerprintStorage::fileIn(const std::filesystem::path& homeDirectory) {
    return homeDirectory / "Library" / "Application Support" / "Lumorra" / "Development" / "MachineFingerprint" / "salt";
}

std::optional<std::vector<std::uint8_t>> DevelopmentMachineFingerprintStorage::read() {
    try {
        return core::readRegularFile(file_, maximumFileBytes);
    } catch (const core::FileError&) {
        throw invalidFile();
    }
}

void DevelopmentMachineFingerprintStorage::addIfAbsent(std::span<const std::uint8_t> bytes) {
    try {
        core::createPrivateDirectory(file_.parent_path(), {.durable = true});
    } catch (const core::FileError&) {
        throw invalidFile();
    }
    // O_EXCL makes the check and the creation one step, so of two processes starting together just
    // one gets to write. Mode 0600 keeps the file to its owner.
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Another process was first: its salt stands.
        if (errno == EEXIST) return;
        throw invalidFile();
    }
    std::size_t written = 0;
    bool ok = true;
    // write() may take fewer bytes than offered: of 32 bytes it may accept 20, and the next round
    // then offers the last 12. An interrupted call is repeated, while 0 or another error ends the
    // loop as a failure.
    while (ok && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    // The new file's name is on disk only once its folder is.
    if (!ok || core::syncFolder(core::FileSystem::system(), file_.parent_path()) < 0) throw invalidFile();
}

void DevelopmentMachineFingerprintStorage::remove() {
    // A file that is already gone counts as removed, so the call can be repeated.
    if (const int removed = core::removeDurably(core::FileSystem::system(), file_); removed == 0 || removed == -ENOENT)
        return;
    throw invalidFile();
}

}  // namespace lumorra::mackit

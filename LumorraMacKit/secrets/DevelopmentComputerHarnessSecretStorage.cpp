/*
 * Keeps a secret as a file with owner-only permissions, inside a directory that writing creates
 * when needed. Reading turns the bytes back into text, and removal unlinks the file and then syncs
 * its directory. A failed removal throws KeychainError, the type the keychain-backed storage also
 * uses.
 */
#include "LumorraMacKit/secrets/DevelopmentComputerHarnessSecretStorage.h"

#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraPlatform/keychain/KeychainError.h"

#include <fcntl.h>

#include <cerrno>

namespace lumorra::mackit {

namespace {

// The status a failed removal reports, as the keychain form's callers know it.
constexpr std::int32_t removalFailedStatus = -36;

}  // namespace

std::filesystem::path DevelopmentComputerHarnessSecretStorage::defaultDirectory(const std::string& name,
                                                                                const platform::PlatformPaths& paths) {
    return paths.developmentSecrets() / name;
}

std::optional<std::string> DevelopmentComputerHarnessSecretStorage::read() {
    const auto bytes = core::readRegularFile(file(), maximumSecretBytes, fs_);
    // Bytes that are not valid UTF-8 are reported like an absent secret, not as an error.
    if (!bytes || !core::isValidUtf8(*bytes)) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

void DevelopmentComputerHarnessSecretStorage::write(std::string_view secret) {
    // The directory has to exist before the atomic write can place the file in it.
    core::createPrivateDirectory(directory_, {.createParents = true, .resetMode = true, .durable = true}, fs_);
    core::writeFileAtomically(file(), core::asBytes(secret), {.mode = 0600}, fs_);
}

void DevelopmentComputerHarnessSecretStorage::remove() {
    const int result = fs_.unlink(file());
    // Nothing was unlinked, so there is no directory change to sync.
    if (result == -ENOENT) return;
    if (result != 0) throw platform::KeychainError(removalFailedStatus);
    // A removal that never reached the disk would bring the secret back after a power loss.
    const core::FileDescriptor folder(fs_, fs_.open(directory_, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!folder || core::syncFolder(fs_, folder.get()) < 0) throw platform::KeychainError(removalFailedStatus);
}

}  // namespace lumorra::mackit

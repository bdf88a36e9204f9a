#include "LumorraPlatform/keychain/SystemKeychain.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/text/Base64.h"

#include <fcntl.h>

#include <cerrno>

namespace lumorra::platform {

namespace {

using core::FileError;

std::int32_t statusOf(const FileError& error) {
    switch (error.kind()) {
        case FileError::Kind::notFound: return KeychainStatus::itemNotFound;
        case FileError::Kind::alreadyExists: return KeychainStatus::duplicateItem;
        case FileError::Kind::isLink:
        case FileError::Kind::notDirectory:
        case FileError::Kind::ownedByOther:
        case FileError::Kind::permissionDenied: return KeychainStatus::notAvailable;
        default: return KeychainStatus::io;
    }
}

std::string nameOf(const std::string& text) {
    return core::base64UrlEncode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

SystemKeychain::SystemKeychain(const PlatformPaths& paths, core::FileSystem& fs)
    : folder_(paths.keychains() / "lumorra"), fs_(fs) {}

SystemKeychain& SystemKeychain::shared() {
    static SystemKeychain keychain(PlatformPaths::fromEnvironment());
    return keychain;
}

std::filesystem::path SystemKeychain::fileOf(const KeychainItem& item) const {
    return folder_ / (nameOf(item.service) + "." + nameOf(item.account) + ".item");
}

KeychainCopyResult SystemKeychain::copy(const KeychainItem& item) {
    if (item.dataProtection) return {KeychainStatus::missingEntitlement, {}};
    std::scoped_lock lock(mutex_);
    try {
        auto bytes = core::readRegularFile(fileOf(item), maximumItemBytes, fs_);
        if (!bytes) return {KeychainStatus::itemNotFound, {}};
        return {KeychainStatus::success, std::move(*bytes)};
    } catch (const FileError& error) {
        return {statusOf(error), {}};
    }
}

std::int32_t SystemKeychain::add(const KeychainItem& item, std::span<const std::uint8_t> data,
                                 const KeychainAttributes&) {
    if (item.dataProtection) return KeychainStatus::missingEntitlement;
    std::scoped_lock lock(mutex_);
    return write(item, data, false);
}

std::int32_t SystemKeychain::update(const KeychainItem& item, std::span<const std::uint8_t> data) {
    if (item.dataProtection) return KeychainStatus::missingEntitlement;
    std::scoped_lock lock(mutex_);
    int fd = fs_.open(fileOf(item), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return statusOf(FileError::fromErrno(-fd, fileOf(item)));
    fs_.close(fd);
    return write(item, data, true);
}

std::int32_t SystemKeychain::remove(const KeychainItem& item) {
    if (item.dataProtection) return KeychainStatus::missingEntitlement;
    std::scoped_lock lock(mutex_);
    int removed = fs_.unlink(fileOf(item));
    return removed == 0 ? KeychainStatus::success : statusOf(FileError::fromErrno(-removed, fileOf(item)));
}

std::int32_t SystemKeychain::write(const KeychainItem& item, std::span<const std::uint8_t> data, bool replaceExisting) {
    try {
        core::createPrivateDirectory(folder_, {.createParents = true, .resetMode = true}, fs_);
        core::writeFileAtomically(fileOf(item), data, {.mode = 0600, .replaceExisting = replaceExisting}, fs_);
        return KeychainStatus::success;
    } catch (const FileError& error) {
        return statusOf(error);
    }
}

}  // namespace lumorra::platform

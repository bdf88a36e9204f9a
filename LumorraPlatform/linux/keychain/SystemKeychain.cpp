/*
 * Stores each keychain item as one file in a private folder and reports file errors as keychain
 * status codes. The public operations refuse data protection items, then take the mutex and open
 * the folder afresh. Adding and updating both end in the same write step, which takes no lock
 * itself and so must be called with the mutex held.
 */
#include "LumorraPlatform/keychain/SystemKeychain.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraPlatform/files/PrivateFolder.h"

#include <sys/stat.h>

namespace lumorra::platform {

namespace {

using core::FileError;

// Links, non-folders, foreign owners and denied access all become notAvailable; a kind not listed
// becomes io.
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

std::string encodedName(const std::string& text) {
    return core::base64UrlEncode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

// The file system is kept by address, so it must outlive the keychain.
SystemKeychain::SystemKeychain(const PlatformPaths& paths, core::FileSystem& fs)
    : folder_(paths.keychains() / "lumorra"), fs_(&fs) {}

// The environment is read once, on the first call; later changes to it have no effect here.
SystemKeychain& SystemKeychain::shared() {
    static SystemKeychain keychain(PlatformPaths::fromEnvironment());
    return keychain;
}

std::filesystem::path SystemKeychain::fileOf(const KeychainItem& item) const { return folder_ / nameOf(item); }

// The URL-safe alphabet has neither slash nor dot, so a name stays one path component and two
// different items cannot share a file. Service "a/b" with account "bob" gives "YS9i.Ym9i.item".
std::string SystemKeychain::nameOf(const KeychainItem& item) {
    return encodedName(item.service) + "." + encodedName(item.account) + ".item";
}

KeychainCopyResult SystemKeychain::copy(const KeychainItem& item) {
    if (item.dataProtection) return {KeychainStatus::missingEntitlement, {}};
    std::scoped_lock lock(mutex_);
    try {
        const std::optional<PrivateFolder> folder = PrivateFolder::open(folder_, {});
        // A folder that does not exist yet just means that nothing is stored.
        if (!folder) return {KeychainStatus::itemNotFound, {}};
        auto bytes = folder->read(nameOf(item), maximumItemBytes);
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
    // Existing items are not to be replaced; an alreadyExists error reaches the caller as
    // duplicateItem.
    return write(item, data, false);
}

std::int32_t SystemKeychain::update(const KeychainItem& item, std::span<const std::uint8_t> data) {
    if (item.dataProtection) return KeychainStatus::missingEntitlement;
    std::scoped_lock lock(mutex_);
    try {
        const std::optional<PrivateFolder> folder = PrivateFolder::open(folder_, {});
        if (!folder) return KeychainStatus::itemNotFound;
        // Existence is checked here because the write below would not tell a missing item from a
        // present one. The mutex spans both steps, so a remove on this object cannot come between
        // them.
        const auto status = folder->status(nameOf(item));
        if (!status) return KeychainStatus::itemNotFound;
        if (S_ISLNK(status->st_mode)) return KeychainStatus::notAvailable;
    } catch (const FileError& error) {
        return statusOf(error);
    }
    return write(item, data, true);
}

std::int32_t SystemKeychain::remove(const KeychainItem& item) {
    if (item.dataProtection) return KeychainStatus::missingEntitlement;
    std::scoped_lock lock(mutex_);
    try {
        const std::optional<PrivateFolder> folder = PrivateFolder::open(folder_, {});
        if (!folder || !folder->remove(nameOf(item))) return KeychainStatus::itemNotFound;
        return KeychainStatus::success;
    } catch (const FileError& error) {
        return statusOf(error);
    }
}

std::int32_t SystemKeychain::write(const KeychainItem& item, std::span<const std::uint8_t> data, bool replaceExisting) {
    try {
        const std::optional<PrivateFolder> folder =
            PrivateFolder::open(folder_, {.create = true, .resetMode = true}, *fs_);
        // Mode 0600 lets only the owning user read and write the item.
        folder->write(nameOf(item), data, 0600, replaceExisting);
        return KeychainStatus::success;
    } catch (const FileError& error) {
        return statusOf(error);
    }
}

}  // namespace lumorra::platform

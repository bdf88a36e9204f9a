#pragma once

#include "LumorraCore/files/FileSystem.h"
#include "LumorraPlatform/keychain/Keychain.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>

namespace lumorra::platform {

// Items as owner-only files (0600) in an owner-only folder (0700), ~/Library/Keychains/lumorra, one file
// per item named "<base64url(service)>.<base64url(account)>.item", so that no service or account text can
// reach the path as typed. Each call opens the folder once as a PrivateFolder and reaches the item
// relative to it, so a link at the folder or a folder swapped after its check redirects nothing. Each
// write goes to an exclusively created temporary sibling that is renamed into place; add renames without
// replacing, so of two adders exactly one wins. Attributes are not kept.
//
// A program without a signature has no data-protection keychain: as the platform does, every call on
// such an item answers missingEntitlement. A folder that is a link or another user's answers
// notAvailable, and so does one that others may write into; other file failures answer io.
class SystemKeychain final : public Keychain {
public:
    static constexpr std::size_t maximumItemBytes = 1024 * 1024;

    // Touches no file; the folder is made through `fs`, each folder flushed into its parent.
    explicit SystemKeychain(const PlatformPaths& paths, core::FileSystem& fs = core::FileSystem::system());

    // The keychain of this process's user, with the paths of the environment at first use.
    static SystemKeychain& shared();

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path fileOf(const KeychainItem& item) const;

    KeychainCopyResult copy(const KeychainItem& item) override;
    std::int32_t add(const KeychainItem& item, std::span<const std::uint8_t> data,
                     const KeychainAttributes& attributes) override;
    std::int32_t update(const KeychainItem& item, std::span<const std::uint8_t> data) override;
    std::int32_t remove(const KeychainItem& item) override;

private:
    // Writes the item's file; the status of the first failure.
    std::int32_t write(const KeychainItem& item, std::span<const std::uint8_t> data, bool replaceExisting);

    static std::string nameOf(const KeychainItem& item);

    std::filesystem::path folder_;
    core::FileSystem* fs_;
    std::mutex mutex_;
};

}  // namespace lumorra::platform

#pragma once

#include "LumorraPlatform/files/FileAccess.h"
#include "LumorraPlatform/files/FileNameOrder.h"
#include "LumorraRemoteProtocol/files/RemoteFileBrowsing.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferFailure.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <unordered_map>

namespace lumorra::protocol {

// A view of a few named folders of the local disk and nothing outside them. A path below a root is
// resolved with every symbolic link followed and must still lie inside the root's resolved folder;
// anything else, an invalid path included, is "not_found". Immutable: any number of threads may use
// one browser at once. Every call blocks on the file system.
class RemoteFileSystemBrowser final : public RemoteFileBrowsing {
public:
    using Roots = std::unordered_map<RemoteFileRoot, std::filesystem::path>;

    // The process's own readability test and the current locale's file-browser order unless given.
    explicit RemoteFileSystemBrowser(Roots roots, std::shared_ptr<const platform::FileAccess> access = nullptr,
                                     std::shared_ptr<const platform::FileNameOrder> order = nullptr);

    // "downloads", "desktop" and "documents": the folders of those names in `home`.
    static Roots userFolders(const std::filesystem::path& home);

    const Roots& roots() const noexcept { return roots_; }

    // The local location of `path` below `root`; it need not exist.
    std::filesystem::path resolve(const RemoteFileRoot& root, std::span<const std::string> path) const;
    // The folder's folders and regular files (no links, no special files, no names that begin with "."),
    // folders first, then by name in file-browser order, cut to RemoteFileTransferLimits::maximumListEntries.
    RemoteFileListing list(const RemoteFileRoot& root, std::span<const std::string> path) const override;
    // Checks, in order: a regular file, at most RemoteFileTransferLimits::maximumFileBytes, readable.
    std::filesystem::path resolveFile(const RemoteFileRoot& root, std::span<const std::string> path) const override;

    // The one mapping of file errors to failure codes: a failure passes unchanged; PlatformFileError by
    // its Cocoa codes, then its POSIX underlying error, then its own POSIX code; std::system_error
    // (std::filesystem errors included) of the generic or system category and core::FileError by their
    // errno; everything else "io_error".
    static RemoteFileTransferFailure failure(const std::exception& error) noexcept;
    static RemoteFileTransferFailure failure(std::exception_ptr error) noexcept;
    static RemoteFileTransferFailure posixFailure(std::int32_t errorNumber);

private:
    Roots roots_;
    std::shared_ptr<const platform::FileAccess> access_;
    std::shared_ptr<const platform::FileNameOrder> order_;
};

}  // namespace lumorra::protocol

#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraPlatform/files/FileAccess.h"
#include "LumorraPlatform/files/FileNameOrder.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteProtocol/files/RemoteFileEntry.h"
#include "LumorraRemoteProtocol/files/RemoteFilePage.h"
#include "LumorraRemoteProtocol/files/RemoteFilePermissionProbe.h"
#include "LumorraRemoteProtocol/files/RemoteFileScanItem.h"
#include "LumorraRemoteProtocol/files/RemoteFileScanPage.h"
#include "LumorraRemoteProtocol/files/RemoteFileSystemServing.h"
#include "LumorraRemoteProtocol/files/RemoteFileSourceInfo.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferFailure.h"
#include "LumorraRemoteProtocol/files/RemoteFileVolume.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace lumorra::protocol {

// The platform seams of RemoteLocalFileSystem; each one left empty is the system's own.
struct RemoteLocalFileSystemServices {
    std::shared_ptr<const platform::FileAccess> access;  // may the process read a file
    std::shared_ptr<const platform::FileNameOrder> order;
    // The running application's bundle, asked at each use (by default from the program's own path).
    std::function<std::optional<std::filesystem::path>()> ownBundle;
    // Uptime for the permission probe and the cache age.
    core::Clock* clock = nullptr;
    // Removes an item for good, a folder with everything inside it; throws on failure.
    std::function<void(const std::filesystem::path&)> remove;
    // The calls that open a file to be sent and the folders of a received one.
    core::FileSystem* files = nullptr;
};

// The host's local disk as a peer may use it: folders are listed page by page and walked, folders are created, items renamed and deleted, names
// checked, files checked before they are sent and folders prepared for received files. Every location
// that comes from the peer is held against the protected locations below before anything else is done.
//
// Shared by reference: operations run synchronously on the calling thread and may overlap; the one lock
// guards only the two caches and is never held while the disk is read or a provider runs.
class RemoteLocalFileSystem final : public RemoteFileSystemServing {
public:
    using DefaultReceiveProvider = std::function<std::filesystem::path()>;
    using VolumesProvider = std::function<std::vector<RemoteFileVolume>()>;
    using RootVolumeNameProvider = std::function<std::optional<std::string>()>;

    using Services = RemoteLocalFileSystemServices;

    struct Timestamp {
        std::int64_t seconds = 0;
        std::int64_t nanoseconds = 0;  // 0 to 999,999,999, also before 1970
    };

    static constexpr std::string_view partialPrefix = ".lumorra-";
    static constexpr std::string_view partialSuffix = ".part";

    // `paths` gives the home (the home-relative rules and the standard folders) and the shared root.
    RemoteLocalFileSystem(platform::PlatformPaths paths, DefaultReceiveProvider defaultReceive,
                          VolumesProvider volumes, RootVolumeNameProvider rootVolumeName, double pendingThreshold,
                          Services services = {});
    RemoteLocalFileSystem(const RemoteLocalFileSystem&) = delete;
    RemoteLocalFileSystem& operator=(const RemoteLocalFileSystem&) = delete;

    const std::filesystem::path& home() const noexcept { return paths_.home(); }
    std::filesystem::path defaultReceiveDirectory() const { return defaultReceive_(); }

    // Offset 0 reads the folder afresh; a later page comes from the cache while it holds the same path text
    // and is younger than 30 s. The empty path is the virtual top level, all on one page.
    RemoteFilePage list(const std::string& path, std::int64_t offset) override;
    // Creates the folder `name` in the folder `in` (no parents) and returns the name.
    std::string makeDirectory(const std::string& in, const std::string& name) override;
    // Equal names return at once; a different item already named `to` is "exists".
    void rename(const std::string& in, const std::string& from, const std::string& to) override;
    // Each path in turn; a failed item never stops the others. The caches are always cleared.
    void remove(const std::vector<std::string>& paths) override;
    std::vector<std::string> existingNames(const std::string& in, const std::vector<std::string>& names) override;
    // The tree below `path` (or the single file), cached as the listing is.
    RemoteFileScanPage scan(const std::string& path, std::int64_t offset) override;
    // The file is opened, without any link on its path, when it is checked: what is sent is what was
    // checked, whatever is swapped in afterwards.
    RemoteFileSourceInfo readableFile(const std::string& path) override;
    // Folders created here stay when a later step fails.
    std::filesystem::path receiveDirectory(const std::optional<std::string>& dest,
                                           const std::vector<std::string>& rel) override;
    // Each folder of the walk is opened relative to the one before, links refused, as it is checked.
    RemoteReceiveFolder receiveFolder(const std::optional<std::string>& dest,
                                      const std::vector<std::string>& rel) override;

    // The standard home folders, the startup volume and the writable volumes, each folder once.
    std::vector<RemoteFileEntry> virtualRootEntries();
    // The target of every virtual root entry, in order.
    std::vector<std::string> rootTargets() override;

    void invalidateCaches();
    // The lowercased paths that a rename may not move and a delete may not remove, with every ancestor.
    std::unordered_set<std::string> protectedPaths();

    // Any error as a failure code: a failure unchanged, an operation error its reason, else the mapping
    // of file errors.
    static RemoteFileTransferFailure reason(std::exception_ptr error);
    // Whether anything is at `location`, a broken link included.
    static bool entryExists(const std::filesystem::path& location);
    // Milliseconds since 1970, rounded toward negative infinity; 0 for none.
    static std::int64_t milliseconds(const std::optional<Timestamp>& time) noexcept;
    // The content modification time of `location` (links followed); 0 when it cannot be read.
    static std::int64_t modifiedMs(const std::filesystem::path& location);

    // The walk of a folder tree, links inside it neither listed nor followed, partial files, forbidden
    // and too deep folders left out; every item paired with its location. `name` is the first name of
    // every relative path. Errors inside the tree are skipped.
    static std::vector<std::pair<RemoteFileScanItem, std::filesystem::path>> enumerate(
        const std::filesystem::path& location, const std::string& name, const platform::PlatformPaths& paths,
        const platform::FileAccess& access);
    // The location itself, or its resolved form when it is a link.
    static std::filesystem::path followingTopLevelSymlink(const std::filesystem::path& location);
    // The first name of a scan's items: the path's last name, or for "/" the startup volume's name
    // ("Macintosh HD" when there is none; an empty one is kept, and refused by the walk).
    static std::string scanTopName(std::string_view path, const RootVolumeNameProvider& rootVolumeName);

    static std::filesystem::path currentUserHome();
    // The mounted volumes of the system, hidden ones left out.
    static std::vector<RemoteFileVolume> mountedVolumes();
    // The name of the volume mounted at "/", none when the system gives it none.
    static std::optional<std::string> systemRootVolumeName();

    // Protected locations. Each test looks at a location standardized and with every link resolved,
    // and counts a hit in either; paths compare in Unicode lower case. None reads more of the disk than
    // link resolution needs, and none throws.

    // The home standardized, and its resolved form when that differs.
    static std::vector<std::filesystem::path> homeVariants(const std::filesystem::path& home);
    // Keys, keychains, the product's development secrets, the host's shared state, /proc.
    static bool isForbiddenReadPath(const std::filesystem::path& location, const platform::PlatformPaths& paths);
    // True when nothing may be written inside `folder`: system folders, the shared root, the product's
    // private state and the sensitive folders of the home, code bundles inside an application folder, and
    // the running app's own bundle (only when its resolved path ends in ".app"; none switches that off).
    static bool isForbiddenWriteDirectory(const std::filesystem::path& folder, const platform::PlatformPaths& paths,
                                          const std::optional<std::filesystem::path>& ownBundle);
    // The folder test on the item itself, and the shell start-up files directly in the home.
    static bool isForbiddenWriteTarget(const std::filesystem::path& item, const platform::PlatformPaths& paths,
                                       const std::optional<std::filesystem::path>& ownBundle);
    // Both name one file-system object (inode and device of the items themselves, links not followed).
    static bool sameItem(const std::filesystem::path& a, const std::filesystem::path& b);

private:
    // Shared, so that a page is cut outside the lock.
    struct ListCache {
        std::string path;
        core::UptimePoint at;
        std::shared_ptr<const std::vector<RemoteFileEntry>> entries;
    };
    struct ScanCache {
        std::string path;
        core::UptimePoint at;
        std::shared_ptr<const std::vector<RemoteFileScanItem>> items;
    };

    std::filesystem::path resolve(const std::string& wirePath) const;
    std::filesystem::path existingDirectory(const std::string& wirePath) const;
    void guardWriteDirectory(const std::filesystem::path& folder) const;
    void guardWriteTarget(const std::filesystem::path& item) const;
    bool forbiddenToRead(const std::filesystem::path& location) const;
    std::vector<RemoteFileEntry> readDirectory(const std::string& wirePath) const;
    double nowSeconds() const;
    // Runs `body` through the permission probe with the threshold and clock of this service.
    template <class Body>
    auto probed(Body&& body) {
        const RemoteFilePermissionProbe::Now now = [this] { return nowSeconds(); };
        return RemoteFilePermissionProbe::measure(pendingThreshold_, now, std::forward<Body>(body));
    }

    void deleteOne(const std::string& path, const std::unordered_set<std::string>& protectedSet);

    platform::PlatformPaths paths_;
    DefaultReceiveProvider defaultReceive_;
    VolumesProvider volumes_;
    RootVolumeNameProvider rootVolumeName_;
    double pendingThreshold_;
    Services services_;

    std::mutex lock_;
    std::optional<ListCache> listCache_;
    std::optional<ScanCache> scanCache_;
};

}  // namespace lumorra::protocol

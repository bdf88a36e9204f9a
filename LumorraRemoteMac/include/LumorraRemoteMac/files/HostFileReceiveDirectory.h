#pragma once

#include "LumorraCore/errors/Error.h"
#include "LumorraPlatform/defaults/UserDefaults.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace lumorra::host {

// A receive folder refused by HostFileReceiveDirectory::set; code() is the file-transfer failure code
// "forbidden", "not_found" or "permission_denied".
class HostFileReceiveDirectoryError : public core::Error {
public:
    using Error::Error;
    std::string typeName() const override { return "HostFileReceiveDirectoryError"; }
};

// The folder into which files sent to this computer are saved: one user-defaults value holding an absolute,
// standardized path. `ownBundle` is the running application's bundle (see RemoteLocalFileSystem).
struct HostFileReceiveDirectory {
    static constexpr std::string_view defaultsKey = "lumorra.fileTransfer.receiveDirectory";

    // <home>/Downloads/Lumorra.
    static std::filesystem::path defaultDirectory(const std::filesystem::path& home);

    // The stored folder when it is absolute and not a forbidden write directory, else the default.
    // Neither creates nor checks the folder.
    static std::filesystem::path current(const platform::UserDefaults& defaults, const platform::PlatformPaths& paths,
                                         const std::optional<std::filesystem::path>& ownBundle);

    // Whether this process may create entries in a folder; tests pass their own.
    using WritableCheck = std::function<bool(const std::filesystem::path& folder)>;
    static bool isWritable(const std::filesystem::path& folder);

    // The failure code of a folder that cannot be the receive folder, tested in this order: "forbidden",
    // "not_found" (missing or not a folder), "permission_denied" (not writable); none when acceptable.
    static std::optional<std::string_view> validate(const std::filesystem::path& folder,
                                                    const platform::PlatformPaths& paths,
                                                    const std::optional<std::filesystem::path>& ownBundle,
                                                    const WritableCheck& writable = isWritable);

    // Validates, then stores the standardized path; throws HostFileReceiveDirectoryError and stores
    // nothing on a refusal. Creates nothing.
    static void set(const std::filesystem::path& folder, platform::UserDefaults& defaults,
                    const platform::PlatformPaths& paths, const std::optional<std::filesystem::path>& ownBundle,
                    const WritableCheck& writable = isWritable);

    static void reset(platform::UserDefaults& defaults);
};

}  // namespace lumorra::host

#pragma once

#include "LumorraCore/files/FileSystem.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// What the per-engine bridge launch agents share about their one launchd job: its names, the two
// launchctl runs they make, and the small file steps around them.
struct BridgeJobControl {
    std::string label;
    std::filesystem::path homeDirectory;
    std::uint32_t uid = 0;
    // launchctl with its arguments: its exit status; fails when it cannot run.
    std::function<std::int32_t(const std::vector<std::string>&)> launchctl;
    // The printed job of a label when launchctl printed it with status 0.
    std::function<std::optional<std::string>(const std::string& label)> launchctlPrint;

    // "gui/<uid>/<label>".
    std::string target() const;
    std::filesystem::path plistPath() const;
    // The job file with ".lumorra-signed-out" after it, where a signed-out account's job waits.
    std::filesystem::path parkedPlistPath() const;

    // Its status and any failure dropped: a job that is not loaded is the usual reason.
    void bootoutIgnoringFailure() const;
    std::int32_t bootout() const;
    std::int32_t bootstrap() const;
    // The loaded job as launchd prints it; none when it is not loaded or cannot be asked.
    std::optional<std::string> printedJob() const;

    // Whether `executable` may be written into a job: absolute, not translocated, not on a disk image.
    static bool isInstallable(const std::optional<std::string>& executable);
    // Whether the signed-out marker at `path` names `accountIdentifier`; unreadable or not UTF-8: false.
    static bool markerNames(const std::filesystem::path& path, std::string_view accountIdentifier);
    static void removeQuietly(const std::filesystem::path& path, core::FileSystem& fs = core::FileSystem::system());
    // Renames a kept file (a job file parked or put back) and flushes its folder; a failure throws
    // std::filesystem::filesystem_error.
    static void moveKept(const std::filesystem::path& from, const std::filesystem::path& to,
                         core::FileSystem& fs = core::FileSystem::system());
    // Anything at the path, a dangling link too.
    static bool isPresent(const std::filesystem::path& path);
};

}  // namespace lumorra::mackit

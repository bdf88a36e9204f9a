#include "LumorraPlatform/files/SystemMountedVolumes.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string_view>

namespace lumorra::platform {
namespace {

// File systems the kernel and the init system mount for themselves; none holds a person's files.
constexpr std::array<std::string_view, 24> kHiddenTypes{
    "proc",    "sysfs",     "devpts",    "devtmpfs",   "tmpfs",      "cgroup",     "cgroup2",  "securityfs",
    "debugfs", "tracefs",   "pstore",    "bpf",        "configfs",   "fusectl",    "mqueue",   "hugetlbfs",
    "autofs",  "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs",      "selinuxfs",  "ramfs",    "fuse.gvfsd-fuse",
};

// mountinfo writes space, tab, newline and backslash in paths as a backslash and three octal digits.
std::string unescaped(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        field.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) out.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

}  // namespace

SystemMountedVolumes::SystemMountedVolumes() : SystemMountedVolumes("/proc/self/mountinfo", &statvfsReadOnly) {}

SystemMountedVolumes::SystemMountedVolumes(std::filesystem::path mountInfo, ReadOnlyQuery readOnly)
    : mountInfo_(std::move(mountInfo)), readOnly_(std::move(readOnly)) {}

std::optional<bool> SystemMountedVolumes::statvfsReadOnly(const std::filesystem::path& mountPoint) {
    struct ::statvfs facts {};
    if (::statvfs(mountPoint.c_str(), &facts) != 0) return std::nullopt;
    return (facts.f_flag & ST_RDONLY) != 0;
}

std::vector<MountedVolume> SystemMountedVolumes::mountedVolumes() const {
    std::vector<MountedVolume> volumes;
    std::ifstream in(mountInfo_);
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        const auto parts = fields(line);
        if (parts.size() < 7) continue;
        const auto separator = std::find(parts.begin() + 6, parts.end(), std::string_view("-"));
        if (separator == parts.end() || separator + 1 == parts.end()) continue;
        if (std::find(kHiddenTypes.begin(), kHiddenTypes.end(), *(separator + 1)) != kHiddenTypes.end()) continue;

        MountedVolume volume;
        volume.mountPoint = unescaped(parts[4]);
        if (volume.mountPoint.empty() || !volume.mountPoint.is_absolute()) continue;
        const std::string name = volume.mountPoint.filename().string();
        if (!name.empty()) volume.name = name;
        volume.isReadOnly = readOnly_ ? readOnly_(volume.mountPoint) : std::nullopt;
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

}  // namespace lumorra::platform

#include "LumorraPlatform/app/SystemRunningApplications.h"

#include <filesystem>
#include <system_error>

namespace lumorra::platform {

std::optional<std::string> SystemRunningApplications::bundleIdentifier(std::int64_t pid) const {
    if (pid < 1) return std::nullopt;
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error || program.empty()) return std::nullopt;
    return program.string();
}

}  // namespace lumorra::platform

/*
 * Names the present state of an executable by its modification time and size, giving nullopt for
 * an empty path or a failed stat.
 */
#include "LumorraMacKit/networkagent/NetworkAgentRelease.h"

#include <sys/stat.h>

namespace lumorra::mackit {

std::optional<std::string> NetworkAgentRelease::of(const std::string& executable) {
    struct stat info {};
    if (executable.empty() || ::stat(executable.c_str(), &info) != 0) return std::nullopt;
    return std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + "-" +
           std::to_string(info.st_size);
}

}  // namespace lumorra::mackit

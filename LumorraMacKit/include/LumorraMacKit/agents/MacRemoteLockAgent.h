#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lumorra::mackit {

// What the lock-screen agent process and the host agent share about other processes.
class MacRemoteLockAgent {
public:
    MacRemoteLockAgent() = delete;

    // The argument vector of process `pid` from `<proc>/<pid>/cmdline` (NUL-separated); empty when it
    // cannot be read.
    static std::vector<std::string> commandLine(std::int64_t pid, const std::filesystem::path& proc = "/proc");
};

}  // namespace lumorra::mackit

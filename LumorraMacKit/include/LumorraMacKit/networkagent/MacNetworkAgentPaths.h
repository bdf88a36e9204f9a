#pragma once

#include <filesystem>

namespace lumorra::mackit {

// Where the network agent keeps its files, under the user's home. The job writer and the status probe
// of the network methods reach the agent through the same places.
struct MacNetworkAgentPaths {
    std::filesystem::path directory;     // ~/.lumorra/network, owner-only
    std::filesystem::path socket;        // agent.sock, the local socket
    std::filesystem::path lock;          // agent.lock, the single-instance lock
    std::filesystem::path log;           // agent.log
    std::filesystem::path stdoutLog;     // agent.stdout.log, the job's standard output and error
    std::filesystem::path peers;         // peers.json, the peer key pins
    std::filesystem::path paths;         // paths.json, the remembered path classes
    std::filesystem::path activityRoot;  // ~/.lumorra/computer-harness/activity, beside the computer runtime's files

    // Pure: creates nothing.
    explicit MacNetworkAgentPaths(const std::filesystem::path& home);

    bool operator==(const MacNetworkAgentPaths&) const = default;
};

}  // namespace lumorra::mackit

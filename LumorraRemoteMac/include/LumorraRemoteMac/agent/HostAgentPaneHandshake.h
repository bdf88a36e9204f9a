#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/app/ProcessTable.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::host {

class HostAgentProcessDiscovery;
class HostDiagLog;
class HostTerminalSurfaceDiscovery;

// Finds the tty of the focused Ghostty terminal. Ghostty names it when it supports the tty property;
// otherwise each candidate agent's tty gets a working-directory report naming a unique probe path, and
// the directory Ghostty then reports for the focused terminal names its tty. Every probed pane's report
// is set back to its process's real working directory before the call returns. Never fails: nothing
// found is none. One call at a time; called off the main context.
class HostAgentPaneHandshake {
public:
    struct Services {
        HostTerminalSurfaceDiscovery& surfaces;
        const HostAgentProcessDiscovery& processes;
        const platform::ProcessTable& table;
        HostDiagLog& log;
        core::Clock& clock;
        std::filesystem::path temporaryRoot;  // where the probe paths seem to be
    };

    // A process's terminal and working directory.
    struct Endpoint {
        std::string tty;
        std::string workingDirectory;
        bool operator==(const Endpoint&) const = default;
    };

    static constexpr std::size_t maximumProbes = 16;
    static constexpr std::size_t maximumWorkingDirectoryBytes = 1024;
    static constexpr std::chrono::seconds pollTime{1};
    static constexpr std::chrono::milliseconds pollInterval{25};
    static constexpr double pollEventTimeout = 0.25;

    explicit HostAgentPaneHandshake(Services services) : services_(std::move(services)) {}

    // The tty of Ghostty process `pid`'s focused terminal, when it is the requested surface (any when
    // none); with `handshakeAgentPIDs`, found by the handshake when Ghostty does not name it.
    core::asio::awaitable<std::optional<std::string>> focusedGhosttyTTY(
        std::int32_t pid, double timeout, std::optional<std::string> requestedSurfaceId,
        std::optional<std::vector<std::int32_t>> handshakeAgentPIDs);
    // The tty, among those of `agentPIDs` below Ghostty process `pid`, of its focused terminal `surfaceId`.
    core::asio::awaitable<std::optional<std::string>> paneHandshakeTTY(std::int32_t pid, std::string surfaceId,
                                                                      std::vector<std::int32_t> agentPIDs);
    // The process's controlling terminal ("/dev/<name>") and its absolute working directory of at most
    // 1,024 bytes.
    std::optional<Endpoint> paneEndpoint(std::int32_t pid) const;
    // Writes `bytes` with one call to a terminal device of ours, never blocking and never taking it as
    // our controlling terminal; a BEL follows a partial write. Whether all of them were written.
    static bool writeTTY(const std::string& path, std::span<const std::uint8_t> bytes);

private:
    std::string probePath() const;

    Services services_;
};

}  // namespace lumorra::host

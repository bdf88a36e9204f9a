#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/app/ProcessTable.h"
#include "LumorraRemoteMac/agent/HostAgentProbeBudget.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentEngine.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace lumorra::host {

// Finds the coding-agent processes of a terminal and what the kernel says about each, and reads the
// session registries the Claude and Grok agents keep in the home folder. It writes nothing, keeps no
// state and never fails: whatever cannot be read is left out. Calls block on the kernel and the disk.
class HostAgentProcessDiscovery {
public:
    // An agent process worth looking at.
    struct Candidate {
        std::int32_t pid = 0;
        protocol::RemoteAgentEngine engine = protocol::RemoteAgentEngine::claude;
        // The session the registry names for the process.
        std::optional<std::string> sessionId{};
        // When the registry says the session was started or opened, seconds since 1970.
        std::optional<double> registeredAt{};

        bool operator==(const Candidate&) const = default;
    };

    // What the kernel says about one agent process.
    struct ProcessIdentity {
        protocol::RemoteAgentEngine engine = protocol::RemoteAgentEngine::claude;
        std::optional<std::string> surfaceId{};  // its GHOSTTY_SURFACE_ID
        std::optional<std::string> tty{};        // "/dev/<name>" of its controlling terminal
        std::optional<double> startedAt{};       // seconds since 1970

        bool operator==(const ProcessIdentity&) const = default;
    };

    static constexpr std::size_t maximumClaudeEntries = 128;
    static constexpr std::size_t maximumClaudeFileBytes = 16'384;
    static constexpr std::size_t maximumGrokFileBytes = 131'072;
    static constexpr std::size_t maximumGrokObjects = 128;
    static constexpr std::size_t maximumListedProcesses = 4'096;
    static constexpr std::size_t maximumCandidates = 256;
    static constexpr std::size_t maximumArgumentBytes = 262'144;
    static constexpr std::int32_t maximumArgumentCount = 4'095;
    static constexpr int maximumAncestors = 15;
    static constexpr std::chrono::milliseconds scanTime{40};

    // `home` holds the registries (".claude/sessions/", ".grok/active_sessions.json").
    HostAgentProcessDiscovery(const platform::ProcessTable& table, std::filesystem::path home,
                              core::Clock& clock = core::defaultClock());

    // The candidates of one probe: the Claude sessions, then the Grok sessions (both only with
    // `includeSession`), then the agent processes of `tty` (every process without one) not listed yet,
    // scanned for at most 40 ms. A process in both registries is listed twice.
    std::vector<Candidate> registeredProcesses(const HostAgentProbeBudget& budget, const std::optional<std::string>& tty,
                                               bool includeSession, std::stop_token cancellation = {}) const;

    // The processes whose controlling terminal is the character device `tty`, or every process.
    std::vector<std::int32_t> processIDs(const std::optional<std::string>& tty) const;
    std::optional<ProcessIdentity> processIdentity(std::int32_t pid) const;
    // Whether the process is in the foreground process group of its controlling terminal.
    bool isForeground(std::int32_t pid) const;
    // Whether the process is `applicationPID` or descends from it within 15 generations.
    bool belongsToApplication(std::int32_t pid, std::int32_t applicationPID) const;

    // The whole content of a regular file of at most `maximum` bytes, opened without following a final
    // link and without blocking; none otherwise.
    static std::optional<std::vector<std::uint8_t>> boundedRead(const std::filesystem::path& path, std::size_t maximum);

private:
    bool isWithin(const HostAgentProbeBudget& budget, const std::stop_token& cancellation) const;
    void addClaudeSessions(std::vector<Candidate>& list, const HostAgentProbeBudget& budget,
                           const std::stop_token& cancellation) const;
    void addGrokSessions(std::vector<Candidate>& list, const HostAgentProbeBudget& budget,
                         const std::stop_token& cancellation) const;
    void addScannedProcesses(std::vector<Candidate>& list, const HostAgentProbeBudget& budget,
                             const std::optional<std::string>& tty, const std::stop_token& cancellation) const;

    const platform::ProcessTable& table_;
    std::filesystem::path home_;
    core::Clock& clock_;
};

}  // namespace lumorra::host

#include "LumorraRemoteMac/agent/HostAgentPaneHandshake.h"

#include "LumorraRemoteMac/agent/HostAgentProcessDiscovery.h"
#include "LumorraRemoteMac/agent/HostTerminalSurfaceDiscovery.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraPlatform/app/TerminalDevices.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentIdentityPolicy.h"
#include "LumorraRemoteProtocol/terminal/RemoteGhosttyPaneHandshake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace lumorra::host {

namespace asio = core::asio;
using protocol::RemoteGhosttyPaneHandshake;

namespace {

struct Probe {
    std::string path;
    bool sent = false;
    std::vector<std::uint8_t> restore;
};

}  // namespace

asio::awaitable<std::optional<std::string>> HostAgentPaneHandshake::focusedGhosttyTTY(
    std::int32_t pid, double timeout, std::optional<std::string> requestedSurfaceId,
    std::optional<std::vector<std::int32_t>> handshakeAgentPIDs) {
    auto reading = services_.surfaces.ghosttySurface({pid}, pid, timeout, false, true, false);
    const auto surface = co_await std::move(reading);
    if (!surface) co_return std::nullopt;
    if (requestedSurfaceId &&
        !protocol::RemoteAgentIdentityPolicy::acceptsFocusedTerminal(surface->surfaceId, *requestedSurfaceId, pid))
        co_return std::nullopt;
    if (surface->tty) co_return surface->tty;
    if (!handshakeAgentPIDs) co_return std::nullopt;
    auto handshake = paneHandshakeTTY(pid, surface->surfaceId, std::move(*handshakeAgentPIDs));
    co_return co_await std::move(handshake);
}

asio::awaitable<std::optional<std::string>> HostAgentPaneHandshake::paneHandshakeTTY(
    std::int32_t pid, std::string surfaceId, std::vector<std::int32_t> agentPIDs) {
    std::map<std::string, Probe> table;
    for (const std::int32_t agent : agentPIDs) {
        if (table.size() >= maximumProbes) break;
        if (agent < 2 || !services_.processes.belongsToApplication(agent, pid)) continue;
        const auto endpoint = paneEndpoint(agent);
        if (!endpoint || table.contains(endpoint->tty)) continue;
        // A directory whose report cannot be written back gets no probe.
        auto restore = RemoteGhosttyPaneHandshake::sequence(endpoint->workingDirectory);
        if (!restore) continue;
        Probe probe{probePath(), false, std::move(*restore)};
        const auto report = RemoteGhosttyPaneHandshake::sequence(probe.path);
        if (!report) continue;
        probe.sent = writeTTY(endpoint->tty, *report);
        table.emplace(endpoint->tty, std::move(probe));
    }
    std::map<std::string, std::string> probes;
    for (const auto& [tty, probe] : table) {
        if (probe.sent) probes.emplace(tty, probe.path);
    }

    std::optional<std::string> answer;
    if (!probes.empty()) {
        try {
            const core::UptimePoint deadline = services_.clock.uptime() + pollTime;
            while (!answer) {
                const auto state = co_await asio::this_coro::cancellation_state;
                if (state.cancelled() != asio::cancellation_type::none || services_.clock.uptime() >= deadline) break;
                auto reading = services_.surfaces.ghosttySurface({pid}, pid, pollEventTimeout, true, false, true);
                const auto surface = co_await std::move(reading);
                // Focus moved to another terminal, or Ghostty stopped answering.
                if (!surface || surface->surfaceId != surfaceId) break;
                answer = RemoteGhosttyPaneHandshake::tty(surface->workingDirectory, probes);
                if (!answer) co_await core::sleep(services_.clock, pollInterval, core::TimeBase::uptime);
            }
        } catch (...) {
            // A cancelled wait ends the poll; the panes are still set back below.
            answer.reset();
        }
    }
    services_.log.log("agent resolution pane handshake candidates=" + std::to_string(probes.size()) +
                      " matched=" + (answer ? "true" : "false"));
    for (const auto& [tty, probe] : table) writeTTY(tty, probe.restore);
    co_return answer;
}

std::optional<HostAgentPaneHandshake::Endpoint> HostAgentPaneHandshake::paneEndpoint(std::int32_t pid) const {
    const auto record = services_.table.record(pid);
    if (!record || !record->terminal) return std::nullopt;
    const auto name = services_.table.deviceName(*record->terminal);
    if (!name || name->empty()) return std::nullopt;
    auto directory = services_.table.workingDirectory(pid);
    if (!directory || !directory->starts_with('/') || directory->size() > maximumWorkingDirectoryBytes)
        return std::nullopt;
    return Endpoint{"/dev/" + *name, std::move(*directory)};
}

bool HostAgentPaneHandshake::writeTTY(const std::string& path, std::span<const std::uint8_t> bytes) {
    if (!platform::isTerminalDevicePath(path)) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct ::stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode) || status.st_uid != ::geteuid()) {
        ::close(fd);
        return false;
    }
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // A report cut short would swallow what the terminal shows next: the BEL ends it.
    if (written > 0 && static_cast<std::size_t>(written) < bytes.size()) {
        const std::uint8_t bell = 0x07;
        (void)!::write(fd, &bell, 1);
    }
    ::close(fd);
    return written >= 0 && static_cast<std::size_t>(written) == bytes.size();
}

std::string HostAgentPaneHandshake::probePath() const {
    // The probe's name, below the temporary root that stands for "/tmp" here.
    const std::filesystem::path named = RemoteGhosttyPaneHandshake::probePath(core::Uuid::random().upperText());
    return (services_.temporaryRoot / named.filename()).string();
}

}  // namespace lumorra::host

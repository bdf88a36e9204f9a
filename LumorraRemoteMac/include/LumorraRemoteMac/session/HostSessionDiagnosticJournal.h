#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteMac/session/ActivePresence.h"

namespace lumorra::platform {
class PlatformPaths;
}

namespace lumorra::host {

// The last states of recent remote sessions, kept in a small JSON file so that after a crash or kill of
// the host the sessions that were still open can be told from those that ended: at load every entry that
// was not "closed" becomes "interrupted" ("host_process_interrupted"). Writes are batched: a burst of
// records costs one atomic write 250 ms after its first record, on a strand of the blocking executor,
// and the delay runs on `clock`. Nothing here fails: bad arguments are dropped and file failures leave
// the in-memory state for the next write. Safe to call from any thread; the journal lock is taken
// before the presence's, never the other way.
class HostSessionDiagnosticJournal : public std::enable_shared_from_this<HostSessionDiagnosticJournal> {
    struct Key {};

public:
    struct Entry {
        std::string sessionId;
        std::string hostId;
        std::string state;
        std::optional<std::string> pathType;
        std::optional<std::string> closeReason;
        core::WallPoint updatedAt;
        bool operator==(const Entry&) const = default;
    };

    static constexpr std::size_t maximumEntries = 32;
    static constexpr std::size_t maximumBytes = 65'536;
    static constexpr std::chrono::seconds retention{604'800};
    static constexpr std::chrono::milliseconds writeDelay{250};
    static constexpr std::array<std::string_view, 4> paths{"lan", "p2p", "relay", "tcpFallback"};
    static constexpr std::array<std::string_view, 5> recordableStates{"signaling", "streaming", "connected",
                                                                      "reconnecting", "closed"};

    // ~/Library/Application Support/Lumorra/remote-host/session-diagnostics.json with the presence file
    // active-session.json beside it, loaded at the clock's wall time.
    static std::shared_ptr<HostSessionDiagnosticJournal> applicationSupport(const platform::PlatformPaths& paths,
                                                                            core::asio::any_io_executor blocking,
                                                                            core::Clock& clock = core::defaultClock());
    // Loads `url` (nothing is written until the first write) and keeps a presence on `presenceURL` when
    // one is given.
    static std::shared_ptr<HostSessionDiagnosticJournal> create(std::filesystem::path url, core::WallPoint now,
                                                                std::optional<std::filesystem::path> presenceURL,
                                                                core::asio::any_io_executor blocking,
                                                                core::Clock& clock = core::defaultClock());
    HostSessionDiagnosticJournal(Key, std::filesystem::path url, core::WallPoint now,
                                 std::optional<std::filesystem::path> presenceURL, core::asio::any_io_executor blocking,
                                 core::Clock& clock);

    // Records a session's state; an absent argument leaves the stored value. Returns before anything is
    // written; invalid arguments are dropped silently.
    void record(std::string_view sessionId, std::string_view hostId, std::optional<std::string_view> state,
                std::optional<std::string_view> pathType, std::optional<std::string_view> closeReason,
                core::WallPoint now);
    std::vector<Entry> snapshot() const;
    // Writes the current entries now, behind any write already queued, and completes when it is done.
    core::asio::awaitable<void> flush();

    static bool isValid(const Entry& entry);

private:
    void persist();

    const std::filesystem::path url_;
    core::Clock& clock_;
    core::asio::strand<core::asio::any_io_executor> strand_;
    mutable std::mutex mutex_;  // guards entries_ and writeScheduled_
    std::vector<Entry> entries_;  // oldest update first
    bool writeScheduled_ = false;
    const std::shared_ptr<ActivePresence> presence_;
};

}  // namespace lumorra::host

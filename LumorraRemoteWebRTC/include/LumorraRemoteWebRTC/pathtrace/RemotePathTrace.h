#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathChunk.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::core {
class TaskGroup;
}

namespace lumorra::webrtc {

// Records timed stage events of one session's media path and writes them as chunk files
// ("<session>-<epoch>-<index>.json", 0600, in a 0700 folder), one per second while events arrive, a
// terminal one when it finishes. Producers on any thread only check the event and append it under
// one lock; draining, encoding and every file operation run on one serial strand of the executor it
// is given (the blocking pool), with the lock held only to take the buffer.
//
// A trace finishes at stop(), or by itself at the first tick after `duration` of uptime, after
// 16 MiB written or after 600 chunks numbered. Released before that, it cancels its timer: pending
// events are lost and no terminal chunk is written.
class RemotePathTrace : public std::enable_shared_from_this<RemotePathTrace> {
public:
    static constexpr double kMaximumDuration = 600;
    static constexpr int kMaximumPending = 1024;
    static constexpr std::size_t kMaximumValues = 12;
    static constexpr double kMaximumMagnitude = 1e20;
    static constexpr std::int64_t kMaximumBytes = 16'777'215;
    static constexpr std::int64_t kMaximumIndex = 599;
    static constexpr double kClockProbeInterval = 30;
    static constexpr double kPruneAge = 86'400;
    static constexpr std::uint64_t kPruneTotalBytes = 134'217'728;

    // A running trace, its "begin" event recorded and its 1 s timer (on the uptime base of `clock`)
    // armed; nullptr for a session id that is no UUID, a role other than "host" and "controller", a
    // duration outside (0, 600] or a maximumPending outside 1...1024. `clock` must outlive the trace.
    static std::shared_ptr<RemotePathTrace> create(std::string_view sessionID, std::string_view role,
                                                   std::filesystem::path directory, double duration,
                                                   int maximumPending, std::optional<std::string> parentEpoch,
                                                   bool packetEventsAvailable, core::Clock& clock,
                                                   core::asio::any_io_executor executor,
                                                   core::FileSystem& fs = core::FileSystem::system());

    ~RemotePathTrace();
    RemotePathTrace(const RemotePathTrace&) = delete;
    RemotePathTrace& operator=(const RemotePathTrace&) = delete;

    // From any thread. Ignored unless the stage and every value name are known, the time is finite
    // and not negative, there are at most 12 values and each is finite with magnitude at most 1e20;
    // ignored after the trace finished; counted in "dropped" when the buffer is full.
    void record(std::string_view stage, double time, std::map<std::string, double> values = {});

    // Finishes the trace on its strand after everything queued before it: one terminal chunk with
    // whatever is pending. Returns at once; a second call, or one after the trace finished, writes nothing.
    void stop();

    // One ordinary drain on the strand, as a tick runs it; completes once its chunks are written.
    core::asio::awaitable<void> flush();

    const std::string& sessionID() const noexcept { return sessionID_; }
    const std::string& epoch() const noexcept { return epoch_; }
    const std::optional<std::string>& parentEpoch() const noexcept { return parentEpoch_; }
    const std::string& role() const noexcept { return role_; }
    const std::filesystem::path& directory() const noexcept { return directory_; }

    static bool isStage(std::string_view name) noexcept;
    static bool isValueName(std::string_view name) noexcept;

    // <Application Support>/LumorraRemote/path-traces, taken from the environment's platform paths on
    // first use and kept; empty when the environment names no home.
    static const std::filesystem::path& root();

    // Removes the "json" and "tmp" files of `directory` (hidden entries and other files left alone)
    // modified more than 24 h ago, then the oldest of the rest while they total more than 128 MiB.
    // Throws the first core::FileError met while listing, reading an entry or removing one.
    static void prune(const std::filesystem::path& directory, core::Clock& clock = core::defaultClock(),
                      core::FileSystem& fs = core::FileSystem::system());

    // Writes `sample` as a terminal clock chunk "<session>-<fresh epoch>-0.json" for the session and
    // role of `chunk` into the existing `directory` (no folder made, no prune); throws on failure.
    static void saveClock(const RemotePathClock& sample, const RemotePathChunk& chunk,
                          const std::filesystem::path& directory, core::Clock& clock = core::defaultClock(),
                          core::FileSystem& fs = core::FileSystem::system());

private:
    struct Private {};

public:
    RemotePathTrace(Private, std::string sessionID, std::string role, std::filesystem::path directory,
                    double duration, int maximumPending, std::optional<std::string> parentEpoch,
                    bool packetEventsAvailable, core::Clock& clock, core::asio::any_io_executor executor,
                    core::FileSystem& fs);

private:
    static core::asio::awaitable<void> tickLoop(std::weak_ptr<RemotePathTrace> weak, core::Clock& clock,
                                                core::UptimePoint first);
    double uptimeSeconds() const;
    void drain(bool finish);
    // Writes one chunk of `events` (left empty, its capacity kept); a failure counts in writeFailures_.
    void persist(std::vector<RemotePathEvent>& events, std::int64_t dropped, bool terminal);

    // Fixed at creation.
    const std::string sessionID_;
    const std::string epoch_;
    const std::optional<std::string> parentEpoch_;
    const bool packetEventsAvailable_;
    const std::string role_;
    const std::filesystem::path directory_;
    const double started_;
    const double duration_;
    const std::size_t maximumPending_;
    core::Clock& clock_;
    core::FileSystem& fs_;
    const core::asio::strand<core::asio::any_io_executor> strand_;

    // Under lock_.
    std::mutex lock_;
    std::vector<RemotePathEvent> pending_;
    std::int64_t dropped_ = 0;
    bool stopped_ = false;

    // On strand_ only.
    std::int64_t index_ = 0;
    std::int64_t bytes_ = 0;
    std::int64_t writeFailures_ = 0;
    std::optional<double> lastClockProbeAt_;
    std::vector<RemotePathEvent> taken_;  // swapped with pending_ by each drain, so both keep capacity
    std::unique_ptr<core::TaskGroup> timer_;
};

}  // namespace lumorra::webrtc

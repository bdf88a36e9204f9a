/*
 * Collects timed events in memory and writes them as numbered JSON chunk files, about once a
 * second. record() only appends to pending_ under lock_; the tick loop, stop() and flush() run
 * drain() on strand_, which swaps the buffers under the lock and lets persist() write outside it,
 * so that disk work does not hold up recording. The drain that finishes a trace, by request or at
 * a limit, sets stopped_ and writes a terminal chunk. Old files in the directory are pruned before
 * each chunk is written.
 */
#include "LumorraRemoteWebRTC/pathtrace/RemotePathTrace.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

namespace lumorra::webrtc {

namespace {

using namespace std::chrono_literals;

// The stages record() accepts. The size must equal the number of names: with too few names the
// rest would be empty strings, and an empty stage would then pass.
constexpr std::array<std::string_view, 28> kStages = {
    "begin", "sourcePush", "sourceSubmit", "encoderInput", "encoderOutput", "nativeRate", "decoderStart",
    "decoderRelease", "decoderInput", "decoderOutput", "decoderResult", "sinkCallback", "storeAccepted",
    "storeRejected", "draw", "drawableUnavailable", "presentSubmit", "presentCallback", "nativeLogStart",
    "nativeLogEnd", "nativeLogFailure", "nativeRtpSend", "nativeRtpReceive", "nativeRtcpSend",
    "nativeRtcpReceive", "nativeIceConfig", "nativeIceEvent", "nativeFrameMap"};

// One name outside this list makes record() discard the whole event, so a new value has to be
// entered here first.
constexpr std::array<std::string_view, 28> kValueNames = {
    "wallTime", "rtp", "sourceNs", "captureMs", "bytes", "key", "kbps", "fps", "nativeKbps", "nativeFps",
    "result", "missing", "pumpDropped", "version", "sequence", "ssrc", "marker", "payloadType", "clockLower",
    "clockUpper", "packetType", "feedbackType", "pairID", "eventType", "localType", "remoteType", "protocol",
    "rtpOffset"};

// Sorts a copy at compile time, so the lists above can keep a readable order while contains() gets
// the sorted input its binary search needs.
template <std::size_t N>
constexpr std::array<std::string_view, N> sorted(std::array<std::string_view, N> names) {
    std::sort(names.begin(), names.end());
    return names;
}

constexpr auto kSortedStages = sorted(kStages);
constexpr auto kSortedValueNames = sorted(kValueNames);

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) noexcept {
    return std::binary_search(names.begin(), names.end(), name);
}

double secondsOf(core::Duration since) { return std::chrono::duration<double>(since).count(); }

double wallSeconds(const core::Clock& clock) { return secondsOf(clock.wall().time_since_epoch()); }

// File calls report an error as a negative errno, so -2 is raised as errno 2; zero and positive
// results, such as descriptors, pass.
void check(long result, const std::filesystem::path& path) {
    if (result < 0) throw core::FileError::fromErrno(static_cast<int>(-result), path);
}

// The bytes under a fresh "<UUID>.tmp" in `directory`, then renamed to `name`; the temporary never
// outlives the call.
void writeChunkFile(const std::filesystem::path& directory, const std::string& name, const std::string& text,
                    core::FileSystem& fs) {
    // The temporary sits in the target's own directory, which keeps the rename within one file
    // system.
    const std::filesystem::path temporary = directory / (core::Uuid::random().upperText() + ".tmp");
    const std::filesystem::path target = directory / name;
    // O_EXCL refuses a name that already exists, O_NOFOLLOW a symbolic link in its place, and 0600
    // leaves the file to its owner.
    const int fd = fs.open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    check(fd, temporary);
    // Does not return when given a negative result, since check() throws; the callers below rely
    // on that. The unlink has to come first for the same reason.
    const auto fail = [&](long result, const std::filesystem::path& path) {
        fs.unlink(temporary);  // a failure to remove it changes nothing for the caller
        check(result, path);
    };
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // A write may take only part of the data: if 4 of 10 bytes went out, the next round offers the
    // other 6.
    while (!bytes.empty()) {
        const ssize_t written = fs.write(fd, bytes);
        if (written == -EINTR) continue;
        if (written <= 0) {
            fs.close(fd);
            // A write of zero bytes becomes -EIO, because check() would let 0 pass and the loop
            // would go on with a closed descriptor.
            fail(written < 0 ? written : -EIO, temporary);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    // A file under its final name is always whole, also after a power loss.
    if (const int synced = fs.fsync(fd); synced < 0) {
        fs.close(fd);
        fail(synced, temporary);
    }
    // Closing can still report a failed write, so the file gets its final name only after this has
    // succeeded.
    if (const int closed = fs.close(fd); closed < 0) fail(closed, temporary);
    // An existing chunk of that name is not overwritten; the rename fails instead and the
    // temporary is removed.
    if (const int renamed = fs.rename(temporary, target, core::RenameMode::noReplace); renamed < 0) fail(renamed, target);
}

}  // namespace

bool RemotePathTrace::isStage(std::string_view name) noexcept { return contains(kSortedStages, name); }

bool RemotePathTrace::isValueName(std::string_view name) noexcept { return contains(kSortedValueNames, name); }

// Returns null for a session id that is no UUID, an unknown role, or a duration or buffer size out
// of range; nothing has been started by then.
std::shared_ptr<RemotePathTrace> RemotePathTrace::create(std::string_view sessionID, std::string_view role,
                                                         std::filesystem::path directory, double duration,
                                                         int maximumPending, std::optional<std::string> parentEpoch,
                                                         bool packetEventsAvailable, core::Clock& clock,
                                                         core::asio::any_io_executor executor, core::FileSystem& fs) {
    const auto session = core::Uuid::fromText(sessionID);
    if (!session) return nullptr;
    if (role != "host" && role != "controller") return nullptr;
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(duration > 0 && duration <= kMaximumDuration)) return nullptr;
    if (maximumPending < 1 || maximumPending > kMaximumPending) return nullptr;

    auto trace = std::make_shared<RemotePathTrace>(Private{}, session->lowerText(), std::string(role),
                                                   std::move(directory), duration, maximumPending,
                                                   std::move(parentEpoch), packetEventsAvailable, clock,
                                                   std::move(executor), fs);
    const core::UptimePoint first = clock.uptime() + 1s;
    // Started here and not in the constructor, because a weak pointer needs the finished shared
    // one. The loop holds clock by reference, so the clock has to outlive it.
    trace->timer_->spawn([weak = std::weak_ptr(trace), &clock, first] { return tickLoop(weak, clock, first); });
    // Ties the trace's uptime scale to the wall clock: if uptime 50 carries wallTime 1000, an
    // event at uptime 53 happened at about 1003.
    trace->record("begin", trace->started_, {{"wallTime", wallSeconds(clock)}});
    return trace;
}

RemotePathTrace::RemotePathTrace(Private, std::string sessionID, std::string role, std::filesystem::path directory,
                                 double duration, int maximumPending, std::optional<std::string> parentEpoch,
                                 bool packetEventsAvailable, core::Clock& clock, core::asio::any_io_executor executor,
                                 core::FileSystem& fs)
    : sessionID_(std::move(sessionID)),
      epoch_(core::Uuid::random().lowerText()),
      parentEpoch_(std::move(parentEpoch)),
      packetEventsAvailable_(packetEventsAvailable),
      role_(std::move(role)),
      directory_(std::move(directory)),
      started_(secondsOf(clock.uptime().time_since_epoch())),
      duration_(duration),
      maximumPending_(static_cast<std::size_t>(maximumPending)),
      clock_(clock),
      fs_(fs),
      strand_(core::asio::make_strand(std::move(executor))),
      timer_(std::make_unique<core::TaskGroup>(strand_)) {
    // Both buffers get their full size up front, so that appending under the lock does not have to
    // grow them.
    pending_.reserve(maximumPending_);
    taken_.reserve(maximumPending_);
}

// The timer's task group cancels the tick loop as it goes.
RemotePathTrace::~RemotePathTrace() = default;

core::asio::awaitable<void> RemotePathTrace::tickLoop(std::weak_ptr<RemotePathTrace> weak, core::Clock& clock,
                                                      core::UptimePoint first) {
    const core::Timer timer(clock, core::TimeBase::uptime);
    // The due time moves in whole seconds from first, so the time a drain takes does not add up as
    // drift. If the tick due at 10 drains until 13.5, the next one is due at 14.
    for (core::UptimePoint due = first;; due += 1s) {
        co_await timer.waitUntil(due);
        // Held only for this tick: between ticks the loop keeps nothing alive.
        std::shared_ptr<RemotePathTrace> trace = weak.lock();
        if (!trace) co_return;
        trace->drain(false);
        // Ticks missed while a drain ran long are not made up in a burst.
        const core::UptimePoint now = clock.uptime();
        while (due + 1s < now) due += 1s;
    }
}

double RemotePathTrace::uptimeSeconds() const { return secondsOf(clock_.uptime().time_since_epoch()); }

// Checks everything before taking the lock. An event that fails a check vanishes without being
// counted; dropped_ counts only those that found the buffer full.
void RemotePathTrace::record(std::string_view stage, double time, std::map<std::string, double> values) {
    if (!isStage(stage) || !std::isfinite(time) || time < 0 || values.size() > kMaximumValues) return;
    for (const auto& [name, value] : values) {
        if (!isValueName(name) || !std::isfinite(value) || std::fabs(value) > kMaximumMagnitude) return;
    }
    RemotePathEvent event{std::string(stage), time, std::move(values)};
    std::scoped_lock lock(lock_);
    if (stopped_) return;
    if (pending_.size() < maximumPending_) {
        pending_.push_back(std::move(event));
    } else {
        // When the buffer is full the newest event is lost and the earlier ones stay.
        ++dropped_;
    }
}

// Returns at once; the captured pointer keeps the trace alive until the terminal chunk has been
// dealt with.
void RemotePathTrace::stop() {
    core::asio::post(strand_, [self = shared_from_this()] { self->drain(true); });
}

// Not a coroutine itself: g++ 12 may destroy a lambda temporary inside a co_await twice.
core::asio::awaitable<void> RemotePathTrace::flush() {
    // Running on strand_ keeps this drain from overlapping a tick. Recording goes on afterwards,
    // unless a limit ends the trace in this very drain.
    return core::call(strand_, [self = shared_from_this()]() -> core::asio::awaitable<void> {
        self->drain(false);
        co_return;
    });
}

// Must run on strand_: taken_, index_, bytes_, writeFailures_ and timer_ are used here without the
// lock.
void RemotePathTrace::drain(bool finish) {
    const double now = uptimeSeconds();
    // The limits are tested before the buffer is taken, so the chunk that crosses one is still
    // written and the next drain finishes the trace.
    finish = finish || now - started_ >= duration_ || bytes_ > kMaximumBytes || index_ > kMaximumIndex;
    std::int64_t dropped = 0;
    {
        std::scoped_lock lock(lock_);
        // A second stop(), or a tick after the end, returns here, so there is only one terminal
        // chunk.
        if (stopped_) return;
        // Set under the same lock as the swap, so each event either makes it into the terminal
        // chunk or is refused by record(); none is stranded in pending_.
        if (finish) stopped_ = true;
        // taken_ is empty here; the swap leaves both buffers their capacity.
        std::swap(pending_, taken_);
        dropped = dropped_;
    }
    if (finish) {
        // Destroying the group cancels the tick loop, which has nothing left to do.
        timer_.reset();
        // Written even without events, since the terminal flag is what marks the end of the trace.
        persist(taken_, dropped, true);
        return;
    }
    if (!taken_.empty()) persist(taken_, dropped, false);
    // A trace without a parent epoch also writes an empty chunk, at its first drain and then
    // whenever kClockProbeInterval has passed.
    if (!parentEpoch_ && (!lastClockProbeAt_ || now - *lastClockProbeAt_ >= kClockProbeInterval)) {
        std::vector<RemotePathEvent> none;
        persist(none, dropped, false);
        // Reads the uptime afresh, so the interval runs from the end of the writes and not from
        // the start of the drain.
        lastClockProbeAt_ = uptimeSeconds();
    }
}

// Never passes a file error on. Both dropped and writeFailures are running totals for the trace,
// not counts for this chunk.
void RemotePathTrace::persist(std::vector<RemotePathEvent>& events, std::int64_t dropped, bool terminal) {
    RemotePathChunk chunk{
        .parentEpoch = parentEpoch_,
        .clock = std::nullopt,
        .schema = RemotePathChunk::kSchema,
        .sessionID = sessionID_,
        .epoch = epoch_,
        .role = role_,
        .index = index_,
        .createdAt = wallSeconds(clock_),
        .sdk = std::string(RemotePathChunk::kSdk),
        .events = std::move(events),
        .dropped = dropped,
        .writeFailures = writeFailures_,
        .terminal = terminal,
        .packetEventsAvailable = packetEventsAvailable_,
    };
    try {
        // Repeated for each chunk, so a directory removed in the meantime is made again.
        core::createPrivateDirectory(directory_, {.createParents = true, .resetMode = false}, fs_);
        prune(directory_, clock_, fs_);
        const std::string text = chunk.encode();
        writeChunkFile(directory_, sessionID_ + "-" + epoch_ + "-" + std::to_string(index_) + ".json", text, fs_);
        // Reached only after a successful write, so lost chunks do not count towards
        // kMaximumBytes.
        bytes_ += static_cast<std::int64_t>(text.size());
    } catch (...) {
        // The chunk's events are lost; every later chunk tells how many writes failed.
        ++writeFailures_;
    }
    // Moves on after a failure too, which leaves a visible gap: if chunk 4 fails, 3 is followed by
    // 5, whose writeFailures is one higher.
    ++index_;
    // Hands the vector back with its capacity and emptied, as the next swap in drain() expects.
    events = std::move(chunk.events);
    events.clear();
}

// Worked out once and then kept for the process. An empty path means that no application support
// directory could be determined.
const std::filesystem::path& RemotePathTrace::root() {
    static const std::filesystem::path found = []() -> std::filesystem::path {
        try {
            return platform::PlatformPaths::fromEnvironment().applicationSupport() / "LumorraRemote" / "path-traces";
        } catch (...) {
            return {};
        }
    }();
    return found;
}

// Works in two passes: files past kPruneAge go first, then the oldest of the rest until the total
// fits. It looks at all .json and .tmp files in the directory, whichever trace wrote them, and
// throws at the first file operation that fails.
void RemotePathTrace::prune(const std::filesystem::path& directory, core::Clock& clock, core::FileSystem& fs) {
    std::vector<std::string> names;
    check(fs.listDirectory(directory, names), directory);

    struct Kept {
        std::filesystem::path path;
        double modified;
        std::uint64_t size;
    };
    std::vector<Kept> kept;
    const double now = wallSeconds(clock);
    for (const std::string& name : names) {
        if (name.starts_with('.')) continue;
        std::filesystem::path path = directory / name;
        const std::filesystem::path extension = path.extension();
        if (extension != ".json" && extension != ".tmp") continue;
        struct ::stat status {};
        // A symbolic link is judged by itself and not by its target, and the unlink below likewise
        // removes only the link.
        check(fs.lstat(path, status), path);
        // A folder that merely carries such a name is not ours to remove.
        if (S_ISDIR(status.st_mode)) continue;
        const double modified =
            static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
        // A modification time in the future gives a negative age, so such a file is kept.
        if (now - modified > kPruneAge) {
            check(fs.unlink(path), path);
            continue;
        }
        // Clamped at zero because a negative size would turn into a huge unsigned one.
        kept.push_back({std::move(path), modified, static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0))});
    }

    std::uint64_t total = 0;
    for (const Kept& file : kept) total += file.size;
    // Oldest first. With a limit of 100 and sizes 60, 50 and 40 in order of age, the total of 150
    // falls to 90 after the first removal and the other two stay.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.modified < b.modified; });
    for (const Kept& file : kept) {
        if (total <= kPruneTotalBytes) break;
        check(fs.unlink(file.path), file.path);
        total -= file.size;
    }
}

// Writes a clock sample as a chunk file of its own. Unlike persist() it neither creates nor prunes
// the directory, which therefore must exist, and errors reach the caller.
void RemotePathTrace::saveClock(const RemotePathClock& sample, const RemotePathChunk& chunk,
                                const std::filesystem::path& directory, core::Clock& clock, core::FileSystem& fs) {
    // The session id names the file: only a UUID may, never a path of its own.
    const auto session = core::Uuid::fromText(chunk.sessionID);
    if (!session) throw core::Error("remote_path_invalid_session", "a clock chunk needs a UUID session id");
    // A fresh epoch makes this a complete one-chunk trace, index 0 and terminal at once, so its
    // file name does not collide with the chunks of the session's running trace.
    const RemotePathChunk clockChunk{
        .parentEpoch = std::nullopt,
        .clock = sample,
        .schema = RemotePathChunk::kSchema,
        .sessionID = session->lowerText(),
        .epoch = core::Uuid::random().lowerText(),
        .role = chunk.role,
        .index = 0,
        .createdAt = wallSeconds(clock),
        .sdk = chunk.sdk,
        .events = {},
        .dropped = 0,
        .writeFailures = 0,
        .terminal = true,
        .packetEventsAvailable = false,
    };
    writeChunkFile(directory, clockChunk.sessionID + "-" + clockChunk.epoch + "-0.json", clockChunk.encode(), fs);
}

}  // namespace lumorra::webrtc

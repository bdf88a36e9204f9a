#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/files/FileSystem.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace lumorra::webrtc::rtc {

// The connection's event log in the legacy protobuf stream the packet-log decoder reads (an EventStream
// of Events): log start and end, RTP headers, RTCP compounds, video sender SSRCs and candidate pairs.
// Packet calls come from streaming threads and never wait for the file: events go into a bounded queue
// that a worker on `pool` drains; a full queue drops packet events and counts them. The file never grows
// beyond maxBytes: once the next event would leave no room for the end event, writing stops.
class RtcEventLogWriter : public std::enable_shared_from_this<RtcEventLogWriter> {
public:
    static constexpr std::size_t kQueueCapacity = 4096;
    // Room kept for the end event: its key, length, time (at most 10 varint bytes) and type.
    static constexpr std::size_t kEndReserve = 16;

    // Values of the candidate-pair records, as the stream's schema numbers them.
    enum class PairConfig : std::uint8_t { added = 0, updated = 1, destroyed = 2, selected = 3 };
    enum class CandidateType : std::uint8_t { local = 0, stun = 1, prflx = 2, relay = 3, unknown = 4 };
    enum class Protocol : std::uint8_t { udp = 0, tcp = 1, ssltcp = 2, tls = 3, unknown = 4 };

    // Truncates `path` (owner-only when it creates it, never following a link) and queues the log start.
    // Null when the file cannot be opened or maxBytes leaves no room for start and end. The file is
    // written through `files`, which must outlive the writer.
    static std::shared_ptr<RtcEventLogWriter> open(const std::filesystem::path& path, std::int64_t maxBytes,
                                                   core::asio::any_io_executor pool,
                                                   core::Clock& clock = core::defaultClock(),
                                                   std::size_t queueCapacity = kQueueCapacity,
                                                   core::FileSystem& files = core::FileSystem::system());
    ~RtcEventLogWriter();

    RtcEventLogWriter(const RtcEventLogWriter&) = delete;
    RtcEventLogWriter& operator=(const RtcEventLogWriter&) = delete;

    // Any thread. Only the header of an RTP packet is kept (fixed part, CSRCs, extension); a buffer that
    // is no RTP version 2 packet, or an RTCP buffer whose sub-packets do not add up, is not logged.
    void logRtp(bool incoming, std::span<const std::uint8_t> packet);
    void logRtcp(bool incoming, std::span<const std::uint8_t> packet);
    // Configuration records are never dropped for a full queue (they are few).
    void logVideoSendConfig(std::uint32_t ssrc);
    void logCandidatePair(PairConfig config, std::uint32_t pairID, CandidateType local, CandidateType remote,
                          Protocol protocol);

    // Writes what is queued and the end event, then closes the file; later calls log nothing. Waits for a
    // drain already running on the pool, so the file is complete when it returns. Idempotent.
    void stop();

    std::uint64_t droppedPacketEvents() const;
    // True once an event did not fit under maxBytes.
    bool full() const;

    static CandidateType candidateType(std::string_view text);
    static Protocol protocol(std::string_view text);

private:
    struct Event {
        std::int64_t timeUs = 0;
        std::uint8_t type = 0;
        bool incoming = false;
        std::uint32_t value = 0;  // RTP length, SSRC or pair id
        std::uint8_t config = 0, local = 0, remote = 0, protocol = 0;
        std::vector<std::uint8_t> bytes;  // RTP header or RTCP compound
    };

    RtcEventLogWriter(core::FileSystem& files, int fd, std::uint64_t maxBytes, core::asio::any_io_executor pool,
                      core::Clock& clock, std::size_t capacity);

    std::int64_t nowUs() const;
    void enqueue(Event event, bool droppable);
    void drain();
    // Serialises and writes `events`; caller holds ioMutex_.
    void writeLocked(std::deque<Event>& events);

    const std::uint64_t maxBytes_;
    const std::size_t capacity_;
    core::asio::any_io_executor pool_;
    core::Clock& clock_;

    mutable std::mutex mutex_;  // the queue and the flags below
    std::deque<Event> queue_;
    bool drainPosted_ = false;
    bool stopped_ = false;
    std::uint64_t dropped_ = 0;

    core::FileSystem& files_;
    std::mutex ioMutex_;  // the file; held by one drain at a time
    std::condition_variable drained_;
    bool draining_ = false;  // guarded by mutex_
    int fd_ = -1;
    std::uint64_t written_ = 0;
    bool full_ = false;  // guarded by ioMutex_, mirrored in fullFlag_
    std::atomic<bool> fullFlag_{false};
    std::vector<std::uint8_t> scratch_;
};

}  // namespace lumorra::webrtc::rtc

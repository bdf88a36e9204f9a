#include "rtc/RtcEventLogWriter.h"

#include <cerrno>
#include <chrono>

#include <fcntl.h>

#include <boost/asio/post.hpp>

namespace lumorra::webrtc::rtc {

namespace {

// Event types and fields of the stream's schema.
constexpr std::uint8_t kLogStart = 1;
constexpr std::uint8_t kLogEnd = 2;
constexpr std::uint8_t kRtp = 3;
constexpr std::uint8_t kRtcp = 4;
constexpr std::uint8_t kVideoSendConfig = 9;
constexpr std::uint8_t kCandidatePairConfig = 20;

constexpr std::uint32_t kVarint = 0;
constexpr std::uint32_t kBytes = 2;

void varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

void key(std::vector<std::uint8_t>& out, std::uint32_t field, std::uint32_t wire) { varint(out, (field << 3) | wire); }

void integer(std::vector<std::uint8_t>& out, std::uint32_t field, std::uint64_t value) {
    key(out, field, kVarint);
    varint(out, value);
}

void bytes(std::vector<std::uint8_t>& out, std::uint32_t field, std::span<const std::uint8_t> value) {
    key(out, field, kBytes);
    varint(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// The fixed header, CSRCs and header extension of an RTP version 2 packet; 0 when it is none.
std::size_t rtpHeaderLength(std::span<const std::uint8_t> packet) {
    if (packet.size() < 12 || (packet[0] >> 6) != 2) return 0;
    std::size_t length = 12 + 4 * std::size_t(packet[0] & 0x0F);
    if (packet[0] & 0x10) {
        if (packet.size() < length + 4) return 0;
        length += 4 + 4 * std::size_t(be16(&packet[length + 2]));
    }
    return length <= packet.size() ? length : 0;
}

// Sub-packets that cover the buffer exactly, as a reader walks them.
bool wellFormedCompound(std::span<const std::uint8_t> packet) {
    if (packet.empty()) return false;
    std::size_t position = 0;
    while (packet.size() - position >= 4) {
        const std::size_t length = (std::size_t(be16(&packet[position + 2])) + 1) * 4;
        if (length > packet.size() - position) return false;
        position += length;
    }
    return position == packet.size();
}

}  // namespace

std::shared_ptr<RtcEventLogWriter> RtcEventLogWriter::open(const std::filesystem::path& path, std::int64_t maxBytes,
                                                           core::asio::any_io_executor pool, core::Clock& clock,
                                                           std::size_t queueCapacity, core::FileSystem& files) {
    if (maxBytes < static_cast<std::int64_t>(2 * kEndReserve) || !pool) return nullptr;
    const int fd = files.open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    std::shared_ptr<RtcEventLogWriter> writer(new RtcEventLogWriter(
        files, fd, static_cast<std::uint64_t>(maxBytes), std::move(pool), clock, queueCapacity));
    Event start;
    start.timeUs = writer->nowUs();
    start.type = kLogStart;
    writer->enqueue(std::move(start), false);
    return writer;
}

RtcEventLogWriter::RtcEventLogWriter(core::FileSystem& files, int fd, std::uint64_t maxBytes,
                                     core::asio::any_io_executor pool, core::Clock& clock, std::size_t capacity)
    : maxBytes_(maxBytes), capacity_(capacity), pool_(std::move(pool)), clock_(clock), files_(files), fd_(fd) {}

RtcEventLogWriter::~RtcEventLogWriter() {
    if (fd_ >= 0) files_.close(fd_);
}

std::int64_t RtcEventLogWriter::nowUs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(clock_.uptime().time_since_epoch()).count();
}

void RtcEventLogWriter::logRtp(bool incoming, std::span<const std::uint8_t> packet) {
    if (fullFlag_.load(std::memory_order_relaxed)) return;
    const std::size_t header = rtpHeaderLength(packet);
    if (header == 0) return;
    Event event;
    event.timeUs = nowUs();
    event.type = kRtp;
    event.incoming = incoming;
    event.value = static_cast<std::uint32_t>(packet.size());
    event.bytes.assign(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(header));
    enqueue(std::move(event), true);
}

void RtcEventLogWriter::logRtcp(bool incoming, std::span<const std::uint8_t> packet) {
    if (fullFlag_.load(std::memory_order_relaxed) || !wellFormedCompound(packet)) return;
    Event event;
    event.timeUs = nowUs();
    event.type = kRtcp;
    event.incoming = incoming;
    event.bytes.assign(packet.begin(), packet.end());
    enqueue(std::move(event), true);
}

void RtcEventLogWriter::logVideoSendConfig(std::uint32_t ssrc) {
    Event event;
    event.timeUs = nowUs();
    event.type = kVideoSendConfig;
    event.value = ssrc;
    enqueue(std::move(event), false);
}

void RtcEventLogWriter::logCandidatePair(PairConfig config, std::uint32_t pairID, CandidateType local,
                                         CandidateType remote, Protocol protocol) {
    Event event;
    event.timeUs = nowUs();
    event.type = kCandidatePairConfig;
    event.value = pairID;
    event.config = static_cast<std::uint8_t>(config);
    event.local = static_cast<std::uint8_t>(local);
    event.remote = static_cast<std::uint8_t>(remote);
    event.protocol = static_cast<std::uint8_t>(protocol);
    enqueue(std::move(event), false);
}

void RtcEventLogWriter::enqueue(Event event, bool droppable) {
    std::unique_lock lock(mutex_);
    if (stopped_) return;
    if (droppable && queue_.size() >= capacity_) {
        ++dropped_;
        return;
    }
    queue_.push_back(std::move(event));
    if (drainPosted_) return;
    drainPosted_ = true;
    lock.unlock();
    // Posting is the only work a streaming thread does beyond copying the header.
    core::asio::post(pool_, [self = shared_from_this()] { self->drain(); });
}

void RtcEventLogWriter::drain() {
    std::unique_lock lock(mutex_);
    draining_ = true;
    while (!queue_.empty()) {
        std::deque<Event> batch;
        batch.swap(queue_);
        lock.unlock();
        {
            std::scoped_lock io(ioMutex_);
            writeLocked(batch);
        }
        lock.lock();
    }
    draining_ = false;
    drainPosted_ = false;
    drained_.notify_all();
}

void RtcEventLogWriter::stop() {
    std::deque<Event> rest;
    {
        std::unique_lock lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        drained_.wait(lock, [this] { return !draining_; });
        rest.swap(queue_);
    }
    Event end;
    end.timeUs = nowUs();
    end.type = kLogEnd;
    std::scoped_lock io(ioMutex_);
    writeLocked(rest);
    if (fd_ < 0) return;
    // The end event always fits: every other event left kEndReserve bytes for it.
    const bool wasFull = full_;
    full_ = false;
    std::deque<Event> last;
    last.push_back(std::move(end));
    writeLocked(last);
    full_ = wasFull || full_;
    files_.close(fd_);
    fd_ = -1;
}

void RtcEventLogWriter::writeLocked(std::deque<Event>& events) {
    if (fd_ < 0) return;
    scratch_.clear();
    std::vector<std::uint8_t> body;
    std::vector<std::uint8_t> inner;
    std::vector<std::uint8_t> record;
    for (const Event& event : events) {
        if (full_) break;
        body.clear();
        integer(body, 1, static_cast<std::uint64_t>(event.timeUs));
        integer(body, 2, event.type);
        inner.clear();
        switch (event.type) {
            case kRtp:
                integer(inner, 1, event.incoming ? 1 : 0);
                integer(inner, 3, event.value);
                bytes(inner, 4, event.bytes);
                bytes(body, kRtp, inner);
                break;
            case kRtcp:
                integer(inner, 1, event.incoming ? 1 : 0);
                bytes(inner, 3, event.bytes);
                bytes(body, kRtcp, inner);
                break;
            case kVideoSendConfig:
                integer(inner, 1, event.value);
                bytes(body, kVideoSendConfig, inner);
                break;
            case kCandidatePairConfig:
                integer(inner, 1, event.config);
                integer(inner, 2, event.value);
                integer(inner, 3, event.local);
                integer(inner, 7, event.remote);
                integer(inner, 9, event.protocol);
                bytes(body, kCandidatePairConfig, inner);
                break;
            default: break;
        }
        record.clear();
        bytes(record, 1, body);
        const std::uint64_t reserve = event.type == kLogEnd ? 0 : kEndReserve;
        if (written_ + scratch_.size() + record.size() + reserve > maxBytes_) {
            full_ = true;
            fullFlag_ = true;
            break;
        }
        scratch_.insert(scratch_.end(), record.begin(), record.end());
    }
    std::size_t offset = 0;
    while (offset < scratch_.size()) {
        const ssize_t n = files_.write(fd_, std::span<const std::uint8_t>(scratch_).subspan(offset));
        if (n == -EINTR) continue;
        if (n <= 0) {
            // A file that cannot take more keeps what it has; the log simply ends early.
            full_ = true;
            fullFlag_ = true;
            break;
        }
        offset += static_cast<std::size_t>(n);
    }
    written_ += offset;
}

std::uint64_t RtcEventLogWriter::droppedPacketEvents() const {
    std::scoped_lock lock(mutex_);
    return dropped_;
}

bool RtcEventLogWriter::full() const { return fullFlag_.load(); }

RtcEventLogWriter::CandidateType RtcEventLogWriter::candidateType(std::string_view text) {
    if (text == "host") return CandidateType::local;
    if (text == "srflx") return CandidateType::stun;
    if (text == "prflx") return CandidateType::prflx;
    if (text == "relay") return CandidateType::relay;
    return CandidateType::unknown;
}

RtcEventLogWriter::Protocol RtcEventLogWriter::protocol(std::string_view text) {
    if (text == "udp") return Protocol::udp;
    if (text == "tcp") return Protocol::tcp;
    return Protocol::unknown;
}

}  // namespace lumorra::webrtc::rtc

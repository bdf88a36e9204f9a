#include "LumorraRemoteWebRTC/packetlog/NativePacketLog.h"

#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathTrace.h"
#include "packetlog/NativePacketLogReader.h"

#include <chrono>

namespace lumorra::webrtc {

std::string_view NativePacketLog::Invalid::caseName(Kind kind) noexcept {
    switch (kind) {
        case Kind::malformed: return "malformed";
        case Kind::unsupported: return "unsupported";
        case Kind::missingBoundary: return "missingBoundary";
    }
    return "malformed";
}

std::uint64_t NativePacketLog::Cursor::varint() {
    std::uint64_t value = 0;
    for (int index = 0; index < kMaximumVarintBytes; ++index) {
        if (offset_ == data_.size()) throw Invalid::malformed("varint cut short");
        const std::uint8_t byte = data_[offset_++];
        // Only the lowest bit of the tenth byte still fits in 64 bits.
        if (index == kMaximumVarintBytes - 1 && byte > 1) throw Invalid::malformed("varint too long");
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
        if ((byte & 0x80) == 0) return value;
    }
    throw Invalid::malformed("varint too long");  // not reached: the tenth byte ends it or throws
}

NativePacketLog::Field NativePacketLog::Cursor::field() {
    const std::uint64_t key = varint();
    if (key < 8) throw Invalid::malformed("field number 0");
    Field found{.number = key >> 3, .integer = std::nullopt, .bytes = std::nullopt};
    const std::size_t remaining = data_.size() - offset_;
    const auto skip = [&](std::size_t count) {
        if (count > remaining) throw Invalid::malformed("field past the end");
        offset_ += count;
    };
    switch (key & 7) {
        case 0: found.integer = varint(); break;
        case 1: skip(8); break;
        case 5: skip(4); break;
        case 2: {
            const std::uint64_t length = varint();
            if (length > kMaximumLength || length > data_.size() - offset_) {
                throw Invalid::malformed("length past the limit or the end");
            }
            found.bytes = data_.subspan(offset_, static_cast<std::size_t>(length));
            offset_ += static_cast<std::size_t>(length);
            break;
        }
        default: throw Invalid::unsupported("wire type");
    }
    return found;
}

NativePacketLog::Fields NativePacketLog::fields(std::span<const std::uint8_t> message) {
    Fields found;
    Cursor cursor(message);
    while (!cursor.atEnd()) {
        Field field = cursor.field();
        const std::uint64_t number = field.number;
        found.insert_or_assign(number, std::move(field));
        if (found.size() > kMaximumFieldNumbers) throw Invalid::malformed("too many field numbers");
    }
    return found;
}

void NativePacketLog::decode(std::span<const std::uint8_t> data, double startLower, double startUpper,
                             const Emit& emit) {
    NativePacketLogReader reader(data, startLower, startUpper);
    while (auto event = reader.next()) emit(event->stage, event->time, std::move(event->values));
}

core::asio::awaitable<void> NativePacketLog::exportLog(std::filesystem::path url, std::filesystem::path directory,
                                                       std::string sessionID, std::string role,
                                                       std::string parentEpoch, double lower, double upper,
                                                       core::Clock& clock, core::FileSystem& fs) {
    const auto executor = co_await core::asio::this_coro::executor;
    const auto trace = RemotePathTrace::create(sessionID, role, directory, kTraceDuration, kTraceMaximumPending,
                                               std::move(parentEpoch), true, clock, executor, fs);
    if (trace) {
        bool failed = false;
        try {
            const auto bytes = core::readRegularFile(url, kMaximumLogBytes, fs);
            if (!bytes) throw core::Error("native_packet_log_missing", "no log file");
            NativePacketLogReader reader(*bytes, lower, upper);
            std::uint64_t count = 0;
            while (auto event = reader.next()) {
                trace->record(event->stage, event->time, std::move(event->values));
                if (++count % kFlushInterval == 0) co_await trace->flush();
            }
        } catch (...) {
            // What was recorded before the failure stays in the trace.
            failed = true;
        }
        if (failed) {
            const double now = std::chrono::duration<double>(clock.uptime().time_since_epoch()).count();
            trace->record("nativeLogFailure", now, {{"result", 1}});
        }
        trace->stop();
    }
    fs.unlink(url);  // a log that cannot be removed is left to the folder's pruning
    co_return;
}

}  // namespace lumorra::webrtc

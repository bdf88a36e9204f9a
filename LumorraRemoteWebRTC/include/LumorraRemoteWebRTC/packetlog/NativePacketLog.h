#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/errors/CaseError.h"
#include "LumorraCore/files/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumorra::webrtc {

enum class NativePacketLogFault {
    malformed,        // the bytes break the format or one of its limits
    unsupported,      // a wire type or top-level field the log never carries
    missingBoundary,  // the log ended without both a log start and a log end
};

// The WebRTC library's native event log in its legacy protobuf form (an EventStream of Events),
// turned into packet events of a child path trace. No instances, no state between calls.
struct NativePacketLog {
    NativePacketLog() = delete;

    static constexpr std::size_t kMaximumLogBytes = 16'777'216;
    static constexpr std::uint64_t kMaximumLength = 1'048'576;
    static constexpr std::size_t kMaximumFieldNumbers = 128;
    static constexpr int kMaximumVarintBytes = 10;
    // The export waits for the child trace's drain after this many events, so its buffer of 1,024
    // never fills.
    static constexpr std::uint64_t kFlushInterval = 500;
    static constexpr double kTraceDuration = 180;
    static constexpr int kTraceMaximumPending = 1024;

    // code() "NativePacketLog.Invalid.<case>".
    class Invalid : public core::CaseError<Invalid, NativePacketLogFault> {
    public:
        using Kind = NativePacketLogFault;
        static constexpr std::string_view kTypeName = "NativePacketLog.Invalid";
        static std::string_view caseName(Kind kind) noexcept;

        static Invalid malformed(std::string detail = {}) { return Invalid(Kind::malformed, std::move(detail)); }
        static Invalid unsupported(std::string detail = {}) { return Invalid(Kind::unsupported, std::move(detail)); }
        static Invalid missingBoundary(std::string detail = {}) {
            return Invalid(Kind::missingBoundary, std::move(detail));
        }

    private:
        Invalid(Kind kind, std::string detail) : CaseError(kind, std::move(detail)) {}
    };

    // One protobuf field. `integer` for wire type 0, `bytes` for wire type 2 (a view into the bytes
    // the cursor reads, valid as long as they are); neither for wire types 1 and 5.
    struct Field {
        std::uint64_t number = 0;
        std::optional<std::uint64_t> integer;
        std::optional<std::span<const std::uint8_t>> bytes;
    };

    class Cursor {
    public:
        explicit Cursor(std::span<const std::uint8_t> data) noexcept : data_(data) {}

        // At most 10 bytes, the tenth 0 or 1; throws Invalid malformed when cut short or longer.
        std::uint64_t varint();
        // The field at the offset; throws Invalid.
        Field field();

        std::size_t offset() const noexcept { return offset_; }
        bool atEnd() const noexcept { return offset_ == data_.size(); }

    private:
        std::span<const std::uint8_t> data_;
        std::size_t offset_ = 0;
    };

    using Fields = std::map<std::uint64_t, Field>;
    using Values = std::map<std::string, double>;
    using Emit = std::function<void(std::string_view stage, double time, Values values)>;

    // The fields of one message by number; of a repeated number the last occurrence counts. Throws
    // Invalid (malformed beyond 128 distinct numbers).
    static Fields fields(std::span<const std::uint8_t> message);

    // Calls `emit` once per packet event, in file order, as it reads; times are seconds of the log's
    // own clock. Throws Invalid at the first error; what was emitted before stays emitted.
    static void decode(std::span<const std::uint8_t> data, double startLower, double startUpper, const Emit& emit);

    // For the blocking pool: writes the log at `url` into a child trace of `parentEpoch` (in
    // `directory`, on this coroutine's executor), then deletes the file whatever happened. Lower and
    // upper are the uptime seconds read just before and just after the library started the log.
    // Never throws: a read or decode failure becomes a "nativeLogFailure" event in the child trace.
    // (Named so because `export` is a keyword.)
    static core::asio::awaitable<void> exportLog(std::filesystem::path url, std::filesystem::path directory,
                                                 std::string sessionID, std::string role, std::string parentEpoch,
                                                 double lower, double upper,
                                                 core::Clock& clock = core::defaultClock(),
                                                 core::FileSystem& fs = core::FileSystem::system());
};

}  // namespace lumorra::webrtc

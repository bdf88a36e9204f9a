#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"

#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"
#include "LumorraRemoteProtocol/files/RemoteFileWireMessage.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"

#include <algorithm>
#include <array>

namespace lumorra::protocol {

namespace {

constexpr std::uint8_t kControlKind = 0x01;
constexpr std::uint8_t kChunkKind = 0x02;
constexpr std::size_t kIdBytes = 16;
constexpr std::size_t kMaximumControlFrameBytes = RemoteFileTransferLimits::maximumControlFrameBytes;
constexpr std::size_t kMaximumChunkPayload = RemoteFileTransferLimits::chunkBytes;

[[noreturn]] void tooLarge() {
    throw RemoteWireError::messageTooLarge("control frame over 196608 bytes");
}

RemoteFileFrame decodeChunk(std::span<const std::uint8_t> data) {
    const std::size_t header = RemoteFileFrameCodec::chunkHeaderBytes;
    if (data.size() <= header || data.size() - header > kMaximumChunkPayload)
        throw RemoteWireError::invalidValue("chunk payload must be 1 to 16384 bytes");
    std::array<std::uint8_t, kIdBytes> id{};
    std::copy_n(data.begin() + 1, kIdBytes, id.begin());
    std::uint64_t offset = 0;
    for (std::size_t i = 1 + kIdBytes; i < header; ++i) offset = (offset << 8) | data[i];
    return {RemoteFileFrame::Chunk{core::Uuid(id), offset, {data.begin() + header, data.end()}}};
}

}  // namespace

std::vector<std::uint8_t> RemoteFileFrameCodec::encode(const RemoteFileMessage& message) {
    const RemoteFileMessage::WireMessage wire(message);
    std::string frame(1, static_cast<char>(kControlKind));
    try {
        // "/" escaped: the form whose size the listing pages are estimated in.
        core::appendCanonicalJson(frame, wire.toJson());
    } catch (const core::JsonWriteError& error) {
        // Only text that is not UTF-8 gets here (a reason, a root, a task name, ...): no peer could read it.
        throw RemoteWireError::invalidValue(error.what());
    }
    if (frame.size() > kMaximumControlFrameBytes) tooLarge();
    return {frame.begin(), frame.end()};
}

std::vector<std::uint8_t> RemoteFileFrameCodec::encodeChunk(const core::Uuid& id, std::uint64_t offset,
                                                            std::span<const std::uint8_t> payload) {
    if (payload.empty() || payload.size() > kMaximumChunkPayload)
        throw RemoteWireError::invalidValue("chunk payload must be 1 to 16384 bytes");
    std::vector<std::uint8_t> frame;
    frame.reserve(chunkHeaderBytes + payload.size());
    frame.push_back(kChunkKind);
    frame.insert(frame.end(), id.bytes().begin(), id.bytes().end());
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(offset >> shift));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

RemoteFileFrame RemoteFileFrameCodec::decode(std::span<const std::uint8_t> data) {
    if (data.empty()) throw RemoteWireError::invalidValue("empty frame");
    switch (data[0]) {
        case kChunkKind: return decodeChunk(data);
        case kControlKind: {
            if (data.size() > kMaximumControlFrameBytes) tooLarge();
            const nlohmann::json body = core::parseStrictJson(data.subspan(1));
            const auto wire = RemoteFileMessage::WireMessage::fromJson(core::JsonReader(body));
            return {wire.message()};
        }
        default: throw RemoteWireError::invalidValue("unknown frame kind");
    }
}

bool RemoteFileFrameCodec::isValidDigest(std::string_view text) noexcept {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace lumorra::protocol

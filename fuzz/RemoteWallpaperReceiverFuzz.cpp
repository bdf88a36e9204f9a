// The wallpaper receiver on arbitrary bytes, cut into frames at each "\n". It must not crash, must
// never hold more than a picture's worth of bytes, and a picture it returns must split into frames
// that a fresh receiver turns back into the same picture. A frame of up to 1 KiB that reads as a chunk
// must write JSON that reads back as the same chunk.
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteProtocol/controller/RemoteWallpaper.h"
#include "LumorraRemoteProtocol/host/RemoteHostCoverPolicy.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <optional>
#include <span>
#include <string>

using namespace lumorra;
using protocol::RemoteHostCoverPolicy;
using protocol::RemoteWallpaper;

namespace {

void checkChunkRoundTrip(std::span<const std::uint8_t> frame) {
    // A longer chunk differs only in the length of its Base64 text, which reaches no other path; parsing
    // longer chunks twice more was most of the time per input (the receiver still reads every one).
    constexpr std::size_t roundTripBytes = 1024;
    if (frame.size() > roundTripBytes) return;
    const auto chunk = RemoteWallpaper::Chunk::decode(frame);
    if (!chunk) return;
    const std::string text = chunk->toJson().dump();
    if (RemoteWallpaper::Chunk::decode(core::asBytes(text)) != chunk) std::abort();
}

void checkPicture(const RemoteWallpaper::Picture& picture) {
    if (!RemoteWallpaper::isVersion(picture.version) || !RemoteHostCoverPolicy::isAcceptableJpeg(picture.jpeg))
        std::abort();
    // The round trip depends on the picture alone: one already proven is not split and read again. Most
    // pictures that complete are a seed's, unchanged, and proving one reads every full frame once more.
    static auto* const proven = new std::deque<RemoteWallpaper::Picture>;
    if (std::find(proven->begin(), proven->end(), picture) != proven->end()) return;
    const auto frames = RemoteWallpaper::frames(picture.version, picture.jpeg);
    if (frames.empty() || frames.size() > static_cast<std::size_t>(RemoteWallpaper::maxChunks)) std::abort();
    RemoteWallpaper::Receiver again;
    std::optional<RemoteWallpaper::Picture> result;
    for (const auto& frame : frames) {
        if (result) std::abort();  // complete before the last frame
        result = again.receive(frame);
    }
    if (result != picture) std::abort();
    if (proven->size() == 8) proven->pop_front();
    proven->push_back(picture);
}

void checkInvariants(const RemoteWallpaper::Receiver& receiver) {
    if (receiver.jpeg().size() > RemoteHostCoverPolicy::maxBytes) std::abort();
    if (receiver.version()) {
        if (receiver.next() < 1 || receiver.next() >= receiver.total() || receiver.total() > RemoteWallpaper::maxChunks)
            std::abort();
    } else if (!(receiver == RemoteWallpaper::Receiver{})) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    RemoteWallpaper::Receiver receiver;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = start;
        while (end < input.size() && input[end] != '\n') ++end;
        const auto frame = input.subspan(start, end - start);
        checkChunkRoundTrip(frame);
        if (const auto picture = receiver.receive(frame)) checkPicture(*picture);
        checkInvariants(receiver);
        start = end + 1;
    }
    return 0;
}

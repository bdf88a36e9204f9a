// What the ring sends, on arbitrary bytes: the info, event, health and audio parsers must not crash or read
// past the value, and what they parse must carry the packet's own bytes (a route snapshot re-encoded by the
// route command gives the started event's bytes back).
#include "ring/protocol/RingCommands.h"
#include "ring/protocol/RingPackets.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace lumorra::ring;
using namespace lumorra::ring::RingProtocol;

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

bool sameBytes(std::span<const std::uint8_t> value, std::size_t at, std::span<const std::uint8_t> expected) {
    return at + expected.size() <= value.size() && std::equal(expected.begin(), expected.end(), value.begin() + at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly `size` bytes, so ASan sees any read past the value.
    const std::vector<std::uint8_t> copy(data, data + size);
    const std::span<const std::uint8_t> value(copy);

    if (const auto info = parseInfo(value)) check(info->hardwareId.size() == 16 && (size == 10 || size == 11));

    for (const auto& event : {parseEvent(value), parseHealthEvent(value)}) {
        if (!event) continue;
        if (const auto* started = std::get_if<Started>(&*event)) {
            check(sameBytes(value, 1, started->id.bytes));
            const Command encoded = route(started->snapshot);
            check(sameBytes(value, 17, std::span(encoded).subspan(1)));
        } else if (const auto* update = std::get_if<Update>(&*event)) {
            check(std::equal(update->data.begin(), update->data.end(), value.begin(), value.end()));
        } else if (const auto* item = std::get_if<ManifestItem>(&*event)) {
            check(item->snapshot.unix == item->startUnix);
        } else if (const auto* frame = std::get_if<SlotFrame>(&*event)) {
            check(frame->name.size() <= 32 && size == 15 + frame->name.size());
        }
    }

    if (const auto chunk = parseAudio(value)) {
        check(chunk->id.bytes.size() == 16 && sameBytes(value, 0, chunk->id.bytes));
        check(!chunk->data.empty() && chunk->data.size() <= 256 && sameBytes(value, 30, chunk->data));
        check(chunk->index <= 2047 && std::uint64_t{chunk->offset} + chunk->data.size() <= 524288);
    }
    return 0;
}

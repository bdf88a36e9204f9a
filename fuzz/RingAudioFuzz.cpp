// Audio notifications on arbitrary bytes: values (each behind a two-byte little-endian length) go through
// an assembler, each completed chunk into a live decoder and a raw-byte decoder; neither may crash, and a
// decoder that accepted a call holds less than one record. The whole input is also read as a slot
// overview's JSON, which must read back equal from its own encoding.
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Utf8.h"
#include "ring/audio/RingAudioAssembler.h"
#include "ring/audio/RingMacAudio.h"
#include "ring/protocol/RingSlotOverview.h"

#include <cstdlib>
#include <exception>
#include <optional>

using namespace lumorra::ring;

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

// A decoder is dropped at its first failure, as its owners do.
void feed(std::optional<RingMacAudio>& decoder, const auto& input) {
    if (!decoder) return;
    try {
        decoder->append(input);
        check(decoder->tail().size() < 255);
    } catch (const std::exception&) {
        decoder.reset();
    }
}

void overview(std::span<const std::uint8_t> bytes) {
    RingSlotOverview value;
    try {
        const auto json = lumorra::core::parseStrictJsonObject(bytes);
        if (!json) return;
        value = RingSlotOverview::fromJson(lumorra::core::JsonReader(*json));
    } catch (const std::exception&) {
        return;
    }
    const std::string text = lumorra::core::writeCanonicalJson(value.dictionary());
    const auto again = lumorra::core::parseStrictJsonObject(lumorra::core::asBytes(text));
    check(again && RingSlotOverview::fromJson(lumorra::core::JsonReader(*again)) == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    RingAudioAssembler assembler;
    std::optional<RingMacAudio> live(std::in_place), raw(std::in_place);
    std::size_t at = 0;
    while (size - at >= 2) {
        const std::size_t length = input[at] | (input[at + 1] << 8);
        at += 2;
        const std::vector<std::uint8_t> value(input.begin() + at, input.begin() + at + std::min(length, size - at));
        at += value.size();
        if (auto chunk = assembler.receive(value)) {
            feed(live, *chunk);
            feed(raw, std::span<const std::uint8_t>(chunk->data));
        }
    }
    overview(input);
    return 0;
}

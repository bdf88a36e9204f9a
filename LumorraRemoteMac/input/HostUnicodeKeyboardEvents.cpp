/*
 * Splits text into UTF-16 chunks and delivers each as a key down and a key up event. Chunks break
 * only between grapheme clusters, so a combined character is not divided between two events. Both
 * chunks() overloads pack in the same way, but one converts cluster by cluster, while the other
 * converts the whole text first and builds its vectors on the given memory resource. Text that is
 * not valid UTF-8 is refused before anything is delivered.
 */
#include "LumorraRemoteMac/input/HostUnicodeKeyboardEvents.h"

#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/input/HostInputError.h"

namespace lumorra::host {

namespace {

// Appends the UTF-16 form of well-formed UTF-8.
template <class Units>
void appendUTF16(std::string_view utf8, Units& out) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t length = core::utf8SequenceLength(utf8, i);
        // Going through unsigned char keeps bytes from 0x80 upwards from being sign-extended.
        const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(utf8[i + k])); };
        std::uint32_t cp = 0;
        switch (length) {
            case 1: cp = byte(0); break;
            // For example C3 A9 gives 3 << 6 | 0x29, which is 0xE9.
            case 2: cp = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F); break;
            case 3: cp = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F); break;
            case 4: cp = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F); break;
            // Throwing here also keeps a length of zero from looping forever.
            default: throw HostInputError::invalidEvent();
        }
        if (cp >= 0x10000) {
            // Builds a surrogate pair: 0x1F600 becomes 0xF600, which splits into D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<std::uint16_t>(cp));
        }
        i += length;
    }
}

}  // namespace

std::vector<std::vector<std::uint16_t>> HostUnicodeKeyboardEvents::chunks(std::string_view text, std::size_t maxUTF16) {
    if (!core::isValidUtf8(text)) throw HostInputError::invalidEvent();
    std::vector<std::vector<std::uint16_t>> result;
    std::vector<std::uint16_t> current;
    std::vector<std::uint16_t> character;
    for (const std::string_view cluster : core::graphemeClusters(text)) {
        character.clear();
        appendUTF16(cluster, character);
        // With a limit of 20 and 19 units collected, a cluster of 2 starts a new chunk. A cluster
        // longer than the limit stays whole, so its chunk may exceed it.
        if (!current.empty() && current.size() + character.size() > maxUTF16) result.push_back(std::move(current)), current = {};
        current.insert(current.end(), character.begin(), character.end());
    }
    if (!current.empty()) result.push_back(std::move(current));
    return result;
}

std::pmr::vector<std::pmr::vector<std::uint16_t>> HostUnicodeKeyboardEvents::chunks(std::string_view text,
                                                                                   std::size_t maxUTF16,
                                                                                   std::pmr::memory_resource* memory) {
    if (!core::isValidUtf8(text)) throw HostInputError::invalidEvent();
    std::pmr::vector<std::uint16_t> units(memory);
    units.reserve(text.size());  // never more units than bytes: no regrowth
    appendUTF16(text, units);
    std::pmr::vector<std::pmr::vector<std::uint16_t>> result(memory);
    std::pmr::vector<std::uint16_t> current(memory);
    std::size_t start = 0;
    // Each value is the exclusive end of a cluster, counted in UTF-16 units, and the next cluster
    // starts there.
    for (const std::size_t end : core::graphemeEndsUTF16(units)) {
        const std::size_t length = end - start;
        if (!current.empty() && current.size() + length > maxUTF16) {
            result.push_back(std::move(current));
            current = std::pmr::vector<std::uint16_t>(memory);
        }
        current.insert(current.end(), units.begin() + static_cast<std::ptrdiff_t>(start),
                       units.begin() + static_cast<std::ptrdiff_t>(end));
        start = end;
    }
    if (!current.empty()) result.push_back(std::move(current));
    return result;
}

void HostUnicodeKeyboardEvents::post(std::string_view text, platform::InputEventSource& source,
                                     const std::function<void(platform::InputEvent)>& deliver) {
    for (auto& chunk : chunks(text, maxChunkUTF16)) {
        for (const bool isDown : {true, false}) {
            auto event = source.create(platform::UnicodeInputEvent{chunk, isDown});
            // A failure here can come after earlier events have been delivered; those are not
            // taken back.
            if (!event) throw HostInputError::invalidEvent();
            deliver(std::move(*event));
        }
    }
}

}  // namespace lumorra::host

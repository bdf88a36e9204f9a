#pragma once

#include "LumorraPlatform/input/InputEventSink.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace lumorra::host {

// Text typed as Unicode keyboard events (virtual key 0 carrying the text), whatever the layout.
struct HostUnicodeKeyboardEvents {
    HostUnicodeKeyboardEvents() = delete;

    static constexpr std::size_t maxChunkUTF16 = 20;

    // The UTF-16 units of the text in chunks of at most `maxUTF16`, cut only between user-perceived
    // characters; a single longer character is a chunk of its own. Throws HostInputError::invalidEvent()
    // for text that is not UTF-8.
    static std::vector<std::vector<std::uint16_t>> chunks(std::string_view text, std::size_t maxUTF16);
    // The same chunks for text that is a secret: the UTF-16 form and every chunk live only in memory
    // from `memory` (a core::WipingMemoryResource), and no other copy of the text is made.
    static std::pmr::vector<std::pmr::vector<std::uint16_t>> chunks(std::string_view text, std::size_t maxUTF16,
                                                                    std::pmr::memory_resource* memory);

    // For each chunk a down and an up event from `source`, each handed to `deliver` (which writes the
    // mark and picks the route). A refused creation throws HostInputError::invalidEvent(); chunks
    // already delivered stay delivered.
    static void post(std::string_view text, platform::InputEventSource& source,
                     const std::function<void(platform::InputEvent)>& deliver);
};

}  // namespace lumorra::host

/*
 * Posts dictated text as key events that carry UTF-16 units, and finds the key code that types "v"
 * for the paste shortcut. Text passes through repair, then chunking, then a press and a release
 * per chunk, while the lookup scans the current layout and falls back to a fixed code.
 */
#include "dictation/MacDictationKeys.h"

#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/input/HostUnicodeKeyboardEvents.h"

#include <string>
#include <vector>

namespace lumorra::mackit {

void MacDictationKeys::type(std::string_view text) const {
    // Recognised text is UTF-8; anything else is typed with its bad bytes replaced rather than dropped.
    const std::string repaired = core::isValidUtf8(text) ? std::string() : core::repairedUtf8(text);
    // An empty repaired string means the input was already valid, so the original view is used
    // without a copy.
    const std::string_view typed = repaired.empty() ? text : std::string_view(repaired);
    const auto chunks = host::HostUnicodeKeyboardEvents::chunks(typed, maxUnitsPerEvent);
    if (chunks.empty()) return;
    const auto source = sink_.makeSource();
    if (!source) return;
    for (const auto& units : chunks) {
        for (const bool down : {true, false}) {
            const auto event = source->create(platform::UnicodeInputEvent{units, down});
            if (event) sink_.post(*event, platform::InputEventRoute::hidTap());
        }
    }
}

std::uint16_t MacDictationKeys::vKeyCode() const {
    if (!layout_.currentLayoutId()) return ansiVKeyCode;
    for (std::uint16_t keyCode = 0; keyCode <= 127; ++keyCode) {
        const auto units = layout_.translate(keyCode);
        // Keys that yield several units are passed over, even when the first is "v".
        if (units && units->size() == 1 && (*units)[0] == u'v') return keyCode;
    }
    return ansiVKeyCode;
}

}  // namespace lumorra::mackit

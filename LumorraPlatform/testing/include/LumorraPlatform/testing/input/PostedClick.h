#pragma once

#include "LumorraPlatform/input/InputEventSink.h"

#include <cstdint>

namespace lumorra::testing {

// A left click at `at` posted through `sink` on the HID route (a move there, the press, the release),
// every event carrying `mark` in its user data. False when the sink would not create an event.
inline bool postClick(platform::InputEventSink& sink, platform::InputPoint at, std::int64_t mark) {
    auto source = sink.makeSource();
    for (const auto type : {platform::MouseEventType::moved, platform::MouseEventType::leftDown,
                            platform::MouseEventType::leftUp}) {
        auto event = source->create(platform::MouseInputEvent{type, at, 0, 1});
        if (!event) return false;
        event->userData = mark;
        sink.post(*event, platform::InputEventRoute::hidTap());
    }
    return true;
}

}  // namespace lumorra::testing

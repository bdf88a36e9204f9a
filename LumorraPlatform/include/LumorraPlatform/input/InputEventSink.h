#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumorra::platform {

// A point in the global display space (points, y downwards).
struct InputPoint {
    double x = 0;
    double y = 0;
    bool operator==(const InputPoint&) const = default;
};

// Where an event goes: the system's HID event stream, or straight to one process.
struct InputEventRoute {
    std::optional<std::int32_t> processID;  // none: the HID tap

    static InputEventRoute hidTap() { return {}; }
    static InputEventRoute process(std::int32_t pid) { return {pid}; }
    bool operator==(const InputEventRoute&) const = default;
};

// The platform's mouse event types.
namespace MouseEventType {
inline constexpr std::int32_t leftDown = 1;
inline constexpr std::int32_t leftUp = 2;
inline constexpr std::int32_t rightDown = 3;
inline constexpr std::int32_t rightUp = 4;
inline constexpr std::int32_t moved = 5;
inline constexpr std::int32_t leftDragged = 6;
inline constexpr std::int32_t rightDragged = 7;
inline constexpr std::int32_t otherDown = 25;
inline constexpr std::int32_t otherUp = 26;
inline constexpr std::int32_t otherDragged = 27;
}  // namespace MouseEventType

struct MouseInputEvent {
    std::int32_t type = MouseEventType::moved;
    InputPoint location;
    std::int32_t button = 0;      // 0 left, 1 right, 2 centre
    std::int64_t clickState = 0;  // as the source sets it unless the poster sets it
    bool operator==(const MouseInputEvent&) const = default;
};

// A two-wheel scroll: wheel 1 vertical, wheel 2 horizontal.
struct ScrollInputEvent {
    bool lines = false;  // line units, else pixels
    std::int32_t vertical = 0;
    std::int32_t horizontal = 0;
    bool operator==(const ScrollInputEvent&) const = default;
};

// A virtual key code of the platform (the Mac's ANSI codes), with its modifier flag word.
struct KeyInputEvent {
    std::uint16_t keyCode = 0;
    bool isDown = false;
    std::uint64_t flags = 0;
    bool operator==(const KeyInputEvent&) const = default;
};

// A keyboard event that types its UTF-16 text, whatever the layout.
struct UnicodeInputEvent {
    std::vector<std::uint16_t> units;
    bool isDown = false;
    bool operator==(const UnicodeInputEvent&) const = default;
};

struct InputEvent {
    using Body = std::variant<MouseInputEvent, ScrollInputEvent, KeyInputEvent, UnicodeInputEvent>;
    Body body;
    // The event source's user-data field: the injection mark when a poster writes one.
    std::int64_t userData = 0;
    bool operator==(const InputEvent&) const = default;
};

// The source of the events of one post: it creates each event with its own state (flags, user data).
class InputEventSource {
public:
    virtual ~InputEventSource() = default;
    // The event as created; none when the platform refuses to create it.
    virtual std::optional<InputEvent> create(InputEvent::Body body) = 0;
};

struct RunningApplication {
    std::optional<std::string> bundleIdentifier;
    std::int32_t processID = 0;
    bool operator==(const RunningApplication&) const = default;
};

// Posts synthetic input into the system. Calls block briefly; callable from any thread.
class InputEventSink {
public:
    virtual ~InputEventSink() = default;

    // The pointer in global points; (0, 0) when it cannot be read.
    virtual InputPoint pointerLocation() = 0;
    // Moves the pointer there at once (no event) and keeps mouse and pointer associated.
    virtual void warp(InputPoint point) = 0;
    virtual std::unique_ptr<InputEventSource> makeSource() = 0;
    // Hands one created event to the system on `route`; a dropped event is not reported.
    virtual void post(const InputEvent& event, const InputEventRoute& route) = 0;
    // The running applications whose bundle identifier is `bundleIdentifier`, in the system's order.
    virtual std::vector<RunningApplication> runningApplications(std::string_view bundleIdentifier) = 0;
};

}  // namespace lumorra::platform

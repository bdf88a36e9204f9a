#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace lumorra::platform {

// One event at the point where hardware input enters the window server.
struct HardwareInputEvent {
    std::uint32_t type = 0;         // macOS event type numbers (key down 10, left mouse down 1, ...)
    std::int64_t sourcePID = 0;     // 0 for hardware, the posting process otherwise
    std::uint16_t keyCode = 0;      // macOS virtual key code, key events only
    std::uint16_t modifiers = 0;    // remote key modifier bits (shift 1, control 2, option 4, command 8, caps 16)
    bool isRepeat = false;

    bool operator==(const HardwareInputEvent&) const = default;
};

enum class HardwareInputVerdict { pass, swallow };

// An active filter over hardware input: every event whose type is in the mask is handed to the
// decision callback on the tap's own thread, and a swallowed event reaches no application.
class HardwareInputTap {
public:
    using Decide = std::function<HardwareInputVerdict(const HardwareInputEvent&)>;

    virtual ~HardwareInputTap() = default;

    // False when the tap could not be created (then nothing runs). The thread gets the given name.
    virtual bool start(const std::string& threadName, std::uint64_t mask, Decide decide) = 0;
    // Harmless when none runs. No decision is asked once it returns.
    virtual void stop() = 0;

    // Told, on the tap's thread, the name of a device that joined while the tap runs and could not be
    // taken over: its input reaches applications. Set before start; a tap that takes over all input at
    // once never calls it.
    using OnUnblocked = std::function<void(const std::string& deviceName)>;
    virtual void setOnUnblocked(OnUnblocked onUnblocked) { static_cast<void>(onUnblocked); }
};

}  // namespace lumorra::platform

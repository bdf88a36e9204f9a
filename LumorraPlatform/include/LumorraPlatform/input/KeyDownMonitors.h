#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace lumorra::platform {

// One key-down seen by a monitor: a macOS virtual key code, the modifier flag word (control 0x40000,
// option 0x80000, shift 0x20000, command 0x100000, caps lock 0x10000) and whether the key repeats.
struct KeyDownEvent {
    std::uint16_t keyCode = 0;
    std::uint64_t flags = 0;
    bool isRepeat = false;
};

// Observers of key-downs: global ones see those delivered to other programs, local ones this process's
// own. Monitors never consume an event. Handlers may be called on any thread.
class KeyDownMonitors {
public:
    enum class Scope { global, local };
    using Handler = std::function<void(const KeyDownEvent&)>;
    using Token = std::uint64_t;

    virtual ~KeyDownMonitors() = default;

    // None when the monitor could not be created.
    virtual std::optional<Token> addMonitor(Scope scope, Handler handler) = 0;
    virtual void removeMonitor(Token token) = 0;
};

}  // namespace lumorra::platform

#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace lumorra::platform {

// One key-down or modifier change, as a dictation hotkey watcher sees it. A key-down carries a macOS
// virtual key code; a modifier change carries the whole modifier flag word after the change (shift
// 0x20000, control 0x40000, option 0x80000 with the left key 0x20 or the right key 0x40, command 0x100000).
struct KeyEvent {
    enum class Type : std::uint32_t { keyDown = 10, flagsChanged = 12 };
    Type type = Type::keyDown;
    std::uint16_t keyCode = 0;
    std::uint64_t flags = 0;
    bool operator==(const KeyEvent&) const = default;
};

// Monitors of key-downs and modifier changes. A local monitor sees this process's own key events on the
// main context and may consume one (its handler answers true); a global monitor sees those delivered to
// other programs, may be called on any thread, and never changes their delivery.
class KeyEventMonitors {
public:
    using Token = std::uint64_t;
    using LocalHandler = std::function<bool(const KeyEvent&)>;
    using GlobalHandler = std::function<void(const KeyEvent&)>;

    virtual ~KeyEventMonitors() = default;

    // None when the monitor could not be created.
    virtual std::optional<Token> addLocalMonitor(LocalHandler handler) = 0;
    virtual std::optional<Token> addGlobalMonitor(GlobalHandler handler) = 0;
    virtual void removeMonitor(Token token) = 0;
};

}  // namespace lumorra::platform

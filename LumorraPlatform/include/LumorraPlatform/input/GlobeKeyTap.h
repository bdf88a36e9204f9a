#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace lumorra::platform {

// An active filter at the head of the session's key-down and key-up events: each event goes to the
// callback, which swallows it (true) or lets it through (false). The callback runs on the main context.
class GlobeKeyTap {
public:
    // Event types the callback sees (the Mac's event type numbers).
    static constexpr std::uint32_t keyDown = 10;
    static constexpr std::uint32_t keyUp = 11;
    // The system turned the tap off, because the filter was too slow or because of the user's input;
    // these reach the callback as types of their own, with key code 0.
    static constexpr std::uint32_t disabledByTimeout = 0xFFFFFFFE;
    static constexpr std::uint32_t disabledByUserInput = 0xFFFFFFFF;

    using Callback = std::function<bool(std::uint32_t type, std::uint16_t keyCode)>;

    // A created tap; destroying it removes the filter, and the callback is not called after that.
    class Tap {
    public:
        virtual ~Tap() = default;
        virtual void enable() = 0;
        virtual void disable() = 0;
    };

    virtual ~GlobeKeyTap() = default;
    // The created tap, not yet enabled: none when the system refuses one.
    virtual std::unique_ptr<Tap> create(Callback callback) = 0;
};

}  // namespace lumorra::platform

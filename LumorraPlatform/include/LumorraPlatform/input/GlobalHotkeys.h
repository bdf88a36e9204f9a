#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace lumorra::platform {

// The identifier a system-wide hot key is registered under: a four-character signature and a number.
struct GlobalHotkeyID {
    std::uint32_t signature = 0;
    std::uint32_t id = 0;

    bool operator==(const GlobalHotkeyID&) const = default;
};

constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// System-wide hot keys of the whole process. Every installed handler sees every pressed hot key in one
// chain, newest first; a handler answers `notHandled` to pass the press on. Handlers may be called on
// any thread.
class GlobalHotkeys {
public:
    static constexpr std::int32_t noError = 0;
    static constexpr std::int32_t notHandled = -9874;

    // The identifier is none when the press's identifier could not be read.
    using Handler = std::function<std::int32_t(std::optional<GlobalHotkeyID>)>;
    using Reference = std::uint64_t;

    virtual ~GlobalHotkeys() = default;

    // False when the handler could not be installed. Handlers are never removed.
    virtual bool installHandler(Handler handler) = 0;
    // A key code (macOS virtual key code) with a modifier mask (command 0x0100, shift 0x0200,
    // option 0x0800, control 0x1000); none when the system refused it.
    virtual std::optional<Reference> registerHotkey(std::uint16_t keyCode, std::uint32_t modifiers,
                                                    GlobalHotkeyID id) = 0;
    virtual void unregisterHotkey(Reference reference) = 0;
};

}  // namespace lumorra::platform

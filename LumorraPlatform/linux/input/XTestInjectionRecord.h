#pragma once

#include <cstdint>
#include <optional>

namespace lumorra::platform::x11 {

// X events carry no user data, so the mark of our own posts is kept here instead: one process-wide
// record of the marked XTest events {kind, key code or button, uptime, mark}, each kept 1 s. The
// listen tap takes the oldest entry that matches an event from the XTEST device and so learns the
// mark; a taken entry is not taken again but stays visible to `find` until it ages out, so other
// readers of the same event (a clicked panel) still learn its mark. Unmarked posts are never recorded.
// Own mutex, held for one list operation.
struct XTestInjectionRecord {
    XTestInjectionRecord() = delete;

    enum class Kind { keyPress, keyRelease, buttonPress, buttonRelease, motion };

    static constexpr double keepSeconds = 1.0;

    static void note(Kind kind, unsigned detail, std::int64_t mark, double uptime);
    // The mark of the oldest live entry of this kind and detail (motion: any detail) not yet taken, which
    // is marked taken;
    // entries older than keepSeconds are dropped first.
    static std::optional<std::int64_t> take(Kind kind, unsigned detail, double uptime);
    // The mark of the oldest live entry of this kind and detail, taken or not; nothing is removed.
    static std::optional<std::int64_t> find(Kind kind, unsigned detail, double uptime);
};

}  // namespace lumorra::platform::x11

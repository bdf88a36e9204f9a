/*
 * Looks up the key code of function keys 1 to 12 and falls back to f1 for any other number.
 */
#include "LumorraRemoteProtocol/input/RemoteMacKeyCode.h"

#include <array>

namespace lumorra::protocol::RemoteMacKeyCode {

std::uint16_t functionKey(int n) noexcept {
    static constexpr std::array<std::uint16_t, 12> kCodes{f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12};
    if (n < 2 || n > 12) return f1;
    // The table starts at index 0, so key 5 is read from index 4.
    return kCodes[static_cast<std::size_t>(n - 1)];
}

}  // namespace lumorra::protocol::RemoteMacKeyCode

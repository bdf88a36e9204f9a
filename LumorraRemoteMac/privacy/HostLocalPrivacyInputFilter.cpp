/*
 * Sorts input events into three outcomes: let through, swallowed, or taken as the chord that ends
 * the block. One list of raw event types feeds both the 64-bit mask and the decision, so a type
 * added there changes both.
 */
#include "LumorraRemoteMac/privacy/HostLocalPrivacyInputFilter.h"

namespace lumorra::host {

const std::set<std::uint32_t>& HostLocalPrivacyInputFilter::blockedRawTypes() {
    // Keys, mouse buttons, drags, scroll and tablet, then the gesture family the event-type list lacks.
    static const std::set<std::uint32_t> types{10, 11, 12, 5,  1,  2,  3,  4,  25, 26, 6,  7,
                                               27, 22, 23, 24, 18, 19, 20, 29, 30, 31, 32, 34, 37};
    return types;
}

std::uint64_t HostLocalPrivacyInputFilter::mask() {
    static const std::uint64_t value = [] {
        std::uint64_t bits = 0;
        // Shifting a 64-bit value by 64 or more is undefined, so larger types stay out of the
        // mask. Type 10, for example, sets bit 10, worth 1024.
        for (const auto type : blockedRawTypes())
            if (type < 64) bits |= std::uint64_t{1} << type;
        return bits;
    }();
    return value;
}

HostLocalPrivacyInputDecision HostLocalPrivacyInputFilter::decide(std::uint32_t type, std::int64_t sourcePID,
                                                                  std::uint16_t keyCode,
                                                                  protocol::RemoteKeyModifiers modifiers,
                                                                  bool isRepeat,
                                                                  const std::vector<HostPrivacyHotkey>& releases) {
    // Checked first, so an event with a nonzero source PID passes even if its type is listed or it
    // matches a release chord.
    if (sourcePID != 0) return HostLocalPrivacyInputDecision::pass;
    if (type == 10) {
        // A repeat of the chord is swallowed, so holding it down releases only once.
        for (const auto& hotkey : releases)
            if (hotkey.matches(keyCode, modifiers))
                return isRepeat ? HostLocalPrivacyInputDecision::swallow : HostLocalPrivacyInputDecision::release;
    }
    if (blockedRawTypes().contains(type)) return HostLocalPrivacyInputDecision::swallow;
    return HostLocalPrivacyInputDecision::pass;
}

}  // namespace lumorra::host

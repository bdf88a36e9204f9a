#include "LumorraRemoteProtocol/host/RemoteHostKeepAwakePolicy.h"

#include "wire/WireEnum.h"

namespace lumorra::protocol {

namespace {

constexpr detail::WireTextTable<RemoteHostKeepAwakeMode, 3> kModes{{
    {RemoteHostKeepAwakeMode::sessionOnly, "session"},
    {RemoteHostKeepAwakeMode::pluggedIn, "plugged_in"},
    {RemoteHostKeepAwakeMode::always, "always"},
}};

constexpr detail::WireTextTable<RemoteHostKeepAwakeLevel, 3> kLevels{{
    {RemoteHostKeepAwakeLevel::off, "off"},
    {RemoteHostKeepAwakeLevel::standby, "standby"},
    {RemoteHostKeepAwakeLevel::session, "session"},
}};

}  // namespace

std::string_view toWireText(RemoteHostKeepAwakeMode mode) noexcept { return detail::wireText(kModes, mode); }

std::optional<RemoteHostKeepAwakeMode> remoteHostKeepAwakeModeFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kModes, text);
}

RemoteHostKeepAwakeMode resolveRemoteHostKeepAwakeMode(std::optional<std::string_view> stored) noexcept {
    if (!stored) return RemoteHostKeepAwakePolicy::defaultMode;
    return remoteHostKeepAwakeModeFromWireText(*stored).value_or(RemoteHostKeepAwakePolicy::defaultMode);
}

std::string_view toWireText(RemoteHostKeepAwakeLevel level) noexcept { return detail::wireText(kLevels, level); }

std::optional<RemoteHostKeepAwakeLevel> remoteHostKeepAwakeLevelFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kLevels, text);
}

RemoteHostKeepAwakeLevel RemoteHostKeepAwakePolicy::level(RemoteHostKeepAwakeMode mode, bool hosting,
                                                          bool sessionActive, std::optional<bool> onExternalPower,
                                                          bool isLockAgent) noexcept {
    if (sessionActive) return RemoteHostKeepAwakeLevel::session;
    if (!hosting || isLockAgent) return RemoteHostKeepAwakeLevel::off;
    switch (mode) {
        case RemoteHostKeepAwakeMode::sessionOnly:
            return RemoteHostKeepAwakeLevel::off;
        case RemoteHostKeepAwakeMode::always:
            return RemoteHostKeepAwakeLevel::standby;
        case RemoteHostKeepAwakeMode::pluggedIn:
            break;
    }
    return onExternalPower.value_or(true) ? RemoteHostKeepAwakeLevel::standby : RemoteHostKeepAwakeLevel::off;
}

}  // namespace lumorra::protocol

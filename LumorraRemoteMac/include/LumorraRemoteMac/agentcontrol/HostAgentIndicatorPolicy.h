#pragma once

#include "LumorraPlatform/capture/ScreenCaptureTypes.h"
#include "LumorraRemoteMac/display/HostRect.h"
#include "LumorraRemoteProtocol/agent/AgentControlState.h"

#include <string>
#include <string_view>
#include <vector>

namespace lumorra::host {

// What the agent indicator says and where its bar sits; pure.
struct HostAgentIndicatorPolicy {
    enum class Tint { dark, amber };
    enum class Action { resume, stop };

    struct Copy {
        std::string title;
        std::string detail;  // may be empty
        Tint tint = Tint::dark;
        std::vector<Action> actions;  // in display order

        bool operator==(const Copy&) const = default;
    };

    static constexpr double barHeight = 40;
    static constexpr double barMaxWidth = 560;

    // The texts, tint and buttons for a state; `reason` is the free text the session began with.
    static Copy copy(const protocol::AgentControlState& state, std::string_view reason, std::string_view locale);
    static Copy copy(const protocol::AgentControlState& state, std::string_view reason, bool zh);
    // A literal tag is a locale, not the Chinese flag it would otherwise convert to.
    static Copy copy(const protocol::AgentControlState& state, std::string_view reason, const char* locale) {
        return copy(state, reason, std::string_view(locale));
    }

    static std::string buttonTitle(Action action, std::string_view locale);
    static std::string buttonTitle(Action action, bool zh);
    static std::string buttonTitle(Action action, const char* locale) { return buttonTitle(action, std::string_view(locale)); }

    // The bar's frame for a screen and its visible part, both with the origin at the bottom left (y up):
    // centred, at most 560 wide with 24 points to each side, 8 points below the visible top.
    static platform::PlatformRect barFrame(const platform::PlatformRect& screen, const platform::PlatformRect& visible);

    // A bottom-left-origin rectangle in global display space (origin at the primary display's top left).
    static HostRect globalRect(const platform::PlatformRect& rect, double primaryHeight);
};

}  // namespace lumorra::host

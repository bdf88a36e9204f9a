/*
 * Decides what the bar says and where it sits, without touching a window. copy turns the phase and
 * reason into a title, detail, tint and list of buttons, with wording from the text catalogue.
 * barFrame places the bar in bottom-left coordinates, and globalRect converts such a rectangle to
 * top-left ones. The overloads with a zh flag turn it into a language and call their counterparts.
 */
#include "LumorraRemoteMac/agentcontrol/HostAgentIndicatorPolicy.h"

#include "LumorraCore/text/Text.h"
#include "LumorraRemoteMac/privacy/RemoteMacL10n.h"
#include "LumorraRemoteProtocol/text/LumorraLocale.h"

#include <algorithm>

namespace lumorra::host {

namespace {

using Policy = HostAgentIndicatorPolicy;
using protocol::AgentControlPhase;

std::string text(std::string_view key, std::string_view locale, const protocol::LumorraStringParams& params = {}) {
    return RemoteMacL10n::textCatalog().text(key, locale, params);
}

}  // namespace

Policy::Copy Policy::copy(const protocol::AgentControlState& state, std::string_view reason, std::string_view locale) {
    const std::string agent = state.initiator.label;
    switch (state.phase) {
    case AgentControlPhase::starting:
    case AgentControlPhase::active: {
        const std::string source = state.source.name ? *state.source.name : text("indicatorOtherComputer", locale);
        std::string detail = text("indicatorSource", locale, {{"source", source}});
        const std::string_view trimmed = core::trimmedWhiteSpaceByGrapheme(reason);
        // A reason made up of white space adds nothing, so the detail doesn't end in a bare
        // separator.
        if (!trimmed.empty()) {
            detail += " \u00B7 ";
            detail += trimmed;
        }
        return {text("indicatorActive", locale, {{"agent", agent}}), detail, Tint::dark, {Action::stop}};
    }
    case AgentControlPhase::paused:
        return {text("indicatorPaused", locale), "", Tint::amber, {Action::resume, Action::stop}};
    case AgentControlPhase::needsHuman:
        // A locked screen gets its own text; any other reason in this phase gets the password
        // text.
        if (state.reason == protocol::AgentControlReason::screenLocked)
            return {text("indicatorLocked", locale), text("indicatorUnlock", locale), Tint::amber,
                    {Action::resume, Action::stop}};
        return {text("indicatorPassword", locale), text("indicatorNoPasswords", locale), Tint::amber,
                {Action::resume, Action::stop}};
    case AgentControlPhase::ending:
    case AgentControlPhase::ended:
        break;
    }
    // Ending and ended share this result. The empty action list leaves nothing to press once
    // control is over.
    return {text("indicatorStopped", locale, {{"agent", agent}}), "", Tint::dark, {}};
}

Policy::Copy Policy::copy(const protocol::AgentControlState& state, std::string_view reason, bool zh) {
    return copy(state, reason, protocol::LumorraLocale::legacyLanguage(zh));
}

std::string Policy::buttonTitle(Action action, std::string_view locale) {
    return text(action == Action::stop ? "indicatorStop" : "indicatorResume", locale);
}

std::string Policy::buttonTitle(Action action, bool zh) {
    return buttonTitle(action, protocol::LumorraLocale::legacyLanguage(zh));
}

platform::PlatformRect Policy::barFrame(const platform::PlatformRect& screen, const platform::PlatformRect& visible) {
    // Leaves at least 24 points free on each side: a screen 600 wide allows 552, if barMaxWidth
    // isn't smaller.
    const double width = std::min(screen.width - 48, barMaxWidth);
    const double x = screen.x + screen.width / 2 - width / 2;
    // y grows upwards here, so the bar's top edge lands 8 points below the top of the visible
    // area. The height comes from the visible area, but the centring above uses the whole screen.
    const double y = visible.y + visible.height - 8 - barHeight;
    return {x, y, width, barHeight};
}

HostRect Policy::globalRect(const platform::PlatformRect& rect, double primaryHeight) {
    // The rectangle's top edge, y + height, is measured from the top of the primary screen,
    // because the result's y marks the top and not the bottom.
    return {rect.x, primaryHeight - (rect.y + rect.height), rect.width, rect.height};
}

}  // namespace lumorra::host

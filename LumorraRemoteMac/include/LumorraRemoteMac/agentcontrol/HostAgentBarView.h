#pragma once

#include "LumorraPlatform/desktop/CoverWindowServer.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentIndicatorPolicy.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {

// One of the bar's push buttons: its title, where it sits and how it looks.
struct HostIndicatorButton {
    HostAgentIndicatorPolicy::Action action = HostAgentIndicatorPolicy::Action::stop;
    std::string title;
    bool onAmber = false;  // fixed at creation
    bool hovering = false;
    bool pressing = false;
    platform::PlatformRect rect;  // in the bar, from its top left

    static constexpr double height = 28;
    static constexpr double minWidth = 56;

    // Black on amber, white on dark, more opaque while hovered and more again while pressed.
    platform::CoverColor background() const;
    // 1 point while hovered, else none.
    std::optional<platform::CoverColor> border() const;
};

// The bar's content, painted into one drawing view of the bar's panel: the dot, title and detail on the
// left, the buttons on the right, on the tint's colour. Used on the main context only.
class HostAgentBarView : public std::enable_shared_from_this<HostAgentBarView> {
public:
    using Action = HostAgentIndicatorPolicy::Action;
    using Tint = HostAgentIndicatorPolicy::Tint;
    // The pressed button's action and the press's user-data field (the injection mark of posted input).
    using OnAction = std::function<void(Action, std::int64_t userData)>;

    static constexpr platform::CoverColor amber{1.0, 159.0 / 255, 10.0 / 255, 1.0};
    static constexpr platform::CoverColor dark{28.0 / 255, 28.0 / 255, 30.0 / 255, 0.92};
    static constexpr platform::CoverColor nearBlack = platform::CoverColor::white(0.08);

    static std::shared_ptr<HostAgentBarView> create(std::shared_ptr<platform::CoverWindowServer> server,
                                                    platform::CoverWindowServer::Panel panel, double width);
    ~HostAgentBarView();

    void setOnAction(OnAction onAction) { onAction_ = std::move(onAction); }
    // Shows `copy`; the buttons are kept when the tint, the locale and their number stay the same.
    void apply(const HostAgentIndicatorPolicy::Copy& copy, const std::string& locale, bool animated, bool reduceMotion);

    const std::vector<HostIndicatorButton>& buttons() const { return buttons_; }
    std::optional<Tint> tint() const { return tint_; }
    const std::optional<std::string>& buttonLocale() const { return buttonLocale_; }
    // Whether the dot breathes (drawn nowhere on X, which has no animations).
    bool pulsing() const { return pulsing_; }
    // What the view paints for a copy, measured with the server's text widths.
    platform::CoverDrawing drawing(const HostAgentIndicatorPolicy::Copy& copy) const;

private:
    HostAgentBarView(std::shared_ptr<platform::CoverWindowServer> server, platform::CoverWindowServer::Panel panel,
                     double width);
    void rebuildButtons(const HostAgentIndicatorPolicy::Copy& copy, const std::string& locale);

    std::shared_ptr<platform::CoverWindowServer> server_;
    platform::CoverWindowServer::Panel panel_;
    double width_;
    std::optional<platform::CoverWindowServer::View> view_;
    OnAction onAction_;
    std::optional<std::string> buttonLocale_;
    std::vector<HostIndicatorButton> buttons_;
    std::optional<Tint> tint_;
    bool pulsing_ = false;
};

}  // namespace lumorra::host

#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/desktop/CoverWindowServer.h"

#include <memory>
#include <string>

namespace lumorra::platform {

// Cover panels of an X server, on a connection of their own used on the main context. Screens are the
// RandR monitors (one with the frame of an earlier one mirrors it). Panels are black override-redirect
// windows with an empty input shape, so clicks reach what lies below; alpha 0 is "created, not mapped",
// alpha 1 mapped and raised (no compositor needed). The cover level is the override-redirect layer: a
// window above a panel at that level is a mapped override-redirect sibling higher in the stacking order.
// Screen changes come from RRScreenChangeNotify, read on `main`. Text views are child windows; drawing
// views paint their texts with Xft (a sans-serif face through fontconfig) and their shapes with Render.
// An alpha between 0 and 1 maps the panel and sets its _NET_WM_WINDOW_OPACITY for a compositor. The
// visible frame is the screen cut to the _NET_WORKAREA; reduce motion is GNOME's "enable-animations"
// turned off. There are no animations: changes apply at once. Clickable panels keep their input shape
// and take XInput2 left-button presses and releases (override-redirect windows never get focus); a
// press from the XTEST device carries the mark of the matching entry of our injection record, looked
// up with `clock`'s uptime without consuming it.
class SystemCoverWindowServer final : public CoverWindowServer {
public:
    static constexpr std::int64_t overrideRedirectLevel = 1;

    SystemCoverWindowServer(std::string displayName, core::asio::any_io_executor main,
                            const core::Clock& clock = core::defaultClock());
    ~SystemCoverWindowServer() override;
    SystemCoverWindowServer(const SystemCoverWindowServer&) = delete;
    SystemCoverWindowServer& operator=(const SystemCoverWindowServer&) = delete;

    std::vector<CoverScreen> screens() override;
    std::optional<std::vector<CoverScreen>> activeDisplays() override;
    PlatformRect visibleFrame(const CoverScreen& screen) override;
    bool reduceMotion() override;
    Panel createPanel(const std::string& title, const PlatformRect& frame) override;
    Panel createClickablePanel(const std::string& title, const PlatformRect& frame) override;
    void setButtons(Panel panel, std::vector<CoverButton> buttons, std::function<void(CoverPress)> pressed) override;
    void setBackground(Panel panel, const CoverColor& color) override;
    PlatformRect frame(Panel panel) override;
    void setFrame(Panel panel, const PlatformRect& frame) override;
    double alpha(Panel panel) override;
    void setAlpha(Panel panel, double alpha) override;
    void orderFront(Panel panel) override;
    void orderOut(Panel panel) override;
    void destroy(Panel panel) override;
    std::int64_t windowNumber(Panel panel) override;
    std::int64_t level(Panel panel) override;
    std::int64_t coverLevel() override { return overrideRedirectLevel; }
    std::optional<CoverWindowInfo> windowInfo(std::int64_t number) override;
    std::optional<std::vector<CoverWindowEntry>> windowsAbove(std::int64_t number) override;
    std::unique_ptr<Observation> observeScreens(std::function<void()> changed) override;
    std::optional<View> addTextView(Panel panel, const std::string& text, std::optional<double> bottomInset) override;
    void setText(View view, const std::string& text) override;
    void animateAlpha(View view, double alpha, double seconds) override;
    void removeView(View view) override;
    double textWidth(const std::string& text, double size, int weight) override;
    std::optional<View> addDrawingView(Panel panel, const CoverDrawing& drawing) override;
    void setDrawing(View view, const CoverDrawing& drawing) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace lumorra::platform

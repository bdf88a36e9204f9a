#pragma once

#include "LumorraPlatform/desktop/CoverWindowServer.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::testing {

// Panels and windows in memory. A panel gets its window number when created (or later, with
// `numberLater`); a shown panel covers its frame unless the test hides it. The stacking order is a
// list, front first, of panels and scripted foreign windows. Animations complete at once, their
// durations noted; `press` presses a clickable panel's button as a person or, with a mark, as posted input.
class ScriptedCoverWindowServer final : public platform::CoverWindowServer {
public:
    struct PanelState {
        std::string title;
        platform::PlatformRect frame;
        double alpha = 0;
        bool shown = false;
        bool destroyed = false;
        bool hidden = false;  // made to miss by the test: reads as off screen
        std::int64_t number = 0;
        int frontCount = 0;
        int outCount = 0;
        bool contentView = true;
        bool clickable = false;
        std::optional<platform::CoverColor> background;
        std::vector<platform::CoverButton> buttons;
        std::function<void(platform::CoverPress)> pressed;
        int buttonSets = 0;
    };
    struct ViewState {
        Panel panel = 0;
        std::string text;
        std::optional<double> bottomInset;
        double alpha = 1;
        double fadeSeconds = -1;
        bool removed = false;
        std::optional<platform::CoverDrawing> drawing = std::nullopt;
        int paints = 0;  // drawings set, the first included
    };

    std::vector<platform::CoverScreen> screenList;
    bool failDisplays = false;
    bool numberLater = false;
    bool noContentViews = false;
    std::int64_t shieldLevel = 2000;
    std::map<std::uint32_t, platform::PlatformRect> visibleFrames;  // by screen id; none: the whole frame
    bool reducingMotion = false;
    std::vector<double> animations;  // durations, in order

    std::vector<platform::CoverScreen> screens() override { return screenList; }
    std::optional<std::vector<platform::CoverScreen>> activeDisplays() override {
        if (failDisplays) return std::nullopt;
        return screenList;
    }

    platform::PlatformRect visibleFrame(const platform::CoverScreen& screen) override {
        const auto found = visibleFrames.find(screen.id);
        return found == visibleFrames.end() ? screen.frame : found->second;
    }
    bool reduceMotion() override { return reducingMotion; }
    Panel createClickablePanel(const std::string& title, const platform::PlatformRect& frame) override {
        const Panel panel = createPanel(title, frame);
        panels[panel].clickable = true;
        return panel;
    }
    void setButtons(Panel panel, std::vector<platform::CoverButton> buttons,
                    std::function<void(platform::CoverPress)> pressed) override {
        auto& state = panels.at(panel);
        state.buttons = std::move(buttons);
        state.pressed = std::move(pressed);
        ++state.buttonSets;
    }
    void setBackground(Panel panel, const platform::CoverColor& color) override { panels.at(panel).background = color; }
    void animate(double seconds, const std::function<void()>& changes, std::function<void()> completed) override {
        animations.push_back(seconds);
        CoverWindowServer::animate(seconds, changes, std::move(completed));
    }
    // False when the panel is not a shown clickable panel with a button of that tag.
    bool press(Panel panel, int tag, std::int64_t userData = 0) {
        const auto found = panels.find(panel);
        if (found == panels.end() || !found->second.clickable || !found->second.shown || found->second.destroyed ||
            !found->second.pressed)
            return false;
        const auto& buttons = found->second.buttons;
        if (std::none_of(buttons.begin(), buttons.end(), [&](const auto& b) { return b.tag == tag; })) return false;
        auto pressed = found->second.pressed;
        pressed(platform::CoverPress{tag, userData});
        return true;
    }

    Panel createPanel(const std::string& title, const platform::PlatformRect& frame) override {
        const Panel panel = ++nextPanel_;
        PanelState state;
        state.title = title;
        state.frame = frame;
        state.number = numberLater ? 0 : std::int64_t(1000 + panel);
        state.contentView = !noContentViews;
        panels[panel] = state;
        return panel;
    }
    platform::PlatformRect frame(Panel panel) override { return panels.at(panel).frame; }
    void setFrame(Panel panel, const platform::PlatformRect& frame) override { panels.at(panel).frame = frame; }
    double alpha(Panel panel) override { return panels.at(panel).alpha; }
    void setAlpha(Panel panel, double alpha) override { panels.at(panel).alpha = alpha; }
    void orderFront(Panel panel) override {
        auto& state = panels.at(panel);
        state.shown = true;
        ++state.frontCount;
        raise(state.number);
    }
    void orderOut(Panel panel) override {
        auto& state = panels.at(panel);
        state.shown = false;
        ++state.outCount;
        stack_.erase(std::remove(stack_.begin(), stack_.end(), state.number), stack_.end());
    }
    void destroy(Panel panel) override { panels.at(panel).destroyed = true; }
    std::int64_t windowNumber(Panel panel) override { return panels.at(panel).number; }
    std::int64_t level(Panel) override { return shieldLevel; }
    std::int64_t coverLevel() override { return shieldLevel; }

    std::optional<platform::CoverWindowInfo> windowInfo(std::int64_t number) override {
        ++infoReads;
        if (failWindowReads) return std::nullopt;
        for (auto& [panel, state] : panels)
            if (state.number == number && !state.destroyed)
                return platform::CoverWindowInfo{state.shown && !state.hidden, state.frame};
        return std::nullopt;
    }
    std::optional<std::vector<platform::CoverWindowEntry>> windowsAbove(std::int64_t number) override {
        if (failWindowReads) return std::nullopt;
        const auto at = std::find(stack_.begin(), stack_.end(), number);
        if (at == stack_.end()) return std::vector<platform::CoverWindowEntry>{};
        std::vector<platform::CoverWindowEntry> above;
        for (auto it = stack_.begin(); it != at; ++it) above.push_back(entry(*it));
        return above;
    }

    std::unique_ptr<Observation> observeScreens(std::function<void()> changed) override {
        screenObserver_ = std::move(changed);
        ++observations;
        struct Ends final : Observation {
            explicit Ends(ScriptedCoverWindowServer* server) : server(server) {}
            ~Ends() override { server->screenObserver_ = nullptr; }
            ScriptedCoverWindowServer* server;
        };
        return std::make_unique<Ends>(this);
    }
    bool observing() const { return static_cast<bool>(screenObserver_); }
    void screensChanged() {
        if (screenObserver_) screenObserver_();
    }

    std::optional<View> addTextView(Panel panel, const std::string& text, std::optional<double> bottomInset) override {
        if (!panels.at(panel).contentView) return std::nullopt;
        views[++nextView_] = ViewState{panel, text, bottomInset};
        return nextView_;
    }
    void setText(View view, const std::string& text) override { views.at(view).text = text; }
    void animateAlpha(View view, double alpha, double seconds) override {
        views.at(view).alpha = alpha;
        views.at(view).fadeSeconds = seconds;
    }
    void removeView(View view) override { views.at(view).removed = true; }
    // Every character 0.5 em wide.
    double textWidth(const std::string& text, double size, int) override { return 0.5 * size * double(text.size()); }
    std::optional<View> addDrawingView(Panel panel, const platform::CoverDrawing& drawing) override {
        auto view = addTextView(panel, std::string(), std::nullopt);
        if (view) setDrawing(*view, drawing);
        return view;
    }
    void setDrawing(View view, const platform::CoverDrawing& drawing) override {
        views.at(view).drawing = drawing;
        ++views.at(view).paints;
    }

    // A foreign window put on top of the stacking order.
    void addWindowOnTop(std::int64_t number, std::int64_t layer, platform::PlatformRect bounds,
                        std::optional<std::string> name) {
        foreign_[number] = platform::CoverWindowEntry{number, layer, bounds, std::move(name)};
        raise(number);
    }
    std::vector<Panel> livePanels() const {
        std::vector<Panel> out;
        for (const auto& [panel, state] : panels)
            if (!state.destroyed) out.push_back(panel);
        return out;
    }
    std::map<Panel, PanelState> panels;
    std::map<View, ViewState> views;
    bool failWindowReads = false;
    int infoReads = 0;
    int observations = 0;

private:
    void raise(std::int64_t number) {
        stack_.erase(std::remove(stack_.begin(), stack_.end(), number), stack_.end());
        stack_.insert(stack_.begin(), number);
    }
    platform::CoverWindowEntry entry(std::int64_t number) const {
        if (auto it = foreign_.find(number); it != foreign_.end()) return it->second;
        for (const auto& [panel, state] : panels)
            if (state.number == number) return {number, shieldLevel, state.frame, state.title};
        return {number, 0, std::nullopt, std::nullopt};
    }

    Panel nextPanel_ = 0;
    View nextView_ = 0;
    std::vector<std::int64_t> stack_;
    std::map<std::int64_t, platform::CoverWindowEntry> foreign_;
    std::function<void()> screenObserver_;
};

}  // namespace lumorra::testing

#pragma once

#include "TrayPanelKit/stage/PanelStageView.h"

#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/desktop/FakeTrayDesktop.h"

#include <functional>
#include <memory>
#include <string>

namespace lumorra::tray::stagetest {

// The window the card believes it is in: visible or not, and every request for frames heard.
struct WindowDouble : ui::ViewWindow {
    bool visible = true;
    int frameRequests = 0;
    std::function<void()> onFrames;
    bool isVisible() const override { return visible; }
    void viewNeedsFrames(const ui::View&) override {
        ++frameRequests;
        if (onFrames) onFrames();
    }
};

inline LumoRect cells(double x, double y, double w, double h, double colour) { return {x, y, w, h, colour}; }

// A 20 x 25 grid whose frames each fill the grid with a colour of their own, and a white emblem of 4 x 3
// cells at (8, 12); "offline" is in the dim list. No "ask" frame: it falls back to "idle".
inline LumoFrames sampleFrames() {
    LumoFrames frames;
    frames.width = 20;
    frames.height = 25;
    frames.palette = {"#ff0000", "#00ff00", "#0000ff", "#ffff00", "#ff00ff", "#ffffff", "#00ffff"};
    frames.emblem = {cells(8, 12, 4, 3, 5)};
    frames.dim = {"offline"};
    frames.frames = {{"idle", {cells(0, 0, 20, 25, 0)}},    {"work", {cells(0, 0, 20, 25, 1)}},
                     {"happy", {cells(0, 0, 20, 25, 2)}},   {"blink", {cells(0, 0, 20, 25, 3)}},
                     {"sleep", {cells(0, 0, 20, 25, 4)}},   {"connecting", {cells(0, 0, 20, 25, 6)}},
                     {"split", {cells(0, 0, 10, 25, 0), cells(10, 0, 10, 25, 1)}}};
    return frames;
}

inline PanelStage stageOf(std::string mood, std::string title = "Working", std::optional<std::string> detail = std::nullopt,
                          std::optional<bool> dim = std::nullopt) {
    return {std::move(mood), std::move(title), std::move(detail), dim};
}

struct StageRig {
    // The context outlives the clock, whose pending waits post to it as they go.
    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    core::SeededRandom random{225};
    lumorra::testing::FakeTrayDesktop desktop;
    WindowDouble window;

    StageRig() { clock.attach(io); }

    std::shared_ptr<PanelStageView> make(std::optional<LumoFrames> frames = sampleFrames()) {
        auto view = PanelStageView::create(std::move(frames), {io.get_executor(), &clock, &random, &desktop});
        view->setWindow(&window);
        return view;
    }

    void reduceMotion(bool on) {
        platform::TrayDesktopSettings settings = desktop.settings();
        settings.reduceMotion = on;
        desktop.change(settings);
    }

    void advance(double seconds) {
        clock.advance(std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(seconds)));
    }
};

inline core::Duration secondsOf(double value) {
    return std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(value));
}

}  // namespace lumorra::tray::stagetest

#pragma once

#include "LumorraPlatform/desktop/StatusItem.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace lumorra::testing {

// A status item whose state a test reads and whose button a test presses.
class FakeStatusItem final : public platform::StatusItem {
public:
    bool button = true;
    std::optional<platform::StatusItemImage> image;
    int imageSets = 0;
    std::string tooltip;
    std::function<void()> action;
    std::optional<platform::PlatformRect> rect;
    std::optional<std::uint64_t> window;
    double opacity = 1;

    bool hasButton() const override { return button; }
    void setImage(std::optional<platform::StatusItemImage> value) override {
        image = std::move(value);
        ++imageSets;
    }
    void setTooltip(std::string value) override { tooltip = std::move(value); }
    void setAction(std::function<void()> value) override { action = std::move(value); }
    std::optional<platform::PlatformRect> buttonScreenRect() const override { return rect; }
    std::optional<std::uint64_t> buttonWindow() const override { return window; }
    void setOpacity(double value) override { opacity = value; }

    // A press of the button, as the desktop reports it.
    void press() {
        if (action) action();
    }
};

// Mouse monitors whose clicks a test makes.
class FakeMouseDownMonitors final : public platform::MouseDownMonitors {
public:
    std::function<void(ScreenPoint)> global;
    std::function<void(std::optional<std::uint64_t>)> local;

    void installGlobal(std::function<void(ScreenPoint)> handler) override { global = std::move(handler); }
    void installLocal(std::function<void(std::optional<std::uint64_t>)> handler) override { local = std::move(handler); }

    void clickElsewhere(double x, double y) {
        if (global) global({x, y});
    }
    void clickInWindow(std::optional<std::uint64_t> window) {
        if (local) local(window);
    }
};

}  // namespace lumorra::testing

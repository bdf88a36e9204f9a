#pragma once

#include "LumorraPlatform/desktop/TrayDesktop.h"

namespace lumorra::testing {

// Settings and screens the test sets; change() tells the observer at once, as the real one would later.
class FakeTrayDesktop final : public platform::TrayDesktop {
public:
    std::vector<platform::PlatformRect> screens{{0, 0, 1440, 875}};

    platform::TrayDesktopSettings settings() const override { return current_; }
    void setObserver(Observer observer) override { observer_ = std::move(observer); }
    std::vector<platform::PlatformRect> visibleScreenFrames() const override { return screens; }

    // A change that equals the current settings is no change and is not reported.
    void change(const platform::TrayDesktopSettings& settings);

private:
    platform::TrayDesktopSettings current_;
    Observer observer_;
};

}  // namespace lumorra::testing

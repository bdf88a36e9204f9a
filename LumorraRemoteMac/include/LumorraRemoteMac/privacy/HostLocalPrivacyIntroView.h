#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteMac/privacy/HostPrivacyKeycapsView.h"

#include <string>

namespace lumorra::host {

// The introduction of local privacy mode: the release chord as caps, what to press, and a ring that
// counts the seconds down. Redrawn once a second.
struct HostLocalPrivacyIntroView {
    struct Layout {
        double spacing = 28;
        double padding = 40;
        HostPrivacyKeycapsView keycaps;
        std::string pressKeys;        // size 20, medium, white
        double pressKeysSize = 20;
        double ringSide = 56;
        double ringLineWidth = 3;
        double ringTrackOpacity = 0.18;
        double arcFraction = 0;       // 0...1, from the top
        int number = 0;               // size 22, semibold, rounded, monospaced digits
        double numberSize = 22;
        std::string countdown;        // size 13, white at 0.55
        double countdownSize = 13;
    };

    HostPrivacyHotkey hotkey;
    std::string locale;
    int seconds = 10;
    core::WallPoint end;

    // The whole seconds left to `end` rounded up, in 1...seconds; 0 when seconds is 0.
    static int remaining(core::WallPoint end, core::WallPoint now, int seconds);

    Layout layout(core::WallPoint now) const;
};

}  // namespace lumorra::host

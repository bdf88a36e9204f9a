#pragma once

#include <string>

namespace lumorra::host {

// Shown for a moment when somebody tries to use the locked machine.
struct HostLocalPrivacyLockedNoticeView {
    struct Layout {
        double spacing = 10;
        double padding = 36;
        std::string symbol = "lock.fill";
        double symbolSize = 26;
        double titleSize = 20;   // medium, white
        double detailSize = 15;  // white at 0.7
        double detailOpacity = 0.7;
    };

    std::string title;
    std::string detail;

    Layout layout() const { return {}; }
};

}  // namespace lumorra::host

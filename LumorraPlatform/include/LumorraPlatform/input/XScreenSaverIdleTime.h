#pragma once

#include "LumorraPlatform/input/InputIdleTime.h"

#include <string>

namespace lumorra::platform {

// The X server's idle time from the screen-saver extension, for both readings (X keeps one: the time
// since the last event of any device). Uses the calling thread's connection; without a server or the
// extension both are absent.
class XScreenSaverIdleTime final : public InputIdleTime {
public:
    explicit XScreenSaverIdleTime(std::string displayName);

    std::optional<double> combinedSeconds() override;
    std::optional<double> hidSeconds() override;

private:
    std::string displayName_;
};

}  // namespace lumorra::platform

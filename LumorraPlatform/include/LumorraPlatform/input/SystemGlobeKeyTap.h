#pragma once

#include "LumorraPlatform/input/GlobeKeyTap.h"

namespace lumorra::platform {

// The globe-key tap of an X11 desktop: always refused. The fn/globe key is handled inside the keyboard
// and reaches no X client, and nothing on this desktop acts on it, so there is nothing to swallow.
class SystemGlobeKeyTap final : public GlobeKeyTap {
public:
    std::unique_ptr<Tap> create(Callback callback) override;
};

}  // namespace lumorra::platform

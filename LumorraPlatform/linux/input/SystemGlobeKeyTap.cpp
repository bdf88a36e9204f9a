#include "LumorraPlatform/input/SystemGlobeKeyTap.h"

namespace lumorra::platform {

std::unique_ptr<GlobeKeyTap::Tap> SystemGlobeKeyTap::create(Callback /*callback*/) {
    return nullptr;
}

}  // namespace lumorra::platform

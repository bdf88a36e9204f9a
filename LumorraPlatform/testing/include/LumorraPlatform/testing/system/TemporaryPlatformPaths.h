#pragma once

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/system/PlatformPaths.h"

namespace lumorra::testing {

// Paths whose home, shared and temporary roots all lie inside `home`.
inline platform::PlatformPaths pathsIn(const TemporaryHome& home) {
    return {home.path(), home.sharedRoot(), home.temporaryRoot()};
}

}  // namespace lumorra::testing

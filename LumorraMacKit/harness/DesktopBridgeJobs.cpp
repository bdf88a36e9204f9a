#include "LumorraMacKit/harness/DesktopBridgeJobs.h"

namespace lumorra::mackit {

bool DesktopBridgeJobs::enabled(const platform::EnvironmentLookup& environment) {
    return environment(variable) == std::optional<std::string>("1");
}

}  // namespace lumorra::mackit

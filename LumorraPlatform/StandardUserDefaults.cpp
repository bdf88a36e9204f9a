/*
 * Gives the whole process one shared store, built from the environment's paths on the first call
 * and kept from then on.
 */
#include "LumorraPlatform/StandardUserDefaults.h"

#include "LumorraPlatform/SystemUserDefaults.h"

namespace lumorra::platform {

std::shared_ptr<UserDefaults> standardUserDefaults() {
    static const std::shared_ptr<UserDefaults> defaults =
        std::make_shared<SystemUserDefaults>(PlatformPaths::fromEnvironment(), std::string(standardUserDefaultsDomain));
    return defaults;
}

}  // namespace lumorra::platform

/*
 * Reads the host name once; even an absent name is kept until the process ends.
 */
#include "LumorraMacKit/identity/MacThisComputerDisplayName.h"

#include "LumorraPlatform/system/SystemMachineFacts.h"

namespace lumorra::mackit {

const std::optional<std::string>& MacThisComputerDisplayName::current() {
    static const std::optional<std::string> name = platform::SystemMachineFacts().localizedHostName();
    return name;
}

}  // namespace lumorra::mackit

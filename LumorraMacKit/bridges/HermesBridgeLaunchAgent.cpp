#include "LumorraMacKit/bridges/HermesBridgeLaunchAgent.h"

#include "LumorraMacKit/harness/LaunchdProgramArguments.h"

namespace lumorra::mackit {

bool HermesBridgeLaunchAgent::runsLegacyLauncher(const std::optional<std::string>& launchctlPrint,
                                                 const std::optional<std::vector<std::uint8_t>>& plistData) {
    std::optional<std::vector<std::string>> arguments;
    if (launchctlPrint) arguments = LaunchdProgramArguments::loaded(*launchctlPrint);
    if (!arguments) arguments = LaunchdProgramArguments::plist(plistData);
    if (!arguments) return false;
    // Any executable counts: another copy of the app still hands the secrets over itself.
    return !(arguments->size() == 3 && (*arguments)[1] == "--exec-agent" && (*arguments)[2] == "hermes-bridge");
}

}  // namespace lumorra::mackit

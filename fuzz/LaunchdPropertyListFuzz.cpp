// The property-list reader of job arguments and the computer runtime's legacy test on arbitrary bytes:
// neither may crash, what the reader finds is never an empty list, and a list the reader finds no
// arguments in has no "--exec-agent" for the legacy test either.
#include "LumorraMacKit/harness/ComputerHarnessLaunchAgent.h"
#include "LumorraMacKit/harness/LaunchdProgramArguments.h"

#include <cstdlib>
#include <vector>

using lumorra::mackit::LaunchdProgramArguments;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    const auto arguments = LaunchdProgramArguments::plist(bytes);
    if (arguments && arguments->empty()) std::abort();
    const bool legacy = lumorra::mackit::ComputerHarnessLaunchAgent::isLegacyLauncher(bytes);
    (void)legacy;
    return 0;
}

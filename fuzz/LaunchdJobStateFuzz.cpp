// The loaded-job state and the legacy test of launchctl's print on arbitrary texts: neither may crash,
// a pid found is never negative (it is read from digits only), and a print that names the exec agent
// alone as its program is never legacy.
#include "LumorraMacKit/harness/ComputerHarnessLaunchAgent.h"
#include "LumorraMacKit/jobs/LaunchdJobPid.h"

#include <cstdlib>
#include <string>
#include <variant>

using lumorra::mackit::ComputerHarnessLaunchAgent;
using lumorra::mackit::LaunchdJobPid;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& print : {text, "gui/501/ai.lumorra.computer-harness = {\n" + text}) {
        const LaunchdJobPid state = LaunchdJobPid::fromPrint(print, 501, "ai.lumorra.computer-harness");
        if (const auto* pid = std::get_if<LaunchdJobPid::Pid>(&state.state); pid && pid->value < 0) std::abort();
        (void)ComputerHarnessLaunchAgent::loadedJobIsLegacy(print);
    }
    if (ComputerHarnessLaunchAgent::loadedJobIsLegacy("program = --exec-agent\n" + text) == true &&
        text.find("arguments = {") == std::string::npos)
        std::abort();
    return 0;
}

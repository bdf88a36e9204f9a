// The property-list reader of job arguments and the computer runtime's legacy test on arbitrary bytes:
// neither may crash, what the reader finds is never an empty list, and a list the reader finds no
// arguments in has no "--exec-agent" for the legacy test either.
#include "LumorraMacKit/harness/ComputerHarnessLaunchAgent.h"
#include "LumorraMacKit/jobs/LaunchdProgramArguments.h"

#include "LumorraCore/text/PlistParse.h"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <vector>

using lumorra::mackit::LaunchdProgramArguments;

namespace {

// A dictionary as every reader of a list from bytes reads it (a key holding a NUL refuses the list).
bool isDictionary(const std::vector<std::uint8_t>& bytes) {
    plist_t root = lumorra::core::parsePlist(bytes);
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    return root && plist_get_node_type(root) == PLIST_DICT;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    const auto arguments = LaunchdProgramArguments::plist(bytes);
    if (arguments && arguments->empty()) std::abort();
    // The legacy test is false for bytes that are no dictionary, and otherwise false only when it found
    // "--exec-agent" among the arguments.
    const bool legacy = lumorra::mackit::ComputerHarnessLaunchAgent::isLegacyLauncher(bytes);
    if (!arguments && !legacy && isDictionary(bytes)) std::abort();
    return 0;
}

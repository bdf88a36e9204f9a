// The property-list reader of job arguments and the computer runtime's legacy test on arbitrary bytes:
// neither may crash, what the reader finds is never an empty list, and a list the reader finds no
// arguments in has no "--exec-agent" for the legacy test either.
#include "LumorraMacKit/harness/ComputerHarnessLaunchAgent.h"
#include "LumorraMacKit/jobs/LaunchdProgramArguments.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

using lumorra::mackit::LaunchdProgramArguments;

namespace {

bool isDictionary(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &root);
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

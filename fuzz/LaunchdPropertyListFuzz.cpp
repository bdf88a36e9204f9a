// The property-list reader of job arguments on arbitrary bytes: it must not crash, and what it finds
// is never an empty list.
#include "LumorraMacKit/harness/LaunchdProgramArguments.h"

#include <cstdlib>
#include <vector>

using lumorra::mackit::LaunchdProgramArguments;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto arguments = LaunchdProgramArguments::plist(std::vector<std::uint8_t>(data, data + size));
    if (arguments && arguments->empty()) std::abort();
    return 0;
}

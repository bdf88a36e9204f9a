// The token target reader on arbitrary texts: it must not crash, and a target it finds is never empty.
#include "LumorraMacKit/engines/ComputerIdentityProvenance.h"

#include <cstdlib>
#include <string>

using lumorra::mackit::ComputerIdentityProvenance;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto target = ComputerIdentityProvenance::tokenTargetDeviceId(text);
    if (target && target->empty()) std::abort();
    // The same payload behind the known prefix reaches the decoder.
    const auto prefixed = std::string(ComputerIdentityProvenance::personalAccessTokenPrefix) + "." + text + ".s";
    const auto found = ComputerIdentityProvenance::tokenTargetDeviceId(prefixed);
    if (found && found->empty()) std::abort();
    return 0;
}

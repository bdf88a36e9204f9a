// File names from the peer on arbitrary bytes: the cleaned name and the collision-free name, whether the
// folder is empty or holds every candidate (the random last resort), must always be valid wire names.
#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraRemoteProtocol/files/RemoteFileNaming.h"

#include <cstdlib>
#include <string>

namespace Naming = lumorra::protocol::RemoteFileNaming;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::string clean = Naming::sanitized(name, "file");
    if (!Naming::isValidWireName(clean)) std::abort();

    lumorra::core::SeededRandom random(size);
    const Naming::ExistsPredicate exists[] = {
        [](const std::string&) { return false; },
        [](const std::string&) { return true; },
    };
    for (const auto& taken : exists) {
        const std::string chosen = Naming::collisionFreeName(name, taken, random);
        if (!Naming::isValidWireName(chosen)) std::abort();
    }
    return 0;
}

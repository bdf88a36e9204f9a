// File names from the peer on arbitrary bytes: the cleaned name and the collision-free name, whether the
// folder is empty, holds some of the candidates or every one (the random last resort), must always be
// valid wire names.
#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraRemoteProtocol/files/RemoteFileNaming.h"

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>

namespace Naming = lumorra::protocol::RemoteFileNaming;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::string clean = Naming::sanitized(name, "file");
    if (!Naming::isValidWireName(clean)) std::abort();

    lumorra::core::SeededRandom random(size);
    if (!Naming::isValidWireName(Naming::collisionFreeName(name, [](const std::string&) { return false; }, random)))
        std::abort();
    // Then the first `taken` names are taken: the name itself, up to each change in the index's digit
    // count, or every candidate (the random last resort). Each candidate costs a name to build, so the
    // cases that take about a thousand come up for one input in 64 only; the others reach the paths up
    // to index 101 sooner.
    constexpr std::size_t kEvery = std::numeric_limits<std::size_t>::max();
    constexpr std::size_t kCheap[] = {1, 2, 8, 9, 10, 98, 99, 100, 101};
    constexpr std::size_t kCostly[] = {998, 999, 1000, kEvery};
    // Chosen by a hash of the whole input, so that no common first byte (a space, a digit) always picks
    // the costly case.
    std::uint32_t pick = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) pick = (pick ^ data[i]) * 16777619u;
    const std::size_t taken =
        pick % 64 == 0 ? kCostly[(pick >> 6) % std::size(kCostly)] : kCheap[(pick >> 6) % std::size(kCheap)];
    std::size_t asked = 0;
    const std::string chosen = Naming::collisionFreeName(
        name, [&](const std::string&) { return asked++ < taken; }, random);
    if (!Naming::isValidWireName(chosen)) std::abort();
    return 0;
}

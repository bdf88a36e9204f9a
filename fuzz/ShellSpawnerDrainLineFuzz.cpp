// The drain-line check on arbitrary bytes: it reads no byte past the line (the copy has exactly its
// size, so AddressSanitizer sees an overrun), accepts only "D" and 64 lower-case hexadecimal
// characters, and the marker of an accepted line carries those characters unchanged.
#include "spawner/DrainLine.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace lumorra::launchers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::unique_ptr<char[]> line(new char[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(line.get(), data, size);
    const int status = drainLineStatus(line.get(), size);

    bool exact = size == drainLineLength && line[0] == 'D';
    for (std::size_t i = 1; exact && i < size; ++i) {
        const char c = line[i];
        exact = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    }
    if ((status == 0) != exact) std::abort();
    if (status != 0 && status != 79 && status != 80) std::abort();
    if (status == 0) {
        char marker[drainMarkerLength];
        composeDrainMarker(line.get(), marker);
        if (std::memcmp(marker, "__LUMORRA_DRAIN_", 16) != 0 || std::memcmp(marker + 16, line.get() + 1, 64) != 0 ||
            std::memcmp(marker + 80, "__", 2) != 0) {
            std::abort();
        }
    }
    return 0;
}

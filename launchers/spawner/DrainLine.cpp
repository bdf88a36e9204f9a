#include "spawner/DrainLine.h"

#include <string.h>

namespace lumorra::launchers {

int drainLineStatus(const char* line, size_t length) {
    if (length != drainLineLength || line[0] != 'D') return 79;
    for (size_t i = 1; i < drainLineLength; ++i) {
        const char c = line[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 80;
    }
    return 0;
}

void composeDrainMarker(const char* line, char (&marker)[drainMarkerLength]) {
    memcpy(marker, "__LUMORRA_DRAIN_", 16);
    memcpy(marker + 16, line + 1, drainHexLength);
    memcpy(marker + 16 + drainHexLength, "__", 2);
}

}  // namespace lumorra::launchers

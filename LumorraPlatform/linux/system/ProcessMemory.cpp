#include "LumorraPlatform/system/ProcessMemory.h"

#include <malloc.h>

namespace lumorra::platform {

void ProcessMemory::limitArenas() { mallopt(M_ARENA_MAX, maximumArenas); }

void ProcessMemory::returnFreed() { malloc_trim(0); }

}  // namespace lumorra::platform

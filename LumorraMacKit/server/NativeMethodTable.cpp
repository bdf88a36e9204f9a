/*
 * Combines method tables into one; when two groups share a name, the handler from the earlier
 * group stays.
 */
#include "LumorraMacKit/server/NativeMethodTable.h"

namespace lumorra::mackit {

NativeMethodTable mergeMethodTables(std::span<const NativeMethodTable> groups) {
    NativeMethodTable merged;
    for (const NativeMethodTable& group : groups) {
        for (const auto& [name, handler] : group) merged.emplace(name, handler);  // never replaces
    }
    return merged;
}

}  // namespace lumorra::mackit

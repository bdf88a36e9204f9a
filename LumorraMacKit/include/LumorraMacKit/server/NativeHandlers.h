#pragma once

#include "LumorraCore/async/Runtime.h"
#include "LumorraMacKit/server/NativeMethodTable.h"
#include "LumorraMacKit/server/NativeServeLifecycle.h"

#include <span>

namespace lumorra::mackit {

// The production method table and what serve mode runs around it.
class NativeHandlers {
public:
    // Merges the groups in order: a name offered twice keeps the handler of the earlier group.
    static NativeMethodTable merge(std::span<const NativeMethodTable> groups);

    // The one table serve mode answers: every method group that is built, merged in the fixed group
    // order. Built once, on the main thread, before the server starts; the groups' handlers run on
    // the runtime's main context.
    static NativeMethodTable production(core::Runtime& runtime);

    // The bridge jobs, ring, dictation and local privacy steps of serve mode, for those built.
    static NativeServeLifecycle productionLifecycle();
};

}  // namespace lumorra::mackit

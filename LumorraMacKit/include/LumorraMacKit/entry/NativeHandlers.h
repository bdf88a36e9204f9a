#pragma once

#include "LumorraCore/async/Runtime.h"
#include "LumorraMacKit/privacy/NativeLocalPrivacyBackend.h"
#include "LumorraMacKit/server/NativeMethodTable.h"
#include "LumorraMacKit/server/NativeServeLifecycle.h"

#include <span>

namespace lumorra::mackit {

// The production method table and what serve mode runs around it.
class NativeHandlers {
public:
    // The one table serve mode answers: every method group that is built, merged in the fixed group
    // order. Built once, on the main thread, before the server starts; the groups' handlers run on
    // the runtime's main context.
    static NativeMethodTable production(core::Runtime& runtime);
    // The same with the local-privacy group over `localPrivacy`.
    static NativeMethodTable production(core::Runtime& runtime, std::shared_ptr<NativeLocalPrivacyBackend> localPrivacy);
    // The process's local privacy mode over this machine's display, input, power and notifications.
    static std::shared_ptr<NativeLocalPrivacyBackend> productionLocalPrivacy(core::Runtime& runtime);

    // The bridge jobs, ring, dictation and local privacy steps of serve mode, for those built.
    static NativeServeLifecycle productionLifecycle();
    static NativeServeLifecycle productionLifecycle(std::shared_ptr<NativeLocalPrivacyBackend> localPrivacy);
};

}  // namespace lumorra::mackit

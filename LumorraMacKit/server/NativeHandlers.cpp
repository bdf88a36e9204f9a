#include "LumorraMacKit/server/NativeHandlers.h"

#include "LumorraMacKit/device/DeviceCenterMethods.h"
#include "LumorraMacKit/feedback/FeedbackMethods.h"
#include "LumorraMacKit/harness/HarnessMethods.h"
#include "LumorraMacKit/methods/DeviceMethods.h"
#include "LumorraMacKit/methods/KeychainMethods.h"
#include "LumorraMacKit/methods/PermissionMethods.h"
#include "LumorraMacKit/methods/PersonalModelMethods.h"
#include "LumorraMacKit/methods/SettingsMethods.h"
#include "LumorraMacKit/methods/SystemMethods.h"
#include "LumorraMacKit/notifications/NotificationMethods.h"
#include "LumorraMacKit/update/UpdateMethods.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <vector>

namespace lumorra::mackit {

NativeMethodTable NativeHandlers::merge(std::span<const NativeMethodTable> groups) {
    NativeMethodTable merged;
    for (const NativeMethodTable& group : groups) {
        for (const auto& [name, handler] : group) merged.emplace(name, handler);  // never replaces
    }
    return merged;
}

NativeMethodTable NativeHandlers::production(core::Runtime& runtime) {
    // The group order: system, local privacy, keychain, personal model, device, permissions, agent
    // services, command-line shim, agent bridges, computer harness, update, remote access, terminal,
    // device centre, network, notifications, feedback, settings, tunnel, dictation, ring. Each group
    // takes its place here with the change that builds it; a name of a group not yet built is answered
    // "native_method_unknown".
    const std::vector<NativeMethodTable> groups{
        SystemMethods::handlers(),
        KeychainMethods::handlers(),
        PersonalModelMethods::handlers(),
        DeviceMethods::handlers(),
        PermissionMethods::handlers(runtime.blocking()),
        HarnessMethods::handlers(runtime.blocking()),
        UpdateMethods::handlers(runtime.blocking()),
        DeviceCenterMethods::handlers(platform::PlatformPaths::fromEnvironment().home()),
        NotificationMethods::handlers(runtime.main()),
        FeedbackMethods::handlers(),
        SettingsMethods::handlers(runtime),
    };
    return merge(groups);
}

NativeServeLifecycle NativeHandlers::productionLifecycle() {
    // Bridge jobs, ring, dictation and local privacy join with their subsystems; until then there is
    // nothing to migrate or shut down and the bridge jobs count as not enabled.
    return {};
}

}  // namespace lumorra::mackit

#include "LumorraMacKit/entry/NativeHandlers.h"

#include "LumorraMacKit/bridges/BridgeMethods.h"
#include "LumorraMacKit/bridges/SharedNativeInstaller.h"
#include "LumorraMacKit/device/CLIMethods.h"
#include "LumorraMacKit/device/DeviceCenterMethods.h"
#include "LumorraMacKit/feedback/FeedbackMethods.h"
#include "LumorraMacKit/harness/AppControlEndpointHosting.h"
#include "LumorraMacKit/harness/ComputerHarnessLocalTokenSource.h"
#include "LumorraMacKit/harness/HarnessMethods.h"
#include "LumorraMacKit/jobs/SystemNativeBridgeJobs.h"
#include "LumorraMacKit/methods/DeviceMethods.h"
#include "LumorraMacKit/methods/KeychainMethods.h"
#include "LumorraMacKit/methods/PermissionMethods.h"
#include "LumorraMacKit/methods/PersonalModelMethods.h"
#include "LumorraMacKit/methods/SettingsMethods.h"
#include "LumorraMacKit/methods/SystemMethods.h"
#include "LumorraMacKit/network/NetworkMethods.h"
#include "LumorraMacKit/notifications/NotificationMethods.h"
#include "LumorraMacKit/privacy/SystemHostLocalPrivacyService.h"
#include "LumorraMacKit/privacy/LiveNativeLocalPrivacy.h"
#include "LumorraMacKit/privacy/LocalPrivacyMethods.h"
#include "LumorraMacKit/remote/RemoteMethods.h"
#include "LumorraMacKit/remote/ServiceMethods.h"
#include "dictation/DictationMethods.h"
#include "ring/RingMethods.h"
#include "terminal/TerminalMethods.h"
#include "tunnel/TunnelMethods.h"
#include "LumorraPlatform/app/SystemHostPermissions.h"
#include "LumorraPlatform/defaults/SystemUserDefaults.h"
#include "LumorraPlatform/desktop/SystemCoverWindowServer.h"
#include "LumorraPlatform/input/SystemGlobalHotkeys.h"
#include "LumorraPlatform/input/XInputHardwareInputTap.h"
#include "LumorraPlatform/notifications/SystemDistributedNotificationCenter.h"
#include "LumorraPlatform/power/SystemPowerManagement.h"
#include "LumorraPlatform/system/SystemPreferredLanguages.h"
#include "LumorraPlatform/system/SystemScreenLockEvents.h"
#include "LumorraPlatform/system/SystemSessionEndEvents.h"
#include "LumorraRemoteMac/control/HostDiag.h"
#include "LumorraRemoteMac/power/SystemHostPowerAssertionBackend.h"
#include "LumorraRemoteProtocol/text/LumorraLocale.h"
#include "LumorraMacKit/update/UpdateMethods.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {

NativeMethodTable NativeHandlers::production(core::Runtime& runtime) {
    return production(runtime, nullptr);
}

NativeMethodTable NativeHandlers::production(core::Runtime& runtime,
                                             std::shared_ptr<NativeLocalPrivacyBackend> localPrivacy) {
    // The group order: system, local privacy, keychain, personal model, device, permissions, agent
    // services, command-line shim, agent bridges, computer harness, update, remote access, terminal,
    // device centre, network, notifications, feedback, settings, tunnel, dictation, ring. Each group
    // takes its place here with the change that builds it; a name of a group not yet built is answered
    // "native_method_unknown".
    const std::vector<NativeMethodTable> groups{
        SystemMethods::handlers(runtime),
        localPrivacy ? LocalPrivacyMethods::handlers(localPrivacy) : NativeMethodTable{},
        KeychainMethods::handlers(),
        PersonalModelMethods::handlers(),
        DeviceMethods::handlers(),
        PermissionMethods::handlers(runtime.blocking()),
        ServiceMethods::handlers(runtime),
        CLIMethods::live(runtime.blocking()),
        BridgeMethods::handlers(runtime),
        HarnessMethods::handlers([blocking = runtime.blocking()] { return SharedNativeInstaller::value(blocking); },
                                 [] { return ComputerHarnessLocalTokenSource::shared().token(); },
                                 [&runtime] { return AppControlEndpointHosting::shared(runtime); }, runtime.blocking()),
        UpdateMethods::handlers(runtime.blocking()),
        RemoteMethods::handlers(runtime),
        TerminalMethods::handlers(runtime),
        DeviceCenterMethods::handlers(platform::PlatformPaths::fromEnvironment().home()),
        NetworkMethods::handlers(runtime),
        NotificationMethods::handlers(runtime.main()),
        FeedbackMethods::handlers(),
        SettingsMethods::handlers(runtime),
        TunnelMethods::handlers(runtime),
        DictationMethods::handlers(),
        RingMethods::production(runtime)->handlers(),
    };
    return mergeMethodTables(groups);
}

NativeServeLifecycle NativeHandlers::productionLifecycle() {
    NativeServeLifecycle lifecycle;
    lifecycle.bridgeJobs = std::make_shared<SystemNativeBridgeJobs>(platform::PlatformPaths::fromEnvironment().home());
    lifecycle.shutdownRing = &RingMethods::shutdownProcess;
    lifecycle.shutdownDictation = &DictationMethods::shutdownLive;
    return lifecycle;
}

NativeServeLifecycle NativeHandlers::productionLifecycle(std::shared_ptr<NativeLocalPrivacyBackend> localPrivacy) {
    NativeServeLifecycle lifecycle = productionLifecycle();
    lifecycle.localPrivacy = std::move(localPrivacy);
    return lifecycle;
}

std::shared_ptr<NativeLocalPrivacyBackend> NativeHandlers::productionLocalPrivacy(core::Runtime& runtime) {
    const auto main = runtime.main();
    const auto paths = platform::PlatformPaths::fromEnvironment();
    const char* display = std::getenv("DISPLAY");
    const std::string displayName = display ? display : "";
    const auto defaults = platform::SystemUserDefaults::standard();
    const auto store = std::make_shared<host::HostPrivacyPreferenceStore>(defaults);
    const auto distributed = std::make_shared<platform::SystemDistributedNotificationCenter>(paths, main);
    const auto log = host::HostDiag::shared();
    const auto carbon = host::HostLocalPrivacyCarbonHotkeys::create(
        {main, std::make_shared<platform::SystemGlobalHotkeys>(displayName), log});
    const auto languages = std::make_shared<platform::SystemPreferredLanguages>();
    auto mode = host::HostLocalPrivacyMode::create({
        {main, std::make_shared<platform::SystemCoverWindowServer>(displayName, main), log, nullptr, nullptr},
        store,
        {[defaults] { return defaults->string(std::string(protocol::LumorraLocale::preferenceKey)); },
         [languages] { return languages->preferredLanguages(); }},
        std::make_shared<host::SystemHostPowerAssertionBackend>(std::make_shared<platform::SystemPowerManagement>()),
        std::make_shared<platform::XInputHardwareInputTap>(displayName),
        carbon,
        nullptr,  // X has no secure event input
        std::make_shared<platform::SystemHostPermissions>(),
        std::make_shared<platform::SystemScreenLockEvents>(),
        distributed,
        std::make_shared<platform::SystemSessionEndEvents>(),
        log,
    });
    auto service = std::make_shared<SystemHostLocalPrivacyService>(
        SystemHostLocalPrivacyService::Dependencies{main, std::move(mode), carbon, store, distributed});
    return std::make_shared<LiveNativeLocalPrivacy>(defaults, std::move(service));
}

}  // namespace lumorra::mackit

#include "LumorraRemoteMac/session/MacRemoteSessionSystemServices.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraPlatform/app/MainBundle.h"
#include "LumorraPlatform/app/SystemAccessibility.h"
#include "LumorraPlatform/app/SystemHostPermissions.h"
#include "LumorraPlatform/app/SystemRunningApplications.h"
#include "LumorraPlatform/audio/PulseAudioOutputDevices.h"
#include "LumorraPlatform/capture/SystemScreenCaptureService.h"
#include "LumorraPlatform/capture/SystemWindowServer.h"
#include "LumorraPlatform/clipboard/SystemPasteboardImages.h"
#include "LumorraPlatform/clipboard/X11Clipboard.h"
#include "LumorraPlatform/defaults/UserDefaults.h"
#include "LumorraPlatform/desktop/SystemCoverWindowServer.h"
#include "LumorraPlatform/desktop/SystemWorkspace.h"
#include "LumorraPlatform/desktop/SystemDesktopPictureSource.h"
#include "LumorraPlatform/input/SystemGlobalHotkeys.h"
#include "LumorraPlatform/input/XCursorSource.h"
#include "LumorraRemoteMac/input/HostCursorAppearance.h"
#include "LumorraPlatform/input/XInputHardwareInputTap.h"
#include "LumorraPlatform/input/XTestInputSink.h"
#include "LumorraPlatform/keychain/SystemKeychain.h"
#include "LumorraPlatform/notifications/DistributedNotificationCenter.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraPlatform/system/SystemPreferredLanguages.h"
#include "LumorraPlatform/system/SystemScreenLockEvents.h"
#include "LumorraPlatform/system/SystemScreenLockRequest.h"
#include "LumorraPlatform/system/SystemSessionEndEvents.h"
#include "LumorraRemoteMac/capture/HostShareableContentQuery.h"
#include "LumorraRemoteMac/power/SystemHostPowerAssertionBackend.h"
#include "LumorraPlatform/power/SystemPowerManagement.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyCarbonHotkeys.h"
#include "LumorraRemoteMac/privacy/HostPostSessionPrivacyHold.h"
#include "LumorraRemoteMac/privacy/HostPrivacyHotkeyCenter.h"
#include "LumorraRemoteMac/privacy/HostPrivacyPreferenceStore.h"
#include "LumorraRemoteProtocol/text/LumorraLocale.h"

#include <utility>

namespace lumorra::host {

MacRemoteSessionServices MacRemoteSessionSystemServices::make(const Process& process) {
    core::Runtime& runtime = *process.runtime;
    const auto main = runtime.main();
    const std::string& display = process.display;
    const auto& diag = process.diag;
    const auto& defaults = process.defaults;

    MacRemoteSessionServices s;
    s.pool = runtime.workers();
    s.main = main;
    s.blocking = runtime.blocking();
    s.diag = diag;
    s.paths = process.paths;
    s.standardDefaults = defaults;

    auto permissions = std::make_shared<platform::SystemHostPermissions>();
    auto screens = std::make_shared<platform::SystemScreenCaptureService>(display, runtime.blocking());
    auto windowServer = std::make_shared<platform::SystemWindowServer>(display, permissions);
    auto lockEvents = std::make_shared<platform::SystemScreenLockEvents>();
    s.permissions = permissions;
    s.windowServer = windowServer;

    s.capture.capture = screens;
    s.capture.windowServer = windowServer;
    // The process's query lives until the process ends.
    s.capture.content = std::shared_ptr<HostShareableContentQuery>(&HostShareableContentQuery::shared(),
                                                                   [](HostShareableContentQuery*) {});
    s.capture.clock = &core::defaultClock();
    s.capture.log = diag;
    s.capture.distributedCenter = process.distributed;
    s.capture.pool = runtime.workers();
    s.capture.blocking = runtime.blocking();
    s.capture.applications = std::make_shared<platform::SystemRunningApplications>();
    if (process.bundle) s.capture.ownBundleID = process.bundle->infoString("CFBundleIdentifier");
    s.capture.screenLockEvents = lockEvents;
    s.capture.main = main;

    s.audio.capture = screens;
    s.audio.windowServer = windowServer;
    s.audio.clock = &core::defaultClock();
    s.audio.log = diag;
    s.audio.pool = runtime.workers();

    s.files = std::make_shared<HostFileTransferEnvironment>(HostFileTransferEnvironment{
        {runtime.workers(), runtime.blocking(), core::defaultClock(), core::FileSystem::system()}, main,
        platform::SystemWorkspace::shared(), diag, defaults, process.bundle});

    std::shared_ptr<platform::Pasteboard> board = platform::X11Clipboard::open(display);
    s.pasteboard = std::move(board);
    s.pasteboardImages = std::make_shared<platform::SystemPasteboardImages>();

    // The feeds: the cursor's kind from the X cursor, the wallpaper from the desktop's settings.
    s.cursorAppearance = std::make_shared<HostCursorAppearance>(std::make_shared<platform::XCursorSource>(display));
    s.desktopPicture =
        std::make_shared<platform::SystemDesktopPictureSource>(platform::SystemDesktopPictureSource::fromEnvironment());

    s.coverShield.main = main;
    s.coverShield.server = std::make_shared<platform::SystemCoverWindowServer>(display, main);
    s.coverShield.log = diag;
    s.coverShield.clock = &core::defaultClock();
    auto languages = std::make_shared<platform::SystemPreferredLanguages>();
    s.languages = {[defaults] { return defaults->string(std::string(protocol::LumorraLocale::preferenceKey)); },
                   [languages] { return languages->preferredLanguages(); }};
    s.audioOutputs = std::make_shared<platform::PulseAudioOutputDevices>();
    s.screenLockRequest = std::make_shared<platform::SystemScreenLockRequest>();

    // One key grab of the display serves the curtain's hotkey and the local privacy release.
    auto hotkeys = std::make_shared<platform::SystemGlobalHotkeys>(display);
    s.hotkeyCenter = HostPrivacyHotkeyCenter::create({main, hotkeys, hotkeys, permissions, diag, nullptr});
    auto store = std::make_shared<HostPrivacyPreferenceStore>(defaults);
    s.localPrivacy = HostLocalPrivacyMode::create({
        s.coverShield,
        store,
        s.languages,
        std::make_shared<SystemHostPowerAssertionBackend>(std::make_shared<platform::SystemPowerManagement>()),
        std::make_shared<platform::XInputHardwareInputTap>(display),
        HostLocalPrivacyCarbonHotkeys::create({main, hotkeys, diag}),
        nullptr,  // X has no secure event input
        permissions,
        lockEvents,
        process.distributed,
        std::make_shared<platform::SystemSessionEndEvents>(),
        diag,
    });
    s.postSessionHold = HostPostSessionPrivacyHold::create(
        {s.coverShield, store, s.languages, s.hotkeyCenter, lockEvents, process.distributed, diag});

    auto sink = std::make_shared<platform::XTestInputSink>(display);
    s.inputSink = sink;
    s.keychain = std::make_shared<platform::SystemKeychain>(*process.paths);
    s.unlocker.sink = sink;
    s.unlocker.windowServer = windowServer;
    s.unlocker.blocking = runtime.blocking();
    // Agent observation follows the program in front of the display. The accessibility service is made
    // on first need only: on the main context, once a terminal or agent program comes to the front.
    s.focusApplications = std::make_shared<platform::SystemRunningApplications>(display);
    s.focusAccessibility = [held = std::make_shared<std::shared_ptr<platform::Accessibility>>()] {
        if (!*held) *held = std::make_shared<platform::SystemAccessibility>();
        return *held;
    };
    return s;
}

}  // namespace lumorra::host

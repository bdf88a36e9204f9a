#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteMac/agent/HostAgentContextProbe.h"
#include "LumorraRemoteMac/agent/HostAgentSessionResolver.h"
#include "LumorraRemoteMac/capture/HostDisplayCapture.h"
#include "LumorraRemoteMac/capture/HostSystemAudioCapture.h"
#include "LumorraRemoteMac/files/HostFileTransfer.h"
#include "LumorraRemoteMac/identity/HostMachineIdentity.h"
#include "LumorraRemoteMac/input/HostCursorAppearance.h"
#include "LumorraRemoteMac/privacy/HostCoverCapture.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyMode.h"
#include "LumorraRemoteMac/privacy/HostPrivacyCoordinator.h"
#include "LumorraRemoteMac/privacy/HostPrivacyCoverShield.h"
#include "LumorraRemoteMac/session/HostFirstFrameWaiter.h"
#include "LumorraRemoteMac/session/HostSessionStateReporter.h"
#include "LumorraRemoteMac/session/MacRemotePeer.h"
#include "LumorraRemoteMac/unlock/HostLoginWindowUnlocker.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardSession.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"
#include "LumorraRemoteProtocol/text/LumorraLocale.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportEvent.h"
#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"

#include <functional>
#include <memory>
#include <optional>

namespace lumorra::core {
class Random;
}

namespace lumorra::platform {
class Accessibility;
class AudioOutputDevices;
class HostPermissions;
class InputEventSink;
class Keychain;
class Pasteboard;
class PasteboardImages;
class PlatformPaths;
class RunningApplications;
class ScreenLockRequest;
class UserDefaults;
class WindowServer;
}  // namespace lumorra::platform

namespace lumorra::webrtc {
class WebRTCConnectionDiagnostics;
}

namespace lumorra::host {

class HostAutoUnlockCoordinator;
class HostInputInjector;
class HostPostSessionPrivacyHold;
class HostPrivacyHotkeyCenter;

// What the components of a host session run on and talk to: the process's executors, clock, trace
// log, platform services and its one hotkey center, local privacy mode and post-session hold.
struct MacRemoteSessionServices {
    core::asio::any_io_executor pool;      // the actors' strands
    core::asio::any_io_executor main;      // main-thread work: pasteboard, covers, hotkeys
    core::asio::any_io_executor blocking;  // blocking platform queries
    core::Clock* clock = nullptr;          // defaultClock() when none
    core::Random* random = nullptr;        // systemRandom() when none
    std::shared_ptr<HostDiagLog> diag;     // the host trace log
    std::shared_ptr<const platform::PlatformPaths> paths;
    std::shared_ptr<platform::UserDefaults> standardDefaults;
    std::function<bool()> hostEncodesHEVC;  // none: never
    MachineIdProvider machineId;            // none: HostMachineIdentity::hashedId
    // The connection journal's recorders; none: the process's shared ones.
    std::shared_ptr<webrtc::WebRTCConnectionDiagnostics> connectionDiagnostics;
    // Media.
    webrtc::NativeWebRTCEngine::Environment engine;
    HostDisplayCapture::Services capture;
    HostSystemAudioCapture::Context audio;
    // Files: the task engine's environment (its context holds references, so it is shared).
    std::shared_ptr<const HostFileTransferEnvironment> files;
    // Clipboard.
    std::shared_ptr<platform::Pasteboard> pasteboard;
    std::shared_ptr<const platform::PasteboardImages> pasteboardImages;
    // The feeds: the cursor's kind (none: the coordinator's kind stays), the desktop picture (none: no
    // wallpaper), and how a wallpaper file is decoded (none: HostCoverCapture::loadImage).
    std::shared_ptr<HostCursorAppearance> cursorAppearance;
    std::shared_ptr<platform::DesktopPictureSource> desktopPicture;
    std::function<std::optional<HostCoverImage>(const std::filesystem::path&)> loadWallpaperImage;
    // The privacy curtain.
    HostPrivacyCoverShield::Dependencies coverShield;
    protocol::LumorraLanguageSources languages;
    std::shared_ptr<platform::AudioOutputDevices> audioOutputs;
    std::shared_ptr<platform::WindowServer> windowServer;
    std::shared_ptr<platform::HostPermissions> permissions;
    std::shared_ptr<platform::ScreenLockRequest> screenLockRequest;
    std::shared_ptr<HostPrivacyHotkeyCenter> hotkeyCenter;
    std::shared_ptr<HostLocalPrivacyMode> localPrivacy;
    std::shared_ptr<HostPostSessionPrivacyHold> postSessionHold;
    // Input and auto-unlock.
    std::shared_ptr<platform::InputEventSink> inputSink;
    std::shared_ptr<platform::Keychain> keychain;
    HostLoginWindowUnlocker::Services unlocker;
    // Agent session resolution: the foreground probe (none: the stand-in, which finds no agent and
    // knows no device id) and the engine resolvers (empty slots find no session).
    std::shared_ptr<HostAgentContextProbe> agentProbe;
    HostAgentSessionResolver agentResolvers;
    // Agent observation: the running programs, whose activations bump it (none: no activation is seen;
    // the fallback timer still paces the probes), and the accessibility service, asked for on the main
    // context once a terminal or agent program is in front, whose focus changes then bump it too.
    std::shared_ptr<const platform::RunningApplications> focusApplications;
    std::function<std::shared_ptr<platform::Accessibility>()> focusAccessibility;
};

// Builds the components of one host session from the process's services, each with the settings the
// session runs it with. The peer is the only part a test replaces: `PeerFactory` left empty makes the
// WebRTC peer over the engine.
class MacRemoteSessionParts {
public:
    using PeerFactory = std::function<std::shared_ptr<MacRemotePeer>(std::shared_ptr<webrtc::NativeWebRTCEngine>,
                                                                     protocol::RemoteTransportEventHandler)>;

    explicit MacRemoteSessionParts(MacRemoteSessionServices services, PeerFactory makePeer = {});

    const MacRemoteSessionServices& services() const noexcept { return services_; }
    core::Clock& clock() const noexcept { return *clock_; }
    core::Random& random() const noexcept { return *random_; }
    HostDiagLog& diag() const noexcept { return *services_.diag; }
    bool hostEncodesHEVC() const;
    std::optional<std::string> machineId() const;
    webrtc::WebRTCConnectionDiagnostics& connectionDiagnostics() const;
    const std::shared_ptr<HostAgentContextProbe>& agentProbe() const noexcept { return agentProbe_; }

    std::shared_ptr<HostAutoUnlockCoordinator> makeAutoUnlockCoordinator() const;
    std::shared_ptr<HostSessionStateReporter> makeStateReporter(protocol::RemoteConnectionGeneration generation,
                                                                HostSessionStateReporter::Diagnostic diagnostic,
                                                                HostSessionStateReporter::Write write) const;
    std::shared_ptr<webrtc::NativeWebRTCEngine> makeEngine(webrtc::NativeWebRTCEngine::Settings settings) const;
    std::shared_ptr<HostDisplayCapture> makeDisplayCapture(bool includeCursor,
                                                           protocol::RemoteConnectionGeneration generation) const;
    std::shared_ptr<HostSystemAudioCapture> makeSystemAudioCapture(
        std::shared_ptr<webrtc::WebRTCSystemAudioSource> source) const;
    std::shared_ptr<protocol::RemoteFileTaskEngine> makeFileTaskEngine(
        HostFileTransferActivityCoordinator::OnTaskFinished onTaskFinished) const;
    std::shared_ptr<MacRemotePeer> makePeer(std::shared_ptr<webrtc::NativeWebRTCEngine> engine,
                                            protocol::RemoteTransportEventHandler eventHandler) const;
    // Received content is written to the pasteboard on the main context.
    std::shared_ptr<protocol::RemoteClipboardSession> makeClipboard(
        protocol::RemoteClipboardSession::SendFunction send,
        protocol::RemoteClipboardSession::EventFunction onEvent) const;
    std::shared_ptr<HostPrivacyCoordinator> makePrivacy(std::shared_ptr<HostDisplayCapture> capture,
                                                        std::function<void()> onScreensChanged,
                                                        HostPrivacyCoordinator::LockOnEndUnconfirmed onLockOnEndUnconfirmed,
                                                        HostPrivacyCoordinator::Publish publish) const;
    // Undoes an output mute an earlier session left behind, on the standard defaults' store.
    void restoreStaleMute() const;
    std::shared_ptr<HostInputInjector> makeInjector() const;
    std::shared_ptr<HostFirstFrameWaiter> makeFirstFrameWaiter() const;

    // The process's local privacy mode and post-session hold; main context only.
    HostLocalPrivacyMode::EnterResult enterLocalPrivacy() const;
    void activatePostSessionHold() const;

private:
    MacRemoteSessionServices services_;
    PeerFactory makePeer_;
    core::Clock* clock_;
    core::Random* random_;
    std::shared_ptr<webrtc::WebRTCConnectionDiagnostics> connectionDiagnostics_;
    std::shared_ptr<HostAgentContextProbe> agentProbe_;
};

}  // namespace lumorra::host

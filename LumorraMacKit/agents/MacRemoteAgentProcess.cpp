/*
 * Runs a remote agent process, with a Mode that carries what differs between agents: name, start
 * line, optional services and main loop. main installs the control-plane override, then run fills
 * the process-wide state and enters the background application shell. The shell calls start from
 * the main loop; start takes no arguments, so it reads that state, builds the services and the
 * MacRuntime, and spawns the mode's loop. On exit, prepareForExit finds the runtime in its slot.
 * The order matters: state before shell, slot before loop.
 */
#include "agents/MacRemoteAgentProcess.h"

#include "LumorraMacKit/agents/MacRemoteHostAgent.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/net/WebSocketClient.h"
#include "LumorraMacKit/agents/MacBackgroundApplication.h"
#include "LumorraMacKit/agents/MacRemoteLockAgent.h"
#include "notifications/MacHostFileTransferNotifier.h"
#include "LumorraMacKit/identity/AccountDeviceIdentityStore.h"
#include "LumorraMacKit/origin/LumorraOrigin.h"
#include "LumorraMacKit/remote/SystemRemoteHostAgentService.h"
#include "LumorraMacKit/remote/SystemRemoteHostAgentOperations.h"
#include "LumorraMacKit/remote/SystemRemoteLockAgentService.h"
#include "LumorraMacKit/runtime/MacAppModel.h"
#include "LumorraMacKit/runtime/MacRemoteSessionAdapter.h"
#include "LumorraMacKit/runtime/MacRuntime.h"
#include "LumorraPlatform/system/ProcessMemory.h"
#include "LumorraMacKit/runtime/SystemMacAgentControlServices.h"
#include "LumorraMacKit/runtime/SystemMacAppRelauncher.h"
#include "LumorraMacKit/runtime/SystemMacRemoteHostRecycler.h"
#include "LumorraMacKit/runtime/FileMacRemoteHostStatusStore.h"
#include "LumorraMacKit/runtime/SystemLaunchAtLoginService.h"
#include "LumorraPlatform/app/SystemHostPermissions.h"
#include "LumorraPlatform/app/SystemMainBundle.h"
#include "LumorraPlatform/app/SystemRunningApplications.h"
#include "LumorraPlatform/capture/SystemWindowServer.h"
#include "LumorraPlatform/defaults/SystemUserDefaults.h"
#include "LumorraPlatform/desktop/SystemDesktopPictureSource.h"
#include "LumorraPlatform/desktop/SystemWorkspace.h"
#include "LumorraPlatform/notifications/SystemDistributedNotificationCenter.h"
#include "LumorraPlatform/notifications/SystemNotificationCenter.h"
#include "LumorraPlatform/power/SystemPowerManagement.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraPlatform/system/SystemPreferredLanguages.h"
#include "LumorraRemoteMac/agent/HostCodexSessionResolver.h"
#include "LumorraRemoteMac/agent/HostCursorSessionResolver.h"
#include "LumorraRemoteMac/agent/HostLumorraSessionResolver.h"
#include "LumorraRemoteMac/capture/HostShareableContentQuery.h"
#include "LumorraRemoteMac/control/HostDiag.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneClient.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentClient.h"
#include "LumorraRemoteMac/identity/HostMachineIdentity.h"
#include "LumorraRemoteMac/power/HostPowerUserDefaultsSettings.h"
#include "LumorraRemoteMac/power/SystemHostPowerAssertionBackend.h"
#include "LumorraRemoteMac/privacy/HostShortcutScreenLocker.h"
#include "LumorraRemoteMac/session/MacRemoteSessionSystemServices.h"
#include "LumorraRemoteMac/agent/HostGrokSessionResolver.h"
#include "LumorraRemoteMac/agent/HostLiveAgentContextProbe.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"
#include "LumorraRemoteWebRTC/encoder/WebRTCEncoderPrewarmer.h"
#include "notifications/MacNotificationActionRouter.h"

#include <boost/asio/co_spawn.hpp>

#include <unistd.h>

#include <iostream>
#include <utility>

namespace lumorra::mackit {

namespace asio = core::asio;

namespace {

// Null until start has built the runtime, so readers must check. The pointer is allocated and not
// freed, which means no destructor runs for it at process exit.
std::shared_ptr<MacRuntime>& runtimeSlot() {
    static auto* slot = new std::shared_ptr<MacRuntime>();  // main thread only; lives with the process
    return *slot;
}

// main is given no argument list, so the arguments are read back through this process's own id.
std::vector<std::string> ownArguments() { return MacRemoteLockAgent::commandLine(::getpid()); }

// Everything the start step builds besides the runtime, kept for the process's life.
struct AgentProcess {
    // Not owned: points at the static runtime in run and is set there before start can be called.
    core::Runtime* runtime = nullptr;
    std::shared_ptr<host::HostDiag> diag;
    std::shared_ptr<platform::PlatformPaths> paths;
    std::shared_ptr<platform::SystemUserDefaults> defaults;
    std::shared_ptr<platform::SystemMainBundle> bundle;
    std::shared_ptr<platform::SystemDistributedNotificationCenter> distributed;
    // Stays null unless the mode installs the notification delegate.
    std::shared_ptr<MacNotificationActionRouter> notificationRouter;
    // One client, shared by the session adapter factory and the runtime environment.
    std::shared_ptr<core::WebSocketClient> signalSockets;
    // Built once in start and const from then on; the session adapter factory holds the same
    // object.
    std::shared_ptr<const host::MacRemoteSessionParts> sessionParts;
    std::shared_ptr<MacAppModel> model;
};

// The first call creates the record with null members. run fills in the runtime, diag, paths,
// defaults, bundle and distributed centre; start adds the rest.
AgentProcess& agentProcess() {
    static auto* process = new AgentProcess();
    return *process;
}

// Returned by reference so that run can assign it and start can read it later.
MacRemoteAgentProcess::Mode& agentMode() {
    static MacRemoteAgentProcess::Mode mode;  // set once, before the shell runs
    return mode;
}

// Runs once, as the delegate lets only the first launch callback through. It builds from the
// bottom up: session services first, then the parts made from them, then the environment, and last
// the runtime that takes them all.
void start() {
    AgentProcess& process = agentProcess();
    core::Runtime& runtime = *process.runtime;
    const auto main = runtime.main();
    const MacRemoteAgentProcess::Mode& mode = agentMode();
    process.diag->log(mode.startLine);

    // Shared by the notification router and the file transfer notifier.
    auto languages = std::make_shared<platform::SystemPreferredLanguages>();
    // The router is kept in the process record, so it outlives this function and is there when a
    // notification is acted on.
    if (mode.installsNotificationDelegate) {
        process.notificationRouter =
            std::make_shared<MacNotificationActionRouter>(main, platform::SystemWorkspace::shared());
        process.notificationRouter->installAtLaunch(*platform::SystemNotificationCenter::shared(), *process.defaults,
                                                    *languages, platform::processEnvironment());
    }

    process.model = std::make_shared<MacAppModel>(OnlinePhase{}, true, process.defaults, core::systemClock());

    const auto& endpoints = protocol::RemoteControlPlaneEndpoints::shared();
    // Enrollment and control plane use the same HTTP client and the same endpoints.
    core::HttpClient& session = LumorraOrigin::session();
    auto enrollment = std::make_shared<host::HostEnrollmentClient>(std::nullopt, endpoints, session);
    // hashedId is passed as a function, not called here.
    auto controlPlane = std::make_unique<host::HostControlPlaneClient>(std::nullopt, endpoints, session,
                                                                       &host::HostMachineIdentity::hashedId);

    // Read once and passed on, so that window services, agent control and the session resolvers
    // all work on the same display.
    const std::string display = platform::processEnvironment()("DISPLAY").value_or("");
    host::MacRemoteSessionSystemServices::Process services{&runtime,          process.diag,
                                                           process.paths,     process.defaults,
                                                           process.distributed, process.bundle,
                                                           display};
    host::MacRemoteSessionServices sessionServices = host::MacRemoteSessionSystemServices::make(services);
    // These three are copied out now because sessionServices is moved away below, while the
    // environment and the runtime still need them.
    auto permissions = sessionServices.permissions;
    auto windowServer = sessionServices.windowServer;
    auto lockRequest = sessionServices.screenLockRequest;
    // Stays null when the mode does not serve agent control, and goes into the environment as
    // null.
    std::shared_ptr<MacAgentControlServices> agentControl;
    if (mode.servesAgentControl) {
        // Agent control uses the session's own input sink, window server and cover shield server,
        // not new ones. The executables it allows are worked out from the bundle path.
        agentControl = std::make_shared<SystemMacAgentControlServices>(SystemMacAgentControlServices::Parts{
            &runtime, display, windowServer, sessionServices.inputSink, sessionServices.coverShield.server,
            sessionServices.languages, process.bundle->infoString("CFBundleIdentifier"), process.diag,
            SystemMacAgentControlServices::allowedExecutables(process.bundle->bundlePath())});
    }
    // The agent in front, named by the account device id the app keeps in its mirror file.
    sessionServices.agentProbe = host::HostLiveAgentContextProbe::system(
        sessionServices.windowServer, display, host::HostDiag::shared(), main, runtime.blocking(), *process.paths,
        [file = AccountDeviceIdentityStore::defaultSharedFile()] { return AccountDeviceIdentityStore::readSharedFile(file); });
    // claude and grok sessions in terminal panes, named by the agents' own registries.
    sessionServices.agentResolvers.grok = host::HostGrokSessionResolver::slot(host::HostGrokSessionResolver::shared(
        display, main, runtime.workers(), runtime.blocking(), *process.paths, host::HostDiag::shared()));
    // The sessions behind an agent resolution, one engine each. Codex's is found through its own
    // copy-link chord, posted where the session's input goes, with the session's clipboard.
    sessionServices.agentResolvers.codex = host::HostCodexSessionResolver::slot(host::HostCodexSessionResolver::shared(
        display, main, runtime.workers(), sessionServices.windowServer, sessionServices.pasteboard,
        sessionServices.inputSink, *process.paths));
    // The resolvers have to be in place before sessionServices is moved into the session parts; a
    // slot set after that would not reach the sessions.
    sessionServices.agentResolvers.cursor =
        host::HostCursorSessionResolver::shared(runtime.workers(), runtime.blocking(), *process.paths)->slot();
    sessionServices.agentResolvers.lumorra = host::HostLumorraSessionResolver::slot(
        host::HostLumorraSessionResolver::system(display, sessionServices.windowServer, main, runtime.blocking()));
    // sessionServices must not be used after this move. Whatever is needed later was copied out
    // above.
    process.sessionParts = std::make_shared<host::MacRemoteSessionParts>(std::move(sessionServices));
    process.signalSockets =
        std::make_shared<core::WebSocketClient>(core::WebSocketClient::Options{LumorraOrigin::networkOptions()});

    // Gets the same defaults, languages and diag as the rest of the process, and the system clock
    // by address.
    auto notifier = std::make_shared<MacHostFileTransferNotifier>(MacHostFileTransferNotifier::Ports{
        {platform::SystemNotificationCenter::shared(), main}, &core::systemClock(), process.defaults, languages,
        process.diag});
    // The entries are positional, so their order has to follow the fields of
    // MacRuntimeEnvironment. Several neighbours are empty or null, and a swap among those would
    // still compile. The shared content query belongs to its own singleton; its shared_ptr has a
    // deleter that does nothing, so dropping the last reference does not delete it.
    MacRuntimeEnvironment environment{
        main,
        runtime.workers(),
        runtime.blocking(),
        &core::systemClock(),
        *process.paths,
        process.bundle,
        nullptr,  // LumorraOrigin::session()
        nullptr,  // RemoteMediaActivity::shared()
        ownArguments(),
        process.distributed,
        process.diag,
        {},  // no Bluetooth peripheral on Linux
        MacRemoteSessionAdapter::factory(process.sessionParts, process.signalSockets),
        std::move(agentControl),  // none in the lock agent: only the host serves the socket
        std::move(notifier),
        process.defaults,
        std::shared_ptr<host::HostShareableContentQuery>(&host::HostShareableContentQuery::shared(),
                                                         [](host::HostShareableContentQuery*) {}),
        {},  // std::exit
        windowServer,
        std::make_shared<platform::SystemRunningApplications>(),
        std::make_shared<platform::SystemDesktopPictureSource>(platform::SystemDesktopPictureSource::fromEnvironment()),
        nullptr,  // the shared control-plane endpoints
        process.signalSockets,
        nullptr,  // no terminal host yet
    };

    // The arguments are positional here as well. enrollment, controlPlane and environment are
    // moved in and are not to be used afterwards. The runtime and the screen locker get the same
    // permissions object, and the locker works with the session's own window server and lock
    // request.
    auto built = std::make_shared<MacRuntime>(
        permissions, nullptr, std::move(enrollment), std::move(controlPlane), nullptr, MacRuntime::FeedbackClock{},
        std::make_shared<SystemLaunchAtLoginService>(SystemLaunchAtLoginService::system(*process.paths)),
        SystemRemoteLockAgentService::system(),
        std::make_shared<SystemRemoteHostAgentService>(SystemRemoteHostAgentOperations::system(process.diag),
                                                       runtime.blocking(), process.diag),
        std::make_shared<FileMacRemoteHostStatusStore>(FileMacRemoteHostStatusStore::defaultDirectory(*process.paths)), std::make_shared<SystemMacRemoteHostRecycler>(),
        std::make_shared<webrtc::WebRTCEncoderPrewarmer>(runtime.blocking()), std::nullopt,
        MacRuntime::defaultPresenceInterval, std::make_shared<SystemMacAppRelauncher>(),
        std::make_shared<host::SystemHostPowerAssertionBackend>(std::make_shared<platform::SystemPowerManagement>()),
        host::HostShortcutScreenLocker::system(runtime.workers(), windowServer, permissions, lockRequest),
        std::make_shared<host::HostPowerUserDefaultsSettings>(process.defaults), MacRuntime::signedForCredentialReclaim(),
        std::move(environment));
    // What the agent waits for, said once on standard error: the trace alone tells a newcomer nothing.
    built->setLockHostReporting(std::string(mode.name), [name = mode.name](std::string_view text) {
        std::cerr << name << ": " << text << '\n' << std::flush;
    });
    // Set before the loop is spawned, so an exit request that arrives once the loop is running
    // finds a runtime to prepare.
    runtimeSlot() = built;
    // The loop gets shared pointers to the runtime, model, paths and diag. The completion handler
    // drops an exception the loop ends with and does not itself end the process.
    asio::co_spawn(main, mode.loop({built, process.model, process.paths, process.diag}), [](std::exception_ptr) {});
}

// Handed to the shell as its prepare step, so its time is bounded there: when the limit passes,
// the process exits even if the runtime is not ready.
asio::awaitable<void> prepareForExit() {
    // If the exit comes before start has run, the slot is null and the step ends at once.
    // Otherwise the local shared_ptr keeps the runtime alive across the wait.
    if (const std::shared_ptr<MacRuntime> runtime = runtimeSlot()) co_await runtime->prepareForAgentExit();
}

}  // namespace

// Returns only when the override is refused, with overrideRefusedStatus as the status and errors
// given to the check for its message. In the other case run ends the process itself, so control
// does not come back here.
int MacRemoteAgentProcess::main(const Mode& mode, const platform::EnvironmentLookup& environment,
                                std::ostream& errors) {
    // Has to come before run, because the start step takes the shared control-plane endpoints and
    // builds its clients with them.
    if (!MacRemoteHostAgent::installControlPlaneOverride(environment, errors)) {
        return MacRemoteHostAgent::overrideRefusedStatus;
    }
    run(mode);
}

// Null until start has built the runtime.
const std::shared_ptr<MacRuntime>& MacRemoteAgentProcess::runtime() { return runtimeSlot(); }

// Fills the process record completely before it enters the shell, since start and prepareForExit
// get no arguments and depend on what is stored here.
void MacRemoteAgentProcess::run(Mode mode) {
    // Before any thread: the agent runs session after session, each with threads of its own.
    platform::ProcessMemory::limitArenas();
    static core::Runtime runtime;  // the process's one runtime; this frame never returns
    // Stored before the shell runs, as start reads the mode from here.
    agentMode() = mode;
    AgentProcess& process = agentProcess();
    process.runtime = &runtime;
    process.diag = host::HostDiag::shared();
    process.paths = std::make_shared<platform::PlatformPaths>(platform::PlatformPaths::fromEnvironment());
    process.defaults = platform::SystemUserDefaults::standard();
    process.bundle = std::make_shared<platform::SystemMainBundle>();
    // Needs the paths and the runtime's main executor, so it comes after both.
    process.distributed = std::make_shared<platform::SystemDistributedNotificationCenter>(*process.paths, runtime.main());
    // Copied so that the failure callback owns its own reference and does not go through the
    // process record.
    const std::shared_ptr<host::HostDiag> diag = process.diag;
    // Passing a prepare step also makes the shell catch SIGTERM, so a termination signal lets the
    // runtime prepare first, as a quit request does. Failed opens and handoffs end up in the diag
    // log.
    MacBackgroundApplication::run(
        runtime, &MacRemoteHostAgent::isHelper, start, MacBackgroundApplication::PrepareForExit(prepareForExit),
        [diag](std::string_view text) { diag->log(text); });
}

}  // namespace lumorra::mackit

#include "LumorraMacKit/agents/MacTerminalHostAgent.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/net/WebSocketClient.h"
#include "LumorraMacKit/agents/MacRemoteHostAgent.h"
#include "LumorraMacKit/agents/MacRemoteLockAgent.h"
#include "LumorraMacKit/agents/MacTerminalHostBootstrap.h"
#include "LumorraMacKit/agents/MacTerminalHostRequestReader.h"
#include "LumorraMacKit/agents/MacTerminalHostStateLines.h"
#include "LumorraMacKit/origin/LumorraOrigin.h"
#include "LumorraMacKit/remote/SystemRemoteHostAgentOperations.h"
#include "LumorraMacKit/remote/SystemRemoteHostAgentService.h"
#include "LumorraMacKit/remote/SystemRemoteLockAgentService.h"
#include "LumorraMacKit/runtime/FileMacRemoteHostStatusStore.h"
#include "LumorraMacKit/runtime/MacRuntime.h"
#include "LumorraMacKit/runtime/SystemLaunchAtLoginService.h"
#include "LumorraMacKit/runtime/SystemMacAppRelauncher.h"
#include "LumorraMacKit/runtime/SystemMacRemoteHostRecycler.h"
#include "LumorraMacKit/runtime/SystemMacTerminalHostServices.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraMacKit/server/NativeServer.h"
#include "LumorraMacKit/server/NativeStdout.h"
#include "LumorraMacKit/server/NativeWire.h"
#include "LumorraPlatform/app/SystemHostPermissions.h"
#include "LumorraPlatform/app/SystemMainBundle.h"
#include "LumorraPlatform/capture/SystemWindowServer.h"
#include "LumorraPlatform/defaults/SystemUserDefaults.h"
#include "LumorraPlatform/power/SystemPowerManagement.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraPlatform/system/SystemConsoleSessionSource.h"
#include "LumorraPlatform/system/SystemPasswordDirectory.h"
#include "LumorraPlatform/system/SystemScreenLockEvents.h"
#include "LumorraPlatform/system/SystemScreenLockRequest.h"
#include "LumorraPlatform/system/SystemSessionActivityEvents.h"
#include "LumorraPlatform/system/SystemSessionEndEvents.h"
#include "LumorraRemoteMac/control/HostDiag.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneClient.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentClient.h"
#include "LumorraRemoteMac/identity/HostMachineIdentity.h"
#include "LumorraRemoteMac/power/HostPowerUserDefaultsSettings.h"
#include "LumorraRemoteMac/power/SystemHostPowerAssertionBackend.h"
#include "LumorraRemoteMac/privacy/HostShortcutScreenLocker.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"
#include "LumorraRemoteWebRTC/encoder/WebRTCEncoderPrewarmer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace lumorra::mackit {

namespace asio = core::asio;

namespace {

using Object = NativeJSON::Object;

// Main thread only; they live with the process.
struct TerminalHostProcess {
    std::shared_ptr<MacRuntime> runtime;
    std::shared_ptr<MacTerminalHostRuntime> host;  // set once the start returned
    bool inputEnded = false;                       // the serve task closes the host from here on
    std::unique_ptr<platform::SystemScreenLockEvents> screenLock;
    std::unique_ptr<platform::SystemSessionEndEvents> sessionEnd;
    std::unique_ptr<platform::SystemSessionActivityEvents> activity;
};

TerminalHostProcess& process() {
    static auto* state = new TerminalHostProcess();
    return *state;
}

[[noreturn]] void invalid() { throw NativeFailure(std::string(MacTerminalHostAgent::invalidRequest)); }
[[noreturn]] void notStarted() { throw NativeFailure(std::string(MacTerminalHostAgent::notReady)); }

const Object& paramsObject(const NativeJSON& params) {
    const Object* object = params.objectValue();
    if (!object) invalid();
    return *object;
}

asio::awaitable<NativeJSON> enable(MacTerminalHostAgent::HostSlot slot, NativeJSON params) {
    if (!paramsObject(params).empty()) invalid();
    const std::shared_ptr<MacTerminalHostRuntime> host = slot();
    if (!host) notStarted();
    auto enabling = host->enable();
    co_await std::move(enabling);
    co_return nullptr;
}

asio::awaitable<NativeJSON> list(MacTerminalHostAgent::HostSlot slot, NativeJSON params) {
    const Object& object = paramsObject(params);
    std::optional<std::string> cursor;
    for (const auto& [key, value] : object) {
        if (key != "cursor" || !value.stringValue()) invalid();
        cursor = *value.stringValue();
    }
    const std::shared_ptr<MacTerminalHostRuntime> host = slot();
    if (!host) notStarted();
    auto listing = host->localList(std::move(cursor));
    co_return co_await std::move(listing);
}

asio::awaitable<NativeJSON> stop(MacTerminalHostAgent::HostSlot slot, NativeJSON params) {
    const Object& object = paramsObject(params);
    if (object.size() != 2 || !object.contains("ptyId") || !object.contains("stopId")) invalid();
    // Unlike the other three, a stop that finds no host is refused as invalid.
    const std::shared_ptr<MacTerminalHostRuntime> host = slot();
    if (!host) invalid();
    const std::string* ptyID = object.at("ptyId").stringValue();
    const std::string* stopID = object.at("stopId").stringValue();
    if (!ptyID || !stopID) invalid();
    auto stopping = host->localStop(*ptyID, *stopID);
    co_return co_await std::move(stopping);
}

asio::awaitable<NativeJSON> stopAll(MacTerminalHostAgent::HostSlot slot, NativeJSON params) {
    if (!paramsObject(params).empty()) invalid();
    const std::shared_ptr<MacTerminalHostRuntime> host = slot();
    if (!host) notStarted();
    auto stopping = host->stopAll();
    co_return co_await std::move(stopping);
}

asio::awaitable<void> invalidateObservation(MacTerminalHostAgent::HostSlot slot) {
    const std::shared_ptr<MacTerminalHostRuntime> host = slot();
    if (!host) co_return;
    auto invalidating = host->invalidateOSObservation();
    co_await std::move(invalidating);
}

asio::awaitable<void> setSleeping(MacTerminalHostAgent::HostSlot slot, bool sleeping) {
    const std::shared_ptr<MacTerminalHostRuntime> host = slot();
    if (!host) co_return;
    auto setting = host->setSleeping(sleeping);
    co_await std::move(setting);
}

asio::awaitable<void> writeState(std::shared_ptr<MacTerminalHostStateLines> lines, std::string state) {
    lines->report(state);
    co_return;
}

std::shared_ptr<MacTerminalHostRuntime> startedHost() { return process().host; }

asio::awaitable<void> startHost(MacTerminalHostBootstrap bootstrap, std::shared_ptr<MacTerminalHostStateLines> states) {
    const std::shared_ptr<MacRuntime> runtime = process().runtime;
    MacTerminalHostRuntime::OnState onState = [states](std::string state) {
        return writeState(states, std::move(state));
    };
    std::shared_ptr<MacTerminalHostRuntime> started;
    try {
        auto starting = runtime->startTerminalHost(std::move(bootstrap.accountID), std::move(bootstrap.hostID),
                                                   std::move(bootstrap.managerSocketPath),
                                                   std::move(bootstrap.managerNonce), std::move(onState));
        started = co_await std::move(starting);
    } catch (...) {
        // Whatever failed, the state event says "failed" below.
    }
    TerminalHostProcess& state = process();
    // Once the input ended the serve task closes what was started and ends the process itself.
    if (state.inputEnded) co_return;
    if (!started) {
        states->fail();
        std::_Exit(MacTerminalHostAgent::startFailedStatus);
    }
    state.host = started;
    // Only now: a request that follows "ready" finds the host.
    states->release();
    state.screenLock = std::make_unique<platform::SystemScreenLockEvents>();
    state.sessionEnd = std::make_unique<platform::SystemSessionEndEvents>();
    state.activity = std::make_unique<platform::SystemSessionActivityEvents>();
    const auto main = co_await asio::this_coro::executor;
    MacTerminalHostAgent::installObservationInvalidation({*state.screenLock, *state.sessionEnd, *state.activity},
                                                         main, &startedHost);
}

asio::awaitable<void> serveRequests(std::shared_ptr<NativeServer> server, std::shared_ptr<NativeServer::Lines> lines,
                                    std::shared_ptr<MacTerminalHostStateLines> states, std::shared_ptr<NativeStdout> out) {
    std::function<void()> onEOF;
    std::function<void()> exit;
    auto serving = server->serve(*lines, MacTerminalHostAgent::drainGrace, core::systemClock(), onEOF, exit);
    co_await std::move(serving);
    TerminalHostProcess& state = process();
    state.inputEnded = true;
    // The coordinator fills its slot before the start, so a host still starting is closed too.
    const std::shared_ptr<MacTerminalHostRuntime> host = state.runtime->takeTerminalHostRuntime();
    if (host) {
        try {
            auto closing = host->close();
            co_await std::move(closing);
        } catch (...) {
            // Closed with an error is closed all the same.
        }
    }
    states->release();
    out->flush();
    std::_Exit(0);
}

std::shared_ptr<MacRuntime> buildRuntime(core::Runtime& runtime) {
    const auto main = runtime.main();
    const auto paths = std::make_shared<platform::PlatformPaths>(platform::PlatformPaths::fromEnvironment());
    const std::shared_ptr<platform::SystemUserDefaults> defaults = platform::SystemUserDefaults::standard();
    const std::shared_ptr<host::HostDiag> diag = host::HostDiag::shared();
    const auto& endpoints = protocol::RemoteControlPlaneEndpoints::shared();
    core::HttpClient& session = LumorraOrigin::session();
    auto enrollment = std::make_shared<host::HostEnrollmentClient>(std::nullopt, endpoints, session);
    auto controlPlane = std::make_unique<host::HostControlPlaneClient>(std::nullopt, endpoints, session,
                                                                       &host::HostMachineIdentity::hashedId);

    const std::string display = platform::processEnvironment()("DISPLAY").value_or("");
    auto permissions = std::make_shared<platform::SystemHostPermissions>();
    auto windowServer = std::make_shared<platform::SystemWindowServer>(display, permissions);
    auto webSockets = std::make_shared<core::WebSocketClient>(core::WebSocketClient::Options{LumorraOrigin::networkOptions()});
    auto terminalServices = std::make_shared<SystemMacTerminalHostServices>(SystemMacTerminalHostServices::Parts{
        runtime.workers(), runtime.blocking(),
        [](const protocol::RemoteControlPlaneEndpoints& of) -> core::HttpClient& { return LumorraOrigin::session(of); },
        webSockets, std::make_shared<platform::SystemConsoleSessionSource>(), windowServer,
        std::make_shared<platform::SystemPasswordDirectory>(), &core::systemClock()});

    // Of the coordinator this mode uses only the terminal-host start and its slot: no sessions, agent
    // control, notifications or covers.
    MacRuntimeEnvironment environment{
        .main = main,
        .pool = runtime.workers(),
        .blocking = runtime.blocking(),
        .clock = &core::systemClock(),
        .paths = *paths,
        .bundle = std::make_shared<platform::SystemMainBundle>(),
        .uploadSession = nullptr,
        .mediaActivity = nullptr,
        .arguments = MacRemoteLockAgent::commandLine(::getpid()),
        .notifications = nullptr,
        .log = nullptr,
        .peripherals = {},
        .makeSession = {},
        .agentControlServices = nullptr,
        .fileTransferNotifier = nullptr,
        .defaults = defaults,
        .shareableContent = nullptr,
        .exit = {},
        .windowServer = windowServer,
        .runningApplications = nullptr,
        .desktopPicture = nullptr,
        .endpoints = nullptr,
        .webSocketSession = webSockets,
        .terminalHostServices = std::move(terminalServices),
    };

    return std::make_shared<MacRuntime>(
        permissions, nullptr, std::move(enrollment), std::move(controlPlane), nullptr, MacRuntime::FeedbackClock{},
        std::make_shared<SystemLaunchAtLoginService>(SystemLaunchAtLoginService::system(*paths)),
        SystemRemoteLockAgentService::system(),
        std::make_shared<SystemRemoteHostAgentService>(SystemRemoteHostAgentOperations::system(diag),
                                                       runtime.blocking(), diag),
        std::make_shared<FileMacRemoteHostStatusStore>(FileMacRemoteHostStatusStore::defaultDirectory(*paths)),
        std::make_shared<SystemMacRemoteHostRecycler>(),
        std::make_shared<webrtc::WebRTCEncoderPrewarmer>(runtime.blocking()), std::nullopt,
        MacTerminalHostAgent::presenceInterval, std::make_shared<SystemMacAppRelauncher>(),
        std::make_shared<host::SystemHostPowerAssertionBackend>(std::make_shared<platform::SystemPowerManagement>()),
        host::HostShortcutScreenLocker::system(runtime.workers(), windowServer, permissions,
                                               std::make_shared<platform::SystemScreenLockRequest>()),
        std::make_shared<host::HostPowerUserDefaultsSettings>(defaults), MacRuntime::signedForCredentialReclaim(),
        std::move(environment));
}

}  // namespace

std::string MacTerminalHostAgent::stateLine(std::string_view state) {
    return NativeWire::event(stateEvent, NativeJSON(Object{{"state", NativeJSON(state)}}));
}

NativeMethodTable MacTerminalHostAgent::handlers(HostSlot host) {
    return {
        {"terminal.host.enable", [host](NativeJSON params, NativeEvents) { return enable(host, std::move(params)); }},
        {"terminal.host.list", [host](NativeJSON params, NativeEvents) { return list(host, std::move(params)); }},
        {"terminal.host.stop", [host](NativeJSON params, NativeEvents) { return stop(host, std::move(params)); }},
        {"terminal.host.stopAll", [host](NativeJSON params, NativeEvents) { return stopAll(host, std::move(params)); }},
    };
}

void MacTerminalHostAgent::installObservationInvalidation(const ObservedEvents& events,
                                                          core::asio::any_io_executor main, HostSlot host) {
    const auto invalidate = [main, host] { asio::co_spawn(main, invalidateObservation(host), asio::detached); };
    const auto sleeping = [main, host](bool asleep) {
        return [main, host, asleep] { asio::co_spawn(main, setSleeping(host, asleep), asio::detached); };
    };
    events.screenLock.addObserver(platform::ScreenLockEvent::locked, main, invalidate);
    events.screenLock.addObserver(platform::ScreenLockEvent::unlocked, main, invalidate);
    events.sessionEnd.addObserver(platform::SessionEndEvent::sessionResigned, main, invalidate);
    events.activity.addObserver(platform::SessionActivityEvent::becameActive, main, invalidate);
    events.activity.addObserver(platform::SessionActivityEvent::willSleep, main, sleeping(true));
    events.activity.addObserver(platform::SessionActivityEvent::didWake, main, sleeping(false));
}

int MacTerminalHostAgent::main(const platform::EnvironmentLookup& environment, std::ostream& errors) {
    if (!MacRemoteHostAgent::installControlPlaneOverride(environment, errors)) {
        return MacRemoteHostAgent::overrideRefusedStatus;
    }
    run();
}

void MacTerminalHostAgent::run() {
    std::signal(SIGPIPE, SIG_IGN);
    // Before anything is built: a bootstrap that cannot be read or is not the four strings ends here.
    const std::optional<std::string> bytes =
        MacTerminalHostBootstrap::read(bootstrapDescriptor, [] { return core::systemClock().uptime(); });
    std::optional<MacTerminalHostBootstrap> bootstrap;
    if (bytes) bootstrap = MacTerminalHostBootstrap::parse(*bytes);
    if (!bootstrap) std::_Exit(bootstrapFailedStatus);

    const auto out = std::make_shared<NativeStdout>(STDOUT_FILENO);
    static core::Runtime runtime;  // the process's one runtime; this frame never returns
    const auto main = runtime.main();
    process().runtime = buildRuntime(runtime);
    const auto states = std::make_shared<MacTerminalHostStateLines>(out);
    asio::co_spawn(main, startHost(std::move(*bootstrap), states), asio::detached);

    const auto server = std::make_shared<NativeServer>(main, handlers(&startedHost), out);
    const auto lines = std::make_shared<NativeServer::Lines>();
    // The reader shares nothing with the process but the queue; a line that finds it full ends the input.
    std::thread([lines] {
        MacTerminalHostRequestReader::read(STDIN_FILENO, [&lines](std::string line) {
            if (lines->size() >= queuedLineLimit) return false;
            return lines->send(std::move(line));
        });
        lines->send(std::nullopt);
    }).detach();
    asio::co_spawn(main, serveRequests(server, lines, states, out), asio::detached);
    runtime.run();
    std::_Exit(0);
}

}  // namespace lumorra::mackit

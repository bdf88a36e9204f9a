// Agent control on the local socket, and the agent process's last step before it exits.
#include "LumorraMacKit/runtime/MacRuntime.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraRemoteMac/appcontrol/HostAppControlCoordinator.h"
#include "LumorraRemoteMac/control/HostAgentPeerPolicy.h"
#include "LumorraRemoteMac/session/HostSessionDiagnosticJournal.h"
#include "LumorraMacKit/runtime/MacAppModel.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRecoveryPolicy.h"

#include <nlohmann/json.hpp>

namespace lumorra::mackit {

namespace asio = core::asio;

namespace {

// Serves agent control requests on a local socket and winds the agent process down before it
// exits. Starts and stops are queued on one chain of tasks, so a stop asked for during a start
// runs after that start has ended. A start builds two coordinators and a server whose router gives
// each frame to one of them, and a stop takes the same pieces apart. Callbacks that need the
// runtime or the model hold them weakly and read them on the main executor. The exit path ends
// presence, the session and availability, flushes the journal, then waits a limited time for the
// chain.
asio::awaitable<std::string> remoteAccessOn(asio::any_io_executor main, std::weak_ptr<MacAppModel> weakModel) {
    auto read = core::call(main, [weakModel]() -> asio::awaitable<std::string> {
        const std::shared_ptr<MacAppModel> model = weakModel.lock();
        co_return MacRuntime::remoteAccessState(model.get());
    });
    co_return co_await std::move(read);
}

// Reads the runtime on the main executor and answers false when the runtime has already gone.
asio::awaitable<bool> humanSessionOn(asio::any_io_executor main, std::weak_ptr<MacRuntime> weak) {
    auto read = core::call(main, [weak]() -> asio::awaitable<bool> {
        const std::shared_ptr<MacRuntime> self = weak.lock();
        co_return self && self->activeSessionID().has_value();
    });
    co_return co_await std::move(read);
}

// The app coordinator's test decides and the agent coordinator takes whatever it does not
// recognise, so a frame reaches exactly one of them. The parameters are values because they must
// live in the coroutine until the chosen handler ends.
asio::awaitable<std::optional<MacAgentControlBytes>> route(std::shared_ptr<MacAgentControlCoordinating> agent,
                                                           std::shared_ptr<MacAppControlCoordinating> app,
                                                           MacAgentControlBytes frame, MacAgentControlWriter writer) {
    if (MacAppControlCoordinating::recognizes(frame)) {
        auto handled = app->handle(std::move(frame), std::move(writer));
        co_return co_await std::move(handled);
    }
    auto handled = agent->handle(std::move(frame), std::move(writer));
    co_return co_await std::move(handled);
}

asio::awaitable<void> leavePresence(std::shared_ptr<host::HostControlPlaneCoordinator> controlPlane) {
    try {
        auto leave = controlPlane->leavePresence();
        co_await std::move(leave);
    } catch (...) {
        // the process leaves either way
    }
}

}  // namespace

bool MacAppControlCoordinating::recognizes(const MacAgentControlBytes& frame) {
    return host::HostAppControlCoordinator::recognizes(frame);
}

// The order of the tests is the priority. A user's pause wins over the rest: with the intent off,
// a permission missing and the pause set, the answer is "paused". Permissions count only once
// remote access is wanted.
std::string MacRuntime::remoteAccessState(const MacAppModel* model) {
    if (!model) return "off";
    if (model->remoteAccessPausedByUser()) return "paused";
    if (!model->remoteAccessIntent()) return "off";
    if (!model->missingPermissions().empty()) return "needs_permission";
    return "ready";
}

// The handler shares ownership of both coordinators, so they live as long as the server keeps it.
// It copies them for each frame and can therefore be called again while an earlier frame is still
// being handled.
MacAgentControlFrameHandler MacRuntime::agentControlRouter(std::shared_ptr<MacAgentControlCoordinating> agent,
                                                           std::shared_ptr<MacAppControlCoordinating> app) {
    return [agent = std::move(agent), app = std::move(app)](MacAgentControlBytes frame, MacAgentControlWriter writer) {
        return route(agent, app, std::move(frame), std::move(writer));
    };
}

// Chains the operation behind the previous task by joining that task first. With start, stop,
// start asked in quick succession, the three run one after another in that order. The caller must
// store the result as the new end of the chain.
MacRuntime::Task MacRuntime::enqueueAgentControl(Task previous, std::function<asio::awaitable<void>()> operation) {
    auto task = std::make_shared<core::TaskGroup>(environment_.main);
    // The new task keeps the one before alive: dropping a task group cancels it.
    task->spawn([previous = std::move(previous), operation = std::move(operation)]() -> asio::awaitable<void> {
        if (previous) co_await previous->join();
        co_await operation();
    });
    return task;
}

void MacRuntime::startAgentControl(const std::shared_ptr<MacAppModel>& model) {
    if (agentControlWanted_) return;
    // Records what was asked for, not what has been reached. It is set at once, so a second call
    // before the queued start has run adds nothing to the chain.
    agentControlWanted_ = true;
    const std::weak_ptr<MacRuntime> weak = weak_from_this();
    const std::weak_ptr<MacAppModel> weakModel = model;
    agentControlChain_ = enqueueAgentControl(agentControlChain_, [weak, weakModel]() -> asio::awaitable<void> {
        auto self = weak.lock();
        auto held = weakModel.lock();
        // The start is a member coroutine, so self stays held in this frame until it has ended.
        if (!self || !held) co_return;
        co_await self->performAgentControlStart(std::move(held));
    });
}

void MacRuntime::stopAgentControl(protocol::AgentControlReason reason) {
    if (!agentControlWanted_) return;
    // Cleared before the stop has run, so a start asked for right after is accepted and queues
    // behind this stop.
    agentControlWanted_ = false;
    const std::weak_ptr<MacRuntime> weak = weak_from_this();
    agentControlChain_ = enqueueAgentControl(agentControlChain_, [weak, reason] {
        return performAgentControlStop(weak, reason);
    });
}

asio::awaitable<void> MacRuntime::performAgentControlStart(std::shared_ptr<MacAppModel> model) {
    if (agentControl_) co_return;
    const std::optional<std::filesystem::path> path = host::HostAgentPeerPolicy::socketPath(environment_.paths.home());
    if (!path) co_return;
    const std::shared_ptr<MacAgentControlServices> services = environment_.agentControlServices;
    if (!services) {
        trace("agent control socket unavailable");
        co_return;
    }
    const std::weak_ptr<MacRuntime> weak = weak_from_this();
    const std::weak_ptr<MacAppModel> weakModel = model;
    const asio::any_io_executor main = environment_.main;
    const std::shared_ptr<platform::HostPermissions> permissions = permissions_;
    // The last three entries are callbacks rather than values, so the coordinator gets the state
    // at the time it asks, not the state when it was built.
    MacAgentControlDependencies dependencies{
        controlPlane_,
        powerBackend_,
        [permissions] { return permissions->current(); },
        [main, weakModel] { return remoteAccessOn(main, weakModel); },
        [main, weak] { return humanSessionOn(main, weak); },
    };
    std::shared_ptr<MacAgentControlCoordinating> coordinator =
        services->makeAgentCoordinator(std::move(dependencies), agentControlTickInterval, agentControlReportInterval);
    std::shared_ptr<MacAppControlCoordinating> appControl = services->makeAppCoordinator();
    std::string requirement = host::HostAgentPeerPolicy::requirement(host::HostAgentPeerPolicy::teamId,
                                                                      host::HostAgentPeerPolicy::identifiers());
    // The router shares the coordinator that is stored below, so a stop ends the work that came in
    // through this server.
    std::shared_ptr<MacAgentControlServer> server =
        services->makeServer(*path, std::move(requirement), agentControlRouter(coordinator, appControl));
    try {
        server->start();
    } catch (...) {
        trace("agent control socket unavailable");
        co_return;
    }
    // Kept before the control plane is told: a tell that fails (it is cancelled) must not leave a
    // listening server that no stop or tear-down can reach.
    agentControl_ = ServedAgentControl{std::move(server), std::move(coordinator)};
    const std::shared_ptr<host::HostControlPlaneCoordinator> controlPlane = controlPlane_;
    auto tell = controlPlane->setAgentControlAvailable(true);
    co_await std::move(tell);
}

asio::awaitable<void> MacRuntime::performAgentControlStop(std::weak_ptr<MacRuntime> weak,
                                                          protocol::AgentControlReason reason) {
    auto self = weak.lock();
    if (!self || !self->agentControl_) co_return;
    // Taken out before the first await, so from here on the runtime counts as not serving while
    // the local copy keeps the server and coordinator alive.
    const ServedAgentControl served = *std::exchange(self->agentControl_, std::nullopt);
    const std::shared_ptr<host::HostControlPlaneCoordinator> controlPlane = self->controlPlane_;
    // The waits below need only the local copies, so they do not keep the runtime alive.
    self.reset();
    // The order matters: the control plane first hears that agent control is gone, then running
    // work is ended with the reason, and the server stops only after that has finished.
    auto tell = controlPlane->setAgentControlAvailable(false);
    co_await std::move(tell);
    auto ending = served.coordinator->endAll(reason);
    co_await std::move(ending);
    served.server->stop();
}

asio::awaitable<void> MacRuntime::prepareForAgentExit() {
    const std::shared_ptr<MacRuntime> self = shared_from_this();
    const std::string code(protocol::RemoteSignalRecoveryPolicy::hostRestartingReason);
    trace(std::string("remote agent exiting active=") + (activeSession_ ? "true" : "false"));
    // Both are set before the first await. The flag makes startAvailability return early, and the
    // cleared generation makes a running loop stop when it next compares its own.
    agentExiting_ = true;
    availabilityGeneration_.reset();

    Task leaving;
    if (ownsRemoteHostLoops() && presenceTask_) {
        stopPresence();
        leaving = std::make_shared<core::TaskGroup>(environment_.main);
        // Leaving runs in its own task beside the ending of the session and is joined afterwards,
        // so the two waits overlap instead of adding up.
        leaving->spawn([controlPlane = controlPlane_] { return leavePresence(controlPlane); });
    }
    const std::shared_ptr<MacRemoteSessionRunning> ended = activeSession_;
    if (ended) co_await endSession(ended, code);
    if (leaving) co_await leaving->join();

    // Taken again because the awaits above gave other work a chance to change the active session.
    // The comparison below keeps the session already ended from being ended twice.
    const std::shared_ptr<MacRemoteSessionRunning> left = stopAvailabilityTakingSession(code, true);
    if (left && left != ended) co_await endSession(left, code);

    // The session's own conclusion never runs once the loops are stopped, so the other processes
    // would read a controlled host from the status file after the agent has gone.
    if (ownsRemoteHostLoops()) {
        if (const std::shared_ptr<MacAppModel> model = presenceModel_.lock()) {
            model->concludeInactiveSession();
            publishHostStatus(*model);
        }
    }
    // The journal batches its writes; the ended session's "closed" must reach the file before the exit.
    if (const std::shared_ptr<host::HostSessionDiagnosticJournal> journal = remoteSessionDiagnostics_) {
        auto written = journal->flush();
        co_await std::move(written);
    }

    // The stop queued a few steps above is part of this chain, so the wait gives it time to
    // finish. The copy also keeps the task group from being dropped, and so cancelled, during the
    // wait.
    if (const Task chain = agentControlChain_) {
        core::Clock& clock = *environment_.clock;
        // Whichever ends first; a chain that hangs does not hold the exit.
        auto finished = chain->join();
        auto due = core::sleep(clock, agentExitChainWait, core::TimeBase::uptime);
        try {
            co_await core::race(std::move(finished), std::move(due));
        } catch (...) {
        }
    }
}

}  // namespace lumorra::mackit

#include "LumorraMacKit/remote/ServiceMethods.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"
#include "LumorraMacKit/jobs/LaunchdProgramArguments.h"
#include "LumorraMacKit/remote/LiveRemoteHostService.h"
#include "LumorraMacKit/remote/MacRemoteSetupError.h"
#include "LumorraMacKit/remote/SystemRemoteHostAgentService.h"
#include "LumorraMacKit/remote/SystemRemoteHostAgentOperations.h"
#include "LumorraMacKit/remote/SystemRemoteLockAgentService.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraPlatform/system/SyslogSystemLog.h"
#include "LumorraRemoteMac/control/HostDiag.h"
#include "server/NativeMethodBinding.h"

#include <algorithm>
#include <set>
#include <variant>
#include <vector>

namespace lumorra::mackit {

namespace {

using Services = ServiceMethods::Services;

// The quit preparation of one table: the stop task (kept after it ends) and the agents to restore.
struct QuitState {
    struct Task {
        bool finished = false;
        std::exception_ptr error;
        std::vector<std::shared_ptr<core::Promise<std::monostate>>> waiters;
    };

    explicit QuitState(core::asio::any_io_executor main) : tasks(std::move(main)) {}

    std::shared_ptr<Task> prepared;
    std::set<NativeAgentService> stoppedForQuit;
    core::TaskGroup tasks;
};

struct Group {
    std::shared_ptr<ServiceMethods::Ports> ports;
    std::shared_ptr<QuitState> quit;
};

std::string labelled(std::string_view prefix, NativeAgentService service) {
    return std::string(prefix) + std::string(nativeAgentServiceLabel(service));
}

[[noreturn]] void failInspect(NativeAgentService service) {
    throw NativeFailure(labelled("desktop_job_inspect:", service));
}
[[noreturn]] void failStop(NativeAgentService service) { throw NativeFailure(labelled("desktop_job_stop:", service)); }

// The quit inspection and confirmation look at the lock agent first.
constexpr NativeAgentService quitOrder[] = {NativeAgentService::remoteLock, NativeAgentService::remoteHost};
// Restoring brings the host back first.
constexpr NativeAgentService restoreOrder[] = {NativeAgentService::remoteHost, NativeAgentService::remoteLock};

bool isInstalledProgram(const std::string& path) {
    constexpr std::string_view folder = "/Applications/Lumorra.app/Contents/MacOS/";
    if (!path.starts_with(folder)) return false;
    const std::string_view name = std::string_view(path).substr(folder.size());
    return name == "Lumorra" || name == "LumorraElectron" || name == "LumorraNative";
}

core::Duration remaining(const core::Clock& clock, core::UptimePoint deadline) { return deadline - clock.uptime(); }

std::pair<NativeAgentService, std::shared_ptr<MacRemoteLockAgentServing>> target(const Group& group,
                                                                                 const NativeJSON& params) {
    const NativeJSON::Object* object = params.objectValue();
    const NativeJSON* name = object && !object->empty() ? params.find("name") : nullptr;
    const std::string* text = name ? name->stringValue() : nullptr;
    const auto service = text ? nativeAgentServiceFromText(*text) : std::nullopt;
    if (!service) throw NativeFailure("service_name_invalid");
    const auto found = group.ports->services.find(*service);
    if (found == group.ports->services.end() || !found->second) throw NativeFailure("service_name_invalid");
    return {*service, found->second};
}

NativeJSON statusText(MacRemoteLockAgentServing& service) {
    return std::string(macLaunchAtLoginStatusText(service.status()));
}

core::asio::awaitable<NativeJSON> statusMethod(Group group, NativeJSON params, NativeEvents) {
    const auto [service, agent] = target(group, params);
    agent->maintain();
    co_await agent->drain();
    co_return statusText(*agent);
}

core::asio::awaitable<NativeJSON> changeRegistration(Group group, NativeJSON params, bool registering) {
    const auto [service, agent] = target(group, params);
    std::exception_ptr failure;
    try {
        if (registering) {
            agent->registerAgent();
        } else {
            agent->unregisterAgent();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (service == NativeAgentService::remoteHost) {
            throw NativeFailure(registering ? "service_register_failed" : "service_unregister_failed");
        }
        group.ports->trace->log(std::string(registering ? "remote-lock-agent register failed "
                                                        : "remote-lock-agent unregister failed ") +
                                MacRemoteSetupError::code(failure));
    }
    co_await agent->drain();
    co_return statusText(*agent);
}

core::asio::awaitable<NativeJSON> registerMethod(Group group, NativeJSON params, NativeEvents) {
    return changeRegistration(std::move(group), std::move(params), true);
}
core::asio::awaitable<NativeJSON> unregisterMethod(Group group, NativeJSON params, NativeEvents) {
    return changeRegistration(std::move(group), std::move(params), false);
}

core::Duration quitTimeout(const NativeJSON& params) {
    const NativeJSON* value = params.objectValue() ? params.find("timeoutMs") : nullptr;
    const std::optional<std::int64_t> milliseconds = value ? value->intValue() : std::nullopt;
    if (!milliseconds) return ServiceMethods::maximumQuitTimeout;
    return std::chrono::milliseconds(std::clamp<std::int64_t>(*milliseconds, 1, ServiceMethods::maximumQuitTimeout.count()));
}

core::asio::awaitable<void> runQuit(std::shared_ptr<QuitState::Task> task, Services services, core::Duration timeout,
                                    ServiceMethods::InspectQuitJob inspect, std::weak_ptr<QuitState> state,
                                    core::Clock* clock) {
    std::function<void(NativeAgentService)> note = [state](NativeAgentService service) {
        if (const auto quit = state.lock()) quit->stoppedForQuit.insert(service);
    };
    try {
        co_await ServiceMethods::stopForQuit(std::move(services), timeout, std::move(inspect), std::move(note), *clock);
    } catch (...) {
        task->error = std::current_exception();
    }
    task->finished = true;
    std::vector<std::shared_ptr<core::Promise<std::monostate>>> waiters;
    waiters.swap(task->waiters);
    for (const auto& waiter : waiters) waiter->setValue({});
}

// Waits for the task's end; rethrows its failure.
core::asio::awaitable<void> endOf(std::shared_ptr<QuitState::Task> task) {
    if (!task->finished) {
        auto waiter = std::make_shared<core::Promise<std::monostate>>();
        task->waiters.push_back(waiter);
        co_await waiter->get();
    }
    if (task->error) std::rethrow_exception(task->error);
}

void logQuitFailure(const Group& group, const std::string& code) {
    group.ports->systemLog->log(platform::SystemLog::Level::error, "desktop-quit", "macOS quit: " + code);
}

core::asio::awaitable<NativeJSON> stopForQuitMethod(Group group, NativeJSON params, NativeEvents) {
    if (!DesktopBridgeJobs::enabled(group.ports->environment)) {
        throw NativeFailure(labelled("desktop_job_inspect:", NativeAgentService::remoteHost));
    }
    QuitState& quit = *group.quit;
    if (!quit.prepared) {
        auto task = std::make_shared<QuitState::Task>();
        quit.prepared = task;
        std::weak_ptr<QuitState> state = group.quit;
        const auto ports = group.ports;
        const core::Duration timeout = quitTimeout(params);
        quit.tasks.spawn([task, ports, timeout, state] {
            return runQuit(task, ports->services, timeout, ports->inspectQuitJob, state, ports->clock);
        });
    }
    std::exception_ptr failure;
    try {
        co_await endOf(quit.prepared);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const NativeFailure& nativeFailure) {
            logQuitFailure(group, nativeFailure.code());
            throw NativeFailure(nativeFailure.code());
        }
    }
    co_return nullptr;
}

core::asio::awaitable<NativeJSON> cancelPreparedQuitMethod(Group group, NativeJSON params, NativeEvents) {
    QuitState& quit = *group.quit;
    if (const std::shared_ptr<QuitState::Task> task = quit.prepared) {
        try {
            co_await endOf(task);
        } catch (...) {
        }
    }
    quit.prepared.reset();
    std::set<NativeAgentService> taken;
    taken.swap(quit.stoppedForQuit);

    const NativeJSON* restore = params.objectValue() ? params.find("restore") : nullptr;
    if (!restore || restore->boolValue() != std::optional(true)) co_return nullptr;

    const Services& services = group.ports->services;
    std::optional<NativeAgentService> firstFailed;
    for (NativeAgentService service : restoreOrder) {
        const auto found = services.find(service);
        if (!taken.contains(service) || found == services.end()) continue;
        try {
            found->second->registerAgent();
        } catch (...) {
            if (!firstFailed) firstFailed = service;
        }
    }
    for (const auto& [service, agent] : services) {
        if (taken.contains(service)) co_await agent->drain();
    }
    if (firstFailed) {
        const std::string code = labelled("desktop_job_restore:", *firstFailed);
        logQuitFailure(group, code);
        throw NativeFailure(code);
    }
    co_return nullptr;
}

core::asio::awaitable<void> pause(core::Clock& clock, core::Duration duration) {
    const core::Timer timer(clock, core::TimeBase::uptime);
    co_await timer.wait(duration);
}

}  // namespace

core::asio::awaitable<void> ServiceMethods::stopForQuit(Services services, core::Duration timeout,
                                                        InspectQuitJob inspect,
                                                        std::function<void(NativeAgentService)> prepareRestore,
                                                        core::Clock& clock) {
    const core::UptimePoint deadline = clock.uptime() + timeout;
    const auto limited = [](core::Duration left) { return std::min<core::Duration>(left, inspectionLimit); };

    std::set<NativeAgentService> running;
    for (NativeAgentService service : quitOrder) {
        const core::Duration left = remaining(clock, deadline);
        if (left <= core::Duration::zero()) failInspect(service);
        const std::optional<LaunchctlPrint> print =
            co_await inspect(std::string(nativeAgentServiceLabel(service)), limited(left));
        if (!print) failInspect(service);
        if (print->status == 113) continue;
        if (print->status != 0) failInspect(service);
        // A job under the label that is not this app's installed copy is never touched.
        const auto arguments = LaunchdProgramArguments::loaded(print->output);
        if (!arguments || arguments->size() != 2 || (*arguments)[1] != nativeAgentServiceArgument(service) ||
            !isInstalledProgram((*arguments)[0])) {
            failInspect(service);
        }
        running.insert(service);
    }

    for (const auto& [service, agent] : services) {
        bool stop = true;
        if (service == NativeAgentService::remoteLock) {
            const MacLaunchAtLoginStatus status = agent->status();
            const bool registered =
                status == MacLaunchAtLoginStatus::enabled || status == MacLaunchAtLoginStatus::requiresApproval;
            stop = running.contains(service) || registered;
            if (stop) prepareRestore(service);
        } else if (running.contains(service)) {
            prepareRestore(service);
        }
        if (!stop) continue;
        bool stopped = true;
        try {
            agent->unregisterForQuit();
        } catch (...) {
            stopped = false;
        }
        if (!stopped) failStop(service);
    }

    for (const auto& [service, agent] : services) co_await agent->drain();

    for (NativeAgentService service : quitOrder) {
        if (remaining(clock, deadline) <= core::Duration::zero()) failStop(service);
        for (;;) {
            const core::Duration left = remaining(clock, deadline);
            if (left <= core::Duration::zero()) failStop(service);
            const std::optional<LaunchctlPrint> print =
                co_await inspect(std::string(nativeAgentServiceLabel(service)), limited(left));
            if (!print) failStop(service);
            if (print->status == 113) break;
            if (print->status != 0) failStop(service);
            if (!(clock.uptime() < deadline)) failStop(service);
            co_await pause(clock, confirmationPause);
        }
    }
}

NativeMethodTable ServiceMethods::handlers(core::Runtime& runtime) {
    const auto trace = host::HostDiag::shared();
    const auto blocking = runtime.blocking();
    const auto operations = SystemRemoteHostAgentOperations::system(trace);
    auto hostAgent = std::make_shared<SystemRemoteHostAgentService>(operations, blocking, trace);
    Ports ports{
        .services =
            {
                {NativeAgentService::remoteHost,
                 std::make_shared<LiveRemoteHostService>(
                     std::move(hostAgent), [operations] { return operations->evidence(); }, blocking)},
                {NativeAgentService::remoteLock, SystemRemoteLockAgentService::system()},
            },
        .inspectQuitJob = [](std::string label,
                             core::Duration timeout) { return LaunchctlPrint::run(std::move(label), timeout); },
        .environment = platform::processEnvironment(),
        .systemLog = std::make_shared<platform::SyslogSystemLog>(),
        .trace = trace,
    };
    return handlers(std::move(ports), runtime.main());
}

NativeMethodTable ServiceMethods::handlers(Ports ports, core::asio::any_io_executor main) {
    const Group group{std::make_shared<Ports>(std::move(ports)), std::make_shared<QuitState>(std::move(main))};
    return {
        {"service.status", bindMethod(group, statusMethod)},
        {"service.register", bindMethod(group, registerMethod)},
        {"service.unregister", bindMethod(group, unregisterMethod)},
        {"service.stopForQuit", bindMethod(group, stopForQuitMethod)},
        {"service.cancelPreparedQuit", bindMethod(group, cancelPreparedQuitMethod)},
    };
}

}  // namespace lumorra::mackit

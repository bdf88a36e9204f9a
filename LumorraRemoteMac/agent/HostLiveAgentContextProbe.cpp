#include "LumorraRemoteMac/agent/HostLiveAgentContextProbe.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Cancellation.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraPlatform/app/ProcProcessTable.h"
#include "LumorraPlatform/app/SystemAccessibility.h"
#include "LumorraPlatform/app/SystemAppleEvents.h"
#include "LumorraPlatform/app/SystemAppleScriptRunner.h"
#include "LumorraPlatform/app/SystemRunningApplications.h"
#include "LumorraPlatform/media/SystemTextRecognizer.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentPaneBindingStore.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentSessionIdentity.h"
#include "LumorraRemoteProtocol/agent/RemoteTerminalAgentPolicy.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

namespace lumorra::host {

namespace asio = core::asio;
using protocol::RemoteAgentContext;
using protocol::RemoteAgentEngine;
using Surface = HostTerminalSurfaceDiscovery::TerminalSurface;
using Candidate = HostAgentProcessDiscovery::Candidate;
using Identity = HostAgentProcessDiscovery::ProcessIdentity;
using Context = std::optional<RemoteAgentContext>;

// One read's evidence, kept for the diagnostic line and the later checks.
struct HostLiveAgentContextProbe::Read {
    std::string displayId;
    bool includeSession = false;
    std::shared_ptr<HostAgentFrameMailbox> frames;
    std::optional<protocol::RemoteAgentBindingRequest> binding;

    std::optional<platform::RunningApplicationInfo> front;
    bool terminalInFront = false;
    core::UptimePoint started{};
    std::string_view outcome = "foreground_or_display_unavailable";
};

namespace {

asio::awaitable<bool> inBudget(const HostAgentProbeBudget& budget, core::Clock& clock) {
    const bool cancelled = co_await core::isCancelled();
    co_return budget.isWithin(clock.uptime(), cancelled);
}

std::optional<std::uint32_t> displayNumber(std::string_view text) {
    std::uint32_t value = 0;
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool isTerminal(std::string_view bundle) {
    const auto& known = HostLiveAgentContextProbe::terminalBundleIdentifiers;
    return std::find(known.begin(), known.end(), bundle) != known.end();
}

bool isPositive(const std::optional<double>& value) { return value && std::isfinite(*value) && *value > 0; }

// A registry's session counts only when it was registered after the process started.
bool sessionIsTimely(const Candidate& candidate, const Identity& identity) {
    return isPositive(candidate.registeredAt) && isPositive(identity.startedAt) &&
           *candidate.registeredAt >= *identity.startedAt;
}

struct Kept {
    Candidate candidate;
    Identity identity;
    bool leader = false;
};

std::set<std::string> liveSessionIds(const std::vector<protocol::RemoteTerminalAgentProcess>& described,
                                     RemoteAgentEngine engine) {
    std::set<std::string> live;
    for (const auto& process : described) {
        if (process.engine == engine && process.isJobLeader && process.sessionId) live.insert(*process.sessionId);
    }
    return live;
}

}  // namespace

namespace {

// Everything the system probe refers to, kept as long as the probe.
struct SystemProbe {
    std::shared_ptr<platform::SystemAccessibility> accessibility = std::make_shared<platform::SystemAccessibility>();
    std::unique_ptr<platform::SystemRunningApplications> applications;
    platform::SystemAppleEvents events;
    platform::SystemAppleScriptRunner scripts;
    platform::ProcProcessTable table;
    std::shared_ptr<platform::WindowServer> windows;
    std::shared_ptr<HostDiagLog> log;
    std::unique_ptr<HostTerminalSurfaceDiscovery> surfaces;
    std::unique_ptr<HostAgentProcessDiscovery> processes;
    std::unique_ptr<HostLiveAgentContextProbe> probe;
};

}  // namespace

std::shared_ptr<HostAgentContextProbe> HostLiveAgentContextProbe::system(
    std::shared_ptr<platform::WindowServer> windows, std::string display, std::shared_ptr<HostDiagLog> log,
    asio::any_io_executor main, asio::any_io_executor blocking, const platform::PlatformPaths& paths,
    DeviceIdReader deviceId) {
    auto parts = std::make_shared<SystemProbe>();
    parts->applications = std::make_unique<platform::SystemRunningApplications>(std::move(display), parts->accessibility);
    parts->windows = std::move(windows);
    parts->log = std::move(log);
    auto& clock = core::defaultClock();
    parts->surfaces = std::make_unique<HostTerminalSurfaceDiscovery>(HostTerminalSurfaceDiscovery::Services{
        parts->events, parts->scripts, *parts->accessibility, parts->table, clock, blocking,
        GhosttyAutomationAdmission::observationDirectory(paths)});
    parts->processes = std::make_unique<HostAgentProcessDiscovery>(parts->table, paths.home(), clock);
    auto visual = std::make_shared<const HostAgentVisualProbe>(std::make_shared<platform::SystemTextRecognizer>(), clock);
    parts->probe = std::make_unique<HostLiveAgentContextProbe>(Services{
        *parts->applications, *parts->windows, *parts->surfaces, *parts->processes, parts->table, std::move(visual),
        HostAgentProbeAdmission::processWide(), processWideBindings(), HostAgentPaneBindingFile::shared(), *parts->log,
        clock, std::move(main), std::move(blocking), std::move(deviceId)});
    HostAgentContextProbe* probe = parts->probe.get();
    return {std::move(parts), probe};
}

HostAgentTerminalBindings& HostLiveAgentContextProbe::processWideBindings() {
    static HostAgentTerminalBindings bindings;
    return bindings;
}

std::optional<std::string> HostLiveAgentContextProbe::readDeviceId() { return deviceIdOf(services_.deviceId); }

asio::awaitable<Context> HostLiveAgentContextProbe::read(std::string displayId, bool includeSession,
                                                         std::shared_ptr<HostAgentFrameMailbox> frames,
                                                         std::optional<protocol::RemoteAgentBindingRequest> binding) {
    const bool cancelled = co_await core::isCancelled();
    if (cancelled) co_return std::nullopt;
    const HostAgentProbeAdmission::Hold hold(services_.admission,
                                             includeSession ? core::Duration::zero() : observationInterval);
    if (!hold) co_return std::nullopt;
    Read state;
    state.displayId = std::move(displayId);
    state.includeSession = includeSession;
    state.frames = std::move(frames);
    state.binding = std::move(binding);
    Context result;
    try {
        result = co_await steps(state);
    } catch (...) {
        // A cancelled await throws; whatever failed, there is no partial context.
        result = std::nullopt;
    }
    if (state.terminalInFront) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(services_.clock.uptime() - state.started).count();
        services_.log.log("agent observation outcome=" + std::string(state.outcome) +
                          " elapsedMs=" + std::to_string(std::max<std::int64_t>(elapsed, 0)));
    }
    co_return result;
}

asio::awaitable<Context> HostLiveAgentContextProbe::steps(Read& state) {
    auto& s = services_;
    auto& applications = s.applications;
    const auto frontmost = [&applications]() -> std::optional<platform::RunningApplicationInfo> {
        auto front = applications.frontmostApplication();
        if (front && !front->bundleIdentifier) return std::nullopt;
        return front;
    };
    state.front = co_await core::blockingCall(s.main, frontmost);
    state.started = s.clock.uptime();
    const HostAgentProbeBudget budget{state.started + HostLiveAgentContextProbe::budget};
    auto& clock = s.clock;
    const auto within = [&budget, &clock](bool cancelled) { return budget.isWithin(clock.uptime(), cancelled); };

    if (!state.front) co_return std::nullopt;
    const std::int32_t pid = state.front->pid;
    const std::string bundle = *state.front->bundleIdentifier;
    state.terminalInFront = isTerminal(bundle);
    if (!co_await inBudget(budget, clock)) co_return std::nullopt;
    const auto application = protocol::remoteAgentEngineOfApplication(bundle);
    if (!application && !state.terminalInFront) co_return std::nullopt;

    const auto display = displayNumber(state.displayId);
    if (!display) co_return std::nullopt;
    const auto bounds = s.windows.displayBounds(*display);
    if (!bounds) co_return std::nullopt;
    const HostRect area{bounds->x, bounds->y, bounds->width, bounds->height};
    auto& surfaces = s.surfaces;
    const auto windowOnDisplay = [&surfaces, pid, area]() { return surfaces.focusedWindow(pid, area); };
    const bool onDisplay = co_await core::blockingCall(s.blocking, windowOnDisplay);
    if (!onDisplay) co_return std::nullopt;

    const auto device = readDeviceId();
    if (!device) co_return std::nullopt;

    const auto frontPid = [&applications]() -> std::optional<std::int32_t> {
        const auto front = applications.frontmostApplication();
        if (!front || !front->bundleIdentifier) return std::nullopt;
        return front->pid;
    };
    if (application) {
        if (!co_await inBudget(budget, clock)) co_return std::nullopt;
        const auto again = co_await core::blockingCall(s.main, frontPid);
        if (again != pid) co_return std::nullopt;
        co_return RemoteAgentContext{.engine = *application,
                                     .sourceDeviceId = *device,
                                     .displayId = state.displayId,
                                     .surfaceId = "app-" + std::to_string(pid)};
    }

    // The terminal path.
    state.outcome = "native_budget_exceeded";
    if (!co_await inBudget(budget, clock)) co_return std::nullopt;
    const Surface fallback{"terminal-app-" + std::to_string(pid), std::nullopt, std::nullopt};
    auto found = co_await surfaces.terminalSurface(bundle, pid);
    const Surface surface = found ? std::move(*found) : fallback;

    if (!co_await inBudget(budget, clock)) co_return std::nullopt;
    const auto& processes = s.processes;
    const bool includeSession = state.includeSession;
    const auto listing = [&processes, &budget, tty = surface.tty, includeSession]() {
        return processes.registeredProcesses(budget, tty, includeSession);
    };
    const std::vector<Candidate> candidates = co_await core::blockingCall(s.blocking, listing);

    std::optional<HostAgentTerminalBindings::Scope> scope;
    if (bundle == GhosttyAutomationAdmission::ghosttyBundleIdentifier && core::Uuid::fromText(surface.surfaceId)) {
        const auto& table = s.table;
        const auto readRecord = [&table, pid]() { return table.record(pid); };
        const auto record = co_await core::blockingCall(s.blocking, readRecord);
        if (record) {
            scope = HostAgentTerminalBindings::Scope{
                *device, pid,
                static_cast<double>(record->startSeconds) + static_cast<double>(record->startMicroseconds) / 1e6,
                surface.surfaceId};
        }
    }

    const auto& request = state.binding;
    if (request) {
        if (!state.includeSession || !scope || request->sourceDeviceId != *device ||
            request->surfaceId != surface.surfaceId) {
            co_return std::nullopt;
        }
        try {
            request->validate();
        } catch (...) {
            co_return std::nullopt;
        }
    }

    // Only the foreground agents of this terminal's panes, on the surface's tty when it has one.
    const auto match = [&processes, &candidates, &surface, &within, pid, &table = s.table]() {
        std::vector<Kept> kept;
        for (const auto& candidate : candidates) {
            if (!within(false)) break;
            if (!processes.belongsToApplication(candidate.pid, pid)) continue;
            const auto identity = processes.processIdentity(candidate.pid);
            if (!identity || identity->engine != candidate.engine || !identity->tty) continue;
            if (surface.tty && *surface.tty != *identity->tty) continue;
            if (!processes.isForeground(candidate.pid)) continue;
            const auto record = table.record(candidate.pid);
            kept.push_back({candidate, *identity, record && record->processGroup == candidate.pid});
        }
        return kept;
    };
    const std::vector<Kept> kept = co_await core::blockingCall(s.blocking, match);

    std::optional<HostAgentTerminalBindings::Process> bound;
    if (scope) {
        std::vector<HostAgentTerminalBindings::Process> live;
        for (const auto& pair : kept) {
            if (pair.identity.tty && pair.identity.startedAt) {
                live.push_back({pair.candidate.pid, *pair.identity.startedAt, *pair.identity.tty, pair.identity.engine});
            }
        }
        bound = s.terminalBindings.resolve(*scope, live);
    }

    std::optional<HostAgentTerminalBindings::Process> bindingCandidate;
    if (request) {
        std::vector<const Kept*> selected;
        for (const auto& pair : kept) {
            if (pair.candidate.engine == request->engine && pair.candidate.sessionId == request->sessionId &&
                pair.leader && sessionIsTimely(pair.candidate, pair.identity)) {
                selected.push_back(&pair);
            }
        }
        if (selected.size() != 1) co_return std::nullopt;
        const auto& chosen = *selected.front();
        bindingCandidate = HostAgentTerminalBindings::Process{chosen.candidate.pid, *chosen.identity.startedAt,
                                                              chosen.identity.tty.value_or(""), chosen.identity.engine};
    }

    std::vector<protocol::RemoteTerminalAgentProcess> described;
    for (const auto& pair : kept) {
        protocol::RemoteTerminalAgentProcess process{.engine = pair.candidate.engine};
        const bool isBound = bound && bound->pid == pair.candidate.pid && pair.identity.startedAt &&
                             *pair.identity.startedAt == bound->startedAt && pair.identity.tty &&
                             *pair.identity.tty == bound->tty && pair.identity.engine == bound->engine;
        if (surface.tty) {
            process.surfaceId = surface.tty;
        } else if (isBound) {
            process.surfaceId = surface.surfaceId;
        } else {
            process.surfaceId = pair.identity.surfaceId;
        }
        if (sessionIsTimely(pair.candidate, pair.identity)) process.sessionId = pair.candidate.sessionId;
        process.belongsToApplication = true;
        process.isForeground = true;
        process.isJobLeader = pair.leader;
        described.push_back(std::move(process));
    }

    const auto verdict =
        protocol::RemoteTerminalAgentPolicy::resolve(surface.tty.value_or(surface.surfaceId), std::nullopt, described);
    {
        const bool cancelled = co_await core::isCancelled();
        if (!verdict || !within(cancelled)) {
            state.outcome = within(cancelled) ? "no_foreground_agent_process" : "native_budget_exceeded";
            co_return std::nullopt;
        }
    }

    // Nothing may have moved while the processes were read.
    state.outcome = "focus_changed_or_budget_exceeded";
    {
        const auto again = co_await core::blockingCall(s.main, frontPid);
        const bool ok = co_await inBudget(budget, clock);
        if (again != pid || !ok) co_return std::nullopt;
        const bool stillOnDisplay = co_await core::blockingCall(s.blocking, windowOnDisplay);
        if (!stillOnDisplay) co_return std::nullopt;
        auto fresh = co_await surfaces.terminalSurface(bundle, pid);
        const Surface now = fresh ? std::move(*fresh) : fallback;
        if (now.surfaceId != surface.surfaceId || now.tty != surface.tty) co_return std::nullopt;
    }
    if (!co_await inBudget(budget, clock)) co_return std::nullopt;

    RemoteAgentContext context{.engine = verdict->engine,
                               .sourceDeviceId = *device,
                               .displayId = state.displayId,
                               .surfaceId = surface.surfaceId};
    if (scope) context.canBindSession = true;
    const auto settle = [&state](RemoteAgentContext& result) {
        state.outcome = result.candidateEngines ? "terminal_candidates" : "engine_identified";
    };

    if (bindingCandidate) {
        const bool cancelled = co_await core::isCancelled();
        if (!scope || !request || cancelled ||
            !liveSessionIds(described, request->engine).contains(request->sessionId)) {
            co_return std::nullopt;
        }
        s.terminalBindings.bind(*bindingCandidate, *scope);
        s.paneBindings.remember({*device, surface.surfaceId, request->engine, request->sessionId});
    }

    if (!state.includeSession && !surface.tty && verdict->candidateEngines && state.frames && s.visual) {
        const auto readPane = [&surfaces, pid]() { return surfaces.focusedPane(pid); };
        const auto pane = co_await core::blockingCall(s.blocking, readPane);
        const bool ok = co_await inBudget(budget, clock);
        if (pane && ok) {
            const auto seen = co_await s.visual->read(state.frames, state.displayId, *pane, *verdict->candidateEngines);
            const bool cancelled = co_await core::isCancelled();
            if (cancelled) co_return std::nullopt;
            const auto again = co_await core::blockingCall(s.main, frontPid);
            if (again != pid) co_return std::nullopt;
            const auto paneAgain = co_await core::blockingCall(s.blocking, readPane);
            if (paneAgain != pane) co_return std::nullopt;
            auto fresh = co_await surfaces.terminalSurface(bundle, pid);
            const Surface now = fresh ? std::move(*fresh) : fallback;
            if (now.surfaceId != surface.surfaceId || now.tty) co_return std::nullopt;

            context.candidateEngines = verdict->candidateEngines;
            if (seen) {
                // The picture counts only when a live foreground agent of that engine runs in this terminal.
                const auto confirms = [&processes, &candidates, &table = s.table, engine = *seen, pid]() {
                    for (const auto& candidate : candidates) {
                        if (candidate.engine != engine || candidate.pid < 1) continue;
                        const auto record = table.record(candidate.pid);
                        if (!record || !record->terminal || !processes.isForeground(candidate.pid)) continue;
                        const auto identity = processes.processIdentity(candidate.pid);
                        if (!identity || identity->engine != engine) continue;
                        if (processes.belongsToApplication(candidate.pid, pid)) return true;
                    }
                    return false;
                };
                const bool confirmed = co_await core::blockingCall(s.blocking, confirms);
                if (confirmed) {
                    context.engine = *seen;
                    context.candidateEngines.reset();
                }
            }
            settle(context);
            co_return context;
        }
    }

    if (state.includeSession) {
        const auto record = protocol::RemoteAgentPaneBindingStore::lookup(
            *device, surface.surfaceId, request ? std::optional(request->engine) : std::nullopt,
            s.paneBindings.paneRecords());
        const RemoteAgentEngine engine = request ? request->engine : record ? record->engine : verdict->engine;
        const std::optional<std::string> explicitClaim =
            request ? std::optional(request->sessionId) : std::nullopt;
        const std::optional<std::string> stored = record ? std::optional(record->sessionId) : std::nullopt;
        const auto session =
            protocol::RemoteAgentSessionIdentity::sessionId(explicitClaim, stored, liveSessionIds(described, engine));
        if (session) {
            context.engine = engine;
            context.sessionId = session;
            state.outcome = "verified_pane_binding";
            co_return context;
        }
    }
    context.candidateEngines = verdict->candidateEngines;
    settle(context);
    co_return context;
}

}  // namespace lumorra::host

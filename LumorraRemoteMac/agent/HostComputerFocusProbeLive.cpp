#include "LumorraRemoteMac/agent/HostComputerFocusProbeLive.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Cancellation.h"
#include "LumorraPlatform/app/SystemAccessibility.h"
#include "LumorraPlatform/app/SystemHostPermissions.h"
#include "LumorraPlatform/app/SystemRunningApplications.h"
#include "LumorraPlatform/capture/SystemWindowServer.h"
#include "LumorraPlatform/clipboard/X11Clipboard.h"
#include "LumorraPlatform/input/XScreenSaverIdleTime.h"
#include "LumorraPlatform/input/XTestInputSink.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteMac/agent/HostCodexSessionResolver.h"
#include "LumorraRemoteMac/agent/HostCursorSessionResolver.h"
#include "LumorraRemoteMac/agent/HostGrokSessionResolver.h"
#include "LumorraRemoteMac/agent/HostLiveAgentContextProbe.h"
#include "LumorraRemoteMac/capture/HostShareableActiveDisplays.h"
#include "LumorraRemoteMac/control/HostDiag.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentIdentityPolicy.h"
#include "LumorraRemoteProtocol/agent/RemoteComputerFocusPolicy.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace lumorra::host {

namespace {

namespace asio = core::asio;
namespace Policy = protocol::RemoteComputerFocusPolicy;
using protocol::RemoteAgentContext;
using protocol::RemoteAgentEngine;

}  // namespace

// What one run gathers, up to its outcome.
struct HostComputerFocusProbeLive::Run {
    std::string sourceDeviceId;
    core::WallPoint now;
    std::optional<double> idle;
    std::string outcome;
    std::string front = "-";
    std::optional<platform::RemoteComputerFocus> focus;
};

std::shared_ptr<HostComputerFocusProbeLive> HostComputerFocusProbeLive::system(
    std::string display, asio::any_io_executor main, asio::any_io_executor workers, asio::any_io_executor blocking,
    const platform::PlatformPaths& paths, HostAgentContextProbe::DeviceIdReader deviceId) {
    const auto log = HostDiag::shared();
    auto windows =
        std::make_shared<platform::SystemWindowServer>(display, std::make_shared<platform::SystemHostPermissions>());
    auto accessibility = std::make_shared<platform::SystemAccessibility>();
    std::shared_ptr<platform::Pasteboard> pasteboard = platform::X11Clipboard::open(display);
    HostAgentSessionResolver resolvers;
    resolvers.codex = HostCodexSessionResolver::slot(HostCodexSessionResolver::shared(
        display, main, workers, windows, std::move(pasteboard), std::make_shared<platform::XTestInputSink>(display),
        paths));
    resolvers.cursor = HostCursorSessionResolver::shared(workers, blocking, paths)->slot();
    resolvers.grok =
        HostGrokSessionResolver::slot(HostGrokSessionResolver::shared(display, main, workers, blocking, paths, log));
    return std::make_shared<HostComputerFocusProbeLive>(Services{
        accessibility,
        HostLiveAgentContextProbe::system(windows, display, log, main, blocking, paths, std::move(deviceId)),
        std::make_shared<platform::SystemRunningApplications>(display, accessibility),
        std::make_shared<HostShareableActiveDisplays>(HostShareableContentQuery::shared(), windows),
        std::make_shared<platform::XScreenSaverIdleTime>(display),
        std::move(resolvers),
        log,
        main,
        blocking,
    });
}

std::optional<double> HostComputerFocusProbeLive::idleSeconds() const {
    std::optional<double> idle;
    for (const std::optional<double> reading : {services_.idle->combinedSeconds(), services_.idle->hidSeconds()}) {
        if (reading && std::isfinite(*reading) && *reading >= 0) idle = idle ? std::min(*idle, *reading) : *reading;
    }
    return idle;
}

asio::awaitable<std::optional<platform::RemoteComputerFocus>> HostComputerFocusProbeLive::read(
    std::string sourceDeviceId, core::WallPoint now) {
    Run run{std::move(sourceDeviceId), now, idleSeconds(), {}, "-", std::nullopt};
    // A cancelled caller still gets through the later steps and the line; its own setting comes back after.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    std::exception_ptr failure;
    try {
        co_await this->run(run);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await asio::this_coro::throw_if_cancelled(throwing);
    const std::string idleText =
        run.idle ? std::to_string(static_cast<std::int64_t>(std::trunc(*run.idle * 1000))) : "unknown";
    if (run.outcome.empty()) run.outcome = "unresolved";  // a resolver threw: nothing is known
    services_.log->log("computer focus outcome=" + run.outcome + " front=" + run.front + " idleMs=" + idleText);
    if (failure) co_return std::nullopt;
    co_return std::move(run.focus);
}

asio::awaitable<void> HostComputerFocusProbeLive::run(Run& run) {
    if (co_await core::isCancelled()) {
        run.outcome = "cancelled";
        co_return;
    }
    if (!services_.accessibility->isProcessTrusted()) {
        run.outcome = "accessibility_missing";
        co_return;
    }
    const std::optional<std::string> device = services_.contexts->readDeviceId();
    if (!device || *device != run.sourceDeviceId) {
        run.outcome = "device_mismatch";
        co_return;
    }
    auto readingFront = frontPid();
    const std::optional<std::int32_t> front = co_await std::move(readingFront);
    if (!front) {
        run.outcome = "no_frontmost_app";
        co_return;
    }

    std::optional<RemoteAgentContext> probed;
    auto ordering = displayOrder();
    const std::vector<std::uint32_t> order = co_await std::move(ordering);
    for (const std::uint32_t display : order) {
        if (co_await core::isCancelled()) continue;
        auto probing = services_.contexts->read(std::to_string(display), true, nullptr, std::nullopt);
        probed = co_await std::move(probing);
        if (probed) break;
    }
    if (!probed) {
        run.outcome = "no_agent_in_front";
        co_return;
    }
    if (probed->candidateEngines) {
        run.front.clear();
        for (const RemoteAgentEngine engine : *probed->candidateEngines) {
            if (!run.front.empty()) run.front += "+";
            run.front += protocol::toWireText(engine);
        }
    } else {
        run.front = std::string(protocol::toWireText(probed->engine));
    }

    // Still the application the run began with: what every resolver checks before it commits.
    const HostAgentSessionResolver::IsCurrent stillFront = [this, front = *front]() -> asio::awaitable<bool> {
        auto reading = frontPid();
        const std::optional<std::int32_t> now = co_await std::move(reading);
        co_return now == front;
    };
    const bool sideEffects = Policy::allowsSideEffects(run.idle);
    const HostAgentSessionResolver& resolvers = services_.resolvers;
    std::vector<std::optional<RemoteAgentContext>> resolved;
    for (const RemoteAgentEngine engine : Policy::engines(*probed, run.idle)) {
        if (co_await core::isCancelled()) break;
        const auto target = protocol::RemoteAgentIdentityPolicy::explicitContext(
            engine, probed->surfaceId, run.sourceDeviceId, probed->displayId, probed);
        if (!target) continue;
        std::optional<RemoteAgentContext> answer;
        switch (engine) {
            case RemoteAgentEngine::codex:
                if (resolvers.codex) {
                    auto resolving = resolvers.codex(*target, stillFront);
                    answer = (co_await std::move(resolving)).first;
                }
                break;
            case RemoteAgentEngine::cursor:
                if (resolvers.cursor) {
                    auto resolving = resolvers.cursor(*target, std::nullopt, stillFront);
                    answer = co_await std::move(resolving);
                }
                break;
            case RemoteAgentEngine::claude:
            case RemoteAgentEngine::grok:
                if (resolvers.grok) {
                    auto resolving = resolvers.grok(*target, std::nullopt, sideEffects, stillFront);
                    answer = co_await std::move(resolving);
                }
                break;
            case RemoteAgentEngine::computer: break;
        }
        resolved.push_back(std::move(answer));
    }

    auto readingFrontAgain = frontPid();
    const std::optional<std::int32_t> frontAfter = co_await std::move(readingFrontAgain);
    if (frontAfter != front) {
        run.outcome = "foreground_changed";
        co_return;
    }
    const auto observedAt = std::chrono::duration_cast<std::chrono::milliseconds>(run.now.time_since_epoch()).count();
    run.focus = Policy::focus(resolved, run.sourceDeviceId, run.idle, observedAt);
    if (run.focus) {
        run.outcome = "identified_" + std::string(platform::wireText(run.focus->engine));
    } else {
        run.outcome = sideEffects ? "unresolved" : "unresolved_input_in_progress";
    }
}

asio::awaitable<std::optional<std::int32_t>> HostComputerFocusProbeLive::frontPid() const {
    const auto read = [applications = services_.applications]() -> std::optional<std::int32_t> {
        const auto front = applications->frontmostApplication();
        if (!front) return std::nullopt;
        return front->pid;
    };
    auto reading = core::blockingCall(services_.main, read);
    co_return co_await std::move(reading);
}

asio::awaitable<std::vector<std::uint32_t>> HostComputerFocusProbeLive::displayOrder() const {
    auto listing = services_.displays->activeDisplayIDs();
    const std::optional<std::vector<std::uint32_t>> listed = co_await std::move(listing);
    const auto readMain = [displays = services_.displays] { return displays->mainDisplayID(); };
    auto readingMain = core::blockingCall(services_.blocking, readMain);
    const std::uint32_t main = co_await std::move(readingMain);
    if (!listed || listed->empty()) co_return std::vector<std::uint32_t>{main};
    std::vector<std::uint32_t> ordered;
    if (std::find(listed->begin(), listed->end(), main) != listed->end()) ordered.push_back(main);
    for (const std::uint32_t display : *listed) {
        if (display != main) ordered.push_back(display);
    }
    co_return ordered;
}

}  // namespace lumorra::host

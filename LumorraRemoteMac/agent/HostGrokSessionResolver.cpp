#include "LumorraRemoteMac/agent/HostGrokSessionResolver.h"

#include "LumorraRemoteMac/agent/HostAgentPaneHandshake.h"
#include "LumorraRemoteMac/agent/HostAgentProcessDiscovery.h"
#include "LumorraRemoteMac/agent/HostTerminalSurfaceDiscovery.h"
#include "LumorraRemoteMac/automation/GhosttyAutomationAdmission.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Text.h"
#include "LumorraPlatform/app/ProcProcessTable.h"
#include "LumorraPlatform/app/SystemAccessibility.h"
#include "LumorraPlatform/app/SystemAppleEvents.h"
#include "LumorraPlatform/app/SystemAppleScriptRunner.h"
#include "LumorraPlatform/app/SystemRunningApplications.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace lumorra::host {

namespace asio = core::asio;
namespace fs = std::filesystem;
using protocol::RemoteAgentEngine;
using protocol::RemoteGrokSessionIdentity;

namespace {

constexpr std::string_view kNewSession = "new";

// A Claude session file's "pid": an integer within the signed 32-bit range, or another number by its
// integral part within that range.
std::optional<std::int32_t> claudePid(const nlohmann::json& value) {
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(high)) return std::nullopt;
        return static_cast<std::int32_t>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < low || number > high) return std::nullopt;
        return static_cast<std::int32_t>(number);
    }
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        if (!std::isfinite(number) || number < low || number > high) return std::nullopt;
        return static_cast<std::int32_t>(number);
    }
    return std::nullopt;
}

std::optional<RemoteGrokSessionIdentity::Record> claudeRecord(const fs::path& file, std::size_t maximum) {
    if (file.extension() != ".json") return std::nullopt;
    const auto bytes = HostAgentProcessDiscovery::boundedRead(file, maximum);
    if (!bytes) return std::nullopt;
    const auto object = core::parseStrictJsonObject(*bytes);
    if (!object) return std::nullopt;
    std::string session;
    if (const auto found = object->find("sessionId"); found != object->end() && found->is_string()) {
        session = std::string(core::trimmedWhiteSpaceByCodePoint(found->get_ref<const std::string&>()));
    }
    if (session.empty() || session == kNewSession) return std::nullopt;
    const auto found = object->find("pid");
    if (found == object->end()) return std::nullopt;
    const auto pid = claudePid(*found);
    if (!pid || *pid < 1) return std::nullopt;
    return RemoteGrokSessionIdentity::Record{std::move(session), *pid};
}

// Everything the process's resolver reaches the system through, kept with it.
struct SystemResolver {
    std::shared_ptr<platform::SystemAccessibility> accessibility = std::make_shared<platform::SystemAccessibility>();
    platform::SystemAppleEvents events;
    platform::SystemAppleScriptRunner scripts;
    platform::ProcProcessTable table;
    std::shared_ptr<HostDiagLog> log;
    std::unique_ptr<HostTerminalSurfaceDiscovery> surfaces;
    std::unique_ptr<HostAgentProcessDiscovery> processes;
    std::unique_ptr<HostAgentPaneHandshake> handshake;
};

}  // namespace

HostGrokSessionResolver::HostGrokSessionResolver(asio::any_io_executor pool, Services services)
    : core::Actor(std::move(pool)), services_(std::move(services)) {}

std::shared_ptr<HostGrokSessionResolver> HostGrokSessionResolver::shared(std::string display,
                                                                         asio::any_io_executor main,
                                                                         asio::any_io_executor pool,
                                                                         asio::any_io_executor blocking,
                                                                         const platform::PlatformPaths& paths,
                                                                         std::shared_ptr<HostDiagLog> log) {
    // Never destroyed: the resolver's strand runs on the process's executors, which are gone by the time
    // statics are destroyed at exit.
    static std::mutex lock;
    static std::shared_ptr<SystemResolver>& parts = *new std::shared_ptr<SystemResolver>;
    static std::shared_ptr<HostGrokSessionResolver>& made = *new std::shared_ptr<HostGrokSessionResolver>;
    std::scoped_lock hold(lock);
    if (made) return made;
    auto& clock = core::defaultClock();
    parts = std::make_shared<SystemResolver>();
    parts->log = std::move(log);
    parts->surfaces = std::make_unique<HostTerminalSurfaceDiscovery>(HostTerminalSurfaceDiscovery::Services{
        parts->events, parts->scripts, *parts->accessibility, parts->table, clock, blocking,
        GhosttyAutomationAdmission::observationDirectory(paths)});
    parts->processes = std::make_unique<HostAgentProcessDiscovery>(parts->table, paths.home(), clock);
    parts->handshake = std::make_unique<HostAgentPaneHandshake>(HostAgentPaneHandshake::Services{
        *parts->surfaces, *parts->processes, parts->table, *parts->log, clock, paths.temporaryRoot()});
    made = std::make_shared<HostGrokSessionResolver>(
        std::move(pool),
        Services{*parts->handshake, *parts->processes, std::make_shared<platform::SystemRunningApplications>(display),
                 std::move(main), paths.home(), *parts->log, clock});
    return made;
}

HostAgentSessionResolver::Grok HostGrokSessionResolver::slot(std::shared_ptr<HostGrokSessionResolver> resolver) {
    return [resolver = std::move(resolver)](Context context, std::optional<fs::path> activeSessions,
                                            bool allowPaneHandshake, HostAgentSessionResolver::IsCurrent isCurrent) {
        return resolver->read(std::move(context), std::move(activeSessions), allowPaneHandshake, std::move(isCurrent));
    };
}

fs::path HostGrokSessionResolver::defaultActiveSessions() const {
    return services_.home / ".grok" / "active_sessions.json";
}

asio::awaitable<std::optional<HostGrokSessionResolver::Context>> HostGrokSessionResolver::read(
    Context context, std::optional<fs::path> activeSessions, bool allowPaneHandshake,
    HostAgentSessionResolver::IsCurrent isCurrent) {
    const core::ContinuousPoint started = services_.clock.continuous();
    const std::string engine(protocol::toWireText(context.engine));
    return onStrand([this, started, engine, context = std::move(context), activeSessions = std::move(activeSessions),
                     allowPaneHandshake, isCurrent = std::move(isCurrent)]() mutable
                    -> asio::awaitable<std::optional<Context>> {
        std::string_view label = "ineligible";
        std::optional<Context> result;
        std::exception_ptr failure;
        try {
            auto resolving = resolve(std::move(context), std::move(activeSessions), allowPaneHandshake,
                                     std::move(isCurrent), label);
            result = co_await std::move(resolving);
        } catch (...) {
            failure = std::current_exception();
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(services_.clock.continuous() - started).count();
        services_.log.log("agent resolution " + engine + " outcome=" + std::string(label) +
                          " elapsedMs=" + std::to_string(std::max<std::int64_t>(elapsed, 0)));
        if (failure) std::rethrow_exception(failure);
        co_return result;
    });
}

asio::awaitable<std::optional<HostGrokSessionResolver::Context>> HostGrokSessionResolver::resolve(
    Context context, std::optional<fs::path> activeSessions, bool allowPaneHandshake,
    HostAgentSessionResolver::IsCurrent isCurrent, std::string_view& label) {
    if (busy_ || (context.engine != RemoteAgentEngine::grok && context.engine != RemoteAgentEngine::claude))
        co_return std::nullopt;
    busy_ = true;
    // Cleared on every way out, a cancellation's too.
    struct Busy {
        bool& flag;
        ~Busy() { flag = false; }
    } busy{busy_};

    label = "foreground_changed";
    if (!co_await isCurrent()) co_return std::nullopt;
    if (context.sessionId) {
        label = "verified_pane_binding";
        co_return context;
    }
    label = "registry_unavailable";
    const auto found = records(context.engine, activeSessions);
    if (!found || found->empty()) co_return std::nullopt;

    label = "tty_unavailable";
    std::string tty;
    if (context.surfaceId.starts_with("/dev/")) {
        tty = context.surfaceId;
    } else {
        auto applications = services_.applications;
        auto reading = core::call(services_.main, [applications]() -> asio::awaitable<std::optional<platform::RunningApplicationInfo>> {
            co_return applications ? applications->frontmostApplication() : std::nullopt;
        });
        const auto front = co_await std::move(reading);
        if (!front || front->bundleIdentifier != GhosttyAutomationAdmission::ghosttyBundleIdentifier)
            co_return std::nullopt;
        if (!co_await isCurrent()) co_return std::nullopt;
        std::optional<std::vector<std::int32_t>> candidates;
        if (allowPaneHandshake) {
            candidates.emplace();
            for (const auto& record : *found) candidates->push_back(record.pid);
        }
        auto asking = services_.handshake.focusedGhosttyTTY(front->pid, ghosttyTimeout, context.surfaceId,
                                                            std::move(candidates));
        const auto focused = co_await std::move(asking);
        if (!focused || !focused->starts_with("/dev/")) co_return std::nullopt;
        tty = *focused;
    }
    if (!co_await isCurrent()) co_return std::nullopt;

    label = "ambiguous_or_unmatched";
    const auto session = RemoteGrokSessionIdentity::sessionId(tty, *found, services_.processes.processIDs(tty));
    if (!session) co_return std::nullopt;
    if (!co_await isCurrent()) co_return std::nullopt;

    label = "identified";
    context.sessionId = *session;
    context.resolutionFailure.reset();
    context.candidateEngines.reset();
    co_return context;
}

std::optional<std::vector<HostGrokSessionResolver::Record>> HostGrokSessionResolver::records(
    RemoteAgentEngine engine, const std::optional<fs::path>& activeSessions) const {
    if (engine == RemoteAgentEngine::claude) return claudeRecords();
    // Refuses a link, anything but a regular file and a file over the limit.
    const auto bytes = HostAgentProcessDiscovery::boundedRead(activeSessions.value_or(defaultActiveSessions()),
                                                              maximumGrokFileBytes);
    if (!bytes || bytes->empty()) return std::nullopt;
    return RemoteGrokSessionIdentity::records(*bytes);
}

std::vector<HostGrokSessionResolver::Record> HostGrokSessionResolver::claudeRecords() const {
    std::vector<Record> list;
    std::error_code error;
    std::size_t seen = 0;
    for (fs::directory_iterator entry(services_.home / ".claude" / "sessions", error), end;
         !error && entry != end && seen < maximumClaudeEntries; entry.increment(error)) {
        if (entry->path().filename().string().starts_with('.')) continue;  // hidden entries are not listed
        ++seen;
        if (auto record = claudeRecord(entry->path(), maximumClaudeFileBytes)) list.push_back(std::move(*record));
    }
    return list;
}

}  // namespace lumorra::host

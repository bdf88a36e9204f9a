#include "LumorraRemoteMac/agent/HostCursorSessionResolver.h"

#include "LumorraCore/async/Call.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteMac/control/HostDiag.h"
#include "LumorraRemoteProtocol/agent/RemoteCursorSessionPolicy.h"

#include <chrono>
#include <string>

namespace lumorra::host {

using protocol::RemoteAgentEngine;

HostCursorSessionResolver::HostCursorSessionResolver(Services services)
    : core::Actor(services.pool), services_(std::move(services)) {}

const std::shared_ptr<HostCursorSessionResolver>& HostCursorSessionResolver::shared(
    core::asio::any_io_executor pool, core::asio::any_io_executor blocking, const platform::PlatformPaths& paths) {
    // Never destroyed: the resolver's strand runs on the process's executors, which are gone by the time
    // statics are destroyed at exit.
    static const std::shared_ptr<HostCursorSessionResolver>& resolver = *new std::shared_ptr<HostCursorSessionResolver>([&] {
        auto log = HostDiag::shared();
        auto store = std::make_shared<const HostCursorSessionStore>(
            HostCursorSessionStore::Services{log, paths.temporaryRoot()});
        return std::make_shared<HostCursorSessionResolver>(
            Services{std::move(pool), std::move(blocking), std::move(store), log, core::defaultClock(),
                     paths.home() / defaultDatabaseInHome});
    }());
    return resolver;
}

core::asio::awaitable<std::optional<HostCursorSessionResolver::Context>> HostCursorSessionResolver::read(
    Context context, std::optional<std::filesystem::path> database, IsCurrent isCurrent) {
    return onStrand([this, context = std::move(context), database = std::move(database),
                     isCurrent = std::move(isCurrent)]() -> core::asio::awaitable<std::optional<Context>> {
        const auto started = services_.clock.continuous();
        std::string_view outcome = "ineligible";
        std::optional<Context> resolved;
        const bool eligible = !busy_ && context.engine == RemoteAgentEngine::cursor && !context.sessionId &&
                              context.surfaceId.starts_with("app-");
        if (eligible) {
            busy_ = true;
            try {
                auto resolving = resolve(context, database.value_or(services_.defaultDatabase), isCurrent, outcome);
                resolved = co_await std::move(resolving);
            } catch (...) {
                resolved.reset();
            }
            busy_ = false;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(services_.clock.continuous() - started).count();
        if (services_.log) {
            services_.log->log("agent resolution cursor outcome=" + std::string(outcome) +
                               " elapsedMs=" + std::to_string(elapsed));
        }
        co_return resolved;
    });
}

core::asio::awaitable<std::optional<HostCursorSessionResolver::Context>> HostCursorSessionResolver::resolve(
    const Context& context, std::filesystem::path database, const IsCurrent& isCurrent, std::string_view& outcome) {
    outcome = "foreground_changed";
    if (!co_await isCurrent()) co_return std::nullopt;

    outcome = "storage_unavailable";
    // The child's work runs off this strand, so a concurrent call is answered at once.
    auto readStore = [store = services_.store, database]() { return store->read(database); };
    auto reading = core::call(core::asio::make_strand(services_.blocking), std::move(readStore));
    const auto row = co_await std::move(reading);
    if (!row) co_return std::nullopt;

    outcome = "unverified_composer";
    if (!co_await isCurrent()) co_return std::nullopt;
    auto session = protocol::RemoteCursorSessionPolicy::resolvedSessionId(row->selectedAgent, row->composerValue,
                                                                          row->isSubagent, context.sourceDeviceId);
    if (!session) co_return std::nullopt;

    outcome = "resolved";
    co_return Context{.engine = RemoteAgentEngine::cursor,
                      .sourceDeviceId = context.sourceDeviceId,
                      .displayId = context.displayId,
                      .surfaceId = context.surfaceId,
                      .sessionId = std::move(session)};
}

HostAgentSessionResolver::Cursor HostCursorSessionResolver::slot() {
    return [self = shared_from_this()](Context context, std::optional<std::filesystem::path> database,
                         IsCurrent isCurrent) -> core::asio::awaitable<std::optional<Context>> {
        co_return co_await self->read(std::move(context), std::move(database), std::move(isCurrent));
    };
}

}  // namespace lumorra::host

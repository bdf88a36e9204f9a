#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteMac/agent/HostAgentSessionResolver.h"
#include "LumorraRemoteMac/agent/HostCursorSessionStore.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace lumorra::platform {
class PlatformPaths;
}

namespace lumorra::host {

// Names the conversation selected in the Cursor editor in front. Admits one resolution at a time: a
// call that finds another one past its checks gets none at once. One trace line per resolution.
class HostCursorSessionResolver final : public core::Actor,
                                        public std::enable_shared_from_this<HostCursorSessionResolver> {
public:
    using Context = protocol::RemoteAgentContext;
    using IsCurrent = HostAgentSessionResolver::IsCurrent;

    struct Services {
        core::asio::any_io_executor pool;      // the resolver's strand runs here
        core::asio::any_io_executor blocking;  // the store's child process work
        std::shared_ptr<const HostCursorSessionStore> store;
        std::shared_ptr<HostDiagLog> log;
        core::Clock& clock = core::defaultClock();
        std::filesystem::path defaultDatabase;
    };

    static constexpr std::string_view defaultDatabaseInHome =
        "Library/Application Support/Cursor/User/globalStorage/state.vscdb";

    explicit HostCursorSessionResolver(Services services);

    // The one resolver of the process, made on first use over these executors and paths.
    static const std::shared_ptr<HostCursorSessionResolver>& shared(core::asio::any_io_executor pool,
                                                                    core::asio::any_io_executor blocking,
                                                                    const platform::PlatformPaths& paths);

    // The context with the selected conversation's catalogue session id, or none. `database` none is
    // the default database; `isCurrent` is the caller's staleness check.
    core::asio::awaitable<std::optional<Context>> read(Context context, std::optional<std::filesystem::path> database,
                                                       IsCurrent isCurrent);

    // As a session's resolver slot.
    HostAgentSessionResolver::Cursor slot();

private:
    core::asio::awaitable<std::optional<Context>> resolve(const Context& context, std::filesystem::path database,
                                                          const IsCurrent& isCurrent, std::string_view& outcome);

    Services services_;
    bool busy_ = false;
};

}  // namespace lumorra::host

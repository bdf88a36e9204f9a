#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::host {

// Reads the Cursor editor's selected conversation from its state database, read-only, through the
// system's SQLite shell in a child process with a hard deadline. Keeps no state; each run leaves no
// files behind.
class HostCursorSessionStore {
public:
    struct Row {
        std::string selectedAgent;  // trimmed, a UUID
        std::string composerValue;  // the conversation's header, JSON text
        std::int64_t isSubagent = 0;
        bool operator==(const Row&) const = default;
    };

    struct Services {
        std::shared_ptr<HostDiagLog> log;
        std::filesystem::path temporaryRoot;  // where the child's two output files are made
        core::Clock& clock = core::defaultClock();
        std::filesystem::path shell = defaultShell;  // another program for tests only
    };

    static constexpr std::string_view defaultShell = "/usr/bin/sqlite3";
    static constexpr auto terminateAfter = std::chrono::milliseconds(2000);
    static constexpr auto killAfter = std::chrono::milliseconds(2500);
    static constexpr std::size_t maximumOutputBytes = 256'000;
    // A fixed text: nothing from outside is ever put into it.
    static const std::string_view query;

    explicit HostCursorSessionStore(Services services);

    // Blocks in file work: await it on the blocking pool. None when the database is not a regular file
    // (a link is refused before any child runs) or the row is missing or not of the expected form.
    core::asio::awaitable<std::optional<Row>> read(std::filesystem::path database) const;

private:
    Services services_;
};

}  // namespace lumorra::host

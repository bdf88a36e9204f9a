/*
 * Gives the store and resolver tests a real SQLite file, a replaceable shell and a loop that runs
 * the asynchronous work from the test thread. A test writes its database, may put a script in the
 * shell's place, then starts a read and pumps until it is done. Two kinds of time meet here:
 * deadlines follow the manual clock and move only when a test advances it, while child processes
 * need real time, which pumpFor() grants.
 */
#pragma once

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteMac/agent/HostCursorSessionStore.h"
#include "tests/capture/ShareableContentFixture.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace lumorra::host::testsupport {

// A state database made with SQLite in a temporary home, a store over the real shell (or a script in
// its place), a manual clock and a recording log; the test thread runs every context.
class HostCursorSessionFixture : public ::testing::Test {
protected:
    using Row = HostCursorSessionStore::Row;

    // The same UUID in upper and lower case, for tests in which the selection and the header
    // differ in case alone.
    inline static const std::string kThread = "6F9619FF-8B86-D011-B42D-00CF4FC964FF";
    inline static const std::string kLowerThread = "6f9619ff-8b86-d011-b42d-00cf4fc964ff";

    // The order of these members matters: clock is built from runtime, and services from log, home
    // and clock.
    lumorra::testing::TemporaryHome home;
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    std::shared_ptr<RecordingDiagLog> log = std::make_shared<RecordingDiagLog>();
    HostCursorSessionStore::Services services{log, home.temporaryRoot(), clock};

    // Nothing is escaped, and extra has to bring its own leading comma: header("a", ",\"b\":1")
    // gives {"composerId":"a","b":1}.
    static std::string header(const std::string& composerId, const std::string& extra = "") {
        return "{\"composerId\":\"" + composerId + "\"" + extra + "}";
    }

    std::filesystem::path database() const { return home.path() / "state.vscdb"; }

    // A fresh database whose selected conversation is `selected`, with one header row for `composerId`.
    static void makeDatabase(const std::filesystem::path& path, const std::string& selected,
                             const std::string& composer, int isSubagent, std::string composerId = {}) {
        if (composerId.empty()) composerId = std::string(selected);
        // Lets a test call this again for the same path; the CREATE TABLE statements would fail on
        // tables that already exist.
        std::filesystem::remove(path);
        sqlite3* db = nullptr;
        // The ASSERT macros return from the enclosing function, which is why this one returns
        // void. A failure ends this function, not the test that called it.
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        const char* schema =
            "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);"
            "CREATE TABLE composerHeaders (composerId TEXT PRIMARY KEY, value TEXT, isSubagent INTEGER);";
        ASSERT_EQ(sqlite3_exec(db, schema, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_stmt* item = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO ItemTable VALUES ('cursor/glass.selectedAgent', ?)", -1, &item, nullptr);
        // Bound as bytes with an explicit size, so spaces and newlines around the id are stored as
        // given.
        sqlite3_bind_blob(item, 1, selected.data(), static_cast<int>(selected.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(item), SQLITE_DONE);
        sqlite3_finalize(item);
        // A second item, so that a query that does not filter by key would find more than the
        // selection.
        sqlite3_stmt* other = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO ItemTable VALUES ('other', 'x')", -1, &other, nullptr);
        ASSERT_EQ(sqlite3_step(other), SQLITE_DONE);
        sqlite3_finalize(other);
        sqlite3_stmt* row = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO composerHeaders VALUES (?, ?, ?)", -1, &row, nullptr);
        sqlite3_bind_text(row, 1, composerId.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(row, 2, composer.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(row, 3, isSubagent);
        ASSERT_EQ(sqlite3_step(row), SQLITE_DONE);
        sqlite3_finalize(row);
        // Comes after the statements are finalized, since sqlite3_close refuses while one is open.
        // The child process then reads a file nobody else holds.
        sqlite3_close(db);
    }

    // A script run in place of the shell.
    void useShell(const std::string& script) {
        const auto path = home.path() / ("shell-" + std::to_string(++scripts_));
        // The temporary stream is closed at the end of this statement, so the script is complete
        // before it can be run. The new file is not executable until the chmod.
        std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
        ::chmod(path.c_str(), 0700);
        // start() builds its store from services at each call, so the script takes effect from the
        // next read on.
        services.shell = path;
    }

    lumorra::testing::TestTask<std::optional<Row>> start(const std::filesystem::path& path) {
        auto store = std::make_shared<const HostCursorSessionStore>(services);
        // Captures nothing and takes its arguments by value: the coroutine outlives start(), and
        // its own copy of the pointer keeps the store alive until the read ends.
        auto op = [](std::shared_ptr<const HostCursorSessionStore> store,
                     std::filesystem::path path) -> core::asio::awaitable<std::optional<Row>> {
            co_return co_await store->read(std::move(path));
        };
        return {runtime.blocking(), op(std::move(store), path)};
    }

    std::optional<Row> read(const std::filesystem::path& path) {
        auto task = start(path);
        pump([&] { return task.done(); });
        return task.value();
    }

    // Runs every context, giving the child processes real time, until `done()`; past the bound it
    // fails the test.
    void pump(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        if (!pumpFor(done, bound)) ADD_FAILURE() << "gave up waiting";
    }
    // Returns false once the real time is over. With a condition that stays false, it simply lets
    // children run for that long while the manual clock stands still.
    bool pumpFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            clock.runUntilIdle();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            for (auto* context : runtime.contexts()) {
                // An io_context that ran out of work is stopped and would return at once;
                // restart() lets it wait again, here up to 1 ms for news from a child.
                context->restart();
                context->run_one_for(std::chrono::milliseconds(1));
            }
        }
    }

    // Tells whether the store cleaned up: its files are known by their name prefix, directly under
    // the temporary root.
    bool noRunFiles() const {
        for (const auto& entry : std::filesystem::directory_iterator(home.temporaryRoot())) {
            if (entry.path().filename().string().starts_with("cursor-store-")) return false;
        }
        return true;
    }

private:
    int scripts_ = 0;
};

}  // namespace lumorra::host::testsupport

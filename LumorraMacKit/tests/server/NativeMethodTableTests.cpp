/*
 * Runs native method handlers as coroutines and checks how groups of them merge. A table maps a
 * method name to a callable that takes JSON parameters and an event emitter and returns an
 * awaitable; nothing happens until that awaitable is spawned on an io_context and the context is
 * run. The merge test builds small tables whose answers name their group, so the answer shows
 * which group's handler was kept.
 */
#include "LumorraMacKit/server/NativeMethodTable.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

using lumorra::mackit::NativeEvents;
using lumorra::mackit::NativeJSON;
using lumorra::mackit::NativeMethodTable;

namespace {

// The string is taken by value so that the coroutine frame owns it while the awaitable waits to be
// run.
boost::asio::awaitable<NativeJSON> answer(std::string group) { co_return group; }

NativeMethodTable group(const std::string& name, std::initializer_list<const char*> methods) {
    NativeMethodTable table;
    for (const char* method : methods) {
        table.emplace(method, [name](NativeJSON, NativeEvents) { return answer(name); });
    }
    return table;
}

NativeJSON call(const NativeMethodTable& table, const std::string& method) {
    boost::asio::io_context io;
    NativeJSON result;
    // The exception is dropped here: a handler that throws delivers a default value, which then
    // fails the caller's comparison.
    boost::asio::co_spawn(io, table.at(method)(NativeJSON::Object{}, NativeEvents{}),
                          [&result](std::exception_ptr, NativeJSON value) { result = std::move(value); });
    io.run();
    return result;
}

boost::asio::awaitable<NativeJSON> echo(NativeJSON params, NativeEvents events) {
    events.emit("echo.seen", params);
    co_return params;
}

}  // namespace

TEST(NativeMethodTable, AHandlerRunsAsACoroutineWithItsEmitter) {
    const NativeMethodTable table{{"echo", echo}};
    std::vector<std::string> lines;
    const NativeEvents events = NativeEvents::writingTo([&lines](std::string_view line) { lines.emplace_back(line); });
    const NativeJSON params(NativeJSON::Object{{"a", 1}});

    boost::asio::io_context io;
    // Optional, so a handler that never completed differs from one that returned null.
    std::optional<NativeJSON> result;
    boost::asio::co_spawn(io, table.at("echo")(params, events), [&](std::exception_ptr error, NativeJSON value) {
        EXPECT_FALSE(error);
        result = std::move(value);
    });
    io.run();

    EXPECT_EQ(result, params);
    EXPECT_EQ(lines, std::vector<std::string>{"{\"data\":{\"a\":1},\"event\":\"echo.seen\"}\n"});
}

TEST(NativeMethodTable, TheEarlierGroupKeepsANameOfferedTwice) {
    // Five entries are offered under three names, hence the merged size of 3.
    const std::vector<NativeMethodTable> groups{group("first", {"a", "shared"}), group("second", {"shared", "b"}),
                                                group("third", {"shared"})};
    const NativeMethodTable merged = lumorra::mackit::mergeMethodTables(groups);
    EXPECT_EQ(merged.size(), 3u);
    EXPECT_EQ(call(merged, "a"), "first");
    EXPECT_EQ(call(merged, "shared"), "first");
    EXPECT_EQ(call(merged, "b"), "second");
}

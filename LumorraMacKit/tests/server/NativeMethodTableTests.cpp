#include "LumorraMacKit/server/NativeMethodTable.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

using lumorra::mackit::NativeEvents;
using lumorra::mackit::NativeJSON;
using lumorra::mackit::NativeMethodTable;

namespace {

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
    std::optional<NativeJSON> result;
    boost::asio::co_spawn(io, table.at("echo")(params, events), [&](std::exception_ptr error, NativeJSON value) {
        EXPECT_FALSE(error);
        result = std::move(value);
    });
    io.run();

    EXPECT_EQ(result, params);
    EXPECT_EQ(lines, std::vector<std::string>{"{\"data\":{\"a\":1},\"event\":\"echo.seen\"}\n"});
}

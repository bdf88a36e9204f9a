#include "LumorraMacKit/agents/MacTerminalHostRequestReader.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace lumorra::mackit {
namespace {

// A JSON string line of exactly `size` bytes.
std::string lineOf(std::size_t size) { return "\"" + std::string(size - 2, 'x') + "\""; }

// Feeds `input` through a socket pair from a thread of its own and collects what the reader offers.
std::vector<std::string> readAll(const std::string& input, std::size_t acceptAtMost = SIZE_MAX) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::thread writer([&] {
        std::size_t sent = 0;
        while (sent < input.size()) {
            // Once the reader stopped and its end closed, a send fails instead of raising SIGPIPE.
            const auto wrote = ::send(fds[1], input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0) break;
            sent += static_cast<std::size_t>(wrote);
        }
        ::close(fds[1]);
    });
    std::vector<std::string> offered;
    MacTerminalHostRequestReader::read(fds[0], [&](std::string line) {
        if (offered.size() >= acceptAtMost) return false;
        offered.push_back(std::move(line));
        return true;
    });
    // Unblock a writer still sending after the reader stopped.
    ::close(fds[0]);
    writer.join();
    return offered;
}

TEST(MacTerminalHostRequestReaderTest, LinesEndAtTheFirstBadOrLongOne) {
    const std::string big = lineOf(65536);
    const std::string tooBig = lineOf(65537);
    const struct {
        const char* name;
        std::string input;
        std::vector<std::string> offered;
    } cases[] = {
        {"two lines, the last unended", "{\"a\":1}\n[]\n{\"b\"", {"{\"a\":1}", "[]"}},
        {"a line of the limit", big + "\n{}\n", {big, "{}"}},
        {"a line over it", "{}\n" + tooBig + "\n{}\n", {"{}"}},
        {"not JSON", "{}\nnope\n{}\n", {"{}"}},
        {"a repeated key", "{\"a\":1,\"a\":2}\n{}\n", {}},
        {"an empty line", "\n{}\n", {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(readAll(test.input), test.offered);
    }
}

TEST(MacTerminalHostRequestReaderTest, ARefusedOfferEndsTheInput) {
    EXPECT_EQ(readAll("1\n2\n3\n4\n", 2), (std::vector<std::string>{"1", "2"}));
}

}  // namespace
}  // namespace lumorra::mackit

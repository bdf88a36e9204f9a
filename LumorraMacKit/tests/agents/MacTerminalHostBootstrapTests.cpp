/*
 * Checks that a bootstrap is read from a descriptor within limits of size and time, and that its
 * text parses only in one exact shape. The read tests fill a pipe first and read it afterwards on
 * the same thread, so what they write has to fit in the pipe's buffer. Time comes from a clock
 * function the test passes in, which makes the time limit testable without waiting for it.
 */
#include "LumorraMacKit/agents/MacTerminalHostBootstrap.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;

// The destructor closes only the write end, because the read under test takes over the read end
// and closes it, as the tests verify.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        if (fds[1] >= 0) ::close(fds[1]);
    }
    void write(const std::string& bytes) { ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void endWriting() {
        ::close(fds[1]);
        // Keeps the destructor from closing the same number twice, when it could already name
        // another descriptor.
        fds[1] = -1;
    }
};

// A clock that stands still, so that only the size can decide the result.
core::UptimePoint fixedUptime() { return core::UptimePoint{}; }

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A bootstrap object padded with spaces to exactly `size` bytes.
std::string padded(std::size_t size) {
    std::string text = R"({"accountId":"a","hostId":"h","managerSocketPath":"/s","managerNonce":"n"})";
    // `size` must not be below the object's own length, or the unsigned subtraction wraps around.
    text.append(size - text.size(), ' ');
    return text;
}

TEST(MacTerminalHostBootstrapTest, ReadsToTheEndWithinTheSizeAndClosesTheDescriptor) {
    for (const auto& [size, accepted] : {std::pair{std::size_t{8192}, true}, std::pair{std::size_t{8193}, false}}) {
        SCOPED_TRACE(size);
        Pipe pipe;
        pipe.write(padded(size));
        pipe.endWriting();
        const auto read = MacTerminalHostBootstrap::read(pipe.fds[0], fixedUptime);
        EXPECT_FALSE(isOpen(pipe.fds[0]));
        ASSERT_EQ(read.has_value(), accepted);
        if (accepted) {
            EXPECT_EQ(*read, padded(size));
        }
    }
}

TEST(MacTerminalHostBootstrapTest, ASilentWriterFailsOnceTheLimitPassed) {
    Pipe pipe;
    pipe.write("{");
    int calls = 0;
    // Each look at the clock moves it 4 s on: the third wait would begin past the 10 s.
    const auto uptime = [&] { return core::UptimePoint{} + std::chrono::seconds(4 * calls++); };
    // The write end stays open, so the read meets no end of input and only the clock can stop it.
    EXPECT_FALSE(MacTerminalHostBootstrap::read(pipe.fds[0], uptime, 1ms).has_value());
    // The looks return 0, 4, 8 and 12 s; the fourth is the first past the limit, and a fifth would
    // mean that the reader went on waiting.
    EXPECT_EQ(calls, 4);
    EXPECT_FALSE(isOpen(pipe.fds[0]));
}

TEST(MacTerminalHostBootstrapTest, OnlyAnObjectOfTheFourStringsPasses) {
    // Empty strings pass, so presence and type count here, not content. A repeated key is refused
    // even when both values agree.
    const std::pair<const char*, bool> cases[] = {
        {R"({"accountId":"a","hostId":"h","managerSocketPath":"/s","managerNonce":"n"})", true},
        {R"({"accountId":"","hostId":"","managerSocketPath":"","managerNonce":""})", true},
        {R"({"accountId":"a","hostId":"h","managerSocketPath":"/s","managerNonce":"n","x":"y"})", false},
        {R"({"accountId":"a","hostId":"h","managerSocketPath":"/s"})", false},
        {R"({"accountId":"a","hostId":7,"managerSocketPath":"/s","managerNonce":"n"})", false},
        {R"({"accountId":"a","hostId":"h","managerSocketPath":"/s","managerNonce":"n","hostId":"h"})", false},
        {R"({"accountId":"a","hostId":"h","managerSocketPath":"/s","managerNonce":"n")", false},
        {R"(["a","h","/s","n"])", false},
        {"", false},
    };
    for (const auto& [text, accepted] : cases) {
        SCOPED_TRACE(text);
        const auto parsed = MacTerminalHostBootstrap::parse(text);
        ASSERT_EQ(parsed.has_value(), accepted);
    }
    // The keys come in reverse order, which shows that values are matched by name and not by
    // position.
    const auto parsed = MacTerminalHostBootstrap::parse(
        R"({"managerNonce":"n","managerSocketPath":"/s","hostId":"h","accountId":"a"})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->accountID, "a");
    EXPECT_EQ(parsed->hostID, "h");
    EXPECT_EQ(parsed->managerSocketPath, "/s");
    EXPECT_EQ(parsed->managerNonce, "n");
}

}  // namespace
}  // namespace lumorra::mackit

/*
 * Six coroutines push 240 frames through one shared writer while the test thread reads the other
 * end of a socket pair. Each sender fills its bodies with a letter of its own, so a body holding
 * two different bytes shows that frames were mixed. The reader finds frame ends from the length
 * headers alone, so a misplaced byte can also surface as a length out of range or a read that runs
 * into the deadline.
 */
#include "LumorraRemoteMac/control/HostAgentConnectionWriter.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/Eventually.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace lumorra::host {
namespace {

namespace asio = core::asio;
using Bytes = std::vector<std::uint8_t>;

constexpr int senders = 6;
constexpr int framesEach = 40;

asio::awaitable<void> sendAll(std::shared_ptr<HostAgentConnectionWriter> writer, int sender, std::atomic<int>& sent) {
    for (int i = 0; i < framesEach; ++i) {
        const auto fill = static_cast<std::uint8_t>('a' + sender);
        // Sizes spread over 100 to 60099 bytes: sender 0 has 100 for i = 0, 8019 for i = 1 and
        // 3452 for i = 8, where 63352 wraps at 60000.
        Bytes body(100 + static_cast<std::size_t>((sender * framesEach + i) * 7919 % 60000), fill);
        auto send = writer->send(std::move(body));
        if (co_await std::move(send)) ++sent;
    }
}

// The deadline is looked at when a 100 ms poll brings nothing, so a slow but steady stream is not
// cut off. End of stream or a read error gives false at once.
bool readExactly(int fd, std::uint8_t* into, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + lumorra::testing::kHangBound;
    while (count > 0) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            continue;
        }
        const ssize_t n = ::read(fd, into, count);
        if (n <= 0) return false;
        into += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Senders on several pool threads at once: every frame arrives whole, none interleaved with another.
TEST(HostAgentConnectionWriterStress, ConcurrentSendersWriteWholeFrames) {
    core::Runtime runtime(4, 0);
    int fds[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto socket = std::make_shared<HostAgentConnectionWriter::Socket>(asio::make_strand(runtime.workers()));
    socket->assign(asio::local::stream_protocol(), fds[0]);
    auto writer = std::make_shared<HostAgentConnectionWriter>(socket);

    std::atomic<int> sent = 0;
    for (int sender = 0; sender < senders; ++sender) {
        // A strand for each sender lets them run in parallel; keeping their frames apart is left
        // to the writer.
        asio::co_spawn(asio::make_strand(runtime.workers()), sendAll(writer, sender, sent), asio::detached);
    }
    int whole = 0;
    for (int frame = 0; frame < senders * framesEach; ++frame) {
        std::uint8_t header[4];
        ASSERT_TRUE(readExactly(fds[1], header, 4)) << "frame " << frame;
        const std::size_t length = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                                   (std::size_t{header[2]} << 8) | header[3];
        // The lower bound also guarantees that body[0] exists below.
        ASSERT_GE(length, 100u);
        ASSERT_LE(length, 60100u);
        Bytes body(length);
        ASSERT_TRUE(readExactly(fds[1], body.data(), length));
        if (std::all_of(body.begin(), body.end(), [&](std::uint8_t b) { return b == body[0]; })) ++whole;
    }
    EXPECT_EQ(whole, senders * framesEach);
    // The last bytes can be read before their sender resumes and counts them, so the total is
    // awaited rather than compared at once.
    EXPECT_TRUE(lumorra::testing::eventually([&] { return sent == senders * framesEach; }));
    EXPECT_TRUE(writer->isOpen());
    ::close(fds[1]);
}

}  // namespace
}  // namespace lumorra::host

#include "nat/RemoteUdpSocket.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/errors/PosixError.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
using Bytes = std::vector<std::uint8_t>;
using Datagram = RemoteUdpSocket::Datagram;

// Real sockets on 127.0.0.1, driven from the test thread on the manual clock.
class RemoteUdpSocketTest : public ::testing::Test {
protected:
    std::shared_ptr<RemoteUdpSocket> bind(std::uint16_t port = 0) {
        return RemoteUdpSocket::bind(port, runtime.workers(), runtime.blocking(), clock);
    }

    // Runs `op` until it ends without moving the clock.
    template <class T>
    TestTask<T> run(core::asio::awaitable<T> op) {
        TestTask<T> task(runtime.main(), std::move(op));
        clock.runUntilIdle();
        return task;
    }

    void send(RemoteUdpSocket& from, const RemoteUdpSocket& to, Bytes payload) {
        auto task = run(from.send(std::move(payload), "127.0.0.1", to.localPort()));
        ASSERT_TRUE(task.succeeded()) << lumorra::testing::errorCode(task.error());
    }

    // Waits until the kernel has queued a datagram for `socket` (loopback delivery may lag the send).
    static void awaitQueued(const RemoteUdpSocket& socket) {
        ASSERT_TRUE(lumorra::testing::eventually([&] {
            pollfd entry{socket.descriptor(), POLLIN, 0};
            return ::poll(&entry, 1, 0) == 1;
        }));
    }

    std::optional<Datagram> receiveNow(RemoteUdpSocket& socket) {
        auto task = run(socket.receive(0));
        EXPECT_TRUE(task.done());
        return task.value();
    }

    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    std::shared_ptr<RemoteUdpSocket> receiver = bind();
    std::shared_ptr<RemoteUdpSocket> sender = bind();
};

TEST_F(RemoteUdpSocketTest, BindsAChosenPortAndASecondSocketBindsItToo) {
    EXPECT_NE(receiver->localPort(), 0);
    EXPECT_GE(receiver->descriptor(), 0);
    const auto mirror = bind(receiver->localPort());
    EXPECT_EQ(mirror->localPort(), receiver->localPort());
}

TEST_F(RemoteUdpSocketTest, AnyPortBindsNeverShareAPortWithAnotherOpenSocket) {
    // Asking for reuse before an any-port bind lets Linux hand out ports other reusing sockets hold,
    // which then split their datagrams; among many open sockets that shows as a repeated port.
    std::vector<std::shared_ptr<RemoteUdpSocket>> open;
    std::set<std::uint16_t> ports;
    for (int index = 0; index < 1500; ++index) {
        open.push_back(bind(0));
        EXPECT_TRUE(ports.insert(open.back()->localPort()).second) << open.back()->localPort();
    }
    // Each still lets a chosen-port bind join it.
    EXPECT_EQ(bind(open.front()->localPort())->localPort(), open.front()->localPort());
}

TEST_F(RemoteUdpSocketTest, AFailedBindReportsErrnoAndClosesItsDescriptor) {
    // A socket without reuse options holds the port, so ours cannot join it.
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);

    const int nextFree = ::dup(0);
    ::close(nextFree);
    try {
        bind(ntohs(address.sin_port));
        ADD_FAILURE() << "bound a port held without reuse";
    } catch (const core::PosixError& e) {
        EXPECT_EQ(e.name(), "EADDRINUSE");
    }
    const int stillFree = ::dup(0);
    EXPECT_EQ(stillFree, nextFree);
    ::close(stillFree);
    ::close(holder);
}

TEST_F(RemoteUdpSocketTest, ACheckOnAnIdleSocketAnswersAtOnceAndAQueuedDatagramCarriesItsSender) {
    EXPECT_EQ(receiveNow(*receiver), std::nullopt);
    send(*sender, *receiver, {1, 2, 3});
    awaitQueued(*receiver);
    EXPECT_EQ(receiveNow(*receiver), (Datagram{{1, 2, 3}, "127.0.0.1", sender->localPort()}));
    EXPECT_EQ(receiveNow(*receiver), std::nullopt);
}

TEST_F(RemoteUdpSocketTest, AReceiveTakesAtMost512BytesAndNothingFromAnEmptyDatagram) {
    Bytes large(600);
    for (std::size_t index = 0; index < large.size(); ++index) large[index] = static_cast<std::uint8_t>(index);
    send(*sender, *receiver, large);
    awaitQueued(*receiver);
    const auto cut = receiveNow(*receiver);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->payload, Bytes(large.begin(), large.begin() + 512));

    send(*sender, *receiver, {});
    awaitQueued(*receiver);
    EXPECT_EQ(receiveNow(*receiver), std::nullopt);
    // The cut-off rest and the empty datagram are gone; the next one reads normally.
    send(*sender, *receiver, {9});
    awaitQueued(*receiver);
    EXPECT_EQ(receiveNow(*receiver), (Datagram{{9}, "127.0.0.1", sender->localPort()}));
}

TEST_F(RemoteUdpSocketTest, AWaitWithNothingSentEndsWhenTheClockPassesItsTime) {
    auto task = run(receiver->receive(300));
    EXPECT_FALSE(task.done());
    clock.advance(299ms);
    EXPECT_FALSE(task.done());
    clock.advance(1ms);
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.value(), std::nullopt);
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

TEST_F(RemoteUdpSocketTest, ADatagramEndsAWaitWithoutTheClockMoving) {
    auto task = run(receiver->receive(200));
    ASSERT_FALSE(task.done());
    send(*sender, *receiver, {7});
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        clock.runUntilIdle();
        return task.done();
    }));
    EXPECT_EQ(task.value(), (Datagram{{7}, "127.0.0.1", sender->localPort()}));
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

TEST_F(RemoteUdpSocketTest, ADatagramQueuedBeforeAWaitIsReturnedAtOnce) {
    send(*sender, *receiver, {5});
    awaitQueued(*receiver);
    clock.runUntilIdle();  // the reactor sees the arrival while nobody waits
    auto task = run(receiver->receive(300));
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.value(), (Datagram{{5}, "127.0.0.1", sender->localPort()}));
}

TEST_F(RemoteUdpSocketTest, SendsToANameThroughTheResolver) {
    auto task = run(sender->send({4}, "localhost", receiver->localPort()));
    ASSERT_TRUE(task.succeeded()) << lumorra::testing::errorCode(task.error());
    awaitQueued(*receiver);
    EXPECT_EQ(receiveNow(*receiver), (Datagram{{4}, "127.0.0.1", sender->localPort()}));
}

TEST_F(RemoteUdpSocketTest, SendFailuresAreErrnoNamesAndLeaveTheSocketOpen) {
    // A 64-character label cannot be put into a DNS query, so this fails without leaving the machine.
    const std::string unresolvable = std::string(64, 'a') + ".invalid";
    struct Case {
        std::string host;
        std::size_t size;
        const char* name;
    };
    const Case cases[] = {
        {unresolvable, 1, "EHOSTUNREACH"},
        {std::string("127.0.0.1\0.evil", 15), 1, "EHOSTUNREACH"},
        {"127.0.0.1", 70000, "EMSGSIZE"},
    };
    const int descriptor = sender->descriptor();
    for (const Case& c : cases) {
        auto task = run(sender->send(Bytes(c.size, 1), c.host, receiver->localPort()));
        ASSERT_TRUE(task.done());
        EXPECT_EQ(lumorra::testing::errorCode(task.error()), c.name) << c.host;
        EXPECT_EQ(sender->descriptor(), descriptor);
    }
    send(*sender, *receiver, {8});
    awaitQueued(*receiver);
    EXPECT_EQ(receiveNow(*receiver), (Datagram{{8}, "127.0.0.1", sender->localPort()}));
}

TEST_F(RemoteUdpSocketTest, AnUnreachablePeerGivesNothingAndKeepsTheSocketOpen) {
    // Its port refuses, and the refusal comes back as an error on our next read.
    auto gone = bind();
    const std::uint16_t port = gone->localPort();
    gone.reset();
    auto task = run(sender->send({1}, "127.0.0.1", port));
    ASSERT_TRUE(task.succeeded());
    auto wait = run(sender->receive(300));
    clock.advance(300ms);
    ASSERT_TRUE(wait.done());
    EXPECT_EQ(wait.value(), std::nullopt);
    send(*receiver, *sender, {2});
    awaitQueued(*sender);
    EXPECT_EQ(receiveNow(*sender), (Datagram{{2}, "127.0.0.1", receiver->localPort()}));
}

TEST_F(RemoteUdpSocketTest, ClosingTwiceThenReleasingClosesTheDescriptorOnce) {
    const int number = receiver->descriptor();
    receiver->close();
    EXPECT_EQ(receiver->descriptor(), -1);
    errno = 0;
    EXPECT_EQ(::fcntl(number, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);

    // The number is free again; whoever gets it next must keep it.
    const int reused = ::dup(0);
    ASSERT_EQ(reused, number);
    receiver->close();
    receiver.reset();
    EXPECT_NE(::fcntl(reused, F_GETFD), -1);
    ::close(reused);
}

TEST_F(RemoteUdpSocketTest, ReleasingTheLastHolderClosesTheDescriptor) {
    const int number = receiver->descriptor();
    receiver.reset();
    errno = 0;
    EXPECT_EQ(::fcntl(number, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace lumorra::webrtc

/*
 * Drives one connection over a real AF_UNIX socket pair, with time under the test's control. The
 * fixture wraps one end as the connection and keeps the other as a plain descriptor, so a test
 * plays the peer with raw write, recv and shutdown calls. Operations are launched through start; a
 * test then moves the clock, acts on the peer end or closes the connection, and looks at the
 * returned task again. The last test builds its own pairs, because it closes from two threads.
 */
#include "local/NetworkLocalSocketConnection.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraNetwork/local/NetworkLocalError.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

namespace lumorra::network {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::TestTask;
using Bytes = NetworkLocalConnection::Bytes;

// One end of a socket pair as a connection; the test holds the other end as a plain descriptor.
class NetworkLocalSocketConnectionTest : public ::testing::Test {
protected:
    NetworkLocalSocketConnectionTest() {
        clock.attach(io);
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        other = fds[1];
        // The socket takes over fds[0] here, so from now on only the connection may close that
        // number; fds[1] stays the fixture's to close.
        NetworkLocalSocketConnection::Socket socket(core::asio::make_strand(io.get_executor()),
                                                     boost::asio::local::stream_protocol(), fds[0]);
        socket.non_blocking(true);
        connection = NetworkLocalSocketConnection::make(std::move(socket), 501, clock);
    }
    ~NetworkLocalSocketConnectionTest() override { ::close(other); }

    template <class T>
    TestTask<T> start(core::asio::awaitable<T> op) {
        // An operation with nothing to wait for is done when this returns, so callers check
        // succeeded() without a loop. One that has to wait comes back pending and gets further
        // only when the clock is run again.
        TestTask<T> task(io.get_executor(), std::move(op));
        clock.runUntilIdle();
        return task;
    }
    std::string received() {
        std::string out;
        char chunk[4096];
        for (;;) {
            // MSG_DONTWAIT turns an empty socket into -1 instead of a block, so the loop ends both
            // when nothing is left for now and at the end of the stream (0).
            const ssize_t got = ::recv(other, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got <= 0) break;
            out.append(chunk, static_cast<std::size_t>(got));
        }
        return out;
    }

    // The error must not be null, as rethrowing a null exception_ptr is undefined. An error of
    // another type gives nullopt, so the caller's assertion fails instead of the exception
    // escaping.
    static std::optional<NetworkLocalError> localError(const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const NetworkLocalError& local) {
            return local;
        } catch (...) {
            return std::nullopt;
        }
    }

    // Members are destroyed in reverse order: the connection goes first, then the clock, and last
    // the context they run on.
    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    int other = -1;
    std::shared_ptr<NetworkLocalSocketConnection> connection;
};

TEST_F(NetworkLocalSocketConnectionTest, PushedBackBytesComeFirstThenTheSocket) {
    ASSERT_EQ(::write(other, "abc", 3), 3);
    // Each push goes in front of the earlier ones, so '2' and then '1' read as "12". The empty
    // push must neither add a chunk nor look like an end. "abc" is already in the socket but still
    // comes in a read of its own.
    connection->pushBack({'2'});
    connection->pushBack({'1'});
    connection->pushBack({});
    auto first = start(connection->readChunk());
    ASSERT_TRUE(first.succeeded());
    EXPECT_EQ(first.value(), (std::optional<Bytes>(Bytes{'1', '2'})));
    auto second = start(connection->readChunk());
    ASSERT_TRUE(second.succeeded());
    EXPECT_EQ(second.value(), (std::optional<Bytes>(Bytes{'a', 'b', 'c'})));

    // A waiting reader ends with nothing when the connection closes, once, whoever calls.
    auto waiting = start(connection->readChunk());
    EXPECT_FALSE(waiting.done());
    connection->close();
    connection->close();
    clock.runUntilIdle();
    ASSERT_TRUE(waiting.succeeded());
    EXPECT_EQ(waiting.value(), std::nullopt);
    EXPECT_TRUE(connection->isClosed());
}

TEST_F(NetworkLocalSocketConnectionTest, LinesAreSortedCompactAndWritesFailOnceClosed) {
    auto line = start(connection->sendLine({{"b", 1}, {"a", "x/y"}}));
    EXPECT_TRUE(line.succeeded());
    // The keys were given as b, a and come out as a, b; the slash is escaped, and a single newline
    // ends the line.
    EXPECT_EQ(received(), "{\"a\":\"x\\/y\",\"b\":1}\n");

    connection->close();
    clock.runUntilIdle();
    auto late = start(connection->write({'x'}));
    ASSERT_TRUE(late.done());
    EXPECT_EQ(lumorra::testing::errorCode(late.error()), NetworkLocalError::closed().code());
    // Unlike a write, finishing on a closed connection counts as success.
    EXPECT_TRUE(start(connection->finishWriting()).succeeded());
}

TEST_F(NetworkLocalSocketConnectionTest, APeerThatReadsNothingStallsAWriteForTenSeconds) {
    int size = 4096;
    ::setsockopt(other, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // With nobody reading, 8 MiB is far more than the socket buffers hold, so the write has to
    // stop part way.
    auto writing = start(connection->write(Bytes(8 * 1024 * 1024, 'x')));
    EXPECT_FALSE(writing.done());
    // A second write waits its turn behind the first.
    auto queued = start(connection->write(Bytes{'y'}));
    clock.advance(9'999ms);
    EXPECT_FALSE(writing.done());
    clock.advance(1ms);
    ASSERT_TRUE(writing.done());
    EXPECT_EQ(lumorra::testing::errorCode(writing.error()), NetworkLocalError::writeStalled().code());
    // The connection is not closed by it.
    EXPECT_FALSE(connection->isClosed());
    // The queued write has no reader either, so closing is what must end it; only done() is asked
    // of it, not how it ended.
    connection->close();
    clock.runUntilIdle();
    EXPECT_TRUE(queued.done());
}

TEST_F(NetworkLocalSocketConnectionTest, FinishWritingEndsTheSendingSideOnly) {
    EXPECT_TRUE(start(connection->finishWriting()).succeeded());
    char byte = 0;
    // Here 0 means end of stream; a side that was still open but empty would give -1.
    EXPECT_EQ(::recv(other, &byte, 1, MSG_DONTWAIT), 0);  // the end
    ASSERT_EQ(::write(other, "z", 1), 1);
    auto reading = start(connection->readChunk());
    ASSERT_TRUE(reading.succeeded());
    EXPECT_EQ(reading.value(), (std::optional<Bytes>(Bytes{'z'})));
}

TEST_F(NetworkLocalSocketConnectionTest, APeerGoneMidWriteFailsTheWriteWithoutASignal) {
    // At its default a raised SIGPIPE would end this program; other tests in it may have set it to be ignored.
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    // Checked before Restore exists, so that SIG_ERR is never put back as a handler.
    ASSERT_NE(previous, SIG_ERR);
    struct Restore {
        decltype(previous) handler;
        // A destructor also runs on the early return of a failed ASSERT, so later tests get their
        // handler back.
        ~Restore() { std::signal(SIGPIPE, handler); }
    } restore{previous};
    auto writing = start(connection->write(Bytes(8 * 1024 * 1024, 'x')));
    ASSERT_FALSE(writing.done());
    ::close(other);
    // The fixture's destructor closes this member, so it needs a live descriptor again; the old
    // number might by then belong to something else.
    other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    clock.runUntilIdle();
    ASSERT_TRUE(writing.done());
    const std::optional<NetworkLocalError> error = localError(writing.error());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), NetworkLocalFault::socket);
    // The peer leaves with bytes unread, which can show up as a reset instead of a broken pipe.
    EXPECT_TRUE(error->errnoValue() == EPIPE || error->errnoValue() == ECONNRESET) << error->errnoValue();
    EXPECT_FALSE(connection->isClosed());
}

TEST_F(NetworkLocalSocketConnectionTest, TheByteSequenceEndsWithTheInputOrTheConnection) {
    ASSERT_EQ(::write(other, "ab", 2), 2);
    NetworkLocalByteSequence bytes(connection);
    auto first = start(bytes.next());
    ASSERT_TRUE(first.succeeded());
    EXPECT_EQ(first.value(), (std::optional<Bytes>(Bytes{'a', 'b'})));
    ::shutdown(other, SHUT_WR);
    auto end = start(bytes.next());
    ASSERT_TRUE(end.succeeded());
    EXPECT_EQ(end.value(), std::nullopt);

    // It does not keep the connection: once the last owner lets go, the sequence is over.
    NetworkLocalByteSequence later(connection);
    // This has to be the last owner: the reads above are finished, and a sequence does not count
    // as one.
    connection.reset();
    auto gone = start(later.next());
    ASSERT_TRUE(gone.succeeded());
    EXPECT_EQ(gone.value(), std::nullopt);
}

#ifndef NDEBUG
TEST_F(NetworkLocalSocketConnectionTest, ASecondWaitingReaderIsAProgrammingError) {
    // The "threadsafe" style runs the test binary afresh for the dying child. Both tasks are kept
    // in variables there, so the first read is still waiting when the second starts.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto first = start(connection->readChunk());
            auto second = start(connection->readChunk());
        },
        "second reader");
}
#endif

// Closes from two threads at once: the descriptor is closed once, so a descriptor opened after it under the
// same number stays open.
TEST(NetworkLocalSocketConnectionClose, TwoThreadsClosingCloseTheDescriptorOnce) {
    // One round could pass by luck; each further one gives the two closes another chance to
    // overlap.
    for (int round = 0; round < 50; ++round) {
        core::asio::io_context io;
        lumorra::testing::ManualClock clock;
        clock.attach(io);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        NetworkLocalSocketConnection::Socket socket(core::asio::make_strand(io.get_executor()),
                                                     boost::asio::local::stream_protocol(), fds[0]);
        auto connection = NetworkLocalSocketConnection::make(std::move(socket), 501, clock);
        std::thread a([&] { connection->close(); });
        std::thread b([&] { connection->close(); });
        a.join();
        b.join();
        clock.runUntilIdle();
        EXPECT_TRUE(connection->isClosed());
        // open returns the lowest free number, so getting fds[0] back shows that the connection
        // let go of it.
        const int reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(reused, fds[0]) << "the connection's descriptor is still open";
        // Dropping the last owner and running the context gives a late second close its chance to
        // hit the reused number, on which fcntl would then fail.
        connection.reset();
        clock.runUntilIdle();
        EXPECT_NE(::fcntl(reused, F_GETFD), -1) << "closed a second time";
        ::close(reused);
        ::close(fds[1]);
    }
}

}  // namespace
}  // namespace lumorra::network

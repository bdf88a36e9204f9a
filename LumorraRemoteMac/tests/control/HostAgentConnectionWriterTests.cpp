/*
 * Checks the writer's framing, refusals and close handlers over a socket pair, with the writer on
 * one end and the raw descriptor peer on the other. Everything runs on the test thread: send()
 * drives the io_context until the write has finished, after which the test reads the peer or asks
 * the writer for its state.
 */
#include "LumorraRemoteMac/control/HostAgentConnectionWriter.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraRemoteProtocol/agent/AgentControlFrameLength.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace lumorra::host {
namespace {

namespace asio = core::asio;
using Bytes = std::vector<std::uint8_t>;

class HostAgentConnectionWriterTest : public ::testing::Test {
protected:
    // The members are initialised before this body runs, so the writer already holds the socket
    // when assign() gives it a descriptor. From then on the socket owns fds[0], while the fixture
    // must close fds[1] itself.
    HostAgentConnectionWriterTest() {
        int fds[2] = {-1, -1};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        socket->assign(asio::local::stream_protocol(), fds[0]);
        peer = fds[1];
    }
    ~HostAgentConnectionWriterTest() override { ::close(peer); }

    bool send(Bytes body) {
        lumorra::testing::TestTask<bool> task(io.get_executor(), writer->send(std::move(body)));
        lumorra::testing::runUntil(io, [&] { return task.done(); });
        return task.value();
    }

    asio::io_context io;
    std::shared_ptr<HostAgentConnectionWriter::Socket> socket =
        std::make_shared<HostAgentConnectionWriter::Socket>(io);
    std::shared_ptr<HostAgentConnectionWriter> writer = std::make_shared<HostAgentConnectionWriter>(socket);
    int peer = -1;
};

TEST_F(HostAgentConnectionWriterTest, WritesWholeFramesAndRefusesWhatCannotBeFramed) {
    EXPECT_TRUE(send({'{', '}'}));
    EXPECT_FALSE(send({}));
    EXPECT_FALSE(send(Bytes(protocol::AgentControlFrameLength::maximum + 1, ' ')));
    EXPECT_TRUE(writer->isOpen()) << "a body that cannot be framed leaves the writer open";

    // The buffer is larger than the 6 bytes expected, so anything written for the two refused
    // bodies would show up in the count. The header is the length 2 in big-endian order.
    std::uint8_t received[16] = {};
    EXPECT_EQ(::read(peer, received, sizeof received), 6);
    EXPECT_EQ(Bytes(received, received + 6), (Bytes{0, 0, 0, 2, '{', '}'}));
}

TEST_F(HostAgentConnectionWriterTest, CloseRunsEachHandlerOnceInOrderOutsideTheLock) {
    std::vector<std::string> ran;
    writer->onClose([&] { ran.push_back("first"); });
    writer->onClose([&] {
        // Calls back into the writer: they would deadlock under its lock.
        ran.push_back(writer->isOpen() ? "open" : "closed");
        writer->onClose([&] { ran.push_back("late, at once"); });
    });
    writer->close();
    // The second close must add nothing to the list. The nested handler was registered when the
    // writer was already closed, so it ran in place, before its registrar returned.
    writer->close();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "closed", "late, at once"}));

    writer->onClose([&] { ran.push_back("after"); });
    EXPECT_EQ(ran.back(), "after");
    EXPECT_FALSE(send({'{', '}'}));
    EXPECT_TRUE(socket->is_open()) << "the writer never closes its descriptor";
}

TEST_F(HostAgentConnectionWriterTest, AFailedWriteClosesTheWriter) {
    int closes = 0;
    writer->onClose([&] { ++closes; });
    ::close(std::exchange(peer, -1));
    // The peer is gone, so the write itself fails. That failure has to run the close handlers just
    // as close() does, and peer is now -1, so the destructor does not close a reused number.
    EXPECT_FALSE(send({'{', '}'}));
    EXPECT_FALSE(writer->isOpen());
    EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace lumorra::host

/*
 * Drives a stream against a scripted channel and a clock moved by hand, so pauses and time-outs
 * can be checked to the millisecond. Peer messages go in through route(); the effects show in the
 * channel's sent messages and counters and in the results of read(), write() and waitOpened(). An
 * operation expected to wait is begun with start() and checked after the clock or the channel has
 * moved, while one expected to finish at once goes through run().
 */
#include "LumorraNetwork/peer/NetworkStream.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraNetwork/peer/NetworkStreamCodec.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::network {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::TestTask;
using Bytes = std::vector<std::uint8_t>;
using Control = NetworkStreamControl;

// The channel under a stream: it records what was sent, answers the buffered amount the test sets and can
// fail or hold the next send.
struct ScriptedChannel {
    std::vector<Bytes> sent;
    std::uint64_t buffered = 0;
    int bufferedQueries = 0;
    int closes = 0;
    // Stays in force until the test clears it, whereas holdNextSend is used up by one send.
    bool failSends = false;
    std::shared_ptr<core::Promise<std::monostate>> holdNextSend;

    // Payload sizes of the data messages sent, in order.
    std::vector<std::size_t> dataSizes() const {
        std::vector<std::size_t> sizes;
        for (const Bytes& message : sent) {
            if (message.at(0) == NetworkStreamCodec::dataKind) sizes.push_back(message.size() - 1);
        }
        return sizes;
    }
    std::vector<Control> controls() const {
        std::vector<Control> out;
        for (const Bytes& message : sent) {
            if (message.at(0) != NetworkStreamCodec::controlKind) continue;
            out.push_back(std::get<Control>(NetworkStreamCodec::decode(message).value));
        }
        return out;
    }
};

// The channel is taken by value, so the coroutine frame owns it and a suspended send stays valid
// after fresh() has replaced the fixture's channel.
core::asio::awaitable<void> transmitOn(std::shared_ptr<ScriptedChannel> channel, Bytes message) {
    if (channel->failSends) throw core::Error("send_failed");
    // The pointer is cleared before the wait, so a second send during the hold goes straight
    // through. The held message is recorded after the release.
    if (auto hold = std::exchange(channel->holdNextSend, nullptr)) co_await hold->get();
    channel->sent.push_back(std::move(message));
}

core::asio::awaitable<std::uint64_t> bufferedOf(std::shared_ptr<ScriptedChannel> channel) {
    ++channel->bufferedQueries;
    co_return channel->buffered;
}

core::asio::awaitable<void> closeOf(std::shared_ptr<ScriptedChannel> channel) {
    ++channel->closes;
    co_return;
}

Bytes encoded(Control control) { return NetworkStreamCodec::encode({std::move(control)}); }
Bytes data(std::size_t size, std::uint8_t fill = 7) {
    Bytes message(size + 1, fill);
    message[0] = NetworkStreamCodec::dataKind;
    return message;
}

class NetworkStreamTest : public ::testing::Test {
protected:
    NetworkStreamTest() { clock.attach(io); }

    // Begins op and lets the work that is ready run without moving time. The task may come back
    // unfinished, which is what the waiting tests look for.
    template <class T>
    TestTask<T> start(core::asio::awaitable<T> op) {
        TestTask<T> task(io.get_executor(), std::move(op));
        clock.runUntilIdle();
        return task;
    }
    template <class T>
    T run(core::asio::awaitable<T> op) {
        TestTask<T> task = start(std::move(op));
        EXPECT_TRUE(task.done());
        if constexpr (std::is_void_v<T>) {
            if (task.error()) std::rethrow_exception(task.error());
        } else {
            return std::move(task.value());
        }
    }
    // The peer error a finished task ended with.
    template <class T>
    static std::optional<NetworkPeerError> peerError(const TestTask<T>& task) {
        EXPECT_TRUE(task.done());
        try {
            if (task.error()) std::rethrow_exception(task.error());
        } catch (const NetworkPeerError& error) {
            return error;
        } catch (...) {
            ADD_FAILURE() << "another error: " << lumorra::testing::errorCode(task.error());
        }
        return std::nullopt;
    }
    std::optional<NetworkStreamOpen> route(Bytes message) { return run(stream->route(std::move(message))); }
    std::optional<NetworkStreamOpen> peerSends(Control control) { return route(encoded(std::move(control))); }

    // Everything received until the end: the payload sizes, then nullopt for a normal end or the error.
    struct Received {
        std::vector<std::size_t> sizes;
        std::optional<NetworkPeerError> error;
    };
    Received readAll() {
        Received received;
        for (;;) {
            TestTask<std::optional<Bytes>> next = start(stream->read());
            if (!next.done()) {
                ADD_FAILURE() << "read() waits: the stream has not ended";
                return received;
            }
            if (next.error()) {
                received.error = peerError(next);
                return received;
            }
            // An empty optional is the end; a message with an empty payload is a value and adds a
            // 0 to sizes.
            if (!next.value()) return received;
            received.sizes.push_back(next.value()->size());
        }
    }
    // A new stream over a new channel.
    void fresh() {
        channel = std::make_shared<ScriptedChannel>();
        stream = makeStream(channel);
    }
    // The callbacks capture the channel and not the fixture, so an old stream cannot touch a new
    // channel's counts. None of them holds the stream, which the last test depends on.
    std::shared_ptr<NetworkStream> makeStream(std::shared_ptr<ScriptedChannel> on) {
        return NetworkStream::make(
            core::Uuid::random(), [on](Bytes message) { return transmitOn(on, std::move(message)); },
            [on] { return bufferedOf(on); }, [on] { return closeOf(on); }, io.get_executor(), clock);
    }
    // The reason the stream ended with, as a later write sees it.
    std::optional<NetworkPeerError> writeError() { return peerError(start(stream->write(Bytes(1, 1)))); }

    // The order matters: makeStream() uses io and clock, so both must exist before stream is
    // initialised and outlive it, as members are destroyed in reverse.
    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    std::shared_ptr<ScriptedChannel> channel = std::make_shared<ScriptedChannel>();
    std::shared_ptr<NetworkStream> stream = makeStream(channel);
};

TEST_F(NetworkStreamTest, WriteCutsDataIntoMessagesAndCountsThePayload) {
    // 131,073 is two full messages and one byte, and the buffer is asked about before each, hence
    // three queries.
    run(stream->write(Bytes(131'073, 1)));
    EXPECT_EQ(channel->dataSizes(), (std::vector<std::size_t>{65'536, 65'536, 1}));
    EXPECT_EQ(stream->bytesSent(), 131'073);
    EXPECT_EQ(channel->bufferedQueries, 3);

    // A failed send is passed on at once; the stream does not end.
    channel->failSends = true;
    EXPECT_EQ(lumorra::testing::errorCode(start(stream->write(Bytes(10, 1))).error()), "send_failed");
    channel->failSends = false;
    run(stream->write(Bytes(10, 1)));
    // The ten bytes of the failed write are not counted: 131,073 + 10, not + 20.
    EXPECT_EQ(stream->bytesSent(), 131'083);
}

// terminate() ends the stream on this side alone: no error control is sent and the channel is not
// closed. The empty write returns without asking about the buffer.
TEST_F(NetworkStreamTest, AnEndedStreamTakesNoDataButAnEmptyWriteStillReturns) {
    run(stream->terminate("network_lost"));
    run(stream->write({}));
    EXPECT_EQ(writeError(), NetworkPeerError::closed("network_lost"));
    EXPECT_TRUE(channel->sent.empty());
    EXPECT_EQ(channel->bufferedQueries, 0);
    EXPECT_EQ(channel->closes, 0);
}

// Pausing and resuming use different marks: 1,048,577 buffered bytes pause the writer, and it goes
// on only below 262,144. The 50 ms count from the start of the pause and an early wake-up does not
// restart them, so the looks fall at 0, 10 and 50 ms, not 60.
TEST_F(NetworkStreamTest, APausedWriterLooksAgainOnALowBufferAndAfterFiftyMilliseconds) {
    channel->buffered = 1'048'577;
    TestTask<void> writer = start(stream->write(Bytes(100, 1)));
    EXPECT_FALSE(writer.done());
    EXPECT_EQ(channel->bufferedQueries, 1);

    // Still at the low mark after the channel's wake-up: the writer stays paused.
    clock.advance(10ms);
    channel->buffered = 262'144;
    stream->drained();
    clock.runUntilIdle();
    EXPECT_EQ(channel->bufferedQueries, 2);
    EXPECT_FALSE(writer.done());

    // Without another wake-up it looks again once the 50 ms have passed.
    channel->buffered = 262'143;
    clock.advance(39ms);
    EXPECT_EQ(channel->bufferedQueries, 2);
    EXPECT_FALSE(writer.done());
    clock.advance(1ms);
    EXPECT_EQ(channel->bufferedQueries, 3);
    EXPECT_TRUE(writer.succeeded());
    EXPECT_EQ(channel->dataSizes(), std::vector<std::size_t>{100});
}

// fail() does not wait for the 2,000,000 buffered bytes: it sends its error control past the
// paused writer and closes at once. The writer's 100 bytes are never sent, and writer and reader
// get the same reason.
TEST_F(NetworkStreamTest, APausedWriterWokenByTheEndFailsWithItsReason) {
    channel->buffered = 2'000'000;
    TestTask<void> writer = start(stream->write(Bytes(100, 1)));
    ASSERT_FALSE(writer.done());
    run(stream->fail("local_abort"));
    EXPECT_EQ(peerError(writer), NetworkPeerError::closed("local_abort"));
    EXPECT_TRUE(channel->dataSizes().empty());
    EXPECT_EQ(channel->controls(), std::vector<Control>{{Control::Error{"local_abort"}}});
    EXPECT_EQ(channel->closes, 1);
    EXPECT_EQ(readAll().error, NetworkPeerError::closed("local_abort"));
}

// The side that reads the second fin closes the channel: it has read everything. The side that sends it leaves
// the channel to the far side, as its close could overtake that fin and the last data on their way (the engine
// drops what a closed channel still held), and closes it itself only when the far side has not in time.
TEST_F(NetworkStreamTest, BothFinOrdersEndTheStreamFinishedAndTheSideThatReadsTheLastFinClosesTheChannel) {
    for (const bool localFirst : {true, false}) {
        SCOPED_TRACE(localFirst);
        fresh();
        if (localFirst) {
            run(stream->finish());
            // The second call must send nothing; the single fin checked below covers it.
            run(stream->finish());
            EXPECT_EQ(channel->closes, 0);
            peerSends({Control::Fin{}});
        } else {
            peerSends({Control::Fin{}});
            // The peer's fin ends what this side reads, not what it writes.
            run(stream->write(Bytes(5, 1)));
            EXPECT_EQ(channel->closes, 0);
            run(stream->finish());
        }
        EXPECT_EQ(channel->controls(), std::vector<Control>{{Control::Fin{}}});
        EXPECT_EQ(channel->closes, localFirst ? 1 : 0);
        EXPECT_EQ(writeError(), NetworkPeerError::closed("finished"));
        EXPECT_EQ(readAll().error, std::nullopt);
        run(stream->channelClosed());
        // Moving the clock by the whole bound shows that no late close follows once the channel is
        // reported closed.
        clock.advance(NetworkStream::peerCloseBound);
        EXPECT_EQ(channel->closes, localFirst ? 1 : 0);
    }

    // A far side that never closes the channel.
    fresh();
    // Here this side sends the last fin, so the bound starts at finish(): one millisecond short of
    // it the channel is still open, and at the bound it is closed once.
    peerSends({Control::Fin{}});
    run(stream->finish());
    clock.advance(NetworkStream::peerCloseBound - 1ms);
    EXPECT_EQ(channel->closes, 0);
    clock.advance(1ms);
    EXPECT_EQ(channel->closes, 1);
    run(stream->channelClosed());
    EXPECT_EQ(channel->closes, 1);
}

// The engine drops what it still holds when the channel closes, so a finished stream closes it only once
// that is sent, or after five seconds; a stream that failed closes it at once.
TEST_F(NetworkStreamTest, AFinishedStreamClosesItsChannelOnceTheEngineHoldsNothing) {
    run(stream->finish());
    channel->buffered = 70'000;
    // start() and not run(), as route() itself waits for the buffer to empty before it closes the
    // channel.
    TestTask<std::optional<NetworkStreamOpen>> finishing = start(stream->route(encoded({Control::Fin{}})));
    EXPECT_FALSE(finishing.done());
    EXPECT_EQ(channel->closes, 0);
    // No drained() follows, so the stream has to notice the empty buffer by its own recheck.
    channel->buffered = 0;
    clock.advance(NetworkStream::drainRecheck);
    EXPECT_TRUE(finishing.done());
    EXPECT_EQ(channel->closes, 1);

    fresh();
    run(stream->finish());
    channel->buffered = 70'000;
    TestTask<std::optional<NetworkStreamOpen>> bounded = start(stream->route(encoded({Control::Fin{}})));
    // The buffer never empties in this round. The channel is still open one recheck short of the
    // bound, and at the bound it closes with 70,000 bytes still held.
    clock.advance(NetworkStream::flushBound - NetworkStream::drainRecheck);
    EXPECT_EQ(channel->closes, 0);
    clock.advance(NetworkStream::drainRecheck);
    EXPECT_TRUE(bounded.done());
    EXPECT_EQ(channel->closes, 1);

    fresh();
    channel->buffered = 70'000;
    peerSends({Control::Error{"network_lost"}});
    EXPECT_EQ(channel->closes, 1);
}

// A fin ends the receiving direction for good: the reader gets payloads of 3 and 0 bytes, then the
// end. The four bytes that follow are neither queued nor treated as an error.
TEST_F(NetworkStreamTest, DataAfterThePeersFinIsDroppedAndNotCounted) {
    route(data(3));
    route(data(0));
    peerSends({Control::Fin{}});
    route(data(4));
    EXPECT_EQ(stream->bytesReceived(), 3);
    const Received received = readAll();
    EXPECT_EQ(received.sizes, (std::vector<std::size_t>{3, 0}));
    EXPECT_EQ(received.error, std::nullopt);

    // The channel closing after the fin ends the stream normally.
    run(stream->channelClosed());
    // This side never sent its own fin, yet the peer's is enough to make a closed channel count as
    // a normal end.
    EXPECT_EQ(writeError(), NetworkPeerError::closed("finished"));
    EXPECT_EQ(channel->closes, 0);
}

// Data that had arrived stays readable and the error comes after it. Since the channel is already
// gone, the stream neither sends an error nor closes it.
TEST_F(NetworkStreamTest, TheChannelClosingWithoutAFinEndsTheStreamClosed) {
    route(data(2));
    TestTask<NetworkPath> waiter = start(stream->waitOpened(10s));
    run(stream->channelClosed());
    EXPECT_EQ(peerError(waiter), NetworkPeerError::closed("stream_closed"));
    const Received received = readAll();
    EXPECT_EQ(received.sizes, std::vector<std::size_t>{2});
    EXPECT_EQ(received.error, NetworkPeerError::closed("stream_closed"));
    EXPECT_EQ(channel->closes, 0);
    EXPECT_TRUE(channel->sent.empty());
}

// The first answer is kept as the outcome of the open: turn does not replace tailnet, and a later
// waitOpened() returns at once.
TEST_F(NetworkStreamTest, OpenedResumesEveryWaiterOnceAndLaterAnswersChangeNothing) {
    TestTask<NetworkPath> first = start(stream->waitOpened(10s));
    TestTask<NetworkPath> second = start(stream->waitOpened(10s));
    ASSERT_FALSE(first.done());
    peerSends({Control::Opened{NetworkPath::tailnet}});
    EXPECT_EQ(first.value(), NetworkPath::tailnet);
    EXPECT_EQ(second.value(), NetworkPath::tailnet);
    peerSends({Control::Opened{NetworkPath::turn}});
    EXPECT_EQ(run(stream->waitOpened(10s)), NetworkPath::tailnet);
    // The open timers have nothing left to do.
    clock.advance(10s);
    EXPECT_EQ(run(stream->waitOpened(1s)), NetworkPath::tailnet);
}

// A time-out is kept as the outcome too, so the second waitOpened() fails at once without a new
// ten-second wait, and the late lan answer does not replace it.
TEST_F(NetworkStreamTest, AnOpenWithoutAnswerTimesOutAndALateOpenedIsIgnored) {
    TestTask<NetworkPath> waiter = start(stream->waitOpened(10s));
    clock.advance(9999ms);
    EXPECT_FALSE(waiter.done());
    clock.advance(1ms);
    EXPECT_EQ(peerError(waiter), NetworkPeerError::openTimeout());
    peerSends({Control::Opened{NetworkPath::lan}});
    EXPECT_EQ(peerError(start(stream->waitOpened(10s))), NetworkPeerError::openTimeout());
    // The time-out ends nothing by itself.
    run(stream->write(Bytes(1, 1)));
}

// After a refusal waitOpened() gives refused with the code, while a read gives closed with the
// same code; an error control gives closed in both. The refused stream sends nothing back but does
// close the channel.
TEST_F(NetworkStreamTest, ARefusalOrAnErrorFromThePeerEndsTheStreamWithItsCode) {
    TestTask<NetworkPath> waiter = start(stream->waitOpened(10s));
    peerSends({Control::Refused{"service_unavailable"}});
    EXPECT_EQ(peerError(waiter), NetworkPeerError::refused("service_unavailable"));
    EXPECT_EQ(readAll().error, NetworkPeerError::closed("service_unavailable"));
    EXPECT_EQ(channel->closes, 1);
    EXPECT_EQ(peerError(start(stream->waitOpened(1s))), NetworkPeerError::refused("service_unavailable"));
    // Everything after the end is ignored.
    EXPECT_EQ(peerSends({Control::Open{{"device", "cli", "x", {}}}}), std::nullopt);
    peerSends({Control::Error{"late"}});
    EXPECT_EQ(channel->closes, 1);
    EXPECT_TRUE(channel->sent.empty());

    fresh();
    TestTask<NetworkPath> aborted = start(stream->waitOpened(10s));
    peerSends({Control::Error{"peer_gone"}});
    EXPECT_EQ(peerError(aborted), NetworkPeerError::closed("peer_gone"));
    EXPECT_EQ(readAll().error, NetworkPeerError::closed("peer_gone"));
    EXPECT_EQ(channel->closes, 1);
}

// The peer is told malformed whatever the kind of decoding error: data(65'537) is tooLarge to the
// codec and still ends this way. Each message needs a fresh stream because a failure ends the one
// it reaches.
TEST_F(NetworkStreamTest, AMessageThatDoesNotDecodeAbortsTheStreamAsMalformed) {
    const std::string unknown = "\x02{\"t\":\"x\"}";
    for (const Bytes& message : {Bytes{0x03, 1}, Bytes{0x00}, Bytes{}, Bytes{0x02, '{', '}'},
                                 Bytes(unknown.begin(), unknown.end()), data(65'537)}) {
        fresh();
        route(message);
        EXPECT_EQ(channel->controls(), std::vector<Control>{{Control::Error{"malformed"}}});
        EXPECT_EQ(channel->closes, 1);
        EXPECT_EQ(readAll().error, NetworkPeerError::closed("malformed"));
    }
}

TEST_F(NetworkStreamTest, UnreadDataAboveEightMebibytesAbortsTheStreamAfterWhatWasQueued) {
    const std::size_t messages = NetworkStream::maximumUnreadBytes / NetworkStreamCodec::maxDataBytes;
    for (std::size_t i = 0; i < messages; ++i) route(data(NetworkStreamCodec::maxDataBytes));
    EXPECT_TRUE(channel->sent.empty());
    // The 128 messages of 65,536 bytes fill the queue exactly, which is allowed; the next byte is
    // too much. It is neither counted nor queued, while the messages before it can still be read
    // ahead of the error.
    route(data(1));
    EXPECT_EQ(channel->controls(), std::vector<Control>{{Control::Error{"service_unavailable"}}});
    EXPECT_EQ(channel->closes, 1);
    EXPECT_EQ(stream->bytesReceived(), static_cast<std::int64_t>(NetworkStream::maximumUnreadBytes));
    const Received received = readAll();
    EXPECT_EQ(received.sizes, std::vector<std::size_t>(messages, NetworkStreamCodec::maxDataBytes));
    EXPECT_EQ(received.error, NetworkPeerError::closed("service_unavailable"));
}

TEST_F(NetworkStreamTest, ReadingMakesRoomForMoreData) {
    const std::size_t messages = NetworkStream::maximumUnreadBytes / NetworkStreamCodec::maxDataBytes;
    for (std::size_t i = 0; i < messages; ++i) route(data(NetworkStreamCodec::maxDataBytes));
    // Taking one message frees 65,536 bytes, just enough for the next; the empty sent list shows
    // that no error control went out.
    EXPECT_EQ(run(stream->read())->size(), NetworkStreamCodec::maxDataBytes);
    route(data(NetworkStreamCodec::maxDataBytes));
    EXPECT_TRUE(channel->sent.empty());
}

// route() hands an undecided open up once: the same request again gives nullopt, and pendingOpen()
// keeps returning it until accept() has sent the answer.
TEST_F(NetworkStreamTest, AnIncomingOpenIsGivenBackUntilItIsDecided) {
    const NetworkStreamOpen request{"device", "cli", "Terminal", {"a", "b"}};
    EXPECT_EQ(peerSends({Control::Open{request}}), request);
    EXPECT_EQ(run(stream->pendingOpen()), request);
    EXPECT_EQ(peerSends({Control::Open{request}}), std::nullopt);

    run(stream->accept(NetworkPath::lan));
    EXPECT_EQ(run(stream->pendingOpen()), std::nullopt);
    EXPECT_EQ(channel->controls(), std::vector<Control>{{Control::Opened{NetworkPath::lan}}});
    // The receiver's own open outcome stays unset, so a repeated open comes back.
    EXPECT_EQ(peerSends({Control::Open{request}}), request);

    // Refusing works even after accepting. It ends the stream, so later opens are ignored and
    // accept() fails with the refusal's code.
    run(stream->refuse("access_off"));
    EXPECT_EQ(channel->controls().back(), Control{Control::Refused{"access_off"}});
    EXPECT_EQ(channel->closes, 1);
    EXPECT_EQ(peerSends({Control::Open{request}}), std::nullopt);
    EXPECT_EQ(readAll().error, NetworkPeerError::closed("access_off"));
    EXPECT_EQ(peerError(start(stream->accept(NetworkPath::lan))), NetworkPeerError::closed("access_off"));
}

// accept() must not end the stream when its send throws, or the data and the retry below would
// fail.
TEST_F(NetworkStreamTest, AFailedAcceptLeavesTheStreamAsItWas) {
    peerSends({Control::Open{{"device", "", "", {}}}});
    channel->failSends = true;
    EXPECT_EQ(lumorra::testing::errorCode(start(stream->accept(NetworkPath::direct)).error()), "send_failed");
    channel->failSends = false;
    route(data(2));
    run(stream->accept(NetworkPath::direct));
    EXPECT_EQ(channel->closes, 0);
    EXPECT_EQ(run(stream->read())->size(), 2u);
}

TEST_F(NetworkStreamTest, AChannelCloseDuringFailKeepsTheFirstReasonAndClosesNothing) {
    channel->holdNextSend = std::make_shared<core::Promise<std::monostate>>();
    // A copy is needed, as transmitOn() takes the pointer out of the channel when the send begins.
    const auto hold = channel->holdNextSend;
    TestTask<void> failing = start(stream->fail("local_abort"));
    ASSERT_FALSE(failing.done());
    // The close arrives while fail() is still waiting for its send. The stream ends as
    // stream_closed, and when fail() goes on it leaves both that reason and the channel alone.
    run(stream->channelClosed());
    hold->setValue({});
    clock.runUntilIdle();
    EXPECT_TRUE(failing.succeeded());
    EXPECT_EQ(channel->closes, 0);
    EXPECT_EQ(readAll().error, NetworkPeerError::closed("stream_closed"));
}

TEST_F(NetworkStreamTest, FailWithAnEmptyCodeStillSendsAnError) {
    run(stream->fail(""));
    ASSERT_EQ(channel->sent.size(), 1u);
    // The raw bytes are compared because controls() would throw: the codec writes an empty code
    // but refuses to decode one.
    EXPECT_EQ(std::string(channel->sent[0].begin() + 1, channel->sent[0].end()), R"({"code":"","t":"error"})");
    EXPECT_EQ(channel->closes, 1);
    EXPECT_EQ(readAll().error, NetworkPeerError::closed(""));
}

TEST_F(NetworkStreamTest, ItsPendingTimersDoNotKeepTheStreamAlive) {
    TestTask<NetworkPath> waiter = start(stream->waitOpened(10s));
    peerSends({Control::Opened{NetworkPath::lan}});
    ASSERT_TRUE(waiter.succeeded());
    // The answer does not cancel the ten-second timer, so one wait is left over.
    EXPECT_EQ(clock.pendingWaits(), 1u);
    std::weak_ptr<NetworkStream> weak = stream;
    stream.reset();
    // The fixture held the last reference, so a timer that owned the stream would make lock()
    // succeed. When the timer fires below, the stream is already gone.
    EXPECT_FALSE(weak.lock());
    clock.advance(10s);
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

}  // namespace
}  // namespace lumorra::network

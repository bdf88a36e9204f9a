/*
 * Drives the engine against a recording peer connection, so the tests decide what the connection
 * reports and no network is involved. The fixture runs the engine on one io_context with a manual
 * clock. A test fires an input on the double or runs an engine operation, pumps until both have
 * settled, and then compares the event log, the double's recorded calls and the journal on disk.
 * Events are logged as one-line texts and outcomes as error codes, so one comparison checks order,
 * count and content.
 */
#include "LumorraRemoteWebRTC/datachannel/NativeDataChannelEngine.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireError.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEngineError.h"
#include "LumorraRemoteWebRTC/testing/rtc/RecordingPeerConnection.h"
#include "tests/support/ProcessHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

namespace asio = core::asio;
using lumorra::testing::TestTask;
using rtc::testing::RecordingDataChannel;
using rtc::testing::RecordingPeerConnection;
using rtc::testing::RecordingPeerConnectionFactory;
using Event = DataChannelEngineEvent;
using Strings = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// One candidate of each type, to see which of them pass the relay-only filter. The addresses come
// from private and documentation ranges.
const char* kHost = "candidate:1 1 udp 2122260223 192.168.1.20 50000 typ host";
const char* kSrflx = "candidate:2 1 udp 1686052607 203.0.113.9 50001 typ srflx raddr 192.168.1.20 rport 50000";
const char* kRelay = "candidate:3 1 udp 41885439 198.51.100.7 3478 typ relay raddr 203.0.113.9 rport 50001";

// One line per event: "open <label>", "closed <label>", "message <label> <size>", "state <text>", "low
// <label>", "candidate <line>", "pair <local>/<remote>".
std::string describe(const Event& event) {
    // The chain has no fallback, so an alternative added to the event needs a branch of its own
    // here.
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Event::LocalCandidate>) return "candidate " + e.candidate.candidate;
            if constexpr (std::is_same_v<T, Event::SelectedPair>) return "pair " + e.pair.localType + "/" + e.pair.remoteType;
            if constexpr (std::is_same_v<T, Event::State>) return "state " + std::string(toWireText(e.state));
            if constexpr (std::is_same_v<T, Event::ChannelOpened>) return "open " + e.label;
            if constexpr (std::is_same_v<T, Event::ChannelClosed>) return "closed " + e.label;
            if constexpr (std::is_same_v<T, Event::Message>) return "message " + e.label + " " + std::to_string(e.data.size());
            if constexpr (std::is_same_v<T, Event::BufferedAmountLow>) return "low " + e.label;
        },
        event.value);
}

class NativeDataChannelEngineTest : public ::testing::Test {
protected:
    NativeDataChannelEngineTest() { clock.attach(context); }
    // The destructor's body runs before the members are destroyed, so work still queued finds the
    // log and the engine alive.
    ~NativeDataChannelEngineTest() override { pump(); }

    DataChannelEngineOptions options(bool relayOnly = false) {
        const auto folder = testing::processHome() / "datachannel" /
                            ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The folder is named after the running test and emptied on each call, so journal records
        // of an earlier run or of an earlier engine in the same test are not counted again.
        std::filesystem::remove_all(folder);
        return DataChannelEngineOptions(false, relayOnly, folder.string());
    }

    // An engine with its handler installed and, unless told otherwise, configured.
    void make(DataChannelEngineOptions settings, bool configured = true) {
        NativeDataChannelEngine::Environment environment;
        environment.makeFactory = [this](const rtc::RtcPeerConnectionFactoryOptions& o) {
            factoryOptions.push_back(o);
            return factory;
        };
        environment.clock = &clock;
        // A second call replaces the engine, while `factory`, `factoryOptions` and `events` carry
        // over. Tests that loop over settings therefore clear `events` after it, and read the
        // newest connection.
        engine = std::make_shared<NativeDataChannelEngine>(context.get_executor(), std::move(settings), environment);
        DataChannelEngine::EventHandler handler = [this](Event event) -> asio::awaitable<void> {
            // Described before the move, which may leave the event's strings empty.
            events.push_back(describe(event));
            lastEvent = std::move(event);
            co_return;
        };
        // The handler goes in before configure(), so no event of the new connection can come
        // before there is someone to log it.
        EXPECT_EQ(run(engine->setEventHandler(handler)), "no error");
        if (configured) {
            EXPECT_EQ(run(engine->configure({})), "no error");
        }
    }

    // Lets the double's thread hand over what it queued, and the contexts run it.
    void pump() {
        // Draining gives the context work, and running that work can make the double queue more,
        // so the two alternate. Four rounds cover short chains; run() repeats this for longer
        // ones.
        for (int round = 0; round < 4; ++round) {
            factory->drain();
            clock.runUntilIdle();
        }
    }

    // The error code of the operation, or "no error".
    template <class T>
    std::string run(asio::awaitable<T> op) {
        TestTask<T> task(context.get_executor(), std::move(op));
        // Stops as soon as the operation is done. One that never finishes ends in a failed
        // expectation after 1000 rounds instead of hanging the test. The operation's value is
        // dropped, so tests that need it make a TestTask themselves.
        for (int round = 0; round < 1000 && !task.done(); ++round) pump();
        EXPECT_TRUE(task.done());
        return lumorra::testing::errorCode(task.error());
    }

    // The newest connection; one must have been made, as back() has no meaning on an empty list.
    std::shared_ptr<RecordingPeerConnection> connection() const { return factory->connections().back(); }

    // A channel made here, open.
    std::shared_ptr<RecordingDataChannel> openChannel(const std::string& label) {
        EXPECT_EQ(run(engine->createChannel(label)), "no error");
        auto channel = connection()->createdChannels().back();
        // The state is fired by hand and pumped, so the engine has logged its "open" event before
        // the test goes on.
        channel->fireState(rtc::RtcDataChannelState::open);
        pump();
        return channel;
    }

    // The kinds (and for candidates the direction) of the journal's records.
    Strings journalKinds() const {
        Strings kinds;
        std::ifstream in(engine->journal().url());
        for (std::string line; std::getline(in, line);) {
            const auto value = nlohmann::json::parse(line);
            // Reading also checks that each record carries this engine's id, both as its peer and
            // as its generation.
            EXPECT_EQ(value["peer"], engine->diagnosticPeer());
            EXPECT_EQ(value["generation"], engine->diagnosticPeer());
            std::string kind = value["record"]["kind"];
            if (kind == "candidate") kind += " " + value["record"]["fields"]["direction"].get<std::string>();
            kinds.push_back(kind);
        }
        return kinds;
    }

    // Members are destroyed in reverse order, so the fixture lets go of the engine before the
    // factory, the clock and the context that the engine was given.
    asio::io_context context;
    lumorra::testing::ManualClock clock;
    std::shared_ptr<RecordingPeerConnectionFactory> factory = std::make_shared<RecordingPeerConnectionFactory>();
    std::vector<rtc::RtcPeerConnectionFactoryOptions> factoryOptions;
    std::shared_ptr<NativeDataChannelEngine> engine;
    Strings events;
    std::optional<Event> lastEvent;
};

TEST_F(NativeDataChannelEngineTest, ConstructionSetsTheFactoryJournalAndIdentity) {
    auto settings = options();
    settings.allowsVPNAdapters = false;
    make(settings, false);
    ASSERT_EQ(factoryOptions.size(), 1u);
    // The factory's option is the inverse of the setting: not allowing VPN adapters means ignoring
    // them.
    EXPECT_TRUE(factoryOptions[0].ignoreVpnAdapters);
    EXPECT_EQ(engine->journal().url(), std::filesystem::path(settings.diagnosticsDirectory) / "ice-diagnostics.jsonl");
    EXPECT_EQ(engine->journal().maximumBytes(), 2'097'152);
    EXPECT_EQ(engine->journal().performanceMirrorURL(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(settings.diagnosticsDirectory));  // nothing on disk yet
    const std::string& peer = engine->diagnosticPeer();
    // 36 characters is the length of a UUID's text with its hyphens; the next check wants its hex
    // letters in lower case.
    EXPECT_EQ(peer.size(), 36u);
    EXPECT_EQ(peer.find_first_of("ABCDEF"), std::string::npos);

    auto vpn = options();
    vpn.allowsVPNAdapters = true;
    make(vpn, false);
    EXPECT_FALSE(factoryOptions[1].ignoreVpnAdapters);
    EXPECT_EQ(NativeDataChannelEngine::diagnosticsFolder("LumorraTerminal"),
              testing::processHome() / "Library" / "Application Support" / "LumorraTerminal");
}

TEST_F(NativeDataChannelEngineTest, OperationsCheckClosedThenConfigured) {
    make(options(), false);
    const Bytes data{1};
    EXPECT_EQ(run(engine->createChannel("a")), "DataChannelEngineError.notConfigured");
    EXPECT_EQ(run(engine->makeDescription(protocol::RemoteSDPType::offer())), "DataChannelEngineError.notConfigured");
    EXPECT_EQ(run(engine->send(data, "a")), "DataChannelEngineError.notConfigured");
    EXPECT_EQ(run(engine->restartIce()), "DataChannelEngineError.notConfigured");
    EXPECT_EQ(run(engine->updateIceServers({})), "DataChannelEngineError.notConfigured");
    EXPECT_EQ(run(engine->addRemoteCandidate({kHost, "0", 0})), "DataChannelEngineError.notConfigured");
    // Unlike the operations above, this one answers without a connection instead of failing.
    EXPECT_EQ(run(engine->bufferedAmount("a")), "no error");

    // A connection that is made but does not start is closed again, and the engine stays
    // unconfigured, so a later configure() can still succeed.
    factory->setConnectionsStart(false);
    EXPECT_EQ(run(engine->configure({})), "DataChannelEngineError.notConfigured");
    EXPECT_EQ(connection()->calls().back(), "close");
    factory->setConnectionsStart(true);
    factory->setCreateFails(true);
    EXPECT_EQ(run(engine->configure({})), "DataChannelEngineError.notConfigured");
    factory->setCreateFails(false);
    EXPECT_EQ(run(engine->configure({})), "no error");
    EXPECT_EQ(run(engine->configure({})), "no error");  // once configured, again does nothing
    // Two: the one that did not start and the one in use. The failed creation and the repeated
    // configure() added none.
    EXPECT_EQ(factory->connections().size(), 2u);

    // A description type that is neither offer nor answer is refused as a bad wire value, in both
    // directions.
    EXPECT_EQ(run(engine->makeDescription(protocol::RemoteSDPType("pranswer"))), "invalid_wire_value");
    EXPECT_EQ(run(engine->setRemoteDescription({protocol::RemoteSDPType("rollback"), "v=0"})), "invalid_wire_value");

    EXPECT_EQ(run(engine->close()), "no error");
    EXPECT_EQ(run(engine->close()), "no error");
    EXPECT_EQ(run(engine->configure({})), "DataChannelEngineError.closed");
    // No channel "a" exists, yet the outcome is `closed` and not `unknownChannel`: the engine's
    // own state is checked before the label.
    EXPECT_EQ(run(engine->send(data, "a")), "DataChannelEngineError.closed");
    EXPECT_EQ(run(engine->createChannel("a")), "DataChannelEngineError.closed");
    // Closing a channel and asking for its buffered amount do not fail after close(), so a caller
    // can clean up in either order.
    EXPECT_EQ(run(engine->closeChannel("a")), "no error");
    TestTask<std::uint64_t> amount(context.get_executor(), engine->bufferedAmount("a"));
    pump();
    EXPECT_EQ(amount.value(), 0u);
    EXPECT_TRUE(events.empty());  // close reports nothing
}

TEST_F(NativeDataChannelEngineTest, AMessageLimitRefusesTextAndOversizedMessages) {
    for (const bool limited : {true, false}) {
        auto settings = options();
        if (limited) settings.maximumMessageBytes = 16'384;
        make(settings);
        events.clear();
        auto channel = openChannel("terminal-control-v1");
        // 16,384 bytes is exactly the limit and passes; one byte more closes the channel and
        // reports a failure.
        channel->fireMessage(Bytes(16'384, 'b'), true);
        channel->fireMessage(Bytes(16'385, 'b'), true);
        pump();
        // A second channel is needed, since in the limited round the first one has just been
        // closed.
        auto text = openChannel("terminal-output-v1");
        // `false` marks the message as text. With a limit set it is refused whatever its size: 3
        // bytes are far below 16,384. Without a limit it is reported like a binary one.
        text->fireMessage(Bytes(3, 't'), false);
        pump();
        if (limited) {
            EXPECT_EQ(events, (Strings{"open terminal-control-v1", "message terminal-control-v1 16384", "state failed",
                                       "open terminal-output-v1", "state failed"}));
            EXPECT_EQ(channel->closeCalls(), 1);
            EXPECT_EQ(text->closeCalls(), 1);
        } else {
            EXPECT_EQ(events, (Strings{"open terminal-control-v1", "message terminal-control-v1 16384",
                                       "message terminal-control-v1 16385", "open terminal-output-v1",
                                       "message terminal-output-v1 3"}));
            EXPECT_EQ(channel->closeCalls(), 0);
        }
    }
}

TEST_F(NativeDataChannelEngineTest, SendChecksLabelSizeQueueAndStateInOrder) {
    auto settings = options();
    settings.maximumMessageBytes = 2'000;
    settings.maximumBufferedBytes = 1'048'576;
    make(settings);
    auto channel = openChannel("c");
    // 1,048,576 - 1,048,000 leaves room for 576 bytes, so 576 fit and 577 do not.
    channel->setBufferedAmount(1'048'000);
    const struct {
        const char* name;
        std::string label;
        std::size_t size;
        std::string outcome;
    } cases[] = {
        {"576 bytes fill the queue exactly", "c", 576, "no error"},
        {"577 bytes pass it", "c", 577, "TerminalWireError.backpressure"},
        {"an unknown label before any size", "x", 5'000, "DataChannelEngineError.unknownChannel"},
        {"beyond the message limit before the queue", "c", 2'001, "TerminalWireError.invalidFrame"},
    };
    // The 5,000 bytes for "x" also break the message limit, and the 2,001 bytes for "c" also
    // overfill the queue, so the outcomes show which check comes first.
    for (const auto& c : cases) EXPECT_EQ(run(engine->send(Bytes(c.size, 's'), c.label)), c.outcome) << c.name;
    // Only the 576 bytes got through; a refused message does not reach the channel.
    EXPECT_EQ(channel->sentData().size(), 1u);

    // With the queue empty and one byte to send, the channel's state is the only reason left to
    // refuse.
    channel->setBufferedAmount(0);
    channel->fireState(rtc::RtcDataChannelState::closing);
    pump();
    EXPECT_EQ(run(engine->send(Bytes(1, 's'), "c")), "DataChannelEngineError.channelNotOpen");
    channel->fireState(rtc::RtcDataChannelState::open);
    pump();
    // When an open channel itself turns the data down, the caller gets the same error as for one
    // that is not open.
    channel->setSendResult(false);
    EXPECT_EQ(run(engine->send(Bytes(1, 's'), "c")), "DataChannelEngineError.channelNotOpen");
    try {
        channel->setSendResult(true);
        run(engine->send(Bytes(1, 's'), "none"));
        TestTask<> task(context.get_executor(), engine->send(Bytes(1, 's'), "none"));
        pump();
        // The code that run() returns does not show the label, so the error is rethrown to compare
        // "none" as well.
        std::rethrow_exception(task.error());
    } catch (const DataChannelEngineError& error) {
        EXPECT_EQ(error, DataChannelEngineError::unknownChannel("none"));
    }
    TestTask<std::uint64_t> amount(context.get_executor(), engine->bufferedAmount("x"));
    pump();
    EXPECT_EQ(amount.value(), 0u);
}

TEST_F(NativeDataChannelEngineTest, PeerChannelsMustKeepTheLabelOrderingAndReliabilityRules) {
    for (const bool restricted : {true, false}) {
        auto settings = options();
        if (restricted) settings.allowedChannelLabels = std::set<std::string>{"terminal-control-v1"};
        make(settings);
        events.clear();
        auto outside = connection()->fireDataChannel("other", rtc::RtcDataChannelInit(true));
        // The label is allowed in the restricted round, so the missing order is the reason for the
        // refusal.
        auto unordered = connection()->fireDataChannel("terminal-control-v1", rtc::RtcDataChannelInit(false));
        // This label is outside the allowed set too, so only the unrestricted round shows that a
        // retransmit limit of 2 is enough to be refused.
        auto lossy = connection()->fireDataChannel("lossy", rtc::RtcDataChannelInit(true, 2));
        pump();
        if (restricted) {
            EXPECT_EQ(events, (Strings{"state failed", "state failed", "state failed"}));
            EXPECT_EQ(outside->closeCalls() + unordered->closeCalls() + lossy->closeCalls(), 3);
        } else {
            // Any label, but still ordered and reliable.
            EXPECT_EQ(events, (Strings{"state failed", "state failed"}));
            EXPECT_EQ(outside->closeCalls(), 0);
        }
    }
    // Unrestricted, a second channel of a registered label goes without a word.
    events.clear();
    auto first = connection()->fireDataChannel("dup", rtc::RtcDataChannelInit(true));
    // Pumped between the two, so it is settled which channel registers the label first.
    pump();
    auto second = connection()->fireDataChannel("dup", rtc::RtcDataChannelInit(true));
    pump();
    EXPECT_EQ(second->closeCalls(), 1);
    EXPECT_EQ(first->closeCalls(), 0);
    // An accepted channel gets a threshold of 256 KiB, at which the connection signals that its
    // queue has drained.
    EXPECT_EQ(first->bufferedAmountLowThreshold(), 262'144u);
    first->fireState(rtc::RtcDataChannelState::open);
    // The refused channel is not observed: its opening must not add a second "open dup".
    second->fireState(rtc::RtcDataChannelState::open);
    pump();
    EXPECT_EQ(events, (Strings{"open dup"}));
    // A label that the peer's channel holds is taken for local channels as well, and the error for
    // it is also `unknownChannel`.
    EXPECT_EQ(run(engine->createChannel("dup")), "DataChannelEngineError.unknownChannel");
}

TEST_F(NativeDataChannelEngineTest, ChannelsOpenOnceCloseOnceAndAreForgottenByCloseChannel) {
    auto settings = options();
    settings.allowedChannelLabels = std::set<std::string>{"a", "b"};
    make(settings);
    // A label outside the allowed set gives another error than one that is taken, as "a" is below.
    EXPECT_EQ(run(engine->createChannel("z")), "TerminalWireError.invalidFrame");
    auto a = openChannel("a");
    EXPECT_EQ(connection()->calls().back(), "createDataChannel a ordered=1 maxRetransmits=-1");
    // A repeated open state is not reported again. The two "open a" in the expected events come
    // from two different channels.
    a->fireState(rtc::RtcDataChannelState::open);
    pump();
    EXPECT_EQ(run(engine->createChannel("a")), "DataChannelEngineError.unknownChannel");
    EXPECT_EQ(run(engine->closeChannel("a")), "no error");
    EXPECT_EQ(a->closeCalls(), 1);
    a->fireState(rtc::RtcDataChannelState::closed);  // a forgotten channel reports nothing
    pump();
    // Works because closeChannel() freed the label, which was refused while the first channel held
    // it.
    auto again = openChannel("a");
    auto b = openChannel("b");
    b->fireState(rtc::RtcDataChannelState::closed);
    pump();
    // Expected as `unknownChannel` and not `channelNotOpen`: a channel that closes by itself is
    // forgotten, not kept in a closed state.
    EXPECT_EQ(run(engine->send(Bytes(1), "b")), "DataChannelEngineError.unknownChannel");
    auto b2 = openChannel("b");  // the label is free again
    EXPECT_EQ(run(engine->closeChannel("unknown")), "no error");
    EXPECT_EQ(events, (Strings{"open a", "open a", "open b", "closed b", "open b"}));

    EXPECT_EQ(run(engine->close()), "no error");
    // close() also closes the channels that are still registered, here the second "a" and the
    // second "b".
    EXPECT_EQ(again->closeCalls(), 1);
    EXPECT_EQ(b2->closeCalls(), 1);
    EXPECT_EQ(connection()->calls().back(), "close");
}

TEST_F(NativeDataChannelEngineTest, CandidatesWaitForTheRemoteDescriptionUpToALimit) {
    make(options());
    // One more than the 256 that may wait. The surplus one is dropped without an error, and it is
    // the newest: numbers 0 to 255 are applied below, 256 is not.
    for (int i = 0; i < 257; ++i) {
        const std::string line = "candidate:" + std::to_string(i) + " 1 udp 1 10.0.0.1 " + std::to_string(1000 + i) + " typ host";
        EXPECT_EQ(run(engine->addRemoteCandidate({line, "0", std::nullopt})), "no error");
    }
    // 1LL << 31 is 2,147,483,648, one above the largest signed 32-bit number.
    EXPECT_EQ(run(engine->addRemoteCandidate({kHost, "0", 1LL << 31})), "no error");  // dropped: no 32-bit index
    EXPECT_TRUE(connection()->remoteCandidates().empty());
    // The double lists a refused candidate too, so all 256 show up and prove that those after
    // number 3 were still tried.
    connection()->setRejectedCandidates({"candidate:3 1 udp 1 10.0.0.1 1003 typ host"});
    EXPECT_EQ(run(engine->setRemoteDescription({protocol::RemoteSDPType::offer(), "v=0"})), "no error");
    const auto applied = connection()->remoteCandidates();
    ASSERT_EQ(applied.size(), 256u);  // one refused on the way did not stop the rest
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(applied[i].sdp, "candidate:" + std::to_string(i) + " 1 udp 1 10.0.0.1 " + std::to_string(1000 + i) + " typ host");
        // The candidates came without an index, which is passed on as 0.
        EXPECT_EQ(applied[i].sdpMLineIndex, 0);
    }
    // Once the description is set, a candidate goes at once and its refusal is the caller's.
    EXPECT_EQ(run(engine->addRemoteCandidate({kSrflx, "0", 0})), "no error");
    connection()->setAddCandidateError("refused");
    EXPECT_EQ(run(engine->addRemoteCandidate({kRelay, "0", 0})), "?");
    // 256 that waited and two that went at once, the refused one among them.
    EXPECT_EQ(connection()->remoteCandidates().size(), 258u);
    EXPECT_EQ(connection()->remoteDescriptions().back().type, rtc::RtcSdpType::offer);
    const Strings kinds = journalKinds();
    // Of the 260 candidates handed in, the count matches the 258 that reached the connection; the
    // two dropped ones add no record.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "candidate remoteReceived"), 258);
}

TEST_F(NativeDataChannelEngineTest, TheBufferedAmountSignalsAFallOnlyAfterARise) {
    make(options());
    auto channel = openChannel("c");
    // Exactly the threshold, which counts as low and not as a rise.
    channel->setBufferedAmount(262'144);
    channel->fireBufferedAmountLow();  // no rise before: nothing
    pump();
    channel->setBufferedAmount(300'000);
    EXPECT_EQ(run(engine->send(Bytes(10), "c")), "no error");  // the rise is seen after the send
    channel->setBufferedAmount(262'144);
    channel->fireBufferedAmountLow();
    // The first signal used up the rise, so this one reports nothing.
    channel->fireBufferedAmountLow();
    pump();
    channel->setBufferedAmount(300'000);
    channel->fireBufferedAmountLow();  // a signal that finds it above counts as a rise
    pump();
    channel->setBufferedAmount(100);
    channel->fireBufferedAmountLow();
    pump();
    // Five signals give two events: the first has no rise before it, the second reports, the third
    // repeats it, the fourth finds 300,000 and only notes the rise, and the fifth reports again at
    // 100.
    EXPECT_EQ(events, (Strings{"open c", "low c", "low c"}));
    TestTask<std::uint64_t> amount(context.get_executor(), engine->bufferedAmount("c"));
    pump();
    EXPECT_EQ(amount.value(), 100u);
}

TEST_F(NativeDataChannelEngineTest, RelayOnlyJournalsEveryCandidateButSignalsRelaysOnly) {
    make(options(true));
    // The connection is asked for relays only, and the engine filters besides: the double fires
    // candidates of every type whatever the policy says.
    EXPECT_EQ(connection()->configuration().iceTransportPolicy, WebRTCIceConfiguration::IceTransportPolicy::relay);
    for (const char* line : {kHost, kSrflx, kRelay}) connection()->fireIceCandidate({line, "0", 0});
    connection()->fireIceCandidate({"candidate:9 1 udp 1 10.0.0.9 9 typ", "0", 0});  // no type: dropped
    pump();
    EXPECT_EQ(events, (Strings{std::string("candidate ") + kRelay}));
    ASSERT_TRUE(lastEvent);
    const auto& candidate = std::get<Event::LocalCandidate>(lastEvent->value).candidate;
    EXPECT_EQ(candidate.sdpMid, "0");
    EXPECT_EQ(candidate.sdpMLineIndex, 0);
    // Journalling comes before the relay filter, so the host and srflx candidates are recorded
    // though they are not signalled. The line without a type leaves no record.
    EXPECT_EQ(journalKinds(), (Strings{"candidate localGenerated", "candidate localGenerated", "candidate localGenerated"}));

    // A description can carry candidates as well, so the same filter has to hold for its lines, or
    // host addresses would go out with the offer.
    const std::string offer = std::string("v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=") + kHost +
                              "\r\na=" + kSrflx + "\r\na=" + kRelay + "\r\na=end-of-candidates\r\n";
    connection()->setOfferResult(rtc::RtcSessionDescription{rtc::RtcSdpType::offer, offer});
    TestTask<protocol::RemoteSessionDescription> made(context.get_executor(),
                                                      engine->makeDescription(protocol::RemoteSDPType::offer()));
    for (int round = 0; round < 10 && !made.done(); ++round) pump();
    const auto& description = made.value();
    EXPECT_EQ(description.type, protocol::RemoteSDPType::offer());
    EXPECT_EQ(description.sdp.find("typ host"), std::string::npos);
    EXPECT_EQ(description.sdp.find("typ srflx"), std::string::npos);
    EXPECT_NE(description.sdp.find("typ relay"), std::string::npos);
    // The connection keeps its whole description.
    EXPECT_EQ(connection()->localDescriptions().back().sdp, offer);
}

TEST_F(NativeDataChannelEngineTest, DescriptionsReportTheFrameworksOutcome) {
    make(options());
    connection()->setAnswerResult(std::nullopt, "no remote offer");
    EXPECT_EQ(run(engine->makeDescription(protocol::RemoteSDPType::answer())), "?");
    // No description and no error text either: the engine reports an error of its own rather than
    // hand out an empty description.
    connection()->setAnswerResult(std::nullopt);
    EXPECT_EQ(run(engine->makeDescription(protocol::RemoteSDPType::answer())), "DataChannelEngineError.notConfigured");
    // Here the offer is made but cannot be applied locally, so the caller gets the error and not
    // the offer.
    connection()->setLocalDescriptionError("refused");
    EXPECT_EQ(run(engine->makeDescription(protocol::RemoteSDPType::offer())), "?");
    connection()->setRemoteDescriptionError("bad sdp");
    EXPECT_EQ(run(engine->setRemoteDescription({protocol::RemoteSDPType::answer(), "v=0"})), "?");
    // A description that failed to apply lets candidates keep waiting.
    EXPECT_EQ(run(engine->addRemoteCandidate({kHost, "0", 0})), "no error");
    // Only a remote description that was applied ends the waiting; after the failed one above, the
    // candidate is held back and not lost to the caller as an error.
    EXPECT_TRUE(connection()->remoteCandidates().empty());
}

TEST_F(NativeDataChannelEngineTest, StatesPairsServersAndRestartsAreReportedAndJournalled) {
    make(options());
    for (auto state : {rtc::RtcPeerConnectionState::newState, rtc::RtcPeerConnectionState::connecting,
                       rtc::RtcPeerConnectionState::connected, rtc::RtcPeerConnectionState::disconnected,
                       rtc::RtcPeerConnectionState::failed, rtc::RtcPeerConnectionState::closed}) {
        connection()->fireConnectionState(state);
    }
    connection()->fireSelectedCandidatePair({{"192.168.1.20", 50000, "host", "udp"}, {"198.51.100.7", 3478, "relay", "udp"}});
    pump();
    EXPECT_EQ(events, (Strings{"state new", "state connecting", "state connected", "state disconnected",
                               "state failed", "state closed", "pair host/relay"}));
    const auto& pair = std::get<Event::SelectedPair>(lastEvent->value).pair;
    // The event keeps types and addresses, local before remote; ports and protocol are left out.
    EXPECT_EQ(pair, (DataChannelSelectedPair{"host", "relay", "192.168.1.20", "198.51.100.7"}));

    connection()->setConfigurationResult(false);
    EXPECT_EQ(run(engine->updateIceServers({{{"turn:relay.example.net:3478"}, "u", "p"}})),
              "DataChannelEngineError.notConfigured");
    connection()->setConfigurationResult(true);
    const std::vector<protocol::RemoteICEServer> servers{{{"turn:relay.example.net:3478"}, "u", "p"},
                                                         {{"stun:stun.example.net:3478"}, std::nullopt, std::nullopt}};
    EXPECT_EQ(run(engine->updateIceServers(servers)), "no error");
    // The new list replaces the one from configure(), which was empty.
    EXPECT_EQ(connection()->configuration().iceServers, WebRTCIceConfiguration::make(servers, false).iceServers);
    EXPECT_EQ(run(engine->restartIce()), "no error");
    EXPECT_EQ(connection()->calls().back(), "restartIce");

    std::vector<nlohmann::json> records;
    std::ifstream in(engine->journal().url());
    for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line)["record"]);
    // Six states, one pair, one change of servers and one restart. The refused update of the
    // servers leaves no record.
    ASSERT_EQ(records.size(), 9u);
    EXPECT_EQ(records[2], (nlohmann::json{{"kind", "state"}, {"fields", {{"component", "peerConnection"}, {"state", "connected"}}}}));
    EXPECT_EQ(records[6]["kind"], "selectedPairChanged");
    EXPECT_EQ(records[6]["fields"]["local.candidateType"], "host");
    EXPECT_EQ(records[6]["fields"]["remote.address"], "198.51.100.7");
    // The record holds the number of servers as text and nothing else, so their addresses, user
    // names and passwords stay out of the journal.
    EXPECT_EQ(records[7], (nlohmann::json{{"kind", "connection"}, {"fields", {{"iceServersReconfigured", "1"}, {"servers", "2"}}}}));
    EXPECT_EQ(records[8], (nlohmann::json{{"kind", "iceRestart"}, {"fields", nlohmann::json::object()}}));
}

TEST_F(NativeDataChannelEngineTest, CloseLetsWaitingEventsDrainAndAcceptsNoMore) {
    auto settings = options();
    settings.maximumMessageBytes = 100;
    make(settings);
    auto channel = openChannel("c");
    core::Promise<std::monostate> release;
    DataChannelEngine::EventHandler blocking = [&](Event event) -> asio::awaitable<void> {
        events.push_back(describe(event));
        // The log already holds "open c" from the first handler, so its size reaches 2 at "message
        // c 1". That call blocks, and "message c 2" waits behind it.
        if (events.size() == 2) co_await release.get();
    };
    EXPECT_EQ(run(engine->setEventHandler(blocking)), "no error");
    channel->fireMessage(Bytes(1), true);
    channel->fireMessage(Bytes(2), true);
    pump();
    // close() returns while the handler is still blocked: it does not wait for the events to
    // drain.
    EXPECT_EQ(run(engine->close()), "no error");
    channel->fireMessage(Bytes(3), true);  // its observer was let go of
    connection()->fireConnectionState(rtc::RtcPeerConnectionState::closed);
    pump();
    // Released only after close(), so "message c 2" shows that what was waiting is still
    // delivered, while the third message and the closed state are not.
    release.setValue(std::monostate{});
    pump();
    EXPECT_EQ(events, (Strings{"open c", "message c 1", "message c 2"}));
}

}  // namespace
}  // namespace lumorra::webrtc

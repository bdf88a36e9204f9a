#include "engine/NativePeerDelegate.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraRemoteWebRTC/testing/rtc/RecordingPeerConnection.h"
#include "nat/RemoteNatPmpClient.h"
#include "tests/support/ProcessHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

namespace asio = core::asio;
using namespace std::chrono_literals;
using rtc::RtcDataChannelState;
using rtc::RtcIceConnectionState;
using rtc::RtcPeerConnectionState;
using rtc::testing::RecordingDataChannel;
using rtc::testing::RecordingPeerConnection;
using Strings = std::vector<std::string>;
using Event = WebRTCPeerEngineEvent;

// Two host candidates and one relay candidate. The counts in the summaries rest on this mix: three
// admitted in general, one of them relay, and just the relay one on cellular.
constexpr const char* kHostA = "candidate:1 1 udp 2122260223 192.168.1.20 50000 typ host";
constexpr const char* kHostB = "candidate:2 1 udp 2122194687 10.0.0.5 50001 typ host";
constexpr const char* kRelay = "candidate:3 1 udp 41885439 203.0.113.9 3478 typ relay raddr 198.51.100.2 rport 9";

// Turns an event into one line of text so that tests can compare lists. A type without a branch
// becomes "other" and is therefore still visible as an unexpected entry.
std::string describe(const Event& event) {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            // A missing path prints as "-", which keeps it apart from any named path.
            if constexpr (std::is_same_v<T, Event::Connected>)
                return "connected " + (e.path ? e.path->rawValue : std::string("-"));
            else if constexpr (std::is_same_v<T, Event::Reconnected>)
                return "reconnected";
            else if constexpr (std::is_same_v<T, Event::ConnectivityChanged>)
                return e.interrupted ? "interrupted" : "restored";
            else if constexpr (std::is_same_v<T, Event::RecoveryRequired>)
                return "recovery " + e.code;
            else if constexpr (std::is_same_v<T, Event::PeerFailure>)
                return "failure " + e.code;
            else if constexpr (std::is_same_v<T, Event::DataChannelState>)
                return "channel " + e.label + (e.isOpen ? " open" : " closed");
            else if constexpr (std::is_same_v<T, Event::LocalCandidate>)
                return "candidate " + e.candidate.candidate;
            else if constexpr (std::is_same_v<T, Event::ReceivedInput>)
                return "input " + e.channel + " " + std::string(e.data.begin(), e.data.end());
            else if constexpr (std::is_same_v<T, Event::IceGatheringSummary>) {
                const auto& s = e.summary;
                // Flags print as 1 or 0 here, as in "complete=1".
                std::ostringstream out;
                out << "summary admitted=" << s.localAdmittedCount << " relay=" << s.localRelayCount
                    << " errors=" << s.candidateErrorCount << " elapsed=" << s.elapsedSeconds
                    << " complete=" << s.gatheringComplete << " relayOnly=" << s.relayOnly;
                return out.str();
            } else
                return "other";
        },
        event.value);
}

RtcPeerConnectionState peerState(const std::string& name) {
    static const std::map<std::string, RtcPeerConnectionState> states{
        {"connecting", RtcPeerConnectionState::connecting}, {"connected", RtcPeerConnectionState::connected},
        {"disconnected", RtcPeerConnectionState::disconnected}, {"failed", RtcPeerConnectionState::failed},
        {"closed", RtcPeerConnectionState::closed}};
    // at() throws for a name not in the map, so a misspelt step fails the test instead of passing
    // as some default state.
    return states.at(name);
}

RtcIceConnectionState iceState(const std::string& name) {
    // Kept apart from the peer connection's map because the two enums differ: "checking" and
    // "completed" exist only here, "connecting" and "closed" only there.
    static const std::map<std::string, RtcIceConnectionState> states{
        {"checking", RtcIceConnectionState::checking}, {"connected", RtcIceConnectionState::connected},
        {"completed", RtcIceConnectionState::completed}, {"failed", RtcIceConnectionState::failed},
        {"disconnected", RtcIceConnectionState::disconnected}};
    return states.at(name);
}

// A gateway that never answers; it only shows which ports were asked for.
struct SilentGateway {
    Strings requests;
    RemoteNatPmpClient::Exchange exchange() {
        // The lambda is not a coroutine itself but calls a static one. Coroutine parameters are
        // kept in its frame, while a lambda's captures live in the closure and would be gone if
        // that were destroyed before the coroutine ends.
        return [this](RemoteNatPmpClient::Bytes request, std::string gateway) { return answer(this, request, gateway); };
    }
    static asio::awaitable<std::optional<RemoteNatPmpClient::Bytes>> answer(SilentGateway* self,
                                                                             RemoteNatPmpClient::Bytes request,
                                                                             std::string gateway) {
        self->requests.push_back(gateway + " " + std::to_string(request.size()));
        co_return std::nullopt;
    }
};

class NativePeerDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be in place before the delegate emits anything, because the relay loses events
        // emitted without a handler.
        relay->setHandler([this](Event event) -> asio::awaitable<void> {
            events.push_back(describe(event));
            co_return;
        });
    }

    void TearDown() override {
        // The delegate goes quiet first. Then the mapper's stop() coroutine runs to its end, which
        // needs the runtime and clock, and only after that are the objects released; the last
        // runUntilIdle() lets leftover tasks finish before the fixture's members go.
        if (delegate) delegate->closeAll();
        if (mapper) {
            // The task object has to live until settle() has run it, so both stand in the same
            // block.
            lumorra::testing::TestTask<void> stop(runtime.main(), mapper->stop());
            settle();
        }
        delegate.reset();
        mapper.reset();
        connection.reset();
        clock.runUntilIdle();
    }

    // Builds the mapper, then the delegate, then the connection, since each is handed to the next.
    // A second call replaces delegate and connection but leaves the channels map alone, so the
    // caller has to clear it.
    void make(bool sendsMedia = true, bool withMapper = false) {
        if (withMapper) {
            // No sleep given: the client waits on the manual clock it is built with.
            RemoteNatPmpClient::Collaborators collaborators{
                gateway.exchange(), [](const std::string&) { return std::optional<std::string>("127.0.0.1"); }, {}};
            mapper = std::make_shared<RemoteNatPmpClient>(runtime.workers(), runtime.blocking(), clock,
                                                          std::move(collaborators),
                                                          testing::processHome() / "delegate-natpmp.log");
        }
        // The callbacks write into the fixture's lists, which the tests compare. The port mapper
        // factory returns null unless withMapper was set.
        NativePeerDelegate::Configuration configuration{
            .relay = relay,
            .frameSink = nullptr,
            .generation = protocol::RemoteConnectionGeneration("generation-1234567890"),
            .cellularNetworkState = cellular,
            .configuredRelayServers = false,
            .connectionStateHandler = [this](bool connected,
                                             std::uint64_t revision) {
                // Writes the flag and its revision, as in "false 2". The revision rises by one
                // with each report, even when the flag repeats, so "false 2", "false 3" after two
                // closes is expected.
                calls.push_back(std::string(connected ? "true " : "false ") + std::to_string(revision));
            },
            .diagnosticHandler = [this](const WebRTCIceDiagnosticRecord& record) { records.push_back(record); },
            .transportRecovered = [this] { calls.push_back("recovered"); },
            .sendsMedia = sendsMedia,
            .pool = runtime.workers(),
            .clock = &clock,
            .portMapperFactory = [this]() { return mapper; },
            .trace = [this](std::string_view line) { traces.emplace_back(line); },
        };
        delegate = NativePeerDelegate::create(std::move(configuration));
        // Takes the delegate as its observer, so everything fired on the connection ends up there.
        connection = std::make_shared<RecordingPeerConnection>(WebRTCIceConfiguration::make({}, false), delegate,
                                                               runtime.main());
    }

    void settle() {
        // The connection's pending callbacks go first, because they cause the events and tasks
        // that the next line runs. Neither line moves the clock, so grace periods and summary
        // timers stay pending.
        if (connection) connection->drain();
        clock.runUntilIdle();
    }

    // A channel the engine opened, registered with the delegate.
    std::shared_ptr<RecordingDataChannel> channel(const std::string& label) {
        // A reference into the map, so the assignment below also stores the channel. Later calls
        // return the same object even after it was closed, and then register nothing.
        auto& found = channels[label];
        if (!found) {
            // createDataChannel() returns the general channel type; the cast gives access to the
            // firing and recording calls.
            found = std::dynamic_pointer_cast<RecordingDataChannel>(connection->createDataChannel(label, {}, {}));
            delegate->registerChannel(found);
        }
        return found;
    }

    // Runs one step of a script, then lets everything it set off happen.
    void step(const std::string& line) {
        std::istringstream in(line);
        // Words that a step does not have stay empty, so "closeAll" leaves both a and b blank.
        std::string verb, a, b;
        in >> verb >> a >> b;
        if (verb == "open") {
            // Creates and registers the channel on first use, then reports it open.
            channel(a)->fireState(RtcDataChannelState::open);
        } else if (verb == "connecting") {
            // Registers the channel and fires nothing, so it stays in the connecting state.
            channel(a);
        } else if (verb == "closed") {
            channel(a)->fireState(RtcDataChannelState::closed);
        } else if (verb == "pair") {
            // The addresses are fixed; a and b set the candidate types of the local and the remote
            // end, as in "pair host relay".
            connection->fireSelectedCandidatePair({{"192.168.1.20", 50000, a, "udp"}, {"192.168.1.30", 50002, b, "udp"}});
        } else if (verb == "pc") {
            connection->fireConnectionState(peerState(a));
        } else if (verb == "ice") {
            connection->fireIceConnectionState(iceState(a));
        } else if (verb == "wait") {
            // Timers that earlier work sets have to be armed before the clock moves, or the wait
            // would not count for them.
            settle();
            clock.advance(std::chrono::milliseconds(std::stoi(a)));
        } else if (verb == "closeAll") {
            delegate->closeAll();
        } else if (verb == "silent") {
            delegate->recoverSilentPath();
        } else if (verb == "offer") {
            // Any word but "three" gives a description without candidate lines.
            delegate->noteLocalDescriptionSDP(a == "three" ? offerWithThreeCandidates() : "v=0\r\ns=-\r\n");
        } else if (verb == "candidate") {
            for (const char* sdp : {kHostA, kHostB, kRelay}) connection->fireIceCandidate({sdp, "0", 0});
        } else if (verb == "gathered") {
            connection->fireIceGatheringState(rtc::RtcIceGatheringState::complete);
        } else if (verb == "error") {
            // Goes straight to the delegate, not through the connection.
            delegate->onIceCandidateError({701, 50000, "192.168.1.20", "stun:stun.example.org:3478"});
        } else if (verb == "restart") {
            delegate->resetGatheringRound();
        } else if (verb == "mark") {
            // Settles first, so events caused by earlier steps land before the "--" and later ones
            // after it.
            settle();
            events.push_back("--");
        } else {
            // FAIL() returns from this step only; run() goes on with the rest of the script, but
            // the test is marked as failed.
            FAIL() << "unknown step " << line;
        }
        settle();
    }

    void run(const Strings& script) {
        for (const auto& line : script) step(line);
    }

    static std::string offerWithThreeCandidates() {
        // Builds a small offer from the same three constants that the "candidate" step fires,
        // which lets a test give the delegate each candidate twice.
        return std::string("v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=") + kHostA + "\r\na=" + kHostB +
               "\r\na=" + kRelay + "\r\na=end-of-candidates\r\n";
    }

    // The fields of the journal records of one kind.
    Strings recordsOf(const std::string& kind) const {
        Strings out;
        for (const auto& record : records) {
            // Other kinds are skipped, so a test sees one kind in the order it was journalled.
            if (record.kind != kind) continue;
            std::string text;
            // Joins the fields as "key=value" with single spaces and none in front; the expected
            // strings must list the keys in the record's own order.
            for (const auto& [key, value] : record.fields) text += (text.empty() ? "" : " ") + key + "=" + value;
            out.push_back(text);
        }
        return out;
    }

    // Queued work runs when the tests drive this runtime through the clock, so the lists below
    // need no lock. Declared first, it also outlives the members built on its executors.
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    std::shared_ptr<NativeEventRelay> relay = std::make_shared<NativeEventRelay>(runtime.main());
    // Shared with the delegate's configuration, so update(true) on this object is how a test puts
    // the delegate on cellular.
    std::shared_ptr<RemoteCellularNetworkState> cellular = std::make_shared<RemoteCellularNetworkState>();
    SilentGateway gateway;
    std::shared_ptr<RemoteNatPmpClient> mapper;
    std::shared_ptr<NativePeerDelegate> delegate;
    std::shared_ptr<RecordingPeerConnection> connection;
    std::map<std::string, std::shared_ptr<RecordingDataChannel>> channels;
    Strings events;
    Strings calls;
    Strings traces;
    std::vector<WebRTCIceDiagnosticRecord> records;
};

// ---- Readiness and connection state

struct ReadinessCase {
    const char* name;
    Strings script;
    Strings events;
    // Reports of the connection state handler with their revisions, mixed with "recovered" in the
    // order they came.
    Strings calls;
    Strings escalations;  // "connection" records
};

// GoogleTest finds this by argument lookup and prints the case name in place of the raw bytes.
void PrintTo(const ReadinessCase& c, std::ostream* out) { *out << c.name; }

// The full set a first announcement needs: a connected peer connection, a selected pair, and the
// control and motion channels open. Host candidates on both ends give the path "lan".
const Strings kConnected = {"pc connected", "pair host host", "open control", "open motion"};

Strings connectedThen(Strings more) {
    Strings script = kConnected;
    // The mark splits the lists: expected events begin with "connected lan" and "--", and what
    // follows comes from the added steps.
    script.push_back("mark");
    script.insert(script.end(), more.begin(), more.end());
    return script;
}

class NativePeerDelegateReadinessTest : public NativePeerDelegateTest,
                                        public ::testing::WithParamInterface<ReadinessCase> {};

TEST_P(NativePeerDelegateReadinessTest, AnnouncesWhatTheStateChangesAmountTo) {
    const ReadinessCase& c = GetParam();
    make();
    run(c.script);
    EXPECT_EQ(events, c.events);
    // Not every loss is reported as false. In the silent path case the calls go from "true 1" to
    // "true 2", because the recovery request itself makes no report.
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(recordsOf("connection"), c.escalations);
}

// In DisconnectionEscalatesAfterTheGrace the loss gives "interrupted" at once and nothing more by
// 1499 ms; by 2000 ms "recovery webrtc_peer_failed" is out, with one record. "ice connected" then
// gives "reconnected" and the calls "true 3" and "recovered". A return after 1000 ms gives just
// "restored", and a "connecting" state at 500 ms cancels the escalation. When two pairs are
// selected before the connection works, the later one sets the path: relay, then srflx, gives
// "p2p". After the control channel has closed, neither a second close nor a working connection
// announces anything.
INSTANTIATE_TEST_SUITE_P(
    Cases, NativePeerDelegateReadinessTest,
    ::testing::Values(
        ReadinessCase{"MotionStillConnecting",
                      {"open control", "connecting motion", "pc connected", "pair host host", "mark", "open motion"},
                      {"--", "connected lan"},
                      {"true 1"},
                      {}},
        ReadinessCase{"PairSelectedBeforeTheConnectionWorks",
                      {"open control", "open motion", "pair host relay", "pair host srflx", "mark", "pc connected"},
                      {"--", "connected p2p"},
                      {"true 1"},
                      {}},
        ReadinessCase{"DisconnectionHealsWithinTheGrace",
                      connectedThen({"pc disconnected", "wait 1000", "pc connected", "wait 5000"}),
                      {"connected lan", "--", "interrupted", "restored"},
                      {"true 1", "false 2", "true 3"},
                      {}},
        ReadinessCase{"DisconnectionEscalatesAfterTheGrace",
                      connectedThen({"pc disconnected", "wait 1499", "mark", "wait 501", "mark", "ice connected"}),
                      {"connected lan", "--", "interrupted", "--", "recovery webrtc_peer_failed", "--", "reconnected"},
                      {"true 1", "false 2", "true 3", "recovered"},
                      {"disconnectEscalated=1"}},
        ReadinessCase{"DisconnectedBeforeTheFirstConnection",
                      {"open control", "open motion", "pair host host", "pc disconnected", "wait 5000"},
                      {},
                      {"false 1"},
                      {}},
        ReadinessCase{"IceAloneNeverMakesTheFirstConnection",
                      {"open control", "open motion", "pair host host", "ice connected", "mark", "pc connected"},
                      {"--", "connected lan"},
                      {"true 1"},
                      {}},
        ReadinessCase{"IceFailedThenPeerConnectionFailed",
                      connectedThen({"ice failed", "pc failed", "wait 5000", "ice connected"}),
                      {"connected lan", "--", "recovery webrtc_peer_failed", "reconnected"},
                      {"true 1", "false 2", "true 3", "recovered"},
                      {}},
        ReadinessCase{"FailureBeforeTheFirstConnectionStillConnects",
                      {"open control", "open motion", "pair host host", "pc failed", "ice connected"},
                      {"recovery webrtc_peer_failed", "connected lan"},
                      {"false 1", "true 2"},
                      {}},
        ReadinessCase{"ControlChannelClosesForGood",
                      connectedThen({"closed control", "closed control", "ice failed", "ice connected", "pc connected",
                                     "pc disconnected", "wait 2000"}),
                      {"connected lan", "--", "failure webrtc_control_channel_closed", "recovery webrtc_peer_failed",
                       "interrupted"},
                      {"true 1", "false 2", "true 3", "true 4", "false 5"},
                      {}},
        ReadinessCase{"PeerConnectionClosedIsReportedOnce",
                      connectedThen({"pc closed", "pc closed"}),
                      {"connected lan", "--", "failure webrtc_peer_closed"},
                      {"true 1", "false 2", "false 3"},
                      {}},
        ReadinessCase{"SilentPathEscalatesAndIceBringsItBack",
                      connectedThen({"silent", "silent", "ice completed"}),
                      {"connected lan", "--", "recovery webrtc_peer_failed", "reconnected"},
                      {"true 1", "true 2", "recovered"},
                      {"inboundSilenceRecovery=1", "disconnectEscalated=1"}},
        ReadinessCase{"AConnectingStateDefusesAPendingEscalation",
                      connectedThen({"pc disconnected", "wait 500", "pc connecting", "wait 2000"}),
                      {"connected lan", "--", "interrupted"},
                      {"true 1", "false 2"},
                      {}},
        ReadinessCase{"CloseAllTwiceStopsTheConnectionEachTime",
                      connectedThen({"closeAll", "closeAll"}),
                      {"connected lan", "--"},
                      {"true 1", "false 2", "false 3"},
                      {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NativePeerDelegateTest, CloseAllClosesEveryChannelOnceAndLeavesTheControlChannelFlagAndPath) {
    make();
    // The other side's close of control is just a state change, so closeAll still makes the one
    // close call counted below.
    run(connectedThen({"closed control", "closeAll"}));
    for (const char* label : {"control", "motion"}) {
        EXPECT_EQ(channels[label]->closeCalls(), 1) << label;
        EXPECT_EQ(delegate->send(std::vector<std::uint8_t>{1}, label), NativeDataChannelSendResult::unavailable);
    }
    // Closing does not clear the path; it can still be read afterwards.
    EXPECT_EQ(delegate->selectedPath(), protocol::RemoteTransportPath::lan());
    // Still closed for good: the channels are gone and a working connection brings nothing back.
    run({"open control", "open motion", "pc connected"});
    EXPECT_EQ(events, (Strings{"connected lan", "--", "failure webrtc_control_channel_closed"}));
}

TEST_F(NativePeerDelegateTest, OptionalChannelsReportTheirStateAndOthersDoNot) {
    make();
    // Opens four optional channels, but only file and wallpaper-v1 give events; clipboard and
    // agent-context open without one.
    run({"open file", "open clipboard", "open agent-context", "open wallpaper-v1", "closed file"});
    EXPECT_EQ(events, (Strings{"channel file open", "channel wallpaper-v1 open", "channel file closed"}));
}

TEST_F(NativePeerDelegateTest, MessagesOfEveryChannelArePassedOnWithTheirLabel) {
    make();
    // The two messages differ in the second argument too, and both must come out as input with
    // their label.
    channel("clipboard")->fireMessage({'h', 'i'}, false);
    channel("motion")->fireMessage({'m'}, true);
    settle();
    EXPECT_EQ(events, (Strings{"input clipboard hi", "input motion m"}));
}

TEST_F(NativePeerDelegateTest, StateChangesAreJournalledAndTracedWithTheGenerationPrefix) {
    make();
    run({"pc connecting", "ice checking", "open file"});
    // A label the delegate does not know is journalled as "dataChannel.unknown", so the label
    // itself stays out of the record. Registration alone writes the "connecting" entry.
    channel("mystery");
    EXPECT_EQ(recordsOf("state"),
              (Strings{"component=peerConnection state=connecting", "component=ice state=checking",
                       "component=dataChannel.file state=connecting", "component=dataChannel.file state=open",
                       "component=dataChannel.unknown state=connecting"}));
    // Traces carry the first 12 characters of the generation: "generation-1234567890" becomes
    // "generation-1".
    EXPECT_EQ(traces.front(), "webrtc peerConnection=connecting generation=generation-1");
}

// ---- Channels the other side opens

TEST_F(NativePeerDelegateTest, ASendingEngineClosesChannelsTheOtherSideOpens) {
    make(/*sendsMedia=*/true);
    auto control = connection->fireDataChannel("control", {});
    auto file = connection->fireDataChannel("file", {});
    settle();
    // An opening reported after the channel was turned away must cause no event, which the empty
    // list at the end confirms.
    file->fireState(RtcDataChannelState::open);
    settle();
    EXPECT_EQ(control->closeCalls(), 1);
    EXPECT_EQ(file->closeCalls(), 1);
    // Closed channels were never registered, so a send finds no channel under either label.
    EXPECT_EQ(delegate->send(std::vector<std::uint8_t>{1}, "control"), NativeDataChannelSendResult::unavailable);
    EXPECT_EQ(delegate->send(std::vector<std::uint8_t>{1}, "file"), NativeDataChannelSendResult::unavailable);
    EXPECT_TRUE(events.empty());
}

TEST_F(NativePeerDelegateTest, AReceivingEngineRegistersTheHostsChannels) {
    make(/*sendsMedia=*/false);
    std::map<std::string, std::shared_ptr<RecordingDataChannel>> remote;
    for (const char* label : {"control", "motion", "file"}) remote[label] = connection->fireDataChannel(label, {});
    settle();
    // All three open before there is a pair or a connection. Control and motion give no event of
    // their own, so "channel file open" stands alone until the last fact arrives.
    for (auto& [label, ch] : remote) ch->fireState(RtcDataChannelState::open);
    run({"pair host host", "pc connected"});
    EXPECT_EQ(events, (Strings{"channel file open", "connected lan"}));
    EXPECT_EQ(delegate->send(std::vector<std::uint8_t>{7}, "file"), NativeDataChannelSendResult::sent);
    // The bytes must come out of the very channel the other side opened, not out of one created
    // here.
    EXPECT_EQ(remote["file"]->sentData(), (std::vector<std::vector<std::uint8_t>>{{7}}));
    EXPECT_EQ(remote["control"]->closeCalls(), 0);
}

// ---- Local candidates

TEST_F(NativePeerDelegateTest, CandidatesAreJournalledSignalledAndMappedOffCellular) {
    // The cellular state is left as created, so the host candidate is signalled and a port mapping
    // is asked for.
    make(true, /*withMapper=*/true);
    connection->fireIceCandidate({kHostA, "0", 0});
    settle();
    EXPECT_EQ(events, (Strings{std::string("candidate ") + kHostA}));
    EXPECT_EQ(recordsOf("candidate").size(), 1u);
    EXPECT_FALSE(gateway.requests.empty());
    // The first ten characters are the gateway address and a space; the request size after them is
    // left open.
    EXPECT_EQ(gateway.requests.front().substr(0, 10), "127.0.0.1 ");
}

TEST_F(NativePeerDelegateTest, OnCellularOnlyRelayCandidatesAreSignalledAndNoneIsMapped) {
    cellular->update(true);
    make(true, /*withMapper=*/true);
    connection->fireIceCandidate({kHostA, "0", 0});
    connection->fireIceCandidate({kRelay, "0", 0});
    settle();
    // The host candidate is held back from signalling, yet the journal check below still expects
    // both candidates.
    EXPECT_EQ(events, (Strings{std::string("candidate ") + kRelay}));
    EXPECT_EQ(recordsOf("candidate"),
              (Strings{"address=192.168.1.20 candidateType=host component=1 direction=localGenerated port=50000 "
                       "protocol=udp",
                       "address=203.0.113.9 candidateType=relay component=1 direction=localGenerated port=3478 "
                       "protocol=udp relatedAddress=198.51.100.2 relatedPort=9"}));
    // The mapper is present in this test, so an empty list means the delegate did not ask it.
    EXPECT_TRUE(gateway.requests.empty());
}

TEST_F(NativePeerDelegateTest, TheSelectedPairIsJournalledWithBothEnds) {
    make();
    // No channel or connection is needed: selecting a pair is enough to write the record and to
    // set the path.
    run({"pair relay host"});
    const Strings pairs = recordsOf("selectedPairChanged");
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_NE(pairs[0].find("local.address=192.168.1.20"), std::string::npos);
    EXPECT_NE(pairs[0].find("local.candidateType=relay"), std::string::npos);
    EXPECT_NE(pairs[0].find("remote.candidateType=host"), std::string::npos);
    // A relay candidate at the local end makes the whole path a relay path, although the remote
    // end is a host.
    EXPECT_EQ(delegate->selectedPath(), protocol::RemoteTransportPath::relay());
}

TEST_F(NativePeerDelegateTest, CandidateErrorsAreJournalledWithTheirServer) {
    make();
    // The endpoint comes out in lower case and without its query. The turns scheme decides the
    // transport, so it reads "tls" despite transport=tcp, and an empty address gives the family
    // "unknown".
    delegate->onIceCandidateError({701, 0, "", "TURNS:Relay.Example.org:5349?transport=tcp"});
    // With plain turn the transport is taken from the query, here tcp.
    delegate->onIceCandidateError({702, 9, "fe80::1", "turn:relay.example.org?transport=tcp"});
    // The 254-character address is left out of the record while its family is still written, and a
    // URL that is not a STUN or TURN one adds no server fields.
    delegate->onIceCandidateError({703, 9, std::string(254, 'a'), "https://example.org"});
    EXPECT_EQ(recordsOf("candidateError"),
              (Strings{"addressFamily=unknown errorCode=701 localAddress= localPort=0 serverEndpoint=turns:relay.example.org:5349 "
                       "serverScheme=turn serverTransport=tls",
                       "addressFamily=ipv6 errorCode=702 localAddress=fe80::1 localPort=9 "
                       "serverEndpoint=turn:relay.example.org serverScheme=turn serverTransport=tcp",
                       "addressFamily=ipv4 errorCode=703 localPort=9"}));
}

// ---- Gathering summaries

struct GatheringCase {
    const char* name;
    Strings script;
    Strings events;
};

void PrintTo(const GatheringCase& c, std::ostream* out) { *out << c.name; }

class NativePeerDelegateGatheringTest : public NativePeerDelegateTest,
                                        public ::testing::WithParamInterface<GatheringCase> {};

TEST_P(NativePeerDelegateGatheringTest, SummarisesWhileTheConnectionIsNotEstablished) {
    make();
    run(GetParam().script);
    Strings summaries;
    for (const auto& event : events)
        if (event.starts_with("summary") || event == "--") summaries.push_back(event);
    EXPECT_EQ(summaries, GetParam().events);
}

// Summaries are due 10 and 15 seconds after the first description and when gathering completes, as
// long as there is no connection. In NoConnectionFor20Seconds nothing comes at 9999 ms, then lines
// follow at 10, 12 and 15 s, and none at 20. A restart at 12 s drops the pending 15 s timer, and
// the next offer counts from zero. An error adds a summary once 10 s have passed with nothing
// admitted: none at 5 s, one at 11 s. Candidates both offered and fired count once, so admitted is
// 3, not 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, NativePeerDelegateGatheringTest,
    ::testing::Values(
        GatheringCase{"CandidateLinesCountOnce",
                      {"offer three", "candidate", "gathered"},
                      {"summary admitted=3 relay=1 errors=0 elapsed=0 complete=1 relayOnly=0"}},
        GatheringCase{"NoConnectionFor20Seconds",
                      {"offer empty", "wait 9999", "mark", "wait 1", "wait 2000", "gathered", "wait 8000"},
                      {"--", "summary admitted=0 relay=0 errors=0 elapsed=10 complete=0 relayOnly=0",
                       "summary admitted=0 relay=0 errors=0 elapsed=12 complete=1 relayOnly=0",
                       "summary admitted=0 relay=0 errors=0 elapsed=15 complete=1 relayOnly=0"}},
        GatheringCase{"ConnectedAt4Seconds",
                      {"offer empty", "wait 4000", "pc connected", "wait 16000", "gathered"},
                      {}},
        GatheringCase{"ASecondOfferAddsNoTimers",
                      {"offer empty", "wait 3000", "offer three", "wait 12000", "wait 10000"},
                      {"summary admitted=3 relay=1 errors=0 elapsed=10 complete=0 relayOnly=0",
                       "summary admitted=3 relay=1 errors=0 elapsed=15 complete=0 relayOnly=0"}},
        GatheringCase{"RestartAt12Seconds",
                      {"offer three", "wait 12000", "restart", "mark", "wait 8000", "mark", "offer empty",
                       "wait 10000"},
                      {"summary admitted=3 relay=1 errors=0 elapsed=10 complete=0 relayOnly=0", "--", "--",
                       "summary admitted=0 relay=0 errors=0 elapsed=10 complete=0 relayOnly=0"}},
        GatheringCase{"CompleteBeforeAnyDescription", {"gathered"},
                      {"summary admitted=0 relay=0 errors=0 elapsed=0 complete=1 relayOnly=0"}},
        GatheringCase{"ErrorsAt5And11SecondsWithNothingAdmitted",
                      {"offer empty", "wait 5000", "error", "mark", "wait 5000", "mark", "wait 1000", "error"},
                      {"--", "summary admitted=0 relay=0 errors=1 elapsed=10 complete=0 relayOnly=0", "--",
                       "summary admitted=0 relay=0 errors=2 elapsed=11 complete=0 relayOnly=0"}},
        GatheringCase{"ErrorsWithACandidateAdmittedGiveNone",
                      {"offer three", "wait 11000", "mark", "error"},
                      {"summary admitted=3 relay=1 errors=0 elapsed=10 complete=0 relayOnly=0", "--"}},
        GatheringCase{"CloseAllSilencesThePendingTimers", {"offer empty", "wait 5000", "closeAll", "wait 20000"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NativePeerDelegateTest, OnCellularTheSummaryIsRelayOnlyAndCountsOnlyRelayCandidates) {
    cellular->update(true);
    make();
    // Replaces the value false that make() put in the configuration.
    delegate->setConfiguredRelayServers(true);
    run({"candidate", "gathered"});
    // All three candidates were fired but only the relay one is admitted. Its own candidate event
    // comes earlier, so the summary is the last entry.
    EXPECT_EQ(events.back(), "summary admitted=1 relay=1 errors=0 elapsed=0 complete=1 relayOnly=1");
}

// ---- Sending

struct SendCase {
    const char* label;
    // Bytes already waiting in the target channel when the send is made.
    std::uint64_t queued;
    std::optional<std::uint64_t> control;  // none: no "control" channel
    std::optional<std::uint64_t> motion;   // none: no "motion" channel
    NativeDataChannelSendResult result;
};

TEST_F(NativePeerDelegateTest, SendsDropsOrRefusesByChannelAndQueue) {
    using R = NativeDataChannelSendResult;
    // Limits are inclusive: motion takes a message with 65,536 bytes queued and drops it at
    // 65,537; clipboard stops above 131,072, file and control above 262,144. The rows also show
    // who gives way. One byte waiting in control holds back file and clipboard, and 5 bytes in
    // motion hold back wallpaper-v1, while clipboard goes on with 9 bytes in motion. agent-context
    // is sent when its own queue and control are empty, and is dropped otherwise. Motion does not
    // wait for control.
    const SendCase cases[] = {
        {"motion", 65'536, 0, 0, R::sent},
        {"motion", 65'537, 0, 0, R::dropped},
        {"file", 262'144, 0, 0, R::sent},
        {"file", 262'145, 0, 0, R::backpressure},
        {"file", 0, 1, 0, R::backpressure},
        {"wallpaper-v1", 0, std::nullopt, 5, R::backpressure},
        {"agent-context", 1, 0, 0, R::dropped},
        {"agent-context", 0, 1, std::nullopt, R::dropped},
        {"agent-context", 0, 0, 0, R::sent},
        {"clipboard", 0, 1, 0, R::backpressure},
        {"clipboard", 131'073, 0, 0, R::backpressure},
        {"clipboard", 131'072, 0, 9, R::sent},
        {"control", 300'000, 0, 0, R::backpressure},
        {"control", 262'144, 262'144, 0, R::sent},
        {"motion", 0, 1, std::nullopt, R::sent},
    };
    for (const SendCase& c : cases) {
        make();
        // Without this, channel() would return channels registered with the previous case's
        // delegate, and the new one would know none.
        channels.clear();
        if (c.control) channel("control")->setBufferedAmount(*c.control);
        if (c.motion) channel("motion")->setBufferedAmount(*c.motion);
        auto target = channel(c.label);
        // Set last, so in the control and motion rows this value replaces the one given just above
        // for the same channel.
        target->setBufferedAmount(c.queued);
        const std::vector<std::uint8_t> message{1, 2, 3};
        EXPECT_EQ(delegate->send(message, c.label), c.result) << c.label << " " << c.queued;
        const auto expected = c.result == R::sent ? std::vector<std::vector<std::uint8_t>>{message}
                                                  : std::vector<std::vector<std::uint8_t>>{};
        // A refused or dropped message must leave no trace in the channel, and a sent one must be
        // there whole and once.
        EXPECT_EQ(target->sentData(), expected) << c.label;
        EXPECT_TRUE(target->sentText().empty());
    }
}

TEST_F(NativePeerDelegateTest, AnUnknownLabelOrARefusingChannelIsUnavailable) {
    make();
    // No channel has been registered yet, so there is nothing to send on.
    EXPECT_EQ(delegate->send(std::vector<std::uint8_t>{1}, "control"), NativeDataChannelSendResult::unavailable);
    // The channel now exists but refuses the data, and the caller gets the same answer as for a
    // missing one.
    channel("control")->setSendResult(false);
    EXPECT_EQ(delegate->send(std::vector<std::uint8_t>{1}, "control"), NativeDataChannelSendResult::unavailable);
}

// ---- Tracks

TEST_F(NativePeerDelegateTest, RemoteAudioFollowsTheMuteFlagAndIsDisabledAtClose) {
    make();
    delegate->setRemoteAudioMuted(true);
    auto track = std::make_shared<rtc::testing::RecordingMediaTrack>(rtc::RtcMediaKind::audio, "a", true);
    // The mute was set before there was a track, so attaching has to apply it: the track comes in
    // enabled and must leave disabled at volume 0.
    delegate->attachAudio(track);
    EXPECT_FALSE(track->enabled());
    EXPECT_EQ(track->volume(), 0.0);
    delegate->setRemoteAudioMuted(false);
    EXPECT_TRUE(track->enabled());
    EXPECT_EQ(track->volume(), 1.0);
    EXPECT_EQ(delegate->remoteAudioTrack(), track);
    // Closing switches the track off and lets go of it, even though it was unmuted.
    delegate->closeAll();
    EXPECT_FALSE(track->enabled());
    EXPECT_EQ(delegate->remoteAudioTrack(), nullptr);
}

}  // namespace
}  // namespace lumorra::webrtc

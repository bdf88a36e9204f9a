/*
 * Exercises webrtcbin-backed peer connections inside one process, either as an offerer and an
 * answerer joined by RtcLoopbackPair or as a lone connection on its own io_context. A pair test
 * starts both ends, makes a channel, negotiates and then waits for the channel to appear on the
 * answerer; OpenPair does these steps in its constructor for tests that begin with an open
 * channel. Results come in from other threads, so tests wait on recorders, futures and
 * eventually() before they look. The close tests use a manual clock, so a deadline passes when the
 * test advances it. Some helpers reach past the connection interface to the GStreamer element, its
 * pipeline and its ICE agent, to check or disturb what the interface does not show.
 */
#include "LumorraRemoteWebRTC/testing/rtc/RtcLoopbackPair.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/ManualClock.h"
#include "rtc/WebrtcbinPeerConnection.h"
#include "rtc/WebrtcbinRestartablePeerConnection.h"
#include "tests/support/OutboundGate.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <nice/agent.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>

namespace lumorra::webrtc::rtc {
namespace {

using testing::RtcChannelRecorder;
using testing::RtcLoopbackPair;
using testing::kRtcWaitLimit;
using Timing = RtcLoopbackPair::CandidateTiming;
using State = RtcPeerConnectionState;
using lumorra::testing::eventually;

// Makes repeatable test data, so a receiver can rebuild what was sent from size and seed alone.
// With seed 1 the bytes start 7, 38, 69. The sequence repeats after 256 bytes, and seeds 256 apart
// give the same bytes, so a test that must tell such messages apart needs different sizes too.
std::vector<std::uint8_t> pattern(std::size_t size, std::size_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 31 + seed * 7) & 0xFF);
    return bytes;
}

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Drops every line that starts with `prefix`.
std::string withoutLines(const std::string& sdp, const std::string& prefix) {
    // Splitting at "\n" leaves the "\r" of an SDP line ending in the line, so CRLF endings survive
    // the rewrite. A last line without a newline gains one.
    std::istringstream in(sdp);
    std::string line, out;
    while (std::getline(in, line))
        if (!line.starts_with(prefix)) out += line + "\n";
    return out;
}

// A started pair with "reliable" open on both ends.
struct OpenPair {
    // Declared first, so it is destroyed last: the channel references and the test's recorder
    // references below go before the pair does.
    RtcLoopbackPair pair;
    std::shared_ptr<RtcChannelRecorder> localRecorder = std::make_shared<RtcChannelRecorder>();
    std::shared_ptr<RtcChannelRecorder> remoteRecorder = std::make_shared<RtcChannelRecorder>();
    std::shared_ptr<RtcDataChannel> local;
    std::shared_ptr<RtcDataChannel> remote;

    // Made as the pair is (by default, factory options, or a manual clock of its own).
    template <class... Made>
    explicit OpenPair(Made&&... made) : pair(std::forward<Made>(made)...) {
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // step here only records the failure and goes on. Tests therefore check open.remote before
        // they use it.
        EXPECT_TRUE(pair.start());
        // The channel is made before negotiate() so that the first offer already describes a data
        // transport. The options are ordered delivery with no retransmission limit.
        local = pair.offerer().createDataChannel("reliable", {true, -1}, localRecorder);
        EXPECT_TRUE(local);
        // Not yet negotiated: connecting, never closed.
        if (local) {
            EXPECT_EQ(local->readyState(), RtcDataChannelState::connecting);
        }
        EXPECT_EQ(pair.negotiate(), std::nullopt);
        remote = pair.waitForRemoteChannel(pair.answererPeer(), "reliable", remoteRecorder);
        EXPECT_TRUE(remote);
        EXPECT_TRUE(localRecorder->waitForState(RtcDataChannelState::open));
    }
};

// One row of the negotiation table: how the pair is set up, what is done to the answer, and how
// negotiate() must end.
struct NegotiationCase {
    const char* name;
    bool startAnswerer;
    Timing timing;
    // Rewrites the answer before the offerer applies it, so a bad answer shows up as an error of
    // the offerer's setRemoteDescription. Null in the rows that leave the answer as it was made.
    std::function<std::string(std::string)> editAnswer;
    const char* errorPrefix;  // null: negotiation succeeds and both ends connect
    const char* ourRefusal;   // null: the error carries the framework's own message
};

TEST(WebrtcbinPeerConnection, NegotiationCases) {
    const NegotiationCase cases[] = {
        {"data-only offerer, candidates as gathered", true, Timing::asGathered, nullptr, nullptr, nullptr},
        {"candidates before the remote description", true, Timing::beforeRemoteDescription, nullptr, nullptr,
         nullptr},
        {"candidates after both descriptions", true, Timing::afterDescriptions, nullptr, nullptr, nullptr},
        {"answerer not started", false, Timing::asGathered, nullptr, "answerer setRemoteDescription: ", nullptr},
        {"answer without ICE credentials", true, Timing::asGathered,
         [](std::string sdp) { return withoutLines(sdp, "a=ice-ufrag"); }, "offerer setRemoteDescription: ", nullptr},
        {"answer that is no SDP", true, Timing::asGathered, [](std::string) { return std::string("not sdp"); },
         "offerer setRemoteDescription: ", "the description is not valid SDP"},
    };
    for (const NegotiationCase& c : cases) {
        SCOPED_TRACE(c.name);
        RtcLoopbackPair pair;
        // A failed ASSERT leaves the whole test, not just this row, so the rows after it do not
        // run then; the trace above names the row.
        ASSERT_TRUE(pair.start(c.startAnswerer));
        // Without a channel the offer would have no media section and there would be nothing to
        // connect.
        ASSERT_TRUE(pair.offerer().createDataChannel("control", {}, {}));
        const std::optional<std::string> error = pair.negotiate(c.timing, c.editAnswer);
        if (!c.errorPrefix) {
            EXPECT_EQ(error, std::nullopt);
            EXPECT_TRUE(pair.waitForConnectionState(pair.offererPeer(), State::connected));
            EXPECT_TRUE(pair.waitForConnectionState(pair.answererPeer(), State::connected));
            EXPECT_GT(pair.candidatesReceived(pair.answererPeer()), 0u);
        } else {
            ASSERT_TRUE(error);
            ASSERT_TRUE(error->starts_with(c.errorPrefix)) << *error;
            // What follows the prefix is the message itself: "offerer setRemoteDescription: the
            // description is not valid SDP" leaves "the description is not valid SDP". The row
            // without ICE credentials must give some other, non-empty text, which shows that its
            // SDP parsed and was turned down at a later step.
            const std::string message = error->substr(std::string(c.errorPrefix).size());
            if (c.ourRefusal)
                EXPECT_EQ(message, c.ourRefusal);
            else
                EXPECT_FALSE(message.empty() || message == "the description is not valid SDP") << *error;
        }
    }
}

// Whether the ICE agent of a connection's current element checks the peer's consent (RFC 7675).
bool checksConsent(RtcPeerConnection& connection) {
    // Answers false, rather than failing, when the connection is of another type or a property
    // yields nothing, so the caller's EXPECT_TRUE covers those cases as well.
    auto* restartable = dynamic_cast<WebrtcbinRestartablePeerConnection*>(&connection);
    if (!restartable) return false;
    GstWebRTCICE* ice = nullptr;
    // g_object_get returns object properties with a new reference. Both the ICE object and the
    // agent must be released here, or they would outlive the connection under test.
    g_object_get(restartable->element(), "ice-agent", &ice, nullptr);
    if (!ice) return false;
    NiceAgent* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    gst_object_unref(ice);
    if (!agent) return false;
    gboolean checks = FALSE;
    g_object_get(agent, "consent-freshness", &checks, nullptr);
    g_object_unref(agent);
    return checks;
}

TEST(WebrtcbinPeerConnection, StatesArriveInOrderAndTheAgentChecksConsent) {
    RtcLoopbackPair pair;
    EXPECT_EQ(pair.offerer().connectionState(), State::newState);
    EXPECT_EQ(pair.answerer().connectionState(), State::newState);
    ASSERT_TRUE(pair.start());
    ASSERT_TRUE(pair.offerer().createDataChannel("control", {}, {}));
    ASSERT_EQ(pair.negotiate(), std::nullopt);
    // Only the first two states are fixed, so a later change does not break the test, but a
    // skipped "connecting" or a repeated one does.
    for (auto* peer : {&pair.offererPeer(), &pair.answererPeer()}) {
        ASSERT_TRUE(pair.waitForConnectionState(*peer, State::connected));
        const auto states = pair.connectionStates(*peer);
        ASSERT_GE(states.size(), 2u);
        EXPECT_EQ(states[0], State::connecting);
        EXPECT_EQ(states[1], State::connected);
    }
    EXPECT_EQ(pair.offerer().signalingState(), RtcSignalingState::stable);

    // The selected pair comes from the ICE transport's own pair-change signal.
    ASSERT_TRUE(pair.waitForSelectedPair(pair.offererPeer()));
    // back() needs a non-empty list, which the wait above ensures. Being connected is not enough,
    // since the pair is reported by a signal of its own.
    const RtcCandidatePair selected = pair.selectedPairs(pair.offererPeer()).back();
    EXPECT_EQ(selected.local.address, "127.0.0.1");
    EXPECT_EQ(selected.remote.address, "127.0.0.1");
    EXPECT_EQ(selected.local.candidateType, "host");
    EXPECT_EQ(selected.local.protocol, "udp");
    EXPECT_NE(selected.local.port, 0u);

    const auto entries = RtcLoopbackPair::awaitStatistics(pair.offerer());
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const RtcStatsEntry& e) {
        return e.type == "peer-connection" && !e.id.empty() && e.timestampMs > 0 && e.members.count("data-channels-opened");
    }));

    // A side that stops answering is noticed through the consent checks: the other side fails 10 s after the
    // last answer (the data-channel engine's loopback tests cut a cable to see it). Without them, webrtcbin's
    // agent sends indications and the other side stays "connected" for good.
    EXPECT_TRUE(checksConsent(pair.offerer()));
    EXPECT_TRUE(checksConsent(pair.answerer()));
    // Closing is an ordinary end, so it must not reach the observer as an error.
    pair.offerer().close();
    EXPECT_TRUE(pair.errors(pair.offererPeer()).empty());
}

TEST(WebrtcbinPeerConnection, ChannelsOpenWithTheirOptionsOnTheAnswerer) {
    RtcLoopbackPair pair;
    ASSERT_TRUE(pair.start());
    // The two channels sit at opposite ends: ordered with no limit (-1), and unordered with no
    // retransmission at all (0). A side that fell back to defaults would get at least one of them
    // wrong.
    auto reliable = pair.offerer().createDataChannel("reliable", {true, -1}, {});
    auto unreliable = pair.offerer().createDataChannel("unreliable", {false, 0}, {});
    ASSERT_TRUE(reliable && unreliable);
    ASSERT_EQ(pair.negotiate(), std::nullopt);
    auto remoteReliable = pair.waitForRemoteChannel(pair.answererPeer(), "reliable", nullptr);
    auto remoteUnreliable = pair.waitForRemoteChannel(pair.answererPeer(), "unreliable", nullptr);
    ASSERT_TRUE(remoteReliable && remoteUnreliable);
    EXPECT_TRUE(remoteReliable->ordered());
    EXPECT_EQ(remoteReliable->maxRetransmits(), -1);
    EXPECT_FALSE(remoteUnreliable->ordered());
    EXPECT_EQ(remoteUnreliable->maxRetransmits(), 0);
    // -1 stands for "no limit", so -2 is the first value below the valid range.
    EXPECT_EQ(pair.offerer().createDataChannel("bad", {true, -2}, {}), nullptr);
}

// The options a channel is rebuilt from after an element swap are all of them, as the other side gave them.
TEST(WebrtcbinPeerConnection, EveryChannelOptionReachesTheAnswererAndBadCombinationsAreRefused) {
    RtcLoopbackPair pair;
    ASSERT_TRUE(pair.start());
    // The values are, in order: ordered, retransmission limit, lifetime limit, negotiated, id and
    // protocol, where -1 leaves a limit or the id unset. This channel limits lifetime only,
    // because the two limits exclude each other.
    const RtcDataChannelInit timed{false, -1, 500, false, -1, "lumorra-input"};
    const RtcDataChannelInit agreed{true, -1, -1, true, 7, "agreed"};
    auto lifetime = pair.offerer().createDataChannel("lifetime", timed, {});
    // A negotiated channel is not announced to the other side, which would have to create it with
    // the same id. So no remote channel is awaited for it, and only its local options are compared
    // below.
    auto negotiated = pair.offerer().createDataChannel("negotiated", agreed, {});
    ASSERT_TRUE(lifetime && negotiated);
    ASSERT_EQ(pair.negotiate(), std::nullopt);
    auto remote = pair.waitForRemoteChannel(pair.answererPeer(), "lifetime", nullptr);
    ASSERT_TRUE(remote);
    RtcDataChannelInit seen = remote->options();
    // The id was left at -1, so the answerer sees whichever one was assigned. It is checked for
    // being set and then put back to -1, so that the comparison covers all the other options at
    // once.
    EXPECT_GE(seen.id, 0);
    seen.id = -1;  // the framework's choice
    EXPECT_EQ(seen, timed);
    EXPECT_EQ(negotiated->options(), agreed);

    struct Case {
        const char* what;
        RtcDataChannelInit init;
    };
    // Each row breaks one rule and leaves the rest valid. 65535 is just past the highest usable
    // id, 65534, as SCTP reserves that stream number.
    for (const Case& c : {Case{"both limits", {false, 0, 500}}, Case{"negotiated without an id", {true, -1, -1, true}},
                          Case{"id out of range", {true, -1, -1, true, 65535}}, Case{"lifetime below -1", {true, -1, -2}}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pair.offerer().createDataChannel("bad", c.init, {}), nullptr);
    }
}

TEST(WebrtcbinPeerConnection, ReliableChannelDeliversEveryMessageIntactAndInOrder) {
    OpenPair open;
    ASSERT_TRUE(open.remote);
    constexpr std::size_t kCount = 1000;
    constexpr std::uint64_t kHigh = 1 << 20;
    // Sending pauses above 1 MiB (kHigh) and resumes once the amount has fallen to 256 KiB. The
    // gap keeps the sender from stopping and starting on each message.
    open.local->setBufferedAmountLowThreshold(256 * 1024);
    EXPECT_EQ(open.local->bufferedAmountLowThreshold(), 256u * 1024);
    std::vector<std::size_t> sizes(kCount);
    // Spreads the sizes over 1 to 65536: the first is 1, the third 1 + 15838 = 15839, and the
    // tenth wraps round to 1 + (71271 - 65536) = 5736. As 7919 is odd, the formula repeats no size
    // within these 1000, so messages whose patterns match still differ in length.
    for (std::size_t i = 0; i < kCount; ++i) sizes[i] = 1 + (i * 7919) % 65536;
    // Makes sure that the largest size, 65536, is sent; the formula would give 7920 here.
    sizes[1] = 65536;
    for (std::size_t i = 0; i < kCount; ++i) {
        if (open.local->bufferedAmount() > kHigh) {
            // The count is taken before the second check. A signal that comes after that check
            // then raises the count above seen, and the wait ends at once; taken later, the count
            // could include that signal, and the wait would be for one that never comes.
            const std::uint64_t seen = open.localRecorder->lowSignals();
            // The low signal may already have come between the check and now; then the amount is low.
            if (open.local->bufferedAmount() > kHigh) {
                ASSERT_TRUE(open.localRecorder->waitForLowSignal(seen));
            }
        }
        ASSERT_TRUE(open.local->sendData(pattern(sizes[i], i))) << i;
    }
    ASSERT_TRUE(open.remoteRecorder->waitForMessages(kCount));
    const auto messages = open.remoteRecorder->messages();
    // Waiting for kCount proves only that enough arrived; the exact count also catches a message
    // delivered twice.
    ASSERT_EQ(messages.size(), kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
        ASSERT_TRUE(messages[i].isBinary) << i;
        ASSERT_EQ(messages[i].data, pattern(sizes[i], i)) << i;
    }
}

TEST(WebrtcbinPeerConnection, TextArrivesAsTextAndBinaryAsBinary) {
    OpenPair open;
    ASSERT_TRUE(open.remote);
    // The same bytes go out as text and as binary, so only the type flag can tell the two messages
    // apart. The word has 5 letters but takes 7 bytes in UTF-8, which shows up any damage to
    // non-ASCII text.
    ASSERT_TRUE(open.local->sendText("grüße"));
    ASSERT_TRUE(open.local->sendData(bytesOf("grüße")));
    ASSERT_TRUE(open.remote->sendText("back"));
    ASSERT_TRUE(open.remoteRecorder->waitForMessages(2));
    ASSERT_TRUE(open.localRecorder->waitForMessages(1));
    const auto messages = open.remoteRecorder->messages();
    EXPECT_FALSE(messages[0].isBinary);
    EXPECT_EQ(messages[0].data, bytesOf("grüße"));
    EXPECT_TRUE(messages[1].isBinary);
    EXPECT_EQ(messages[1].data, bytesOf("grüße"));
    EXPECT_EQ(open.localRecorder->messages()[0].data, bytesOf("back"));
}

// A channel made before negotiation has no SCTP transport yet, which webrtcbin reads before the state when
// it sends (the host's clipboard went out so before its controller connected, and the host crashed).
TEST(WebrtcbinPeerConnection, AChannelNotYetNegotiatedRefusesToSendAndOpensLater) {
    RtcLoopbackPair pair;
    ASSERT_TRUE(pair.start());
    auto recorder = std::make_shared<RtcChannelRecorder>();
    auto channel = pair.offerer().createDataChannel("reliable", {true, -1}, recorder);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->readyState(), RtcDataChannelState::connecting);
    // A refusal has to come back as false, without a crash, and must not spoil the channel: the
    // same object opens after negotiation and sends.
    EXPECT_FALSE(channel->sendData(bytesOf("early")));
    EXPECT_FALSE(channel->sendText("early"));
    ASSERT_EQ(pair.negotiate(), std::nullopt);
    EXPECT_TRUE(recorder->waitForState(RtcDataChannelState::open));
    EXPECT_TRUE(channel->sendData(bytesOf("on time")));
}

TEST(WebrtcbinPeerConnection, CloseIsSeenOnBothSidesAndLaterSendsAreRefused) {
    OpenPair open;
    ASSERT_TRUE(open.remote);
    EXPECT_EQ(open.remote->readyState(), RtcDataChannelState::open);
    // Only one end is closed; the other has to learn of it over the wire. After that, sends are
    // refused at both ends, not just where close() was called.
    open.local->close();
    EXPECT_TRUE(open.localRecorder->waitForState(RtcDataChannelState::closed));
    EXPECT_TRUE(open.remoteRecorder->waitForState(RtcDataChannelState::closed));
    EXPECT_EQ(open.remote->readyState(), RtcDataChannelState::closed);
    EXPECT_FALSE(open.local->sendData(bytesOf("late")));
    EXPECT_FALSE(open.local->sendText("late"));
    EXPECT_FALSE(open.remote->sendData(bytesOf("late")));
}

// Closing a connection closes its channels, on the other side too, and also the ones closed just before
// it whose stream resets were still queued.
TEST(WebrtcbinPeerConnection, ClosingTheConnectionClosesEveryChannelOnTheOtherSide) {
    OpenPair open;
    ASSERT_TRUE(open.remote);
    auto secondRecorder = std::make_shared<RtcChannelRecorder>();
    // Made after the connection is up, so it needs no second negotiation: it opens over the SCTP
    // association that "reliable" already uses.
    auto second = open.pair.offerer().createDataChannel("second", {true, -1}, {});
    ASSERT_TRUE(second);
    const auto secondRemote = open.pair.waitForRemoteChannel(open.pair.answererPeer(), "second", secondRecorder);
    ASSERT_TRUE(secondRemote);
    // The channel may already be open when it is handed over, so the state is read first and the
    // recorder is waited on only if it is not.
    if (secondRemote->readyState() != RtcDataChannelState::open) {
        ASSERT_TRUE(secondRecorder->waitForState(RtcDataChannelState::open));
    }

    second->close();  // its reset still queued when the connection closes
    open.pair.offerer().close();
    EXPECT_TRUE(open.remoteRecorder->waitForState(RtcDataChannelState::closed));
    EXPECT_TRUE(secondRecorder->waitForState(RtcDataChannelState::closed));
}

// Returns the pipeline without taking a reference, so the caller must not release it and may use
// it only while the connection keeps its element. A connection that is neither of the two types
// makes the reference cast throw std::bad_cast.
GstElement* pipelineOf(RtcPeerConnection& connection) {
    GstElement* element = nullptr;
    if (auto* restartable = dynamic_cast<WebrtcbinRestartablePeerConnection*>(&connection))
        element = restartable->element();
    else
        element = dynamic_cast<WebrtcbinPeerConnection&>(connection).element();
    return GST_ELEMENT(GST_ELEMENT_PARENT(element));
}

GstState currentState(GstElement* element) {
    GstState state = GST_STATE_VOID_PENDING;
    // A timeout of zero returns the present state at once, even in the middle of a state change,
    // so this never blocks a test that looks at a pipeline held short of its target.
    gst_element_get_state(element, &state, nullptr, 0);
    return state;
}

// A close's report, as the connection's strand delivers it.
struct CloseReport {
    std::mutex mutex;
    std::optional<RtcCloseOutcome> outcome;
    std::promise<RtcCloseOutcome> promise;

    // The completion holds a shared reference to the report, so a report that arrives after the
    // test has moved on still has somewhere to go. The outcome is stored before the promise is
    // set, so seen() has a value once the future is ready. A second call would throw from
    // set_value, which makes a double report visible.
    RtcCloseCompletion completion(const std::shared_ptr<CloseReport>& self) {
        return [self](RtcCloseOutcome reached) {
            std::scoped_lock lock(self->mutex);
            self->outcome = reached;
            self->promise.set_value(reached);
        };
    }
    std::optional<RtcCloseOutcome> seen() {
        std::scoped_lock lock(mutex);
        return outcome;
    }
};

TEST(WebrtcbinPeerConnection, CloseReportsWhenItsChannelsClosedOrItsDeadlinePassedWithoutHoldingItsStrand) {
    for (const bool answererListens : {true, false}) {
        SCOPED_TRACE(answererListens ? "the other side acknowledges" : "the other side stopped listening");
        // On a manual clock the close's deadline cannot pass by itself, however slow the machine
        // is, so channelsClosed in the first round cannot be a lucky race against real time.
        OpenPair open(RtcLoopbackPair::OwnManualClock{});
        ASSERT_TRUE(open.remote);
        auto& pair = open.pair;
        auto& clock = pair.clock();
        const auto& remoteRecorder = open.remoteRecorder;
        // Paused, the other side reads nothing from the wire: the channel's reset is never acknowledged.
        if (!answererListens) {
            ASSERT_NE(gst_element_set_state(pipelineOf(pair.answerer()), GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
        }

        auto report = std::make_shared<CloseReport>();
        std::promise<bool> probe;
        const auto strand = pair.strandOf(pair.offererPeer());
        // The close and a probe task behind it on the same strand: the probe runs while the close is pending.
        boost::asio::post(strand, [&, report] { pair.offerer().closeAndReport(report->completion(report)); });
        // A strand runs its tasks in the order they were posted. If the close blocked until it was
        // done, the report would already be in when this runs, and the probe would give false.
        boost::asio::post(strand, [&, report] { probe.set_value(!report->seen().has_value()); });
        auto reported = report->promise.get_future();
        if (answererListens) {
            EXPECT_TRUE(probe.get_future().get());
            ASSERT_EQ(reported.wait_for(kRtcWaitLimit), std::future_status::ready);
            EXPECT_EQ(reported.get(), RtcCloseOutcome::channelsClosed);
            EXPECT_TRUE(remoteRecorder->waitForState(RtcDataChannelState::closed));
        } else {
            EXPECT_TRUE(probe.get_future().get()) << "the close waited on its strand";
            // The clock is moved only once a wait is pending on it; before that there is no
            // deadline for the advance to reach.
            ASSERT_TRUE(eventually([&] { return clock.pendingWaits() > 0; }));
            EXPECT_FALSE(report->seen()) << "reported before the channels closed or the deadline passed";
            // The pipeline has to go on running while the close is pending, because the channel's
            // reset still has to travel through it.
            EXPECT_EQ(currentState(pipelineOf(pair.offerer())), GST_STATE_PLAYING);
            clock.advance(WebrtcbinPeerConnection::kChannelCloseBound);
            ASSERT_EQ(reported.wait_for(kRtcWaitLimit), std::future_status::ready);
            EXPECT_EQ(reported.get(), RtcCloseOutcome::deadlinePassed);
        }
        // Checked right after the outcome is received, with no polling: the pipeline has to be
        // stopped and the deadline's wait dropped before the report is given, not soon after.
        EXPECT_EQ(currentState(pipelineOf(pair.offerer())), GST_STATE_NULL) << "reported before the pipeline stopped";
        EXPECT_EQ(clock.pendingWaits(), 0u) << "the deadline outlived the close";

        // Closing again must neither hang nor give a fresh verdict. In the second round, for
        // instance, it too gets deadlinePassed.
        auto again = std::make_shared<CloseReport>();
        pair.offerer().closeAndReport(again->completion(again));
        auto second = again->promise.get_future();
        ASSERT_EQ(second.wait_for(kRtcWaitLimit), std::future_status::ready);
        EXPECT_EQ(second.get(), *report->seen()) << "a second close is told how the first ended";

        // The answerer's own close may wait for its deadline too (its channel's peer is gone).
        auto last = std::make_shared<CloseReport>();
        pair.answerer().closeAndReport(last->completion(last));
        // The deadline may be armed at any moment, and an advance made before that would miss it.
        // So each poll moves the clock by another full bound until the report is in.
        EXPECT_TRUE(eventually([&] {
            clock.advance(WebrtcbinPeerConnection::kChannelCloseBound);
            return last->seen().has_value();
        }));
    }
}

// A path that died while the channel sent more than SCTP's buffer holds: the element's SCTP encoder waits for
// room that only the association giving up (minutes later) would make, and the pipeline still stops at the
// close's deadline.
TEST(WebrtcbinPeerConnection, CloseStopsThePipelineOfADeadPathWithSctpsBufferFull) {
    OpenPair open(RtcLoopbackPair::OwnManualClock{});
    ASSERT_TRUE(open.remote);
    auto& pair = open.pair;
    webrtc::testing::OutboundGate gate;
    ASSERT_TRUE(gate.install(pair.offerer()));
    gate.close();
    // Queues 300 * 4096 = 1,228,800 bytes. Each send must still be accepted, and the amount left
    // buffered afterwards shows that the data is stuck and not delivered.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(open.local->sendData(pattern(4096, i)));
    ASSERT_GT(open.local->bufferedAmount(), 0u);

    auto report = std::make_shared<CloseReport>();
    pair.offerer().closeAndReport(report->completion(report));
    auto reported = report->promise.get_future();
    ASSERT_TRUE(eventually([&] { return pair.clock().pendingWaits() > 0; }));
    pair.clock().advance(WebrtcbinPeerConnection::kChannelCloseBound);
    ASSERT_EQ(reported.wait_for(kRtcWaitLimit), std::future_status::ready);
    // With the path dead no reset can be acknowledged, so the deadline is the one way for this
    // close to end.
    EXPECT_EQ(reported.get(), RtcCloseOutcome::deadlinePassed);
    EXPECT_EQ(currentState(pipelineOf(pair.offerer())), GST_STATE_NULL);
}

// The shared promise is passed by value and so lives in the coroutine's frame; the clock is only
// referenced. The promise is set before the sleep begins, so it shows that the coroutine runs, not
// that its wait is registered, which is why the caller also polls pendingWaits().
core::asio::awaitable<void> sleepLong(lumorra::testing::ManualClock& clock, std::shared_ptr<std::promise<void>> armed) {
    armed->set_value();
    co_await core::sleep(clock, std::chrono::hours(1));
}

// A wait left on the pair's clock as the pair goes (the old elements' closes after a swap leave such) is
// dropped while the context it would resume on is still there: the clock goes first.
TEST(RtcLoopbackPair, AWaitStillPendingOnItsOwnClockWhenThePairGoesIsDroppedBeforeItsContext) {
    // Held in an optional so that the test can destroy the pair at a chosen point, while the
    // one-hour sleep is still pending.
    std::optional<RtcLoopbackPair> pair(std::in_place, RtcLoopbackPair::OwnManualClock{});
    auto armed = std::make_shared<std::promise<void>>();
    auto started = armed->get_future();
    boost::asio::co_spawn(pair->strandOf(pair->offererPeer()), sleepLong(pair->clock(), armed), boost::asio::detached);
    ASSERT_EQ(started.wait_for(kRtcWaitLimit), std::future_status::ready);
    ASSERT_TRUE(eventually([&] { return pair->clock().pendingWaits() == 1; }));
    pair.reset();  // under ASan, a clock outliving the context fails here
}

TEST(WebrtcbinPeerConnection, StartReturnsAtOnceAndADescriptionWaitsUntilThePipelineRuns) {
    RtcLoopbackPair pair;
    // A sink that gets no data holds the answerer's pipeline short of PLAYING.
    GstElement* pipeline = pipelineOf(pair.answerer());
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    ASSERT_TRUE(sink);
    // The bin takes over the new element's floating reference, so the test does not release the
    // sink. It is added before start(), so the pipeline has to wait for the sink's first buffer on
    // its way up.
    gst_bin_add(GST_BIN(pipeline), sink);
    ASSERT_TRUE(pair.start());
    EXPECT_NE(currentState(pipeline), GST_STATE_PLAYING);

    auto channel = pair.offerer().createDataChannel("reliable", {true, -1}, {});
    ASSERT_TRUE(channel);
    auto described = RtcLoopbackPair::awaitDescription(
        [&](RtcDescriptionCompletion done) { pair.offerer().createOffer(std::move(done)); });
    auto& offer = described.first;
    ASSERT_TRUE(offer) << described.second.value_or("");
    ASSERT_EQ(RtcLoopbackPair::await([&](RtcCompletion done) { pair.offerer().setLocalDescription(*offer, done); }),
              std::nullopt);
    // The completion refers to this promise on the stack, and it runs only after the pipeline has
    // been fed further down. The state check in between sees "stable" because the offer is still
    // held back.
    std::promise<std::optional<std::string>> applied;
    pair.answerer().setRemoteDescription(*offer, [&](std::optional<std::string> error) { applied.set_value(error); });
    auto result = applied.get_future();
    EXPECT_EQ(pair.answerer().signalingState(), RtcSignalingState::stable) << "applied before the pipeline ran";

    // Fed, the sink lets the pipeline reach PLAYING, and the held description goes in.
    GstElement* source = gst_element_factory_make("fakesrc", nullptr);
    ASSERT_TRUE(source);
    // One buffer is enough, as the sink needs only its first to complete the state change.
    g_object_set(source, "num-buffers", 1, nullptr);
    gst_bin_add(GST_BIN(pipeline), source);
    ASSERT_TRUE(gst_element_link(source, sink));
    // An element added to a bin that has already been started stays in its own state until told to
    // follow. Without this the source would produce nothing and the description would wait on.
    gst_element_sync_state_with_parent(source);
    ASSERT_EQ(result.wait_for(kRtcWaitLimit), std::future_status::ready);
    EXPECT_EQ(result.get(), std::nullopt);
    EXPECT_EQ(pair.answerer().signalingState(), RtcSignalingState::haveRemoteOffer);
}

// One connection on a context the test thread runs.
struct SingleConnection {
    // Declared before the connection and so destroyed after it, because the connection works with
    // this context's executor.
    boost::asio::io_context context;
    std::shared_ptr<WebrtcbinPeerConnection> connection;

    explicit SingleConnection(const WebRTCIceConfiguration& configuration) {
        RtcPeerConnectionFactoryOptions options;
        options.localAddresses = std::vector<std::string>{"127.0.0.1"};
        options.iceTcp = false;
        connection = WebrtcbinPeerConnection::make(configuration, options, {}, context.get_executor());
    }
};

std::string stringProperty(GstElement* element, const char* name) {
    gchar* value = nullptr;
    g_object_get(element, name, &value, nullptr);
    return gst::takeString(value);
}

// Nothing runs the context in this test, so the changes and refusals checked here happen within
// the calls themselves.
TEST(WebrtcbinPeerConnection, SetConfigurationChangesOnlyWhatARunningElementTakes) {
    const protocol::RemoteICEServer turn{{"turn:turn.example.org:3478"}, "user", "secret"};
    SingleConnection single(WebRTCIceConfiguration::make({turn}, false));
    ASSERT_TRUE(single.connection);
    ASSERT_TRUE(single.connection->start());
    GstElement* element = single.connection->element();

    WebRTCIceConfiguration changed = WebRTCIceConfiguration::make(
        {{{"stun:stun.example.org:19302"}}, turn, {{"turn:other.example.org:3478"}, "u2", "c2"}}, true);
    EXPECT_TRUE(single.connection->setConfiguration(changed));
    EXPECT_EQ(stringProperty(element, "stun-server"), "stun://stun.example.org:19302");
    GstWebRTCICETransportPolicy policy = GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL;
    g_object_get(element, "ice-transport-policy", &policy, nullptr);
    EXPECT_EQ(policy, GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY);

    // Copied from the configuration just accepted, so the pool size is the only difference and
    // must be the reason for the refusal.
    WebRTCIceConfiguration fixed = changed;
    fixed.iceCandidatePoolSize = 4;
    EXPECT_FALSE(single.connection->setConfiguration(fixed)) << "webrtcbin has no candidate pool";
    // Also turns relay-only off. Had any of it been applied before the refusal, the policy read
    // below would no longer be RELAY.
    WebRTCIceConfiguration dropsTurn = WebRTCIceConfiguration::make({{{"stun:stun.example.org:19302"}}}, false);
    EXPECT_FALSE(single.connection->setConfiguration(dropsTurn)) << "webrtcbin cannot remove a TURN server";
    g_object_get(element, "ice-transport-policy", &policy, nullptr);
    EXPECT_EQ(policy, GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY) << "a refusal changes nothing";
}

// Records what a lone connection reports.
struct ErrorRecorder final : RtcPeerConnectionObserver {
    std::vector<std::string> errors;
    std::vector<State> states;
    void onError(const std::string& message) override { errors.push_back(message); }
    void onConnectionState(State state) override { states.push_back(state); }
};

TEST(WebrtcbinPeerConnection, PipelineErrorBecomesAFailedConnection) {
    boost::asio::io_context context;
    auto observer = std::make_shared<ErrorRecorder>();
    RtcPeerConnectionFactoryOptions options;
    options.localAddresses = std::vector<std::string>{"127.0.0.1"};
    auto connection = WebrtcbinPeerConnection::make(WebRTCIceConfiguration::make({}, false), options, observer,
                                                    context.get_executor());
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->start());
    // The message makes its own copy of the error, so the test still frees this one. Posting gives
    // the message itself away, so that is not released here.
    GError* error = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "injected failure");
    gst_element_post_message(connection->element(),
                             gst_message_new_error(GST_OBJECT(connection->element()), error, "test"));
    g_error_free(error);
    // run() returns only when no work is left, so a failed connection that kept a wait or handler
    // pending would hang the test here.
    context.run();
    EXPECT_EQ(observer->errors, std::vector<std::string>{"injected failure"});
    // Exactly one state is expected: the failure is reported once, with no "connecting" before it
    // or "closed" after it.
    EXPECT_EQ(observer->states, std::vector<State>{State::failed});
    EXPECT_EQ(connection->connectionState(), State::failed);

    // A context that has run out of work is stopped. Without restart() the next run() would return
    // at once, the refusal would not be delivered and refused would stay empty.
    context.restart();
    std::optional<std::string> refused;
    connection->createOffer([&](auto, std::optional<std::string> e) { refused = e; });
    context.run();
    EXPECT_EQ(refused, "the connection is closed");
}

}  // namespace
}  // namespace lumorra::webrtc::rtc

namespace lumorra::webrtc::rtc {
namespace {

// The threads webrtcbin elements run (each has its own "webrtcbinN:pc" and "webrtcbinN:ice"); they end
// when the element is finalized.
int webrtcbinThreads() {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.starts_with("webrtcbin")) ++count;
    }
    return count;
}

// A connection that has closed and gone takes its pipeline with it: every element is finalized, so its
// threads and ICE sockets end. A bus message left unreffed would keep its source element alive for good.
TEST(WebrtcbinPeerConnection, AClosedConnectionLeavesNoElementBehind) {
    // The count before the test is the baseline, so threads left by earlier tests do not matter.
    // Some of those may still be ending, which is why the final check accepts fewer as well as
    // equal.
    const int before = webrtcbinThreads();
    {
        OpenPair open;
        // Proves that the counting works; if the name prefix matched nothing, both counts would be
        // zero and the last check would pass for no reason.
        EXPECT_GT(webrtcbinThreads(), before);
        open.pair.offerer().close();
        open.pair.answerer().close();
    }
    // The block's end has dropped the pair and its channels, but the threads finish in their own
    // time, so the count is polled rather than read once.
    EXPECT_TRUE(eventually([&] { return webrtcbinThreads() <= before; })) << webrtcbinThreads() << " threads, " << before
                                                                          << " before";
}

}  // namespace
}  // namespace lumorra::webrtc::rtc

/*
 * Drives the terminal controller transport with a scripted engine and a manual clock, so that
 * channel events, timeouts and failures happen on demand. The fixture's makeTransport() wires a
 * fresh transport and engine together; emit() plays one engine event and pumps until idle, while
 * start(), send() and submit() run one operation and return its outcome as text. What the owner
 * was told, what was wiped, what was logged and what the engine sent are recorded on the side, and
 * the tests read those records after pumping. Most tests go through admit() first, which leaves
 * one admission frame already sent.
 */
#include "LumorraRemoteWebRTC/terminal/TerminalControllerTransport.h"

#include "LumorraCore/crypto/SecretMemory.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/system/RecordingSystemLog.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireError.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEngineError.h"
#include "LumorraRemoteWebRTC/testing/datachannel/ScriptedDataChannelEngine.h"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

namespace asio = core::asio;
using lumorra::testing::ManualClock;
using lumorra::testing::RecordingSystemLog;
using lumorra::testing::TestTask;
using protocol::TerminalFrame;
using protocol::TerminalJSON;
using protocol::TerminalWireCodec;
using protocol::TerminalWireError;
using testing::ScriptedDataChannelEngine;
using Object = TerminalJSON::Object;
using Event = DataChannelEngineEvent;
using Bytes = std::vector<std::uint8_t>;

const std::string kHost = "host-1";
const std::string kTransport = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
const std::string kRequest = "req-1";
const std::string kControl(TerminalWireCodec::control);
const std::string kOutput(TerminalWireCodec::output);

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The host's envelope for this transport, with the context the tests' hello binds.
Object envelope(std::string_view type) {
    return Object{{"v", 1},          {"requestId", kRequest},   {"transportId", kTransport},
                  {"hostId", kHost}, {"managerEpoch", "epoch-1"}, {"policyVersion", "3"},
                  {"stopGeneration", "0"}, {"type", type}};
}

// `fields` replace envelope values of the same key, so a frame can be given a wrong context as
// easily as its own fields.
TerminalFrame hostFrame(std::string_view type, Object fields = {}, Bytes payload = {}) {
    Object header = envelope(type);
    for (auto& [key, value] : fields) header.insert_or_assign(key, std::move(value));
    return TerminalFrame{std::move(header), std::move(payload)};
}

TerminalFrame hello() { return hostFrame("hello", {{"capabilities", TerminalJSON::Array{"terminal.pty.v1"}}}); }
// The lock epoch "5" is not passed to submitPassword(), so finding it in the answer shows that the
// transport remembered it from here.
TerminalFrame challenge(std::string id) {
    return hostFrame("authChallenge",
                     {{"purpose", "access"}, {"challengeId", std::move(id)}, {"lockEpoch", "5"}, {"expiresAt", "100"}});
}
TerminalFrame output() {
    return hostFrame("output", {{"ptyId", "pty-1"}, {"attachEpoch", "3"}, {"offset", "0"}}, bytesOf("hi"));
}
// Valid as it stands; an override spoils one field at a time, such as {"stopGeneration", "1"}
// against the envelope's "0".
TerminalFrame input(Object overrides = {}) {
    TerminalFrame frame = hostFrame("input", {{"ptyId", "pty-1"}, {"attachEpoch", "3"}, {"inputSeq", "1"}}, bytesOf("ls"));
    for (auto& [key, value] : overrides) frame.header.insert_or_assign(key, std::move(value));
    return frame;
}

// A frame around a header text the codec would not write (missing or odd fields).
Bytes rawFrame(std::string_view header, std::string_view payload) {
    // Two big-endian 32-bit lengths come first: the bytes after the first length, then the
    // header's size. A 10-byte header with a 2-byte payload gives total 20, so the lengths are 16
    // (00 00 00 10) and 10 (00 00 00 0A).
    const std::size_t total = 8 + header.size() + payload.size();
    Bytes bytes;
    for (std::size_t value : {total - 4, header.size()})
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Event message(const std::string& label, Bytes data) { return Event{Event::Message{label, std::move(data)}}; }
// Picks the channel that the codec assigns to the frame's type, so the frame must have a type and
// be one the codec can encode; other input goes through rawFrame() or the overload above.
Event message(const TerminalFrame& frame) {
    return message(std::string(TerminalWireCodec::channel(*frame.type())), TerminalWireCodec::encode(frame, false));
}
Event opened(const std::string& label) { return Event{Event::ChannelOpened{label}}; }
Event state(DataChannelPeerState value) { return Event{Event::State{value}}; }

// Gives "running" for an unfinished task, "ok" for success, the code of a core::Error, and "other"
// for anything else thrown. Completion is checked first, because a task still running has no error
// to show yet and would otherwise pass as "ok".
template <class T>
std::string outcomeOf(const TestTask<T>& task) {
    if (!task.done()) return "running";
    if (!task.error()) return "ok";
    try {
        std::rethrow_exception(task.error());
    } catch (const core::Error& error) {
        return error.code();
    } catch (...) {
        return "other";
    }
}

// One call of the transport's wipe hook: where the buffer was, what it held before, and whether it
// was all zero afterwards.
struct WipeRecord {
    // For comparing only. The buffer may be gone by the time a test looks, so it must not be read
    // through.
    const std::uint8_t* address;
    Bytes before;
    bool zeroed;
};

class TerminalControllerTransportTest : public ::testing::Test {
protected:
    // Releases the transport and runs what is still queued while the members are alive. The wipe
    // hook writes to `wipes`, which is declared last and so destroyed first; a transport left to
    // member destruction would wipe into a dead vector.
    ~TerminalControllerTransportTest() override {
        transport.reset();
        clock.runUntilIdle();
    }

    void pump() { clock.runUntilIdle(); }

    // Can be called repeatedly within a test. It replaces the engine and empties `events`, but
    // `wipes` carries on and `log` is the one current at the call, so a test that wants a fresh
    // log must set it beforehand.
    void makeTransport(Bytes ticket = bytesOf("ticket-abc"), std::string transportID = kTransport) {
        engine = std::make_shared<ScriptedDataChannelEngine>(asio::make_strand(runtime.workers()));
        TerminalControllerTransport::Environment environment;
        environment.engine = engine;
        environment.clock = &clock;
        environment.log = log;
        environment.wipe = [this](std::span<std::uint8_t> bytes) {
            // The contents are copied before the wipe, as there is nothing left to compare
            // afterwards.
            WipeRecord record{bytes.data(), Bytes(bytes.begin(), bytes.end()), false};
            core::wipeSecret(bytes);
            record.zeroed = std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
            wipes.push_back(std::move(record));
        };
        events.clear();
        transport = std::make_shared<TerminalControllerTransport>(runtime.workers(), kHost, std::move(transportID),
                                                                  std::move(ticket), kRequest, std::move(environment));
    }

    // The returned handler holds the fixture by plain pointer and appends events in the order they
    // arrive, which closedLast() relies on.
    TerminalControllerTransport::EventHandler recorder() {
        return [this](TerminalControllerEvent event) -> asio::awaitable<void> {
            events.push_back(std::move(event));
            co_return;
        };
    }

    // Pumps without moving the clock, so a start that waited on a timer would come back as
    // "running".
    std::string start(bool createsChannels = false) {
        TestTask<void> task(runtime.main(), transport->start({}, createsChannels, recorder()));
        pump();
        return outcomeOf(task);
    }

    void emit(Event event) {
        engine->emit(std::move(event));
        pump();
    }

    // Goes through the whole admission: both channels open, the transport sends its ticket, the
    // hello comes back. sentOn(kControl)[0] is therefore the admission, and a test's own frames
    // begin at index 1. A failed ASSERT here leaves only this helper; the calling test goes on.
    void admit() {
        ASSERT_EQ(start(), "ok");
        emit(opened(kControl));
        emit(opened(kOutput));
        emit(message(hello()));
        ASSERT_EQ(admittedCount(), 1u);
    }

    std::string send(TerminalFrame frame) {
        TestTask<void> task(runtime.main(), transport->sendApplication(std::move(frame)));
        pump();
        return outcomeOf(task);
    }

    // The password is passed by reference up to the transport, so that callers can see their own
    // buffer emptied.
    std::string submit(Bytes& password, std::string challengeID) {
        TestTask<void> task(runtime.main(), transport->submitPassword(password, std::move(challengeID)));
        pump();
        return outcomeOf(task);
    }

    template <class Case>
    std::size_t count() const {
        return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const TerminalControllerEvent& e) {
            return std::holds_alternative<Case>(e.value);
        }));
    }
    std::size_t admittedCount() const { return count<TerminalControllerEvent::Admitted>(); }
    std::size_t closedCount() const { return count<TerminalControllerEvent::Closed>(); }
    // True when the owner was told of the close exactly once and heard nothing after it.
    bool closedLast() const {
        return !events.empty() && std::holds_alternative<TerminalControllerEvent::Closed>(events.back().value) &&
               closedCount() == 1;
    }
    // The reason of the one close line.
    std::string closeReason() const {
        // Takes the text after " reason=", which is 8 characters long: "sessionId=invalid
        // reason=requested" gives "requested". Lines without it are skipped, no match gives
        // "none", and a second match gives "logged twice", so that comparing with a reason also
        // checks that there was one close line.
        std::string reason;
        for (const auto& entry : log->entries()) {
            if (entry.message.find(" reason=") == std::string::npos) continue;
            if (!reason.empty()) return "logged twice";
            reason = entry.message.substr(entry.message.find(" reason=") + 8);
        }
        return reason.empty() ? "none" : reason;
    }
    std::vector<Bytes> sentOn(const std::string& label) const {
        std::vector<Bytes> sent;
        for (const auto& [channel, data] : engine->sent)
            if (channel == label) sent.push_back(data);
        return sent;
    }

    // Declared first and so destroyed last: the clock is built on it, and the engine and transport
    // run on its workers.
    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    std::shared_ptr<RecordingSystemLog> log = std::make_shared<RecordingSystemLog>();
    std::shared_ptr<ScriptedDataChannelEngine> engine;
    std::shared_ptr<TerminalControllerTransport> transport;
    std::vector<TerminalControllerEvent> events;
    std::vector<WipeRecord> wipes;
};

TEST_F(TerminalControllerTransportTest, AdmissionGoesOnceBothChannelsAreOpenAndOtherwiseTimesOut) {
    makeTransport();
    ASSERT_EQ(start(), "ok");
    // The handler is installed before configure, so nothing the engine reports while configuring
    // is missed. No channels are created, as start() was called with createsChannels false.
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"setEventHandler", "configure"}));
    emit(opened(kControl));
    EXPECT_TRUE(engine->sent.empty());
    // One open channel does not stop the timer: at 29,999 ms the transport is still open, and the
    // next millisecond completes the 30 s and closes it without the ticket having been sent.
    clock.advance(std::chrono::milliseconds(29'999));
    EXPECT_EQ(closedCount(), 0u);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(closedLast());
    EXPECT_EQ(closeReason(), "admissionTimedOut");
    EXPECT_TRUE(engine->closed());
    EXPECT_TRUE(engine->sent.empty());

    makeTransport();
    ASSERT_EQ(start(true), "ok");
    EXPECT_EQ(engine->createdChannels, (std::vector<std::string>{kControl, kOutput}));
    // The channels open in the reverse order and the control channel is reported twice. The ticket
    // must still go out only once, though all three events reach the owner.
    emit(opened(kOutput));
    emit(opened(kControl));
    emit(opened(kControl));
    const std::vector<Bytes> sent = sentOn(kControl);
    ASSERT_EQ(sent.size(), 1u);
    const TerminalFrame admission = TerminalWireCodec::decode(sent[0], kControl, true);
    // No managerEpoch, policyVersion or stopGeneration here: the controller learns those from the
    // hello, and only later frames carry them.
    EXPECT_EQ(admission.header, (Object{{"v", 1},
                                        {"type", "terminalAdmission"},
                                        {"requestId", kRequest},
                                        {"transportId", kTransport},
                                        {"hostId", kHost},
                                        {"ticket", "ticket-abc"}}));
    EXPECT_EQ(count<TerminalControllerEvent::Transport>(), 3u) << "each opening is passed up";
    emit(message(hello()));
    ASSERT_EQ(admittedCount(), 1u);
    // Twice the 30 s limit, so a timer still running would have fired.
    clock.advance(std::chrono::seconds(60));
    EXPECT_EQ(closedCount(), 0u) << "admission stops the timer";

    // A second start is refused with the closed error even though this transport is open and
    // admitted.
    TestTask<void> again(runtime.main(), transport->start({}, false, recorder()));
    pump();
    EXPECT_EQ(outcomeOf(again), "TerminalWireError.closed");
}

// Each row delivers one unacceptable event to a transport that is otherwise in order, and expects
// it to close at once with the same reason and to hand no frame to the owner.
TEST_F(TerminalControllerTransportTest, ReceivingOutsideTheRulesCloses) {
    struct Case {
        const char* name;
        bool admitted;  // after the hello, else with both channels open and no hello yet
        Event event;
    };
    // Changes one header value and leaves the rest valid, so the frame still encodes and it is the
    // transport that has to refuse it.
    auto withHeader = [](TerminalFrame frame, std::string key, TerminalJSON value) {
        frame.header.insert_or_assign(std::move(key), std::move(value));
        return frame;
    };
    // The header of output() with managerEpoch left out and the other fields equal, so that the
    // missing epoch is the one thing to object to.
    const std::string noEpoch =
        R"({"hostId":"host-1","offset":"0","attachEpoch":"3","policyVersion":"3","ptyId":"pty-1","requestId":"req-1",)"
        R"("stopGeneration":"0","transportId":")" + kTransport + R"(","type":"output","v":1})";
    const std::vector<Case> cases{
        {"a frame before the hello", false, message(output())},
        {"a hello with another request id", false, message(withHeader(hello(), "requestId", "req-2"))},
        {"a hello for another host", false, message(withHeader(hello(), "hostId", "host-2"))},
        {"a frame for another host", true, message(withHeader(output(), "hostId", "host-2"))},
        {"a frame for another transport", true, message(withHeader(output(), "transportId", "t-2"))},
        {"a frame without the bound epoch", true, message(kOutput, rawFrame(noEpoch, "hi"))},
        {"a frame with another epoch", true, message(withHeader(output(), "managerEpoch", "epoch-2"))},
        {"a controller's frame from the host", true, message(input())},
        {"bytes that are no frame", true, message(kControl, bytesOf("nonsense"))},
        {"a third label", true, opened("other")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        makeTransport();
        if (row.admitted) {
            admit();
        } else {
            ASSERT_EQ(start(), "ok");
            emit(opened(kControl));
            emit(opened(kOutput));
        }
        emit(row.event);
        EXPECT_TRUE(closedLast());
        EXPECT_EQ(count<TerminalControllerEvent::Frame>(), 0u);
        EXPECT_EQ(closeReason(), "receiveFailed");
        EXPECT_TRUE(engine->closed());
        // The next makeTransport() picks this log up. With the old one, closeReason() would find
        // two close lines and answer "logged twice".
        log = std::make_shared<RecordingSystemLog>();
    }

    // Before the admission even a hello is refused.
    makeTransport();
    ASSERT_EQ(start(), "ok");
    emit(opened(kControl));
    emit(message(hello()));
    EXPECT_EQ(admittedCount(), 0u);
    EXPECT_EQ(closeReason(), "receiveFailed");
}

// A lost, failed or closed peer and a closed channel each end the session without a grace period,
// and each logs its own reason.
TEST_F(TerminalControllerTransportTest, PeerTroubleAndClosedChannelsEndItAtOnce) {
    const std::vector<std::pair<Event, std::string>> cases{
        {state(DataChannelPeerState::disconnected), "peerDisconnected"},
        {state(DataChannelPeerState::failed), "peerFailed"},
        {state(DataChannelPeerState::closed), "peerClosed"},
        {Event{Event::ChannelClosed{kOutput}}, "channelClosed"},
    };
    for (const auto& [event, reason] : cases) {
        SCOPED_TRACE(reason);
        makeTransport();
        admit();
        // A connected state first, to show that a state event does not close the transport by
        // itself.
        emit(state(DataChannelPeerState::connected));
        emit(event);
        // A valid frame arriving after the close. It must be dropped, or closedLast() would find a
        // Frame event behind the Closed one.
        emit(message(output()));
        EXPECT_TRUE(closedLast());
        EXPECT_EQ(closeReason(), reason);
        EXPECT_EQ(count<TerminalControllerEvent::Frame>(), 0u);
        log = std::make_shared<RecordingSystemLog>();
    }
    // Everything else passes through as it came.
    const TerminalControllerEvent connected{TerminalControllerEvent::Transport{state(DataChannelPeerState::connected)}};
    // makeTransport() empties `events`, so this counts only the last row's connected event: passed
    // up once, unaltered.
    EXPECT_EQ(std::count(events.begin(), events.end(), connected), 1);
}

TEST_F(TerminalControllerTransportTest, FramesAfterAdmissionCarryTheContext) {
    makeTransport();
    // Refused because nothing is admitted yet, not because the transport has ended: admit() still
    // succeeds on it afterwards.
    EXPECT_EQ(send(input()), "TerminalWireError.closed");
    admit();
    const auto* admitted = std::get_if<TerminalControllerEvent::Admitted>(&events.back().value);
    ASSERT_TRUE(admitted);
    EXPECT_EQ(admitted->hello, hello());

    emit(message(output()));
    ASSERT_TRUE(std::holds_alternative<TerminalControllerEvent::Frame>(events.back().value));
    EXPECT_EQ(std::get<TerminalControllerEvent::Frame>(events.back().value).frame, output());

    // The owner's frames: checked against the context, then the codec's rules, then sent on their channel.
    Object noEpoch = input().header;
    noEpoch.erase("managerEpoch");
    EXPECT_EQ(send(TerminalFrame{noEpoch, bytesOf("ls")}), "TerminalWireError.contextMismatch");
    EXPECT_EQ(send(input({{"stopGeneration", "1"}})), "TerminalWireError.contextMismatch");
    // The context is right but the type is one the host sends, so this passes the first check and
    // fails the codec's.
    EXPECT_EQ(send(output()), "TerminalWireError.invalidHeader");
    // The sequence number must be text: the number 1 is refused where "1" is accepted.
    EXPECT_EQ(send(input({{"inputSeq", 1}})), "TerminalWireError.invalidHeader");
    EXPECT_TRUE(engine->sent.size() == 1) << "only the admission so far";
    EXPECT_EQ(send(input()), "ok");
    // Index 0 is the admission and index 1 the accepted input; the four refused frames left
    // nothing on the channel and did not close the transport.
    const std::vector<Bytes> control = sentOn(kControl);
    ASSERT_EQ(control.size(), 2u);
    EXPECT_EQ(TerminalWireCodec::decode(control[1], kControl, false), input());
    EXPECT_EQ(closedCount(), 0u);

    // A failed send closes before the error reaches the owner.
    engine->failNext("send(" + kControl + ")");
    EXPECT_EQ(send(input()), "DataChannelEngineError.notConfigured");
    EXPECT_TRUE(closedLast());
    EXPECT_EQ(closeReason(), "applicationSendFailed");
    EXPECT_EQ(send(input()), "TerminalWireError.closed");
}

// The password may be sent only for the latest challenge, and only while that is pending. A
// result, a suspension or a newer challenge takes the old one away.
TEST_F(TerminalControllerTransportTest, PasswordAnswersTheOnePendingChallengeOnce) {
    struct Case {
        const char* name;
        std::vector<TerminalFrame> fromHost;
        Bytes password;
        std::string challengeID;
        std::string outcome;
    };
    // The last row is the one that succeeds, and the checks after the loop read its engine, so it
    // has to stay last.
    const std::vector<Case> cases{
        {"no challenge", {}, bytesOf("secret"), "c1", "TerminalWireError.contextMismatch"},
        {"another challenge id", {challenge("c1")}, bytesOf("secret"), "c2", "TerminalWireError.contextMismatch"},
        {"after the result",
         {challenge("c1"), hostFrame("authResult", {{"challengeId", "c1"}, {"outcome", "invalid"}})},
         bytesOf("secret"), "c1", "TerminalWireError.contextMismatch"},
        {"after access was suspended", {challenge("c1"), hostFrame("accessSuspended", {{"reason", "locked"}})},
         bytesOf("secret"), "c1", "TerminalWireError.contextMismatch"},
        {"a replaced challenge", {challenge("c1"), challenge("c2")}, bytesOf("secret"), "c1",
         "TerminalWireError.contextMismatch"},
        {"a password of 4097 bytes", {challenge("c1")}, Bytes(4097, 'p'), "c1", "TerminalWireError.invalidFrame"},
        {"an empty password", {challenge("c1")}, Bytes{}, "c1", "TerminalWireError.invalidFrame"},
        {"the pending challenge", {challenge("c1")}, bytesOf("secret"), "c1", "ok"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        makeTransport();
        admit();
        for (const TerminalFrame& frame : row.fromHost) emit(message(frame));
        Bytes password = row.password;
        // Taken before the call, because the vector is empty afterwards and its size would hide
        // the bytes. The later look at this memory needs the vector to keep its allocation when
        // emptied. For the empty password the range is empty and the check holds trivially.
        const std::uint8_t* storage = password.data();
        const std::size_t size = password.size();
        EXPECT_EQ(submit(password, row.challengeID), row.outcome);
        EXPECT_TRUE(password.empty());
        EXPECT_TRUE(std::all_of(storage, storage + size, [](std::uint8_t b) { return b == 0; }))
            << "the caller's bytes are overwritten";
        // A refused password leaves the transport open, unlike a failed send.
        EXPECT_EQ(closedCount(), 0u);
    }

    // Sent: the context, a fresh request id, the challenge's id and lock epoch, the password as payload.
    const std::vector<Bytes> control = sentOn(kControl);
    ASSERT_EQ(control.size(), 2u);
    const TerminalFrame answer = TerminalWireCodec::decode(control[1], kControl, true);
    EXPECT_EQ(answer.payload, bytesOf("secret"));
    // The envelope supplies the context; the two fields below come from the challenge, not from
    // the caller's arguments alone.
    Object expected = envelope("nativeAuthSubmit");
    expected.insert_or_assign("challengeId", TerminalJSON("c1"));
    expected.insert_or_assign("lockEpoch", TerminalJSON("5"));
    // The id is made anew for the answer and cannot be predicted, so its form is checked first, a
    // UUID in upper case, and then it is copied into the expected header for the full comparison.
    const auto requestId = core::Uuid::fromText(*answer.header.at("requestId").stringValue());
    ASSERT_TRUE(requestId);
    EXPECT_EQ(requestId->upperText(), *answer.header.at("requestId").stringValue());
    expected.insert_or_assign("requestId", answer.header.at("requestId"));
    EXPECT_EQ(answer.header, expected);

    // Used once; a wrong id leaves it in place.
    Bytes again = bytesOf("secret");
    // Three steps: "c1" has been used and is refused, "c4" is refused while "c3" is pending, and
    // "c3" then still works, so a wrong id does not use up the challenge.
    EXPECT_EQ(submit(again, "c1"), "TerminalWireError.contextMismatch");
    emit(message(challenge("c3")));
    Bytes wrong = bytesOf("secret");
    EXPECT_EQ(submit(wrong, "c4"), "TerminalWireError.contextMismatch");
    Bytes right = bytesOf("secret");
    EXPECT_EQ(submit(right, "c3"), "ok");

    // A failed send closes, and the error reaches the caller.
    emit(message(challenge("c5")));
    engine->failNext("send(" + kControl + ")");
    Bytes failing = bytesOf("secret");
    // The caller's buffer is emptied on this path too, though the password was never delivered.
    EXPECT_EQ(submit(failing, "c5"), "DataChannelEngineError.notConfigured");
    EXPECT_TRUE(failing.empty());
    EXPECT_EQ(closeReason(), "verificationSendFailed");
    Bytes closed = bytesOf("secret");
    // After the close the answer is contextMismatch, not the closed error that sendApplication()
    // gives.
    EXPECT_EQ(submit(closed, "c5"), "TerminalWireError.contextMismatch");
}

// Matches the wipe records against what the engine received, to show that each sent buffer was
// zeroed after a copy of it had been handed over.
TEST_F(TerminalControllerTransportTest, TicketAndPasswordAreOverwrittenOnceSent) {
    makeTransport();
    admit();
    emit(message(challenge("c1")));
    Bytes password = bytesOf("secret");
    ASSERT_EQ(submit(password, "c1"), "ok");
    const std::vector<Bytes> control = sentOn(kControl);
    ASSERT_EQ(control.size(), 2u);

    // The engine keeps its own copy of each frame, intact; ours held the same bytes and is zero now.
    for (const auto& sent : engine->sent) {
        const Bytes& frame = sent.second;
        // Looks the wiped buffer up by its earlier contents. A different address and non-zero
        // bytes in the engine's copy show that it was the transport's own buffer that was cleared.
        const auto wiped = std::find_if(wipes.begin(), wipes.end(), [&](const WipeRecord& w) { return w.before == frame; });
        ASSERT_NE(wiped, wipes.end());
        EXPECT_TRUE(wiped->zeroed);
        EXPECT_NE(wiped->address, frame.data());
        EXPECT_TRUE(std::any_of(frame.begin(), frame.end(), [](std::uint8_t b) { return b != 0; }));
    }
    const Bytes ticket = bytesOf("ticket-abc");
    // A lower bound, so a further temporary copy may be added as long as it is wiped as well.
    EXPECT_GE(std::count_if(wipes.begin(), wipes.end(), [&](const WipeRecord& w) { return w.before == ticket && w.zeroed; }), 2)
        << "the ticket and the text made from it";
    const Bytes secret = bytesOf("secret");
    EXPECT_GE(std::count_if(wipes.begin(), wipes.end(), [&](const WipeRecord& w) { return w.before == secret && w.zeroed; }), 1)
        << "the frame's copy of the password";

    // A ticket that is not UTF-8 is never sent.
    makeTransport(Bytes{'t', 0xff, 'k'});
    ASSERT_EQ(start(), "ok");
    emit(opened(kControl));
    emit(opened(kOutput));
    EXPECT_TRUE(engine->sent.empty());
    // The earlier transport was released without close() and logged no reason, so the one found
    // here belongs to this transport.
    EXPECT_EQ(closeReason(), "receiveFailed");
    EXPECT_TRUE(closedLast());
    EXPECT_TRUE(std::any_of(wipes.begin(), wipes.end(), [](const WipeRecord& w) { return w.before == Bytes{'t', 0xff, 'k'}; }));
}

TEST_F(TerminalControllerTransportTest, CloseHappensOnceAndLogsOneLine) {
    makeTransport();
    admit();
    // The second close completes normally but adds nothing: one Closed event, one log line and one
    // close of the engine in total.
    for (int i = 0; i < 2; ++i) {
        TestTask<void> closing(runtime.main(), transport->close());
        pump();
        EXPECT_EQ(outcomeOf(closing), "ok");
    }
    EXPECT_TRUE(closedLast());
    const auto entries = log->entries();
    ASSERT_EQ(entries.size(), 1u);
    // kTransport is written in upper case, while the log shows the same UUID in lower case.
    EXPECT_EQ(entries[0], (RecordingSystemLog::Entry{platform::SystemLog::Level::info, "terminal-controller",
                                                     "Remote terminal controller closing "
                                                     "sessionId=e621e1f8-c36c-495a-93fc-0c247a3e6e5f reason=requested"}));
    EXPECT_EQ(std::count(engine->calls.begin(), engine->calls.end(), "close"), 1);
    // Events the engine still had are dropped.
    emit(message(output()));
    EXPECT_TRUE(closedLast());
    TestTask<void> restart(runtime.main(), transport->start({}, false, recorder()));
    pump();
    EXPECT_EQ(outcomeOf(restart), "TerminalWireError.closed");

    // Descriptions and candidates pass straight through whatever the state.
    TestTask<protocol::RemoteSessionDescription> offer(runtime.main(),
                                                       transport->makeDescription(protocol::RemoteSDPType::offer()));
    pump();
    ASSERT_EQ(outcomeOf(offer), "ok");
    // The engine's offer comes through although this transport has already closed.
    EXPECT_EQ(offer.value(), engine->offer);

    // A transport id that is no UUID, and an engine that does not close in time.
    log = std::make_shared<RecordingSystemLog>();
    // An id that does not parse is logged as "invalid" rather than by its own text; the transport
    // starts and closes as usual.
    makeTransport(bytesOf("ticket-abc"), "transport-1");
    ASSERT_EQ(start(), "ok");
    // Keeps the engine's close pending. The transport waits 5 s on the clock, then finishes its
    // own close as "ok" for the caller and logs the delay as an error after the usual close line.
    engine->hold("close");
    TestTask<void> closing(runtime.main(), transport->close());
    pump();
    EXPECT_EQ(outcomeOf(closing), "running");
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(outcomeOf(closing), "ok");
    EXPECT_TRUE(closedLast());
    const auto lines = log->entries();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "Remote terminal controller closing sessionId=invalid reason=requested");
    EXPECT_EQ(lines[1].level, platform::SystemLog::Level::error);
}

// A transport dropped without close() must go at once, though its admission timer is pending and
// the engine still has its handler.
TEST_F(TerminalControllerTransportTest, ReleasedTransportIsNotKeptByItsTimerOrEngine) {
    makeTransport();
    ASSERT_EQ(start(), "ok");
    std::weak_ptr<TerminalControllerTransport> weak = transport;
    transport.reset();
    pump();
    // Would fail if the timer or the handler held a strong reference, since the test has just
    // given up its own.
    EXPECT_TRUE(weak.expired());
    // The engine still calls the handler it was given, which must do nothing now that the
    // transport is gone. The 31 s then pass the 30 s limit, so a timer left behind would show
    // itself; not even a Closed event may reach the owner.
    emit(opened(kControl));
    emit(opened(kOutput));
    clock.advance(std::chrono::seconds(31));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(engine->sent.empty());
}

}  // namespace
}  // namespace lumorra::webrtc

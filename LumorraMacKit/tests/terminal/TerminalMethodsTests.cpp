/*
 * Tests the terminal methods at two levels. The first fixture calls the handlers in process,
 * against recording connections and a scripted password prompt, on two io_contexts it pumps by
 * hand: one for the method calls, one for the prompt and the connections' events. The second
 * starts the real program with --serve, exchanges JSON lines with it and plays the host on a real
 * data-channel engine. In both, a connection is started under a transport id, used through that id
 * and then closed.
 */
#include "terminal/TerminalMethods.h"

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraMacKit/server/NativeErrorCode.h"
#include "LumorraPlatform/testing/desktop/ScriptedSecurePasswordPrompt.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireError.h"
#include "LumorraRemoteWebRTC/datachannel/NativeDataChannelEngine.h"
#include "LumorraRemoteWebRTC/terminal/TerminalControllerTransport.h"
#include "tests/support/MethodCalls.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

namespace asio = boost::asio;
using testing::errorOutcome;
using testing::MethodOutcome;
using testing::resultOutcome;
using Object = NativeJSON::Object;
using Array = NativeJSON::Array;
using protocol::RemoteICECandidate;
using protocol::RemoteICEServer;
using protocol::RemoteSDPType;
using protocol::RemoteSessionDescription;
using protocol::TerminalFrame;
using protocol::TerminalWireCodec;
using webrtc::DataChannelEngineEvent;
using webrtc::TerminalControllerEvent;
using Bytes = std::vector<std::uint8_t>;

// Outcomes shared by the tests. A null result is success; the three errors tell apart refused
// parameters, a transport id without a live connection, and a challenge that cannot be answered
// now. They are compared whole, so the error text has to match exactly.
const MethodOutcome kNull = resultOutcome(NativeJSON());
const MethodOutcome kInvalid = errorOutcome("terminal_invalid_request");
const MethodOutcome kClosed = errorOutcome("terminal_transport_closed");
const MethodOutcome kStale = errorOutcome("terminal_stale_challenge");

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The host's envelope for transport `transport`.
Object envelope(std::string_view type, const std::string& transport = "t1") {
    // The versions and generations are strings while `v` is a number. The admitted event and the
    // authCancel frame are checked against these same values, so a change here has to be made in
    // those tests too.
    return Object{{"v", 1},          {"requestId", "req-1"},        {"transportId", transport},
                  {"hostId", "host-1"}, {"managerEpoch", "epoch-1"}, {"policyVersion", "3"},
                  {"stopGeneration", "0"}, {"type", type}};
}

TerminalFrame hostFrame(std::string_view type, Object fields = {}, Bytes payload = {}) {
    Object header = envelope(type);
    // insert_or_assign lets a caller's field replace one of the envelope's, where a plain insert
    // would keep the envelope's value.
    for (auto& [key, value] : fields) header.insert_or_assign(key, std::move(value));
    return TerminalFrame{std::move(header), std::move(payload)};
}

TerminalFrame challenge(std::string id) {
    // Challenges differ in nothing but their id, so a test that tells two apart relies on the id
    // alone.
    return hostFrame("authChallenge",
                     {{"purpose", "access"}, {"challengeId", std::move(id)}, {"lockEpoch", "5"}, {"expiresAt", "100"}});
}
TerminalFrame output() {
    return hostFrame("output", {{"ptyId", "pty-1"}, {"attachEpoch", "3"}, {"offset", "0"}}, bytesOf("hi"));
}
// The frame tests put this through the real codec, so its fields must stay ones the codec accepts.
TerminalFrame input() {
    return hostFrame("input", {{"ptyId", "pty-1"}, {"attachEpoch", "3"}, {"inputSeq", "1"}}, bytesOf("ls"));
}

// Records every call; the events its owner would get are played by the test through `handler`.
class RecordingConnection final : public TerminalControllerConnection {
public:
    explicit RecordingConnection(TerminalControllerConnectionRequest made) : request(std::move(made)) {}

    TerminalControllerConnectionRequest request;
    bool failStart = false;
    bool failSubmit = false;

    // Empty until start() runs, and kept after close(), so a test can play events that arrive
    // late.
    EventHandler handler;
    // Unset means start() was never called, which a plain bool could not tell from false.
    std::optional<bool> createsChannels;
    std::vector<RemoteICEServer> servers;
    std::vector<RemoteSessionDescription> remoteDescriptions;
    std::vector<RemoteICECandidate> candidates;
    std::vector<TerminalFrame> sent;
    std::vector<std::pair<std::string, std::string>> passwords;  // password, challenge id
    int closes = 0;

    asio::awaitable<void> start(std::vector<RemoteICEServer> given, bool creates, EventHandler onEvent) override {
        servers = std::move(given);
        createsChannels = creates;
        handler = std::move(onEvent);
        // Thrown after the arguments are stored, so the handler is already in place and the close
        // that follows a failed start still plays Closed to it.
        if (failStart) throw std::runtime_error("engine refused");
        co_return;
    }
    asio::awaitable<RemoteSessionDescription> makeDescription(RemoteSDPType type) override {
        co_return RemoteSessionDescription{std::move(type), "v=0 answer"};
    }
    asio::awaitable<void> setRemoteDescription(RemoteSessionDescription description) override {
        remoteDescriptions.push_back(std::move(description));
        co_return;
    }
    asio::awaitable<void> addRemoteCandidate(RemoteICECandidate candidate) override {
        candidates.push_back(std::move(candidate));
        co_return;
    }
    asio::awaitable<void> sendApplication(TerminalFrame frame) override {
        sent.push_back(std::move(frame));
        co_return;
    }
    asio::awaitable<void> submitPassword(std::vector<std::uint8_t>& password, std::string challengeID) override {
        // Copies the password and leaves the caller's buffer as it was, so the wipe check can find
        // the original bytes there. The attempt is recorded before the failure below, so it shows
        // up either way.
        passwords.emplace_back(std::string(password.begin(), password.end()), std::move(challengeID));
        if (failSubmit) throw protocol::TerminalWireError(protocol::TerminalWireFault::contextMismatch);
        co_return;
    }
    // As the transport: its closing ends with "closed" to the handler.
    asio::awaitable<void> close() override {
        ++closes;
        // The handler is awaited inside close(), so an owner that closes a connection receives
        // Closed while its own close is still running. That is how the tests see whether a
        // requested close is wrongly reported as an event.
        if (handler) co_await handler(TerminalControllerEvent{TerminalControllerEvent::Closed{}});
    }
};

// No threads are involved: work advances while a test polls the contexts, so the recorded state
// needs no lock. Tests set up the prompt, the observation and the flags, make a call, and then
// compare what was recorded.
class TerminalMethodsTest : public ::testing::Test {
protected:
    TerminalMethodsTest() {
        prompt_->text = "secret";
        TerminalMethods::Environment environment;
        environment.makeConnection = [this](TerminalControllerConnectionRequest request) {
            auto made = std::make_shared<RecordingConnection>(std::move(request));
            // The flag is copied when the connection is made, so changing failNextStart_ later
            // affects connections made after that and not this one.
            made->failStart = failNextStart_;
            // Connections stay here after the methods have dropped them. The index is therefore
            // the order of creation, not of the transport ids, and starting an id again adds a new
            // entry.
            connections_.push_back(made);
            return made;
        };
        environment.observe = [this]() -> asio::awaitable<host::TerminalOSObservation> { co_return observation_; };
        environment.prompt = prompt_;
        environment.promptExecutor = promptIo_.get_executor();
        // The bytes are copied before the wipe, since afterwards there would be nothing left to
        // compare. The real wipe still runs on the caller's buffer.
        environment.wipe = [this](std::span<std::uint8_t> bytes) {
            wiped_.emplace_back(bytes.begin(), bytes.end());
            core::wipeSecret(bytes);
        };
        table_ = TerminalMethods::handlers(std::move(environment));
    }

    // Runs both contexts until neither has anything ready.
    void settle() {
        // A verify starts on the main context, asks on the prompt context and ends on the main one
        // again, so a single pass over both would leave it unfinished. The loop ends after a round
        // in which neither ran anything. restart() is needed each time because a context that runs
        // out of work stops, and poll() then returns at once.
        for (;;) {
            io_.restart();
            std::size_t ran = io_.poll();
            promptIo_.restart();
            ran += promptIo_.poll();
            if (ran == 0) return;
        }
    }
    // Runs the main context only: a prompt that was asked for stays open.
    void settleMain() {
        io_.restart();
        while (io_.poll() > 0) io_.restart();
    }

    // Starts the call; its outcome fills in once it ends.
    std::shared_ptr<std::optional<MethodOutcome>> spawn(const std::string& method, NativeJSON params) {
        // Stays empty while the call is under way, which lets a test check that a call is still
        // waiting. The completion handler shares ownership, so the test may drop its pointer
        // early.
        auto outcome = std::make_shared<std::optional<MethodOutcome>>();
        asio::co_spawn(io_,
                       table_.at(method)(std::move(params), NativeEvents{[this](std::string_view name, const NativeJSON& data) {
                           events_.emplace_back(std::string(name), data);
                       }}),
                       [outcome, method](std::exception_ptr error, NativeJSON value) {
                           if (error)
                               *outcome = errorOutcome(NativeErrorCode::replyCode(method, error));
                           else
                               *outcome = resultOutcome(std::move(value));
                       });
        return outcome;
    }
    MethodOutcome call(const std::string& method, NativeJSON params) {
        const auto outcome = spawn(method, std::move(params));
        settle();
        // Polling does not block, so a call that is stuck shows up as this error and not as a test
        // that hangs.
        return outcome->value_or(errorOutcome("still running"));
    }

    static Object startParams(const std::string& transport = "t1") {
        // Exactly the six keys start takes. The test for an extra key relies on that count.
        return Object{{"accountId", "acct-1"},  {"controllerId", "ctl-1"}, {"hostId", "host-1"},
                      {"transportId", transport}, {"ticket", "ticket-1"},  {"iceServers", Array{}}};
    }
    MethodOutcome start(const std::string& transport = "t1") {
        return call("terminal.controller.start", NativeJSON(startParams(transport)));
    }
    MethodOutcome close(const std::string& transport = "t1") {
        return call("terminal.controller.close", NativeJSON(Object{{"transportId", transport}}));
    }
    MethodOutcome verify(const std::string& challengeID, const std::string& transport = "t1") {
        return call("terminal.controller.verify",
                    NativeJSON(Object{{"transportId", transport}, {"challengeId", challengeID}}));
    }
    // Plays an event of `connection` as its transport would, on the transport's side.
    void emit(const std::shared_ptr<RecordingConnection>& connection, TerminalControllerEvent event) {
        // The handler runs on the prompt context, not on the one the methods run on, so the owner
        // has to bring the event over itself. settle() then lets both sides finish. The handler
        // belongs to the connection, which connections_ keeps alive meanwhile.
        asio::co_spawn(promptIo_, connection->handler(std::move(event)), asio::detached);
        settle();
    }
    void emitFrame(const std::shared_ptr<RecordingConnection>& connection, TerminalFrame frame) {
        emit(connection, TerminalControllerEvent{TerminalControllerEvent::Frame{std::move(frame)}});
    }
    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& event : events_) names.push_back(event.first);
        return names;
    }

    asio::io_context io_;
    asio::io_context promptIo_;
    std::shared_ptr<testing::ScriptedSecurePasswordPrompt> prompt_ = std::make_shared<testing::ScriptedSecurePasswordPrompt>();
    host::TerminalOSObservation observation_;
    bool failNextStart_ = false;
    std::vector<std::shared_ptr<RecordingConnection>> connections_;
    std::vector<Bytes> wiped_;
    std::vector<std::pair<std::string, NativeJSON>> events_;
    // Declared last and so destroyed first, while the contexts, the prompt and the recording
    // vectors its handlers refer to still exist.
    NativeMethodTable table_;
};

TEST_F(TerminalMethodsTest, TableHasTheSevenMethods) {
    std::vector<std::string> names;
    for (const auto& entry : table_) names.push_back(entry.first);
    // Compared in the table's own order, so a new method has to be put in its place here.
    EXPECT_EQ(names, (std::vector<std::string>{"terminal.controller.candidate", "terminal.controller.close",
                                               "terminal.controller.description", "terminal.controller.frame",
                                               "terminal.controller.start", "terminal.controller.verify",
                                               "terminal.host.osIdentity"}));
}

TEST_F(TerminalMethodsTest, OsIdentityAnswersTheObservationForEmptyParamsOnly) {
    // The reply is compared whole: four keys and no more, so the last value, 12.5, must not appear
    // in it.
    observation_ = {"501", "100007", host::TerminalOSLock::locked, true, 12.5};
    EXPECT_EQ(call("terminal.host.osIdentity", NativeJSON(Object{})),
              resultOutcome(NativeJSON(Object{{"osOwner", "501"}, {"osSession", "100007"}, {"available", true},
                                              {"lock", "locked"}})));
    EXPECT_EQ(call("terminal.host.osIdentity", NativeJSON(Object{{"x", 1}})), kInvalid);
    // An array is refused even though it is as empty as the accepted object.
    EXPECT_EQ(call("terminal.host.osIdentity", NativeJSON(Array{})), kInvalid);
}

TEST_F(TerminalMethodsTest, StartChecksItsParameters) {
    const auto servers = [](std::size_t count) {
        Array list;
        for (std::size_t i = 0; i < count; ++i) list.push_back(NativeJSON(Object{{"urls", Array{"stun:stun.example:3478"}}}));
        return NativeJSON(std::move(list));
    };
    // Each size limit is tried on both sides: 128 and 129 characters for an id, 4096 and 4097
    // bytes for a ticket, 16 and 17 servers. Moving a limit means changing both rows of its pair.
    const struct {
        const char* name;
        const char* key;  // null: a seventh key
        NativeJSON value;
        bool accepted;
    } rows[] = {
        {"a seventh key", nullptr, NativeJSON("x"), false},
        {"an id beginning with a hyphen", "transportId", NativeJSON("-t1"), false},
        {"a 129-character id", "accountId", NativeJSON(std::string(129, 'a')), false},
        {"a 128-character id", "accountId", NativeJSON(std::string(128, 'a')), true},
        {"an id with the allowed punctuation", "hostId", NativeJSON("h.1_a:b-c"), true},
        {"an id with a slash", "controllerId", NativeJSON("c/1"), false},
        {"a numeric id", "hostId", NativeJSON(7), false},
        {"a ticket of 4096 bytes", "ticket", NativeJSON(std::string(4096, 'k')), true},
        {"a ticket of 4097 bytes", "ticket", NativeJSON(std::string(4097, 'k')), false},
        {"an empty ticket", "ticket", NativeJSON(""), false},
        {"16 ICE servers", "iceServers", servers(16), true},
        {"17 ICE servers", "iceServers", servers(17), false},
    };
    int transport = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a new transport id because an accepted row leaves its connection open, and
        // a second start under that id would be refused as a duplicate, hiding the reason under
        // test.
        Object params = startParams("t" + std::to_string(++transport));
        if (row.key)
            params.insert_or_assign(row.key, row.value);
        else
            params.emplace("extra", row.value);
        EXPECT_EQ(call("terminal.controller.start", NativeJSON(std::move(params))), row.accepted ? kNull : kInvalid);
    }

    // A list that is no list is the decoder's error, reported in the generic form.
    Object params = startParams("t-list");
    params.insert_or_assign("iceServers", NativeJSON(Object{}));
    const MethodOutcome notAList = call("terminal.controller.start", NativeJSON(std::move(params)));
    EXPECT_NE(notAList, kInvalid);
    // Just the prefix is compared, as the rest of the text comes from the decoder's error.
    EXPECT_TRUE(notAList.error.starts_with("terminal_controller_start_failed:")) << notAList;
}

TEST_F(TerminalMethodsTest, StartMakesAConnectionThatOpensNoChannels) {
    Object params = startParams("t1");
    params.insert_or_assign("iceServers", NativeJSON(Array{NativeJSON(Object{{"urls", Array{"turn:relay.example:3478"}},
                                                                            {"username", "u"},
                                                                            {"credential", "p"}})}));
    ASSERT_EQ(call("terminal.controller.start", NativeJSON(std::move(params))), kNull);
    ASSERT_EQ(connections_.size(), 1u);
    const auto& made = *connections_[0];
    EXPECT_EQ(made.request.hostID, "host-1");
    EXPECT_EQ(made.request.transportID, "t1");
    EXPECT_EQ(made.request.ticket, bytesOf("ticket-1"));
    const auto requestID = core::Uuid::fromText(made.request.requestID);
    ASSERT_TRUE(requestID);
    // Parsing the id and printing it in upper case must give the same text, which shows it is an
    // upper-case UUID without fixing its value.
    EXPECT_EQ(requestID->upperText(), made.request.requestID);
    // The host opens the channels, as it does in the program test below, so the controller's side
    // must ask for none.
    EXPECT_EQ(made.createsChannels, false);
    ASSERT_EQ(made.servers.size(), 1u);
    EXPECT_EQ(made.servers[0].urls, std::vector<std::string>{"turn:relay.example:3478"});
}

TEST_F(TerminalMethodsTest, AnIdIsFreeAgainAfterCloseAndAt128ConnectionsStartsAreRefused) {
    ASSERT_EQ(start("t0"), kNull);
    // The duplicate is refused before a connection is made, so the count below stays at 1.
    EXPECT_EQ(start("t0"), kInvalid);
    EXPECT_EQ(connections_.size(), 1u);
    EXPECT_EQ(close("t0"), kNull);
    EXPECT_EQ(close("t0"), kNull);  // nothing left to close
    EXPECT_EQ(start("t0"), kNull);

    // t0 is open already, so t1 to t127 bring the total to 128 and t128 is one too many. Closing
    // t5 leaves 127, and t128 then fits. ASSERT stops at the first start that fails, so the checks
    // after the loop run with a full table.
    for (int i = 1; i < 128; ++i) ASSERT_EQ(start("t" + std::to_string(i)), kNull) << i;
    EXPECT_EQ(start("t128"), kInvalid);
    EXPECT_EQ(close("t5"), kNull);
    EXPECT_EQ(start("t128"), kNull);
}

TEST_F(TerminalMethodsTest, AFailedStartRemovesItsEntryAndClosesTheConnection) {
    failNextStart_ = true;
    // The connection refuses to start, so the handler has to close it and forget its id. The close
    // plays Closed, yet no event may come of it: the caller learns of the failure from the reply.
    EXPECT_EQ(start("t1"), errorOutcome("terminal_start_failed"));
    ASSERT_EQ(connections_.size(), 1u);
    EXPECT_EQ(connections_[0]->closes, 1);
    EXPECT_TRUE(events_.empty());
    // The id is unknown again, so even a well-formed candidate is answered as closed, and the last
    // start below can reuse the id.
    EXPECT_EQ(call("terminal.controller.candidate",
                   NativeJSON(Object{{"transportId", "t1"}, {"candidate", Object{{"candidate", "candidate:1"}}}})),
              kClosed);
    failNextStart_ = false;
    EXPECT_EQ(start("t1"), kNull);
}

TEST_F(TerminalMethodsTest, DescriptionTakesOnlyAnOfferAndAnswersTheAnswer) {
    ASSERT_EQ(start(), kNull);
    const auto description = [&](NativeJSON value, const std::string& transport = "t1") {
        return call("terminal.controller.description",
                    NativeJSON(Object{{"transportId", transport}, {"description", std::move(value)}}));
    };
    // 262,144 bytes of SDP are the most that is accepted; the first refusal below has one byte
    // more. The reply carries the connection's own answer, which the recording connection makes
    // up.
    EXPECT_EQ(description(NativeJSON(Object{{"type", "offer"}, {"sdp", std::string(262144, 's')}})),
              resultOutcome(NativeJSON(Object{{"type", "answer"}, {"sdp", "v=0 answer"}})));
    ASSERT_EQ(connections_[0]->remoteDescriptions.size(), 1u);
    EXPECT_EQ(connections_[0]->remoteDescriptions[0].type, RemoteSDPType::offer());

    EXPECT_EQ(description(NativeJSON(Object{{"type", "offer"}, {"sdp", std::string(262145, 's')}})), kInvalid);
    EXPECT_EQ(description(NativeJSON(Object{{"type", "answer"}, {"sdp", "v=0"}})), kInvalid);
    EXPECT_EQ(description(NativeJSON(Object{{"type", "offer"}, {"sdp", "v=0"}, {"x", 1}})), kInvalid);
    EXPECT_EQ(description(NativeJSON("offer")), kInvalid);
    // The description is valid, so the unknown transport id alone leads to the closed error.
    EXPECT_EQ(description(NativeJSON(Object{{"type", "offer"}, {"sdp", "v=0"}}), "t2"), kClosed);
    // Still the one from the first call, so none of the refused descriptions got as far as the
    // connection.
    EXPECT_EQ(connections_[0]->remoteDescriptions.size(), 1u);
}

TEST_F(TerminalMethodsTest, CandidateTakesOnlyTheThreeKeysWithTheCandidateText) {
    ASSERT_EQ(start(), kNull);
    const struct {
        const char* name;
        NativeJSON candidate;
        bool accepted;
    } rows[] = {
        {"only the text", NativeJSON(Object{{"candidate", "candidate:1 1 udp 1 10.0.0.1 9 typ host"}}), true},
        {"all three keys", NativeJSON(Object{{"candidate", "candidate:2"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}), true},
        {"a text of 8192 bytes", NativeJSON(Object{{"candidate", std::string(8192, 'c')}}), true},
        {"a text of 8193 bytes", NativeJSON(Object{{"candidate", std::string(8193, 'c')}}), false},
        {"another key", NativeJSON(Object{{"candidate", "candidate:3"}, {"foo", 1}}), false},
        {"no text", NativeJSON(Object{{"sdpMid", "0"}}), false},
        {"no object", NativeJSON("candidate:4"), false},
    };
    // Follows the number of candidates the connection should hold. It is checked after each row,
    // so a refused candidate that was passed on all the same is pinned to its own row: 1, 2, 3 and
    // then 3 to the end.
    std::size_t accepted = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(call("terminal.controller.candidate", NativeJSON(Object{{"transportId", "t1"}, {"candidate", row.candidate}})),
                  row.accepted ? kNull : kInvalid);
        if (row.accepted) ++accepted;
        EXPECT_EQ(connections_[0]->candidates.size(), accepted);
    }
    // Index 1 is the row with all three keys, because the first two rows are accepted. Reordering
    // the rows would break this line.
    EXPECT_EQ(connections_[0]->candidates[1], (RemoteICECandidate{"candidate:2", "0", 0}));
}

TEST_F(TerminalMethodsTest, FrameSendsTheDecodedFrameAndRefusesBadBase64) {
    ASSERT_EQ(start(), kNull);
    const auto frame = [&](std::string bytes, std::string channel = std::string(TerminalWireCodec::control)) {
        return call("terminal.controller.frame",
                    NativeJSON(Object{{"transportId", "t1"}, {"channel", channel}, {"bytes", std::move(bytes)}}));
    };
    const std::string encoded = core::base64Encode(TerminalWireCodec::encode(input(), false));
    EXPECT_EQ(frame(encoded), kNull);
    ASSERT_EQ(connections_[0]->sent.size(), 1u);
    // Compared as a frame and not as bytes, so this shows that the method decodes before it sends.
    EXPECT_EQ(connections_[0]->sent[0], input());

    // 24,000 characters pass the limit and reach the codec, which refuses a frame that long.
    const MethodOutcome atLimit = frame(std::string(24000, 'A'));
    EXPECT_NE(atLimit, kInvalid);
    EXPECT_TRUE(atLimit.error.starts_with("terminal_controller_frame_failed:TerminalWireError")) << atLimit;
    EXPECT_EQ(frame(std::string(24001, 'A')), kInvalid);
    // The same bytes that were accepted above, refused for a line break in the middle: the
    // decoding does not skip white space.
    EXPECT_EQ(frame(encoded.substr(0, 8) + "\n" + encoded.substr(8)), kInvalid);
    EXPECT_EQ(frame("abc"), kInvalid);

    // The password answer is the native side's alone.
    TerminalFrame submit = hostFrame("nativeAuthSubmit", {{"challengeId", "c1"}, {"lockEpoch", "5"}}, bytesOf("pw"));
    const auto submitBytes = TerminalWireCodec::encode(submit, true);
    EXPECT_TRUE(frame(core::base64Encode(submitBytes)).error.starts_with("terminal_controller_frame_failed:"));
    EXPECT_EQ(connections_[0]->sent.size(), 1u);
    // The channel name is wrong as well, yet the answer is closed, so the transport is looked up
    // before the channel is judged.
    EXPECT_EQ(call("terminal.controller.frame",
                   NativeJSON(Object{{"transportId", "t2"}, {"channel", "x"}, {"bytes", encoded}})),
              kClosed);
}

TEST_F(TerminalMethodsTest, EventsOfTheConnectionBecomeMethodServerEvents) {
    ASSERT_EQ(start(), kNull);
    const auto connection = connections_[0];

    emit(connection, {TerminalControllerEvent::Transport{
                         {DataChannelEngineEvent::LocalCandidate{{"candidate:9", "0", 0}}}}});
    // Has no counterpart among the method events: five events are played here and four names are
    // expected below.
    emit(connection, {TerminalControllerEvent::Transport{{DataChannelEngineEvent::ChannelOpened{"terminal-control-v1"}}}});
    TerminalFrame hello = hostFrame("hello", {{"capabilities", Array{"terminal.pty.v1"}}});
    emit(connection, {TerminalControllerEvent::Admitted{hello}});
    emitFrame(connection, challenge("c1"));
    emitFrame(connection, output());

    ASSERT_EQ(eventNames(), (std::vector<std::string>{"terminal.controller.candidate", "terminal.controller.admitted",
                                                      "terminal.controller.frame", "terminal.controller.frame"}));
    EXPECT_EQ(events_[0].second,
              NativeJSON(Object{{"transportId", "t1"},
                                {"candidate", Object{{"candidate", "candidate:9"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}}}));
    // The context joins three sources: the host's values from the hello frame, the account and
    // controller ids given to start, and the scope. The host sends neither of those two ids, so
    // they have to be remembered from the start call.
    EXPECT_EQ(events_[1].second,
              NativeJSON(Object{{"transportId", "t1"},
                                {"context", Object{{"hostId", "host-1"},
                                                   {"transportId", "t1"},
                                                   {"managerEpoch", "epoch-1"},
                                                   {"policyVersion", "3"},
                                                   {"stopGeneration", "0"},
                                                   {"accountId", "acct-1"},
                                                   {"controllerId", "ctl-1"},
                                                   {"scope", "terminal"}}}}));
    // Events 2 and 3 are the challenge and the output. Nothing in the played event names a
    // channel, so it has to follow from the frame: control for the challenge, output for the
    // output. The bytes must be what the codec makes of the same frame.
    for (const auto& [index, sent, channel] :
         {std::tuple{2, challenge("c1"), TerminalWireCodec::control}, std::tuple{3, output(), TerminalWireCodec::output}}) {
        const auto& data = events_[static_cast<std::size_t>(index)].second;
        EXPECT_EQ(*data.find("channel"), NativeJSON(channel));
        const auto bytes = core::base64Decode(*data.find("bytes")->stringValue());
        ASSERT_TRUE(bytes);
        EXPECT_EQ(*bytes, TerminalWireCodec::encode(sent, false));
    }
}

TEST_F(TerminalMethodsTest, OnlyAConnectionClosingByItselfReportsClosed) {
    ASSERT_EQ(start("t1"), kNull);
    ASSERT_EQ(start("t2"), kNull);
    // The recording connection plays Closed from inside its close(), so the empty event list shows
    // that a close the caller asked for is not reported back to it.
    EXPECT_EQ(close("t1"), kNull);
    EXPECT_EQ(connections_[0]->closes, 1);
    EXPECT_TRUE(events_.empty());

    // This connection ends by itself, so the caller is told once. The output played after that is
    // dropped, and the id is free for a new start.
    emit(connections_[1], {TerminalControllerEvent::Closed{}});
    emitFrame(connections_[1], output());  // after its end
    EXPECT_EQ(events_, (std::vector<std::pair<std::string, NativeJSON>>{
                           {"terminal.controller.closed", NativeJSON(Object{{"transportId", "t2"}})}}));
    EXPECT_EQ(verify("c1", "t2"), kClosed);
    EXPECT_EQ(start("t2"), kNull);
}

TEST_F(TerminalMethodsTest, EventsOfAReplacedConnectionAreDropped) {
    ASSERT_EQ(start("t1"), kNull);
    // Keeps the first connection at hand so that it can go on playing events after a second one
    // has taken over its id. Matching by transport id would let them through; the owner has to
    // tell the connections themselves apart.
    const auto old = connections_[0];
    ASSERT_EQ(close("t1"), kNull);
    ASSERT_EQ(start("t1"), kNull);
    emitFrame(old, challenge("c-old"));
    emit(old, {TerminalControllerEvent::Closed{}});
    EXPECT_TRUE(events_.empty());
    // The id is in use again, so the answer is stale and not closed: the old connection's
    // challenge did not reach the new one's entry.
    EXPECT_EQ(verify("c-old"), kStale);

    // The new connection's events do arrive, so the silence above is not because the id has gone
    // dead. The old one's Closed did not end it either.
    emitFrame(connections_[1], output());
    EXPECT_EQ(eventNames(), std::vector<std::string>{"terminal.controller.frame"});
}

TEST_F(TerminalMethodsTest, VerifySubmitsThePasswordOnceAndWipesIt) {
    ASSERT_EQ(start(), kNull);
    const auto connection = connections_[0];
    emitFrame(connection, challenge("c1"));

    // The id must match the latest challenge before anything is shown. The wrong guess does not
    // use up c1, which the next verify answers.
    EXPECT_EQ(verify("c2"), kStale);  // another challenge
    EXPECT_TRUE(prompt_->shown.empty());
    EXPECT_EQ(verify("c1"), kNull);
    EXPECT_EQ(prompt_->shown, std::vector{TerminalMethods::promptText()});
    EXPECT_EQ(connection->passwords, (std::vector<std::pair<std::string, std::string>>{{"secret", "c1"}}));
    // One wipe with the password's original bytes, so the wiping came after the password had been
    // handed over and not before.
    EXPECT_EQ(wiped_, std::vector<Bytes>{bytesOf("secret")});
    // The password goes through submitPassword() alone and does not appear as an application
    // frame.
    EXPECT_TRUE(connection->sent.empty());

    // A challenge is good for one answer. The prompt count below stays at 1, so the user is not
    // asked again for one that is used up.
    EXPECT_EQ(verify("c1"), kStale);  // used up
    EXPECT_EQ(prompt_->shown.size(), 1u);

    // A failed answer is the connection's error, and the password is wiped all the same.
    connection->failSubmit = true;
    prompt_->text = "other";
    emitFrame(connection, challenge("c3"));
    EXPECT_EQ(verify("c3"), errorOutcome("terminal_controller_verify_failed:TerminalWireError.contextMismatch"));
    // back() is the second password, so the wipe is reached on the error path too.
    EXPECT_EQ(wiped_.back(), bytesOf("other"));
}

TEST_F(TerminalMethodsTest, ResultAndSuspensionClearTheChallenge) {
    ASSERT_EQ(start(), kNull);
    for (const char* type : {"authResult", "accessSuspended"}) {
        SCOPED_TRACE(type);
        // The challenge is sent anew in each round under the same id, so the second round does not
        // depend on what the first left behind.
        emitFrame(connections_[0], challenge("c1"));
        // One set of fields serves both frame types, so that the type is the sole difference
        // between the rounds.
        emitFrame(connections_[0], hostFrame(type, {{"challengeId", "c1"}, {"outcome", "invalid"}, {"reason", "locked"}}));
        EXPECT_EQ(verify("c1"), kStale);
    }
    EXPECT_TRUE(prompt_->shown.empty());
}

TEST_F(TerminalMethodsTest, CancelSendsOneAuthCancelUnderANewRequestId) {
    ASSERT_EQ(start(), kNull);
    const auto connection = connections_[0];
    emitFrame(connection, challenge("c1"));
    prompt_->response = platform::SecurePasswordPrompt::Response::cancel;
    EXPECT_EQ(verify("c1"), kNull);
    EXPECT_TRUE(connection->passwords.empty());
    ASSERT_EQ(connection->sent.size(), 1u);
    const TerminalFrame& cancel = connection->sent[0];
    EXPECT_TRUE(cancel.payload.empty());
    const std::string requestID = *cancel.header.at("requestId").stringValue();
    // The envelope's request id belongs to the challenge, and the cancel must not reuse it. The
    // two checks below hold the new one to the same upper-case UUID form as the start request's.
    EXPECT_NE(requestID, "req-1");
    ASSERT_TRUE(core::Uuid::fromText(requestID));
    EXPECT_EQ(core::Uuid::fromText(requestID)->upperText(), requestID);
    // Built from the host's envelope, so the context has to be carried over unchanged. With the
    // challenge id added that makes nine keys, and comparing the whole header catches a field
    // copied from the challenge by mistake.
    Object expected = envelope("authCancel");
    expected.insert_or_assign("challengeId", NativeJSON("c1"));
    expected.insert_or_assign("requestId", NativeJSON(requestID));
    EXPECT_EQ(cancel.header, expected);  // no purpose, lock epoch or expiry
    EXPECT_NO_THROW(TerminalWireCodec::validate(cancel, false));
    // Cancelling uses up the challenge, just as answering it does.
    EXPECT_EQ(verify("c1"), kStale);
}

TEST_F(TerminalMethodsTest, OnePromptAtATimeAndAnEndedConnectionSendsNothing) {
    ASSERT_EQ(start("t1"), kNull);
    ASSERT_EQ(start("t2"), kNull);
    emitFrame(connections_[0], challenge("c1"));
    emitFrame(connections_[1], challenge("c2"));
    // The two challenges were reported as frame events. They are cleared so that the check at the
    // end covers what follows from here.
    events_.clear();

    const auto first = spawn("terminal.controller.verify", NativeJSON(Object{{"transportId", "t1"}, {"challengeId", "c1"}}));
    settleMain();  // the prompt is asked for and stays open
    ASSERT_FALSE(*first);
    const auto second = spawn("terminal.controller.verify", NativeJSON(Object{{"transportId", "t2"}, {"challengeId", "c2"}}));
    settleMain();
    // c2 is current for t2, so the refusal comes from the open prompt. It does not use c2 up,
    // which the last line of the test shows.
    EXPECT_EQ(*second, kStale);

    // Closed and started anew under the same id while the prompt is open.
    const auto closing = spawn("terminal.controller.close", NativeJSON(Object{{"transportId", "t1"}}));
    settleMain();
    EXPECT_EQ(*closing, kNull);
    const auto restart = spawn("terminal.controller.start", NativeJSON(startParams("t1")));
    settleMain();
    EXPECT_EQ(*restart, kNull);

    // Now the prompt context runs and the prompt answers. The connection it was opened for has
    // been replaced under the same id, so the password must go nowhere: not to the closed
    // connection, nor to the new one.
    settle();
    EXPECT_EQ(*first, kStale);
    EXPECT_EQ(prompt_->shown.size(), 1u);
    // Covers all three connections: the closed one, t2 and the restarted t1.
    for (const auto& connection : connections_) {
        EXPECT_TRUE(connection->passwords.empty());
        EXPECT_TRUE(connection->sent.empty());
    }
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(verify("c2", "t2"), kNull);  // the slot is free again
}

TEST_F(TerminalMethodsTest, WithoutADisplayTheChallengeIsKeptAndNothingSent) {
    ASSERT_EQ(start(), kNull);
    emitFrame(connections_[0], challenge("c1"));
    // Unlike a cancelled prompt, one that could not be shown leaves the challenge valid. The
    // second verify succeeds with the same id, which also shows that the failed attempt gave the
    // prompt slot back.
    prompt_->available = false;
    EXPECT_EQ(verify("c1"), errorOutcome("terminal_controller_verify_failed:SecurePasswordPromptError.unavailable"));
    EXPECT_TRUE(connections_[0]->sent.empty());
    EXPECT_TRUE(connections_[0]->passwords.empty());
    prompt_->available = true;
    EXPECT_EQ(verify("c1"), kNull);
    EXPECT_EQ(connections_[0]->passwords.size(), 1u);
}

// LumorraNative --serve as the controller of a host played here on a real data-channel engine.
class TerminalMethodsProgram : public ::testing::Test {
protected:
    using Event = DataChannelEngineEvent;
    static constexpr std::chrono::seconds kBound{60};  // a hung peer fails instead of hanging

    // Written by the host engine's handler on the pool's threads and read by the test's thread, so
    // each access takes the mutex. The handler shares ownership and so does not depend on the
    // fixture's lifetime.
    struct Seen {
        std::mutex mutex;
        std::vector<RemoteICECandidate> candidates;  // the host's, still to be signalled
        std::optional<std::string> ticket;
        // Channel label and frame of what the host received, without the admission frame, which is
        // answered on the spot.
        std::vector<std::pair<std::string, TerminalFrame>> atHost;
    };

    static Object hostEnvelope(std::string_view type) { return envelope(type, kProgramTransport); }

    template <class Op>
    auto run(Op op) {
        // Runs an operation on the pool while the calling thread blocks, so it is meant for the
        // test's thread and not for a handler on the pool. get() passes on whatever the operation
        // throws.
        auto future = asio::co_spawn(pool_, std::move(op), asio::use_future);
        if (future.wait_for(kBound) != std::future_status::ready) throw std::runtime_error("hung");
        return future.get();
    }

    ~TerminalMethodsProgram() override {
        // A test that ran to its end has already reset the host. This path is for one stopped
        // early by an ASSERT: the engine is closed while the pool still runs, and errors are
        // swallowed because a destructor must not throw.
        if (!host_) return;
        try {
            run(host_->close());
        } catch (const std::exception&) {
        }
        host_.reset();
    }

    // The call's "result", or its whole reply when it has none.
    nlohmann::json result(const std::string& method, nlohmann::json params) {
        nlohmann::json reply = request(method, std::move(params));
        return reply.contains("result") ? reply.at("result") : reply;
    }

    nlohmann::json request(const std::string& method, nlohmann::json params) {
        const int id = ++lastID_;
        nlohmann::json line{{"id", id}, {"method", method}, {"params", std::move(params)}};
        EXPECT_TRUE(server_.write(line.dump() + "\n"));
        // While waiting, pumpOnce() may read events and replies to other calls, so the reply is
        // looked up by its id and not taken from the next line. The request's own line is written
        // before any candidate, which puts start ahead of the candidates.
        for (auto reply = replies_.find(id); reply == replies_.end(); reply = replies_.find(id)) {
            if (!pumpOnce()) return nlohmann::json{{"error", "no reply"}};
        }
        return replies_.at(id);
    }
    // Reads one line (or none within a short step) and signals the host's candidates; false past the bound.
    bool pumpOnce() {
        // The bound covers the whole test, counted from the fixture's construction, and is not
        // renewed for each wait.
        if (std::chrono::steady_clock::now() > deadline_) return false;
        std::vector<RemoteICECandidate> pending;
        {
            std::scoped_lock lock(seen_->mutex);
            // The swap empties the shared list under the lock, and the writing happens after it is
            // released, so the engine's handler is not kept waiting.
            pending.swap(seen_->candidates);
        }
        for (const auto& candidate : pending) {
            // Sent without waiting for an answer. The replies land in replies_ under ids that
            // nobody looks up.
            const int id = ++lastID_;
            nlohmann::json line{{"id", id},
                                {"method", "terminal.controller.candidate"},
                                {"params", {{"transportId", kProgramTransport}, {"candidate", candidate.toJson()}}}};
            EXPECT_TRUE(server_.write(line.dump() + "\n"));
        }
        const auto line = server_.readLine(std::chrono::milliseconds(100));
        // A quiet interval is not a failure: true tells the caller to check its condition and pump
        // again.
        if (!line) return true;
        const nlohmann::json message = nlohmann::json::parse(*line);
        if (message.contains("id")) {
            replies_[message.at("id").get<int>()] = message;
        } else {
            const std::string name = message.at("event").get<std::string>();
            if (name == "terminal.controller.candidate") {
                const RemoteICECandidate candidate =
                    RemoteICECandidate::fromJson(core::JsonReader(message.at("data").at("candidate")));
                // The program's candidates go to the host at once and stay out of events_, so the
                // first entry there is the first event of another kind.
                run(host_->addRemoteCandidate(candidate));
            } else {
                events_.emplace_back(name, message.at("data"));
            }
        }
        return true;
    }
    bool waitForEvent(const std::string& name) {
        for (;;) {
            // Events already gathered are searched first, since an earlier request may have read
            // the one wanted. Nothing is removed, so a second wait for the same name returns
            // immediately.
            for (const auto& event : events_) {
                if (event.first == name) return true;
            }
            if (!pumpOnce()) return false;
        }
    }

    const lumorra::testing::TemporaryHome home_;
    boost::asio::thread_pool pool_{2};
    // Declared after home_, so the temporary home exists before the program starts and outlasts
    // it.
    lumorra::testing::ChildProcess server_{LUMORRA_NATIVE_PROGRAM, {"--serve"}};
    std::shared_ptr<webrtc::NativeDataChannelEngine> host_;
    std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
    std::map<int, nlohmann::json> replies_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
    int lastID_ = 0;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + kBound;

    static inline const std::string kProgramTransport = "5A1B2C3D-0000-4000-8000-00000000BEEF";
};

TEST_F(TerminalMethodsProgram, ControlsAHostOverARealConnection) {
    const nlohmann::json identity = request("terminal.host.osIdentity", nlohmann::json::object());
    ASSERT_TRUE(identity.contains("result")) << identity.dump();
    std::vector<std::string> keys;
    for (const auto& item : identity.at("result").items()) keys.push_back(item.key());
    // The JSON library keeps object keys sorted, hence the order. The values depend on the machine
    // and are left unchecked.
    EXPECT_EQ(keys, (std::vector<std::string>{"available", "lock", "osOwner", "osSession"}));

    // The host takes the controller transport's own engine options, so both ends are set up alike;
    // the diagnostics go into the temporary home.
    webrtc::DataChannelEngineOptions options = webrtc::TerminalControllerTransport::engineOptions();
    options.diagnosticsDirectory = (home_.path() / "host-engine").string();
    host_ = std::make_shared<webrtc::NativeDataChannelEngine>(pool_.get_executor(), options);
    // The engine stores the handler. A shared pointer inside it would make the engine own itself,
    // and it would not be destroyed.
    const std::weak_ptr<webrtc::NativeDataChannelEngine> weakHost = host_;
    webrtc::DataChannelEngine::EventHandler onHostEvent = [seen = seen_, weakHost](Event event) -> asio::awaitable<void> {
        if (auto* candidate = std::get_if<Event::LocalCandidate>(&event.value)) {
            std::scoped_lock lock(seen->mutex);
            seen->candidates.push_back(candidate->candidate);
            co_return;
        }
        auto* message = std::get_if<Event::Message>(&event.value);
        if (!message) co_return;
        const TerminalFrame frame = TerminalWireCodec::decode(message->data, message->label, true);
        if (frame.type() == "terminalAdmission") {
            {
                // The inner block releases the lock before the co_await below. The coroutine may
                // resume on the pool's other thread, and a mutex must be unlocked by the thread
                // that locked it.
                std::scoped_lock lock(seen->mutex);
                seen->ticket = *frame.header.at("ticket").stringValue();
            }
            TerminalFrame hello{hostEnvelope("hello"), {}};
            hello.header.insert_or_assign("capabilities", NativeJSON(Array{"terminal.pty.v1"}));
            // The hello carries the request id of the admission it answers, in place of the
            // envelope's fixed one.
            hello.header.insert_or_assign("requestId", frame.header.at("requestId"));
            if (auto me = weakHost.lock()) {
                auto sending = me->send(TerminalWireCodec::encode(hello, false), std::string(TerminalWireCodec::control));
                co_await std::move(sending);
            }
            co_return;
        }
        std::scoped_lock lock(seen->mutex);
        seen->atHost.emplace_back(message->label, frame);
    };
    run(host_->setEventHandler(onHostEvent));
    run(host_->configure({}));
    // Both channels are made before the offer, since a WebRTC offer describes data channels only
    // once there is one.
    run(host_->createChannel(std::string(TerminalWireCodec::control)));
    run(host_->createChannel(std::string(TerminalWireCodec::output)));
    const RemoteSessionDescription offer = run(host_->makeDescription(RemoteSDPType::offer()));

    EXPECT_EQ(result("terminal.controller.start", {{"accountId", "acct-1"},
                                                    {"controllerId", "ctl-1"},
                                                    {"hostId", "host-1"},
                                                    {"transportId", kProgramTransport},
                                                    {"ticket", "ticket-0123"},
                                                    {"iceServers", nlohmann::json::array()}}),
              nullptr);
    const nlohmann::json answer =
        request("terminal.controller.description", {{"transportId", kProgramTransport}, {"description", offer.toJson()}});
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    ASSERT_EQ(answer.at("result").at("type"), "answer");
    run(host_->setRemoteDescription(RemoteSessionDescription::fromJson(core::JsonReader(answer.at("result")))));

    // While this waits, pumpOnce() carries candidates both ways, without which the two engines
    // might not connect.
    ASSERT_TRUE(waitForEvent("terminal.controller.admitted"));
    {
        std::scoped_lock lock(seen_->mutex);
        EXPECT_EQ(seen_->ticket, "ticket-0123");
    }
    // Refers into events_, so it is valid until the next pump, which may add an event and move the
    // entries. It is not used after the two checks below.
    const nlohmann::json& admitted = events_.front().second;
    EXPECT_EQ(admitted.at("context").at("scope"), "terminal");
    EXPECT_EQ(admitted.at("context").at("accountId"), "acct-1");

    const TerminalFrame output{
        [] {
            Object header = hostEnvelope("output");
            header.insert_or_assign("ptyId", NativeJSON("pty-1"));
            header.insert_or_assign("attachEpoch", NativeJSON("3"));
            header.insert_or_assign("offset", NativeJSON("0"));
            return header;
        }(),
        bytesOf("hi")};
    run(host_->send(TerminalWireCodec::encode(output, false), std::string(TerminalWireCodec::output)));
    ASSERT_TRUE(waitForEvent("terminal.controller.frame"));
    for (const auto& event : events_) {
        if (event.first != "terminal.controller.frame") continue;
        EXPECT_EQ(event.second.at("channel"), std::string(TerminalWireCodec::output));
        EXPECT_EQ(core::base64Decode(event.second.at("bytes").get<std::string>()), TerminalWireCodec::encode(output, false));
    }

    TerminalFrame sentInput{hostEnvelope("input"), bytesOf("ls")};
    sentInput.header.insert_or_assign("ptyId", NativeJSON("pty-1"));
    sentInput.header.insert_or_assign("attachEpoch", NativeJSON("3"));
    sentInput.header.insert_or_assign("inputSeq", NativeJSON("1"));
    EXPECT_EQ(result("terminal.controller.frame",
                      {{"transportId", kProgramTransport},
                       {"channel", std::string(TerminalWireCodec::control)},
                       {"bytes", core::base64Encode(TerminalWireCodec::encode(sentInput, false))}}),
              nullptr);
    // The null reply shows that the program took the frame, not that it has arrived, so the test
    // goes on pumping until the host has it. The lock is released before pumpOnce(), which takes
    // the same mutex and would otherwise block on it for good.
    for (bool arrived = false; !arrived;) {
        {
            std::scoped_lock lock(seen_->mutex);
            arrived = !seen_->atHost.empty();
        }
        if (!arrived) {
            ASSERT_TRUE(pumpOnce());
        }
    }
    {
        std::scoped_lock lock(seen_->mutex);
        ASSERT_EQ(seen_->atHost.size(), 1u);
        EXPECT_EQ(seen_->atHost[0].second, sentInput);
    }

    EXPECT_EQ(result("terminal.controller.close", {{"transportId", kProgramTransport}}),
              nullptr);
    // The end of its input is what tells the program to finish; exit code 0 shows that it did so
    // in order.
    server_.closeInput();
    EXPECT_EQ(server_.wait(), 0);
    for (const auto& event : events_) EXPECT_NE(event.first, "terminal.controller.closed");
    // The host is closed and released first because join() waits for the pool's remaining work and
    // nothing can be run on it afterwards. With host_ reset, the fixture's destructor has nothing
    // left to do.
    run(host_->close());
    host_.reset();
    pool_.join();
}

}  // namespace
}  // namespace lumorra::mackit

/*
 * Drives a TerminalManagerIPC client over a local socket against a scripted manager in the same
 * process, under a clock the tests move by hand. A test builds a Session, starts a coroutine as a
 * TestTask, pumps the runtime until idle, and then reads the task's outcome as a short text. The
 * order is connect, accept on the manager's side, check the hello, send the ready, and only then
 * requests or events. The tests cover which endpoints are refused, how answers find their
 * requests, the limits on waiting work, and how the connection ends.
 */
#include "LumorraRemoteMac/terminal/TerminalManagerIPC.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/app/PeerIdentity.h"
#include "LumorraPlatform/app/SystemPeerIdentity.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"
#include "tests/terminal/ScriptedTerminalManager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;
namespace asio = core::asio;
using lumorra::testing::ManualClock;
using lumorra::testing::ScriptedTerminalManager;
using lumorra::testing::TestTask;
using protocol::TerminalJSON;
using protocol::TerminalWireCodec;
using Object = TerminalManagerIPC::Object;
using Fault = TerminalManagerIPCFault;

// The shortest and longest nonce the client takes is 64 hex digits, so tests that are not about
// the nonce share this valid one.
const std::string kNonce(64, 'a');

// The case name of a finished task's error, "ok" without one, "running" when it has not finished.
template <class T>
std::string outcomeOf(const TestTask<T>& task) {
    // This check comes first because a task that is still running has no error yet either and
    // would otherwise read as "ok".
    if (!task.done()) return "running";
    if (!task.error()) return "ok";
    try {
        std::rethrow_exception(task.error());
    } catch (const TerminalManagerIPCError& error) {
        return error.description();
    } catch (...) {
        return "other";
    }
}

// Where an enqueued request's completion puts its outcome; shared, since the completion may run after the
// test body (when the client goes).
using Answer = std::shared_ptr<std::optional<TerminalManagerIPC::Outcome>>;

// Tells three states apart: "none" while the completion has not run, the error's case name when it
// ran with an error, and "answer" when it ran with anything else. A null pointer also reads as
// "none".
std::string outcomeOf(const Answer& answer) {
    if (!answer || !*answer) return "none";
    if (const auto* error = std::get_if<TerminalManagerIPCError>(&**answer)) return error->description();
    return "answer";
}

// The text must be a JSON object, because the result is dereferenced without a check.
Object parsed(const std::string& text) { return *TerminalWireCodec::strictJSON(text).objectValue(); }

// Puts the keys in alphabetical order and escapes nothing, so callers may pass only text that
// needs no JSON escaping.
std::string frameEvent(std::string_view transportId, std::string_view channel, std::string_view bytes) {
    return R"({"bytes":")" + std::string(bytes) + R"(","channel":")" + std::string(channel) + R"(","kind":"frame","transportId":")" +
           std::string(transportId) + R"("})";
}

// Answers every peer with another user's id.
class ForeignPeer final : public platform::PeerIdentity {
public:
    // Takes the real lookup and shifts only the uid, so the id differs from the true one whoever
    // runs the tests. A failed lookup stays empty.
    std::optional<platform::PeerProcess> ofSocket(int socket) const override {
        auto peer = platform::SystemPeerIdentity().ofSocket(socket);
        if (peer) peer->uid += 1;
        return peer;
    }
};

// Owns the runtime, the clock and the sessions of one test. Helpers that start a coroutine pump
// before they return, so a test can look at the outcome straight away; "running" then means that
// the task really waits for the manager, the clock or a gate.
class TerminalManagerIPCTest : public ::testing::Test {
protected:
    // One client with its scripted manager and the events it delivered.
    struct Session {
        // Plays the listening side. It gets the fixture's pump as a callback, so the client can
        // react to what the script does without a further call in the test.
        std::unique_ptr<ScriptedTerminalManager> manager;
        std::shared_ptr<TerminalManagerIPC> client;
        // Filled by recorder() before it waits on the gate, so the event being handled is already
        // counted here.
        std::vector<TerminalJSON> events;
        // While set, the handler waits on it after recording an event.
        std::shared_ptr<core::Promise<std::monostate>> gate;
    };

    ~TerminalManagerIPCTest() override {
        // The clients go first, while the clock and the runtime still exist; the run that follows
        // lets the work they leave behind finish. Left to the member destructors, nothing would
        // pump that work.
        sessions.clear();
        clock.runUntilIdle();
    }

    void pump() { clock.runUntilIdle(); }

    // The socket name is fixed when the manager is built, so a test that needs a path of a given
    // length has to pass it here. The fixture's clock replaces whatever clock the environment
    // carried.
    Session& newSession(TerminalManagerIPC::Environment environment = {}, std::string socketName = "manager.sock") {
        auto session = std::make_unique<Session>();
        session->manager = std::make_unique<ScriptedTerminalManager>([this] { pump(); }, std::move(socketName));
        environment.clock = &clock;
        session->client = std::make_shared<TerminalManagerIPC>(runtime.workers(), std::move(environment));
        sessions.push_back(std::move(session));
        return *sessions.back();
    }

    static TerminalManagerIPC::EventHandler recorder(Session& session) {
        // Captures the session by reference, which holds because sessions live on the heap until
        // the fixture goes. The local copy of the gate keeps the promise alive across the wait
        // even if the test moves it out of the session meanwhile.
        return [&session](TerminalJSON event) -> asio::awaitable<void> {
            session.events.push_back(std::move(event));
            if (auto gate = session.gate) co_await gate->get();
        };
    }

    TestTask<void> startConnect(Session& session, std::string path, std::string nonce = kNonce) {
        // The path is passed separately from the session, so a test can aim the client at
        // something other than its manager's socket.
        TestTask<void> task(runtime.main(), session.client->connect(std::move(path), std::move(nonce), recorder(session)));
        pump();
        return task;
    }

    // Connects, checks the hello and answers it.
    void connectReady(Session& session, std::string nonce = kNonce) {
        TestTask<void> task = startConnect(session, session.manager->path(), nonce);
        ASSERT_TRUE(session.manager->accept());
        // Reading the hello here also removes it from what the manager has received, so later
        // looks see requests only. requestIds() depends on this, since a hello has no "requestId".
        const std::vector<std::string> hello = session.manager->received();
        ASSERT_EQ(hello.size(), 1u);
        // Compares the exact text, which pins the key order and the absence of spaces as well as
        // the nonce.
        EXPECT_EQ(hello[0], R"({"nonce":")" + nonce + R"(","type":"hello"})");
        session.manager->send(R"({"type":"ready"})");
        ASSERT_EQ(outcomeOf(task), "ok");
    }

    TestTask<Object> startRequest(Session& session, Object message) {
        TestTask<Object> task(runtime.main(), session.client->request(std::move(message)));
        pump();
        return task;
    }

    // Returns how the enqueue call itself ended, which is known once the message is written or
    // refused. The manager's answer comes separately through the completion, into the slot handed
    // out by the optional pointer. A request can thus be "ok" here while its answer still reads
    // "none".
    std::string enqueueOutcome(Session& session, Object message, Answer* answer = nullptr) {
        auto slot = std::make_shared<std::optional<TerminalManagerIPC::Outcome>>();
        if (answer) *answer = slot;
        TerminalManagerIPC::Completion completion = [slot](TerminalManagerIPC::Outcome outcome) {
            *slot = std::move(outcome);
        };
        TestTask<void> task(runtime.main(), session.client->enqueue(std::move(message), std::move(completion)));
        pump();
        return outcomeOf(task);
    }

    // The "requestId" of each request the manager has been sent since the last look.
    static std::vector<std::string> requestIds(Session& session) {
        std::vector<std::string> ids;
        // Works only when everything received since the last look is a request, as a message
        // without the key would make at() throw.
        for (const std::string& text : session.manager->received()) ids.push_back(*parsed(text).at("requestId").stringValue());
        return ids;
    }

    // Declared before the clock, which is built from it, and before the sessions, whose clients
    // use both. Members are destroyed in reverse order, so the runtime goes last.
    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    // Held by pointer so that a Session keeps its address when the vector grows; recorder() and
    // the references returned by newSession() rely on that.
    std::vector<std::unique_ptr<Session>> sessions;
};

// Each row spoils one property of an otherwise good endpoint and expects the refusal before any
// connection is made. A refused attempt still uses up the client: the second try gives
// "unavailable" and not "unsafeEndpoint", so the used-up check comes ahead of the path check.
TEST_F(TerminalManagerIPCTest, EndpointThatIsNotThisUsersOwnSocketIsRefused) {
    struct Case {
        const char* name;
        std::function<std::string(Session&)> arrange;  // the path to connect to
    };
    const std::vector<Case> cases{
        {"path of 104 bytes",
         [](Session& session) { return session.manager->path(); }},
        {"socket 0660",
         [](Session& session) {
             ::chmod(session.manager->path().c_str(), 0660);
             // The socket still works with this mode; the refusal rests on the group's access
             // alone.
             return session.manager->path();
         }},
        {"folder 0755",
         [](Session& session) {
             ::chmod(session.manager->folder().c_str(), 0755);
             // The socket keeps its own mode, so this row shows that the folder's permissions are
             // checked too.
             return session.manager->path();
         }},
        {"link in the socket's place",
         [](Session& session) {
             // The listener stays bound to the renamed socket, so following the link would reach
             // it. Only a check that does not follow links can refuse this path.
             const fs::path real = session.manager->folder() / "real.sock";
             fs::rename(session.manager->path(), real);
             fs::create_symlink(real, session.manager->path());
             return session.manager->path();
         }},
        {"folder reached through a link",
         [](Session& session) {
             // The link lies beside the folder and not inside it, so the last part of the path is
             // the true socket and only the parent is a link.
             const fs::path link = session.manager->folder().string() + "-link";
             fs::create_directory_symlink(session.manager->folder(), link);
             return (link / "manager.sock").string();
         }},
        {"regular file",
         [](Session& session) {
             // Given mode 0600 below, so that the file type and not the permissions decides.
             const fs::path file = session.manager->folder() / "file.sock";
             std::ofstream(file) << "x";
             ::chmod(file.c_str(), 0600);
             return file.string();
         }},
        {"nothing there", [](Session& session) { return (session.manager->folder() / "absent.sock").string(); }},
        {"zero byte inside",
         [](Session& session) { return session.manager->path() + std::string(1, '\0') + "x"; }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The 104-byte path is a real socket (Linux allows 107 bytes), so only the limit refuses it.
        const std::string name = std::string(row.name) == "path of 104 bytes" ? std::string(79, 's') : "manager.sock";
        Session& session = newSession({}, name);
        const std::string path = row.arrange(session);
        TestTask<void> task = startConnect(session, path);
        EXPECT_EQ(outcomeOf(task), "unsafeEndpoint");
        EXPECT_FALSE(session.manager->accept()) << "nothing may connect";
        fs::remove(session.manager->folder().string() + "-link");
        // The instance is used up either way.
        TestTask<void> again = startConnect(session, session.manager->path());
        EXPECT_EQ(outcomeOf(again), "unavailable");
    }

    // 103 bytes is within the limit.
    Session& longest = newSession({}, std::string(78, 's'));
    ASSERT_EQ(longest.manager->path().size(), 103u);
    connectReady(longest);
}

TEST_F(TerminalManagerIPCTest, SocketOfAnotherOwnerIsRefused) {
    // Changing the owner of a file needs root, so the test is skipped for ordinary users.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give the socket to another user";
    Session& session = newSession();
    ASSERT_EQ(::chown(session.manager->path().c_str(), 65534, 65534), 0);
    TestTask<void> task = startConnect(session, session.manager->path());
    EXPECT_EQ(outcomeOf(task), "unsafeEndpoint");
    EXPECT_FALSE(session.manager->accept());
}

// The peer's identity can be asked for only once the socket is connected, so here the manager does
// accept a connection. What matters is that the client closes it before the hello, so the nonce
// never reaches a listener run by another user.
TEST_F(TerminalManagerIPCTest, ListenerOfAnotherUserHearsNothing) {
    TerminalManagerIPC::Environment environment;
    environment.peerIdentity = std::make_shared<ForeignPeer>();
    Session& session = newSession(environment);
    TestTask<void> task = startConnect(session, session.manager->path());
    EXPECT_EQ(outcomeOf(task), "unsafeEndpoint");
    ASSERT_TRUE(session.manager->accept());
    EXPECT_TRUE(session.manager->received().empty());
    EXPECT_TRUE(session.manager->clientClosed());
}

TEST_F(TerminalManagerIPCTest, NonceMustBeSixtyFourHexDigitsAndAClientConnectsOnce) {
    // One digit short, the right length with a character that is not hex, one digit too long, and
    // empty. All are refused before connecting, which the failed accept shows.
    for (const std::string& nonce : {std::string(63, 'a'), std::string(63, 'a') + "g", std::string(65, 'a'), std::string()}) {
        SCOPED_TRACE(nonce);
        Session& session = newSession();
        TestTask<void> task = startConnect(session, session.manager->path(), nonce);
        EXPECT_EQ(outcomeOf(task), "unavailable");
        EXPECT_FALSE(session.manager->accept());
    }

    Session& session = newSession();
    // 22 mixed characters and 42 more make 64. Both letter cases are allowed, and connectReady()
    // checks that the nonce is sent unchanged.
    connectReady(session, "0123456789ABCDEFabcdef" + std::string(42, 'F'));
    TestTask<void> second = startConnect(session, session.manager->path());
    EXPECT_EQ(outcomeOf(second), "unavailable");
    // Closing does not make the client usable again: a connect fails both while the first
    // connection is open and after it has ended.
    TestTask<void> closed(runtime.main(), session.client->close());
    pump();
    TestTask<void> third = startConnect(session, session.manager->path());
    EXPECT_EQ(outcomeOf(third), "unavailable");
}

TEST_F(TerminalManagerIPCTest, ReadyMustBeExactAndComeWithinFiveSeconds) {
    Session& extra = newSession();
    TestTask<void> task = startConnect(extra, extra.manager->path());
    ASSERT_TRUE(extra.manager->accept());
    // One extra key is enough to refuse the ready, so the manager cannot add fields to it without
    // breaking this client.
    extra.manager->send(R"({"type":"ready","v":1})");
    EXPECT_EQ(outcomeOf(task), "unavailable");
    EXPECT_TRUE(extra.manager->clientClosed());

    Session& silent = newSession();
    TestTask<void> waiting = startConnect(silent, silent.manager->path());
    ASSERT_TRUE(silent.manager->accept());
    // 4999 ms leaves the connect waiting and one more makes the full 5000, so the limit is tested
    // from both sides.
    clock.advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(outcomeOf(waiting), "running");
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(outcomeOf(waiting), "unavailable");
    EXPECT_TRUE(silent.manager->clientClosed());
}

TEST_F(TerminalManagerIPCTest, AnswersAreMatchedByTheirFreshRequestId) {
    Session& session = newSession();
    connectReady(session);
    struct Case {
        std::string answerTail;
        std::string outcome;
    };
    // Only a boolean false under "ok" counts as a rejection. A missing "ok" and the text "false"
    // both pass as answers, and the caller gets the object as it came.
    const std::vector<Case> cases{
        {R"(,"ok":false,"error":"x")", "rejected"},
        {R"(,"ok":true,"value":7)", "ok"},
        {"", "ok"},
        {R"(,"ok":"false")", "ok"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.answerTail);
        // The caller's own "requestId" is replaced: the message still has two keys, and the id
        // sent is a UUID in capitals, not "mine".
        TestTask<Object> task = startRequest(session, Object{{"kind", TerminalJSON("identity")}, {"requestId", TerminalJSON("mine")}});
        const std::vector<std::string> sent = session.manager->received();
        ASSERT_EQ(sent.size(), 1u);
        const Object request = parsed(sent[0]);
        EXPECT_EQ(request.size(), 2u);
        EXPECT_EQ(request.at("kind"), TerminalJSON("identity"));
        const std::string id = *request.at("requestId").stringValue();
        const auto uuid = core::Uuid::fromText(id);
        ASSERT_TRUE(uuid);
        EXPECT_EQ(uuid->upperText(), id);
        const std::string answer = R"({"requestId":")" + id + "\"" + row.answerTail + "}";
        session.manager->send(answer);
        ASSERT_EQ(outcomeOf(task), row.outcome);
        if (row.outcome == "ok") {
            EXPECT_EQ(task.value(), parsed(answer));
        }
    }
}

TEST_F(TerminalManagerIPCTest, UnansweredRequestTimesOutAndItsLateAnswerEndsTheConnection) {
    Session& session = newSession();
    connectReady(session);
    TestTask<Object> first = startRequest(session, Object{{"kind", TerminalJSON("policy")}});
    // The two requests start three seconds apart. After the next three, the first is six seconds
    // old and has timed out, while the second is only three seconds old and still waits.
    clock.advance(std::chrono::seconds(3));
    TestTask<Object> second = startRequest(session, Object{{"kind", TerminalJSON("policy")}});
    const std::vector<std::string> ids = requestIds(session);
    ASSERT_EQ(ids.size(), 2u);
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(outcomeOf(first), "timeout");
    EXPECT_EQ(outcomeOf(second), "running");

    // A timed-out id is forgotten, so its late answer counts as one with an unknown id. That ends
    // the connection and takes the innocent second request with it.
    session.manager->send(R"({"requestId":")" + ids[0] + R"(","ok":true})");
    EXPECT_EQ(outcomeOf(second), "unavailable");
    EXPECT_TRUE(session.manager->clientClosed());
}

TEST_F(TerminalManagerIPCTest, AtMostOneHundredTwentyEightRequestsWait) {
    Session& session = newSession();
    connectReady(session);
    // The manager answers none of these, so all 128 stay waiting. The next one is refused before
    // anything is written.
    for (int i = 0; i < 128; ++i) ASSERT_EQ(enqueueOutcome(session, Object{{"kind", TerminalJSON("localList")}}), "ok");
    const std::vector<std::string> ids = requestIds(session);
    EXPECT_EQ(ids.size(), 128u);
    EXPECT_EQ(enqueueOutcome(session, Object{{"kind", TerminalJSON("localList")}}), "requestQueueFull");
    EXPECT_TRUE(session.manager->received().empty());

    Answer answered;
    // One answer frees one place, so the next enqueue is written again.
    session.manager->send(R"({"requestId":")" + ids[0] + R"("})");
    EXPECT_EQ(enqueueOutcome(session, Object{{"kind", TerminalJSON("localList")}}, &answered), "ok");
    EXPECT_EQ(requestIds(session).size(), 1u);
}

TEST_F(TerminalManagerIPCTest, NothingIsWrittenForAPasswordOrAnOversizedMessage) {
    Session& session = newSession();
    // Before the connect a request fails at once and does not use up the client, as the
    // connectReady() below shows.
    EXPECT_EQ(enqueueOutcome(session, Object{{"kind", TerminalJSON("x")}}), "unavailable");
    connectReady(session);
    // Refusal goes by the key "password" or by the kind, whatever the other fields hold; the same
    // word as a value under "note" is sent. In the last row the text alone has 1,048,576 bytes, so
    // the keys push the encoded message beyond that.
    const std::vector<Object> refused{
        Object{{"kind", TerminalJSON("x")}, {"password", TerminalJSON("hunter2")}},
        Object{{"kind", TerminalJSON("nativeAuthSubmit")}},
        Object{{"kind", TerminalJSON("authSubmit")}, {"challengeId", TerminalJSON("c")}},
        Object{{"kind", TerminalJSON("frame")}, {"bytes", TerminalJSON(std::string(1'048'576, 'A'))}},
    };
    for (const Object& message : refused) {
        EXPECT_EQ(enqueueOutcome(session, message), "malformed");
        EXPECT_TRUE(session.manager->received().empty());
    }
    // The connection is still there.
    EXPECT_EQ(enqueueOutcome(session, Object{{"kind", TerminalJSON("x")}, {"note", TerminalJSON("password")}}), "ok");
    EXPECT_EQ(session.manager->received().size(), 1u);
}

TEST_F(TerminalManagerIPCTest, WriteThatDoesNotGoThroughFails) {
    Session& refusing = newSession();
    connectReady(refusing);
    refusing.manager->stopReading();
    EXPECT_EQ(enqueueOutcome(refusing, Object{{"kind", TerminalJSON("x")}}), "writeFailed");

    // A frame cut off by the send time-out leaves the stream unreadable: the connection goes too.
    TerminalManagerIPC::Environment quick;
    quick.sendTimeout = std::chrono::milliseconds(20);
    Session& stalled = newSession(quick);
    connectReady(stalled);
    Answer earlier;
    ASSERT_EQ(enqueueOutcome(stalled, Object{{"kind", TerminalJSON("x")}}, &earlier), "ok");
    // A million bytes stay under the message limit, so this reaches the socket and fails there and
    // not as "malformed". The manager does not read meanwhile, so the frame cannot go out whole
    // within the 20 ms.
    EXPECT_EQ(enqueueOutcome(stalled, Object{{"kind", TerminalJSON("frame")}, {"bytes", TerminalJSON(std::string(1'000'000, 'A'))}}),
              "writeFailed");
    // The earlier request was written in full, yet it fails as well, because no answer can come
    // over the ended connection.
    EXPECT_EQ(outcomeOf(earlier), "unavailable");
}

TEST_F(TerminalManagerIPCTest, FrameEventsReachTheHandlerWholeAndInOrder) {
    Session& session = newSession();
    connectReady(session);
    // The transport id of 128 and the 24,000 bytes are the largest accepted; the next test refuses
    // 129 and 24,001.
    const std::string first = frameEvent(std::string(128, 't'), "terminal-output-v1", std::string(24'000, 'B'));
    const std::string second = frameEvent("t", "terminal-control-v1", "");
    // Split across reads, byte by byte at the start.
    const std::vector<std::uint8_t> bytes = lumorra::testing::framed(first);
    // The length prefix has four bytes, so six single bytes split both the prefix and the start of
    // the JSON across reads.
    for (std::size_t i = 0; i < 6; ++i) session.manager->sendRaw(std::span(bytes).subspan(i, 1));
    session.manager->sendRaw(std::span(bytes).subspan(6));
    session.manager->send(second);
    ASSERT_EQ(session.events.size(), 2u);
    EXPECT_EQ(session.events[0], TerminalJSON(parsed(first)));
    EXPECT_EQ(session.events[1], TerminalJSON(parsed(second)));
    EXPECT_FALSE(session.manager->clientClosed());
}

TEST_F(TerminalManagerIPCTest, AnythingElseFromTheManagerEndsTheConnection) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    auto frame = [](std::string_view json) { return lumorra::testing::framed(json); };
    // Writes the length as four bytes, highest first: 1,048,577 becomes 0, 16, 0, 1.
    auto prefix = [](std::uint32_t length) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                         static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    };
    // Each row breaks one rule, often by a single step from a valid frame. The last row sends a
    // prefix with no body, so the length must be refused as soon as it is read, without waiting
    // for the rest.
    const std::vector<Case> cases{
        {"fifth key", frame(R"({"bytes":"","channel":"terminal-control-v1","kind":"frame","transportId":"t","x":1})")},
        {"bytes of 24001", frame(frameEvent("t", "terminal-output-v1", std::string(24'001, 'B')))},
        {"other channel", frame(frameEvent("t", "terminal-input-v1", ""))},
        {"empty transport id", frame(frameEvent("", "terminal-control-v1", ""))},
        {"transport id of 129", frame(frameEvent(std::string(129, 't'), "terminal-control-v1", ""))},
        {"kind not frame", frame(R"({"bytes":"","channel":"terminal-control-v1","kind":"Frame","transportId":"t"})")},
        {"bytes a number", frame(R"({"bytes":1,"channel":"terminal-control-v1","kind":"frame","transportId":"t"})")},
        {"unknown request id", frame(R"({"requestId":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","ok":true})")},
        {"second ready", frame(R"({"type":"ready"})")},
        {"array", frame("[1,2]")},
        {"empty object", frame("{}")},
        {"not JSON", frame("{]")},
        {"repeated key", frame(R"({"kind":"frame","kind":"frame"})")},
        {"length 0", prefix(0)},
        {"length 1", [&] {
             auto bytes = prefix(1);
             bytes.push_back('{');
             return bytes;
         }()},
        {"length 1048577", prefix(1'048'577)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Session& session = newSession();
        connectReady(session);
        // A request is left waiting so that the test also sees that the end of the connection
        // fails it, and the bad frame does not reach the handler.
        TestTask<Object> waiting = startRequest(session, Object{{"kind", TerminalJSON("identity")}});
        session.manager->sendRaw(row.bytes);
        EXPECT_TRUE(session.manager->clientClosed());
        EXPECT_EQ(outcomeOf(waiting), "unavailable");
        EXPECT_TRUE(session.events.empty());
    }
}

TEST_F(TerminalManagerIPCTest, EventsWaitOneAtATimeWithinTheirBounds) {
    // 2,432 events may wait behind the one the handler holds; one more ends the connection.
    Session& counted = newSession();
    connectReady(counted);
    counted.gate = std::make_shared<core::Promise<std::monostate>>();
    const std::string small = frameEvent("t", "terminal-control-v1", "AAAA");
    // The first event goes to the handler, which stops at the gate; the other 2,432 queue behind
    // it. With four bytes each they stay far below the size limit, so only the count can end the
    // connection.
    for (int i = 0; i < 1 + 2'432; ++i) counted.manager->send(small);
    EXPECT_EQ(counted.events.size(), 1u);
    EXPECT_FALSE(counted.manager->clientClosed());
    counted.manager->send(small);
    EXPECT_TRUE(counted.manager->clientClosed());

    // 32 MiB of "bytes" may wait; what the handler holds no longer counts.
    Session& sized = newSession();
    connectReady(sized);
    sized.gate = std::make_shared<core::Promise<std::monostate>>();
    const std::string large = frameEvent("t", "terminal-output-v1", std::string(24'000, 'B'));
    // 1,398 events of 24,000 bytes make 33,552,000, just under the 33,554,432 of 32 MiB. One more
    // makes 33,576,000 and goes over, while the count is still well below 2,432.
    for (int i = 0; i < 1 + 1'398; ++i) sized.manager->send(large);
    EXPECT_EQ(sized.events.size(), 1u);
    EXPECT_FALSE(sized.manager->clientClosed());
    sized.manager->send(large);
    EXPECT_TRUE(sized.manager->clientClosed());
    EXPECT_EQ(sized.events.size(), 1u) << "waiting events are dropped once the connection ends";

    // Released, the handler takes each event after the previous one returned.
    Session& ordered = newSession();
    connectReady(ordered);
    ordered.gate = std::make_shared<core::Promise<std::monostate>>();
    for (const char* id : {"a", "b", "c"}) ordered.manager->send(frameEvent(id, "terminal-control-v1", ""));
    ASSERT_EQ(ordered.events.size(), 1u);
    // Moving the gate out leaves the session without one, so once "a" is released, "b" and "c"
    // pass through without waiting.
    auto gate = std::move(ordered.gate);
    gate->setValue(std::monostate{});
    pump();
    ASSERT_EQ(ordered.events.size(), 3u);
    EXPECT_EQ(*ordered.events[1].find("transportId")->stringValue(), "b");
    EXPECT_EQ(*ordered.events[2].find("transportId")->stringValue(), "c");
}

TEST_F(TerminalManagerIPCTest, CloseFailsWhatWaitsAndEndsForGood) {
    Session& session = newSession();
    // Closing a client that was never connected succeeds and does not use it up; the connect that
    // follows still works.
    TestTask<void> early(runtime.main(), session.client->close());
    pump();
    EXPECT_EQ(outcomeOf(early), "ok");
    connectReady(session);
    TestTask<Object> waiting = startRequest(session, Object{{"kind", TerminalJSON("stopAll")}});
    Answer queued;
    ASSERT_EQ(enqueueOutcome(session, Object{{"kind", TerminalJSON("stopAll")}}, &queued), "ok");
    // The second round shows that closing twice is harmless and reports no error.
    for (int i = 0; i < 2; ++i) {
        TestTask<void> closing(runtime.main(), session.client->close());
        pump();
        EXPECT_EQ(outcomeOf(closing), "ok");
    }
    EXPECT_EQ(outcomeOf(waiting), "unavailable");
    EXPECT_EQ(outcomeOf(queued), "unavailable");
    EXPECT_TRUE(session.manager->clientClosed());
    EXPECT_EQ(enqueueOutcome(session, Object{{"kind", TerminalJSON("x")}}), "unavailable");
}

TEST_F(TerminalManagerIPCTest, ReleasedClientLeavesItsTimersHarmless) {
    Session& session = newSession();
    connectReady(session);
    Answer queued;
    ASSERT_EQ(enqueueOutcome(session, Object{{"kind", TerminalJSON("x")}}, &queued), "ok");
    // The test's own reference is dropped next, so the weak pointer shows whether anything else,
    // such as a timer or a reading coroutine, keeps the client alive.
    std::weak_ptr<TerminalManagerIPC> weak = session.client;
    session.client.reset();
    pump();
    EXPECT_TRUE(weak.expired()) << "the timers hold it weakly";
    EXPECT_EQ(outcomeOf(queued), "unavailable");
    // Goes past the request's time-out, so its timer comes due after the client is gone and must
    // find nothing to act on.
    clock.advance(std::chrono::seconds(10));
    EXPECT_TRUE(session.manager->clientClosed());
}

}  // namespace
}  // namespace lumorra::host

/*
 * Drives the host's terminal transport through its whole life, from signalling and admission to
 * frames, password answers and close, and checks what each side sees. The first fixture scripts
 * the data channel engine and pumps the runtime and a manual clock on the test's thread, so
 * events, answers and timeouts come in a chosen order. The second joins two native engines on real
 * threads and carries the signals between them itself. Most refusals are told apart by the single
 * log line the transport writes when it closes, so the helpers count those lines before and after
 * each step.
 */
#include "LumorraRemoteMac/terminal/TerminalHostTransport.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/P256.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/LoopbackWebSocketServer.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraPlatform/testing/system/RecordingSystemLog.h"
#include "LumorraRemoteMac/terminal/TerminalHostControlPlane.h"
#include "LumorraRemoteMac/terminal/TerminalOSLock.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"
#include "LumorraRemoteProtocol/signalling/RemoteWebSocketSignalSocket.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireError.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEngineError.h"
#include "LumorraRemoteWebRTC/datachannel/NativeDataChannelEngine.h"
#include "LumorraRemoteWebRTC/terminal/TerminalControllerTransport.h"
#include "LumorraRemoteWebRTC/testing/datachannel/ScriptedDataChannelEngine.h"
#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"
#include "LumorraRemoteWebRTC/testing/rtc/LoopbackUdpCable.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::RecordedRequest;
using lumorra::testing::ScriptedResponse;
using lumorra::testing::TestTask;
using lumorra::testing::errorCode;
using protocol::RemoteSignalMessage;
using protocol::TerminalFrame;
using protocol::TerminalJSON;
using protocol::TerminalWireCodec;
using Bytes = std::vector<std::uint8_t>;
using Object = TerminalJSON::Object;
using Transport = TerminalHostTransport;
using Reason = Transport::CloseReason;
using Event = webrtc::DataChannelEngineEvent;

const HostCredential kCredential{"host-1", 3, "Studio Mac"};
// Upper case on purpose: the signalling query and the frames carry the id in this form, while the
// close line prints it in lower case, as the default id of reasonLine shows.
const std::string kTransport = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const std::string kAccount = "user-1";
const std::string kController = "controller-1";
const std::string kEpoch = "epoch-1";
// Both labels come from the codec, so the expectations follow its channel names instead of
// repeating them.
const std::string kControl(TerminalWireCodec::control);
const std::string kOutput(TerminalWireCodec::output);
constexpr std::int64_t kNow = 1'700'000'000'000;  // the manual clock's wall time in ms
// A refusal needs no time of its own; this bound only allows for one loopback message on a loaded machine.
constexpr std::chrono::milliseconds kRefusalBound{500};

ScriptedResponse answer(int status, std::string body) {
    ScriptedResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers.emplace_back("Content-Type", "application/json");
    return response;
}

// The ticket answer that admission accepts. The refusal cases take a copy and alter one field
// each, so everything here has to be acceptable for a refusal to be put down to that field.
// policyVersion and stopGeneration are strings: the same version as the number 7 is refused.
nlohmann::json consumedTicket() {
    return {{"session",
             {{"id", kTransport},
              {"hostId", kCredential.hostId},
              {"userId", kAccount},
              {"controllerDeviceId", kController},
              {"purpose", "terminal"},
              {"state", "signaling"},
              {"scopes", {"terminal"}}}},
            {"policy",
             {{"purpose", "terminal"},
              {"policyValidUntil", kNow},
              {"managerEpoch", kEpoch},
              {"enabled", true},
              {"accessAllowed", true},
              {"policyVersion", "7"},
              {"stopGeneration", "2"}}}};
}

// Signs with a P-256 key generated for each signer, so the control plane gets a real signature
// without a stored identity. The account context is ignored and the credential is the same for
// every caller.
class KeySigner final : public HostIdentitySigner {
public:
    core::asio::awaitable<HostIdentity> loadOrCreate(HostIdentityAccountContext) override { co_return HostIdentity{}; }
    core::asio::awaitable<Bytes> sign(Bytes message, HostIdentityAccountContext) override { co_return key.sign(message); }
    core::asio::awaitable<std::optional<HostCredential>> credential(HostIdentityAccountContext) override {
        co_return kCredential;
    }
    core::asio::awaitable<void> bindCredential(HostCredential, HostIdentityAccountContext) override { co_return; }

    core::P256PrivateKey key = core::P256PrivateKey::generate();
};

// Answers every request with {} and records it; enqueue refuses with `enqueueError` when set. What it
// records may be read from another thread through recorded() and kinds().
class RecordingManager final : public TerminalManagerRequests {
public:
    core::asio::awaitable<void> connect(std::string, std::string, EventHandler) override { co_return; }
    core::asio::awaitable<void> close() override { co_return; }
    // The hook runs before the message is recorded, so a test can look at the state as it was when
    // the request arrived. A refused result is recorded first and thrown afterwards, which means
    // it still shows up in recorded() and kinds().
    core::asio::awaitable<Object> request(Object message) override {
        if (onRequest) onRequest(message);
        record(message);
        if (rejectResults && message.at("kind") == TerminalJSON("nativeAuthResult")) {
            throw TerminalManagerIPCError(TerminalManagerIPCFault::rejected);
        }
        co_return Object{};
    }
    // A refusal is thrown before anything is recorded, so a refused frame leaves no trace in
    // kinds(). On success the completion is only stored: the manager's reply is outstanding until
    // a test calls it, with or without an error.
    core::asio::awaitable<void> enqueue(Object message, Completion completion) override {
        if (enqueueError) throw *enqueueError;
        record(message);
        std::scoped_lock lock(mutex);
        completions.push_back(std::move(completion));
        co_return;
    }
    // Returns a copy taken under the lock, so the caller can walk it while other threads go on
    // recording. kinds() builds on this copy and expects a string under "kind" in every message.
    std::vector<Object> recorded() const {
        std::scoped_lock lock(mutex);
        return requests;
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> found;
        for (const auto& request : recorded()) found.push_back(*request.at("kind").stringValue());
        return found;
    }

    // Guards requests and completions. The three settings below it are read without the lock; they
    // are set just by tests that pump the runtime on their own thread. Those tests also read
    // requests directly, while the tests on real threads go through recorded() and kinds().
    mutable std::mutex mutex;
    std::vector<Object> requests;
    std::vector<Completion> completions;
    std::optional<TerminalManagerIPCError> enqueueError;
    std::function<void(const Object&)> onRequest;
    bool rejectResults = false;

private:
    // Takes the mutex itself, and std::mutex is not recursive. A caller must not hold it already,
    // which is why enqueue records first and locks for its completions afterwards.
    void record(const Object& message) {
        std::scoped_lock lock(mutex);
        requests.push_back(message);
    }
};

// The real socket, but a ping is answered at once: the keepalive then never depends on how fast a pong
// crosses the loopback while the manual clock moves.
class PromptPongSocket final : public protocol::RemoteSignalSocket {
public:
    explicit PromptPongSocket(std::shared_ptr<protocol::RemoteSignalSocket> real) : real_(std::move(real)) {}
    void resume() override { real_->resume(); }
    void cancel(int code, std::optional<std::vector<std::uint8_t>> reason) override { real_->cancel(code, std::move(reason)); }
    core::asio::awaitable<Message> receive() override { return real_->receive(); }
    core::asio::awaitable<void> send(Message message) override { return real_->send(std::move(message)); }
    // The handler runs inside this call with a null error, meaning the pong came, and nothing
    // reaches the real socket. A keepalive timeout therefore cannot close a session when a test
    // jumps the clock by many seconds.
    void sendPing(PongHandler handler) override {
        ++pings;
        handler(nullptr);
    }
    std::atomic<int> pings{0};

private:
    std::shared_ptr<protocol::RemoteSignalSocket> real_;
};

// The console as the password tests first find it. They derive their other observations from this
// one by changing a single field, so a different outcome comes from that field alone.
const TerminalOSObservation kFront{"501", "100004", TerminalOSLock::locked, true, 0};

// A challenge as the manager sends it, in the context that the consumed ticket sets. Its lock
// epoch "5" is the default of submission(), so the two match unless a case asks otherwise; the id
// parameter lets a test issue a second, distinct challenge.
TerminalFrame challengeFrame(std::string id = "ch-1") {
    Object fields{{"purpose", "access"}, {"challengeId", std::move(id)}, {"lockEpoch", "5"}, {"expiresAt", "100"}};
    Object header{{"v", 1},
                  {"hostId", kCredential.hostId},
                  {"transportId", kTransport},
                  {"managerEpoch", kEpoch},
                  {"policyVersion", "7"},
                  {"stopGeneration", "2"},
                  {"type", "authChallenge"},
                  {"requestId", "req-1"}};
    for (auto& [key, value] : fields) header.insert_or_assign(key, std::move(value));
    return TerminalFrame{std::move(header), {}};
}

// The six fields that tie a frame to one admitted session. Frames in either direction need them
// with these values: the tests that drop stopGeneration or policyVersion, or name another epoch,
// expect a close. The expected hello is built on them too.
Object context() {
    return Object{{"v", 1},
                  {"hostId", kCredential.hostId},
                  {"transportId", kTransport},
                  {"managerEpoch", kEpoch},
                  {"policyVersion", "7"},
                  {"stopGeneration", "2"}};
}

// The given fields go in last and replace what is there, so a caller can override a context field,
// the type or the request id as well as add its own.
TerminalFrame framed(std::string_view type, Object fields, Bytes payload = {}) {
    Object header = context();
    header.insert_or_assign("type", TerminalJSON(type));
    header.insert_or_assign("requestId", TerminalJSON("req-1"));
    for (auto& [key, value] : fields) header.insert_or_assign(key, std::move(value));
    return TerminalFrame{std::move(header), std::move(payload)};
}

// The first frame a controller sends. It has no epoch, policy version or stop generation, since
// the controller learns these from the hello that answers it. The overrides are applied last;
// {"requestId", "adm-2"} gives a second admission that differs from the first in that field.
TerminalFrame admission(Object overrides = {}) {
    TerminalFrame frame{Object{{"v", 1},
                               {"type", "terminalAdmission"},
                               {"requestId", "adm-1"},
                               {"transportId", kTransport},
                               {"hostId", kCredential.hostId},
                               {"ticket", "ticket-1"}},
                        {}};
    for (auto& [key, value] : overrides) frame.header.insert_or_assign(key, std::move(value));
    return frame;
}

// One valid frame for each direction. input travels on the control channel and output on the
// output channel, a choice the codec makes from the type and not the test.
TerminalFrame input() { return framed("input", {{"ptyId", "pty-1"}, {"attachEpoch", "3"}, {"inputSeq", "1"}}, {'l', 's'}); }
TerminalFrame output() { return framed("output", {{"ptyId", "pty-1"}, {"attachEpoch", "3"}, {"offset", "0"}}, {'h', 'i'}); }

// Wraps a frame as the engine would report it. The channel label is looked up from the frame's
// type, so the header must hold one. The tests pass native as true for admissions and password
// submissions and leave it false for the other frames.
Event message(const TerminalFrame& frame, bool native = false) {
    return Event{Event::Message{std::string(TerminalWireCodec::channel(*frame.type())),
                                TerminalWireCodec::encode(frame, native)}};
}

// A frame the codec would not write (a header its schema refuses), framed by hand.
Event rawMessage(const std::string& label, const TerminalFrame& frame) {
    const std::string header = TerminalJSON(frame.header).toJson().dump();
    // Two four-byte lengths come before the header and the payload, which makes the 8. With a
    // header of 100 bytes and a payload of 2, total is 110.
    const std::size_t total = 8 + header.size() + frame.payload.size();
    Bytes bytes;
    // The first length leaves out its own four bytes, the second covers the header alone: 106 and
    // 100 for a total of 110. The shifts from 24 down to 0 write each one with its highest byte
    // first.
    for (const std::size_t value : {total - 4, header.size()})
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
    return Event{Event::Message{label, std::move(bytes)}};
}

// The codec yields bytes; the server helper sends a string, so these messages reach the host as
// text frames although the host's own signals go out as binary.
std::string signalText(const RemoteSignalMessage& message) {
    const Bytes bytes = protocol::RemoteSignalCodec::encode(message);
    return std::string(bytes.begin(), bytes.end());
}

// Public: the case tables act on the fixture.
class TerminalHostTransportTest : public ::testing::Test {
public:
    TerminalHostTransportTest() {
        http.setResponder([this](const RecordedRequest& request) {
            // The ticket is swapped by the test between cases while the server may be answering,
            // so both sides take the mutex around it.
            std::scoped_lock lock(mutex);
            if (request.target == TerminalHostControlPlane::authStartPath) {
                // The challenge expires 86,400,000 ms, one day, after the clock's start. The tests
                // move the clock by about a minute at most, so it does not run out under them.
                return answer(200, R"({"id":"0123456789abcdef","challenge":"c","expiresAt":)" +
                                       std::to_string(kNow + 86'400'000) + "}");
            }
            if (request.target == TerminalHostControlPlane::consumePath) return answer(200, consumed.dump());
            return answer(200, "{}");
        });
    }

    ~TerminalHostTransportTest() override {
        // The loops of a transport left open end only once their cancellation runs.
        transport.reset();
        settle();
    }

    // Takes the engine, the manager and the blocking pool as they are at the moment of the call. A
    // test that wants a fresh or special one has to assign it first and build the transport
    // afterwards. The observation, verdict and policy settings are read through the fixture when
    // they are needed and may be changed later.
    std::shared_ptr<Transport> makeTransport(std::string transportID = kTransport) {
        Transport::Environment environment;
        environment.engine = engine;
        environment.clock = &clock;
        environment.log = log;
        environment.observe = [this] {
            // With {kFront, relocked} the first call returns kFront, and the second and all later
            // ones return relocked. The list must not be empty, since front() is taken without a
            // check.
            std::scoped_lock lock(mutex);
            TerminalOSObservation next = observations.front();
            if (observations.size() > 1) observations.erase(observations.begin());
            return next;
        };
        // Keeps a copy of the password for the assertions and then gives the verdict the test
        // chose. The hook is copied out and run after the lock is released, because it may block
        // until the test lets it go. Run under the lock, it would hold up every other user of the
        // fixture's mutex in the meantime.
        environment.verifyPassword = [this](std::vector<std::uint8_t>& password, const TerminalOSObservation&) {
            TerminalPasswordOutcome outcome;
            std::function<void()> hold;
            {
                std::scoped_lock lock(mutex);
                verified.emplace_back(password.begin(), password.end());
                outcome = verdict;
                hold = duringCheck;
            }
            if (hold) hold();
            return outcome;
        };
        // Without a pool of its own a test gets the runtime's blocking executor. The test that
        // parks a check needs real threads here, or the wait would stop the thread that pumps.
        environment.blocking = blockingPool ? *blockingPool : runtime.blocking();
        environment.openSignalSocket = [this](core::WebSocketRequest request) {
            return std::make_shared<PromptPongSocket>(
                std::make_shared<protocol::RemoteWebSocketSignalSocket>(webSockets, std::move(request), runtime.workers()));
        };
        return std::make_shared<Transport>(
            runtime.workers(), kAccount, kCredential.hostId, kController, std::move(transportID), kEpoch, manager, cloud,
            webSockets, signalEndpoints,
            [this](TerminalJSON policy) -> core::asio::awaitable<void> {
                // Recorded before the gate, so a test can tell from policies that an admission has
                // come as far as the policy check and is now waiting there.
                policies.push_back(policy);
                // An unset gate lets the check pass at once. A set one suspends the admission
                // here, between the consumed ticket and the manager's connect.
                if (policyGate) co_await policyGate->get();
                if (policyError) std::rethrow_exception(policyError);
            },
            [this](std::string id) -> core::asio::awaitable<void> {
                closedIDs.push_back(id);
                co_return;
            },
            environment);
    }

    void pumpUntil(const std::function<bool()>& done) { lumorra::testing::pumpUntil(runtime, clock, done); }
    // Runs everything that is ready without moving the time. The clock's ready work goes first,
    // then the worker context, then the clock again for what the workers have just queued. It does
    // not wait for the loopback servers; a test that needs their answer uses pumpUntil.
    void settle() {
        clock.runUntilIdle();
        // An Asio context that has run out of work counts as stopped, and poll would then return
        // at once without running new handlers. The restart has to come before each poll.
        runtime.workerContext().restart();
        runtime.workerContext().poll();
        clock.runUntilIdle();
    }

    // Starts the current transport and opens its control channel. The line count is taken before
    // anything can fail, so closeWaiting also notices a close that comes during the start. The
    // output channel is not reported open, as the scripted engine does not need it for the tests.
    void start() {
        linesAtStart = closeLines().size();
        TestTask<void> task(runtime.main(), transport->start("token-1", {}));
        pumpUntil([&] { return task.done() && !websocket.handshakes().empty(); });
        ASSERT_TRUE(task.succeeded()) << errorCode(task.error());
        engine->emit(Event{Event::ChannelOpened{kControl}});
        settle();
    }
    // Feeds one engine event and lets the transport handle it as far as it can without waiting for
    // a server, so the next statement sees the effects on the scripted parts.
    void emit(Event event) {
        engine->emit(std::move(event));
        settle();
    }
    // Completes an admission and expects the hello. The wait ends on a close line as well, so a
    // refused admission fails at once and prints its reason instead of running into the hang
    // bound. It takes any sent message for the hello, so the engine must not have sent one before.
    void admit() {
        const std::size_t lines = closeLines().size();
        emit(message(admission(), true));
        pumpUntil([&] { return !engine->sent.empty() || closeLines().size() > lines; });
        ASSERT_EQ(closeLines().size(), lines) << closeLines().back();
    }
    // Hands a frame over as the manager would and waits until the call is done. A failure of the
    // call itself is not reported here; the cases judge by the close line or by what the engine
    // sent.
    void deliver(TerminalFrame frame) {
        TestTask<void> task(runtime.main(), transport->managerFrame(std::move(frame)));
        pumpUntil([&] { return task.done(); });
    }
    // Waits for the transport's close. Its line is the refusal: the transport writes it before any step of
    // the close, as soon as the frame, the answer or the timer that brings the refusal has been handled, so
    // it comes within a short bound of pumping, with the manual clock where the test moved it. A missing
    // refusal fails at that bound, not at the hang bound. The close then runs to its end (the manager and
    // the control plane are told), which the next case needs.
    void closeWaiting() {
        const auto refused = [&] { return closeLines().size() > linesAtStart; };
        lumorra::testing::pumpUntil(runtime, clock, refused, kRefusalBound);
        ASSERT_TRUE(refused()) << "no close within " << kRefusalBound.count() << " ms";
        pumpUntil([&] { return !closedIDs.empty(); });
    }

    // Picks the lines of the transport's own log category, oldest first. The log lives as long as
    // the fixture, so in a test with several transports the lines add up; such tests compare
    // counts or look at the last line.
    std::vector<std::string> closeLines() const {
        std::vector<std::string> lines;
        for (const auto& entry : log->entries()) {
            if (entry.category == Transport::kLogCategory) lines.push_back(entry.message);
        }
        return lines;
    }
    // The exact text of a close line. The default id is kTransport in lower case; an id that does
    // not parse as a UUID is logged as "invalid" instead. The reason may carry further fields,
    // such as the manager frame's type and the error.
    std::string reasonLine(std::string_view reason, std::string_view id = "0f8fad5b-d9cb-469f-a165-70867728950e") const {
        return "Remote terminal closing sessionId=" + std::string(id) + " reason=" + std::string(reason);
    }
    // The matches keep the order of the server's record, on which the close test relies when it
    // expects the connected state first and the closed state second.
    std::vector<RecordedRequest> requestsTo(std::string_view path) const {
        std::vector<RecordedRequest> found;
        for (auto& request : http.requests()) {
            if (request.target == path) found.push_back(std::move(request));
        }
        return found;
    }

    // Declared first and so destroyed last: the clock, the control plane, the engine and the
    // transport all hold executors of this runtime. The test's own thread runs its worker context,
    // in settle and pumpUntil.
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    lumorra::testing::LoopbackHttpServer http;
    lumorra::testing::LoopbackWebSocketServer websocket;
    core::HttpClient httpClient{core::HttpClient::Options{}};
    std::shared_ptr<core::WebSocketClient> webSockets =
        std::make_shared<core::WebSocketClient>(core::WebSocketClient::Options{});
    // HTTP calls and signalling go to two loopback servers on different ports, so each has its own
    // endpoint list.
    std::shared_ptr<protocol::RemoteControlPlaneEndpoints> cloudEndpoints =
        std::make_shared<protocol::RemoteControlPlaneEndpoints>(std::vector<std::string>{http.url("/")}, clock);
    std::shared_ptr<protocol::RemoteControlPlaneEndpoints> signalEndpoints =
        std::make_shared<protocol::RemoteControlPlaneEndpoints>(std::vector<std::string>{"http://127.0.0.1:" + std::to_string(websocket.port())}, clock);
    // The control plane below is built from this signer and the account, and members are
    // initialised in the order they are declared, so these two have to stay above it.
    KeySigner signer;
    HostIdentityAccountContext account{std::string(64, 'a'), core::Uuid::random()};
    std::shared_ptr<TerminalHostControlPlane> cloud = std::make_shared<TerminalHostControlPlane>(
        signer, account, kCredential.hostId, cloudEndpoints, httpClient, runtime.workers(), clock,
        [] { return std::optional<std::string>(); });
    std::shared_ptr<RecordingManager> manager = std::make_shared<RecordingManager>();
    std::shared_ptr<webrtc::testing::ScriptedDataChannelEngine> engine =
        std::make_shared<webrtc::testing::ScriptedDataChannelEngine>(runtime.workers());
    std::shared_ptr<lumorra::testing::RecordingSystemLog> log = std::make_shared<lumorra::testing::RecordingSystemLog>();

    std::mutex mutex;
    nlohmann::json consumed = consumedTicket();
    std::vector<TerminalJSON> policies;
    std::shared_ptr<core::Promise<std::monostate>> policyGate;
    std::exception_ptr policyError;
    std::vector<std::string> closedIDs;
    std::size_t linesAtStart = 0;  // the close lines before the transport started
    std::vector<TerminalOSObservation> observations{kFront};  // each observation takes the first, the last stays
    std::vector<std::string> verified;                        // the passwords the verifier was given
    TerminalPasswordOutcome verdict = TerminalPasswordOutcome::success;
    // A pool of the test's own for the blocking calls, and what the verifier runs before it answers.
    std::optional<core::asio::any_io_executor> blockingPool;
    std::function<void()> duringCheck;
    // Built by makeTransport, which reads nearly every member above, so this has to remain the
    // last one. It is also destroyed first, ahead of what it uses.
    std::shared_ptr<Transport> transport = makeTransport();
};

// signalURL is checked as a plain function. The id fills both sessionId and generation, and is
// passed on as given, with no change of case.
TEST(TerminalHostTransportURLTest, TheSchemeFollowsTheBaseAndTheQueryNamesTheSessionTwice) {
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string query = "/api/v1/remote/signal?sessionId=" + id + "&role=host&generation=" + id;
    // A loopback host keeps plain ws. A base without a scheme becomes wss, and the slash at the
    // end of a base does not lead to a double slash before the path.
    const std::pair<std::string, std::string> cases[] = {
        {"http://127.0.0.1:8080", "ws://127.0.0.1:8080" + query},
        {"https://cloud.example.com/", "wss://cloud.example.com" + query},
        {"cloud.example.com", "wss://cloud.example.com" + query},
        // A bearer token never goes in clear to another machine.
        {"http://cloud.example.com", "wss://cloud.example.com" + query},
    };
    for (const auto& [base, expected] : cases) EXPECT_EQ(Transport::signalURL(base, id), expected) << base;
    // A scheme with no host behind it gives no usable URL, so it throws instead of yielding a
    // broken one.
    EXPECT_THROW(Transport::signalURL("http://", id), protocol::TerminalWireError);
}

// Covers the start up to the offer, then a second start and finally a transport that is dropped
// without a close. The host is the offering side here: the engine's offer is the first and only
// signal it sends.
TEST_F(TerminalHostTransportTest, StartOpensSignallingWithTheBearerAndSendsTheOfferOnce) {
    start();
    const auto handshakes = websocket.handshakes();
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_EQ(handshakes[0].header("Authorization"), std::optional<std::string>("Bearer token-1"));
    // The query carries the id in the case it was given, unlike the close line.
    EXPECT_NE(handshakes[0].target.find("sessionId=" + kTransport + "&role=host&generation=" + kTransport),
              std::string::npos)
        << handshakes[0].target;
    // Both channels are created by the host, control before output.
    EXPECT_EQ(engine->createdChannels, (std::vector<std::string>{kControl, kOutput}));
    pumpUntil([&] { return !websocket.frames().empty(); });
    const auto frames = websocket.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frames[0].text) << "signalling goes out as binary";
    const auto sent = protocol::RemoteSignalCodec::decode(Bytes(frames[0].payload.begin(), frames[0].payload.end()));
    EXPECT_EQ(sent, (RemoteSignalMessage{RemoteSignalMessage::Description{engine->offer}}));

    // A transport starts once. The second call fails with closed even though the session is open,
    // and it must neither open another socket nor disturb the first, which the checks below
    // confirm.
    TestTask<void> again(runtime.main(), transport->start("token-2", {}));
    pumpUntil([&] { return again.done(); });
    EXPECT_EQ(errorCode(again.error()), "TerminalWireError.closed");
    settle();
    EXPECT_EQ(websocket.handshakes().size(), 1u);
    EXPECT_TRUE(websocket.closeCodes().empty()) << "the first socket stays open";
    EXPECT_TRUE(closeLines().empty());

    // Dropped while open, it lets go of itself and its signalling loops.
    const std::weak_ptr<Transport> watch = transport;
    transport.reset();
    settle();
    EXPECT_TRUE(watch.expired());
}

// Each case brings the session down with one signal. The host makes the offer, so an offer from
// the other side is refused, as is an answer the engine cannot apply. Text that does not decode
// fails in the read and gets a different reason from a decoded message that is not acceptable.
TEST_F(TerminalHostTransportTest, SignallingMessagesCloseWithTheirReasons) {
    struct Case {
        std::string name;
        std::function<void(TerminalHostTransportTest&)> act;
        std::string reason;
    };
    const RemoteSignalMessage offer{RemoteSignalMessage::Description{{protocol::RemoteSDPType::offer(), "v=0"}}};
    const RemoteSignalMessage answerMessage{RemoteSignalMessage::Description{{protocol::RemoteSDPType::answer(), "v=0"}}};
    const Case cases[] = {
        {"offer", [&](auto& t) { t.websocket.sendText(signalText(offer)); }, "signalRejected"},
        {"failed answer",
         [&](auto& t) {
             // The failure has to be in place before the answer is sent, because the answer is
             // handled as soon as it arrives.
             t.engine->fail("setRemoteDescription(answer)");
             t.websocket.sendText(signalText(answerMessage));
         },
         "signalRejected"},
        {"close", [](auto& t) { t.websocket.sendText(signalText({RemoteSignalMessage::Close{"bye"}})); }, "remoteClose"},
        {"restart", [](auto& t) { t.websocket.sendText(signalText({RemoteSignalMessage::RestartRequest{}})); },
         "remoteRestart"},
        {"garbage", [](auto& t) { t.websocket.sendText("{not json"); }, "signalReadFailed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine = std::make_shared<webrtc::testing::ScriptedDataChannelEngine>(runtime.workers());
        // closeWaiting ends when closedIDs is no longer empty. An entry left from the previous
        // case would let it return before this transport's close has run to its end.
        closedIDs.clear();
        const std::size_t before = closeLines().size();
        transport = makeTransport();
        start();
        // "path" and "controlReady" change nothing.
        websocket.sendText(signalText({RemoteSignalMessage::ControlReady{1}}));
        c.act(*this);
        // A failed ASSERT inside a helper leaves just that helper. The wrapper carries the failure
        // up and ends the test, so that back() below is not read from an empty list.
        ASSERT_NO_FATAL_FAILURE(closeWaiting());
        ASSERT_EQ(closeLines().size(), before + 1);
        EXPECT_EQ(closeLines().back(), reasonLine(c.reason));
    }
}

// Pins down the order of a close: log line, engine, disconnect to the manager, closed state to the
// control plane. It also shows that two closes at the same time do the work once, under the reason
// of the first.
TEST_F(TerminalHostTransportTest, CloseRunsOnceInItsOrder) {
    start();
    admit();
    // The connected state goes out after the hello, so it may still be on its way here. Waiting
    // for it makes the count taken in the hook below exactly 1 if the closed state comes later.
    pumpUntil([&] { return requestsTo(TerminalHostControlPlane::statePath).size() == 1; });
    deliver(output());
    std::optional<bool> engineClosedFirst;
    std::size_t statesBefore = 0;
    // RecordingManager calls this at the start of each request, so it captures what had happened
    // before the disconnect. Its references are to locals of this test, which the later frames no
    // longer reach through it, as nothing is taken after the close.
    manager->onRequest = [&](const Object&) {
        engineClosedFirst = engine->closed();
        statesBefore = requestsTo(TerminalHostControlPlane::statePath).size();
    };
    // Both tasks are started before any pumping. The second asks with the default reason, which
    // must not appear in the log.
    TestTask<void> first(runtime.main(), transport->close(Reason::remoteClose));
    TestTask<void> second(runtime.main(), transport->close());
    pumpUntil([&] { return first.done() && second.done() && !websocket.closeCodes().empty(); });
    EXPECT_EQ(closeLines(), std::vector<std::string>{reasonLine("remoteClose")});
    EXPECT_EQ(closedIDs, std::vector<std::string>{kTransport});
    // 1001 is the WebSocket close code for an endpoint that is going away.
    EXPECT_EQ(websocket.closeCodes(), std::vector<std::uint16_t>{1001});
    EXPECT_TRUE(engine->closed());
    EXPECT_EQ(manager->kinds().back(), "disconnect");
    EXPECT_EQ(engineClosedFirst, std::optional<bool>(true)) << "the engine closes before the manager hears";
    EXPECT_EQ(statesBefore, 1u) << "the closed state is reported after the disconnect";
    const auto states = requestsTo(TerminalHostControlPlane::statePath);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_NE(states[1].body.find(R"("state":"closed")"), std::string::npos);

    // Nothing from either side is taken afterwards.
    const std::size_t sent = engine->sent.size();
    deliver(output());
    emit(message(input()));
    EXPECT_EQ(engine->sent.size(), sent);
    EXPECT_EQ(manager->kinds().back(), "disconnect");
}

// Follows one admission to its end: the ticket is consumed, the policy is checked, the manager is
// connected and the hello is sent. Then one frame is passed in each direction.
TEST_F(TerminalHostTransportTest, AdmissionConsumesTheTicketConnectsAndSaysHello) {
    start();
    admit();
    ASSERT_EQ(requestsTo(TerminalHostControlPlane::consumePath).size(), 1u);
    ASSERT_EQ(policies.size(), 1u);
    ASSERT_EQ(manager->kinds(), std::vector<std::string>{"connect"});
    // The account, the controller and the scope are added to the session's context for the
    // manager. The policy version and stop generation come from the consumed ticket; the other
    // values were given to the transport when it was built.
    EXPECT_EQ(manager->requests[0].at("context"),
              TerminalJSON(Object{{"accountId", kAccount},
                                  {"controllerId", kController},
                                  {"hostId", kCredential.hostId},
                                  {"transportId", kTransport},
                                  {"managerEpoch", kEpoch},
                                  {"scope", "terminal"},
                                  {"policyVersion", "7"},
                                  {"stopGeneration", "2"}}));

    ASSERT_EQ(engine->sent.size(), 1u);
    EXPECT_EQ(engine->sent[0].first, kControl);
    const TerminalFrame hello = TerminalWireCodec::decode(engine->sent[0].second, kControl, false);
    // The hello answers the admission, so it carries that frame's request id. Comparing the whole
    // header means that an extra field fails the test just as a missing one does.
    Object expected = context();
    expected.emplace("type", "hello");
    expected.emplace("requestId", "adm-1");
    expected.emplace("capabilities",
                     TerminalJSON::Array{"terminal.pty.v1", "session.terminalOnly.v1", "terminal.snapshot.xterm.v1",
                                         "terminal.lockedAccess.osPassword.v1"});
    EXPECT_EQ(hello.header, expected);
    pumpUntil([&] { return requestsTo(TerminalHostControlPlane::statePath).size() == 1; });
    EXPECT_NE(requestsTo(TerminalHostControlPlane::statePath)[0].body.find(R"("state":"connected")"), std::string::npos);

    // Admitted: the deadline no longer runs, frames go to the manager byte for byte.
    clock.advance(31s);
    // The clock is now 31 s on, one second past the 30 s limit for an admission. If the timer were
    // still running, the close line would be written here and the empty check at the end would
    // fail.
    settle();
    const Event typed = message(input());
    emit(typed);
    ASSERT_EQ(manager->kinds(), (std::vector<std::string>{"connect", "frame"}));
    const Object& forwarded = manager->requests[1];
    EXPECT_EQ(forwarded.at("transportId"), TerminalJSON(kTransport));
    EXPECT_EQ(forwarded.at("channel"), TerminalJSON(kControl));
    // Compared with the bytes the engine delivered and not with a new encoding, so a transport
    // that decoded the frame and wrote it out differently would be caught.
    EXPECT_EQ(forwarded.at("bytes"), TerminalJSON(core::base64Encode(std::get<Event::Message>(typed.value).data)));

    deliver(output());
    pumpUntil([&] { return engine->sent.size() == 2; });
    EXPECT_EQ(engine->sent[1].first, kOutput);
    EXPECT_EQ(TerminalWireCodec::decode(engine->sent[1].second, kOutput, false), output());
    EXPECT_TRUE(closeLines().empty());
}

// Each case changes one field of an acceptable ticket. The answer has status 200 every time, so
// the refusal comes from the transport's check of the contents and not from a failed request.
TEST_F(TerminalHostTransportTest, AConsumedTicketForAnythingElseFailsTheAdmission) {
    struct Case {
        std::string name;
        std::function<void(nlohmann::json&)> change;
    };
    const Case cases[] = {
        {"second scope", [](auto& j) { j["session"]["scopes"] = {"terminal", "screen"}; }},
        {"state closed", [](auto& j) { j["session"]["state"] = "closed"; }},
        {"not enabled", [](auto& j) { j["policy"]["enabled"] = false; }},
        {"numeric policy version", [](auto& j) { j["policy"]["policyVersion"] = 7; }},
        {"another epoch", [](auto& j) { j["policy"]["managerEpoch"] = "epoch-2"; }},
        {"another controller", [](auto& j) { j["session"]["controllerDeviceId"] = "controller-2"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The responder reads the ticket under the same mutex. It is rebuilt first, so the
            // change of the previous case does not carry over.
            std::scoped_lock lock(mutex);
            consumed = consumedTicket();
            c.change(consumed);
        }
        engine = std::make_shared<webrtc::testing::ScriptedDataChannelEngine>(runtime.workers());
        // The manager is shared by all cases here, so its record is emptied; otherwise the exact
        // list expected below would contain earlier disconnects.
        manager->requests.clear();
        closedIDs.clear();
        transport = makeTransport();
        start();
        // The server's record grows over the whole loop, so the wait below is for one request more
        // than there were, not for the first.
        const std::size_t consumes = requestsTo(TerminalHostControlPlane::consumePath).size();
        emit(message(admission(), true));
        // The refusal follows the control plane's answer; the bound starts once the ticket went out.
        pumpUntil([&] { return requestsTo(TerminalHostControlPlane::consumePath).size() > consumes; });
        ASSERT_NO_FATAL_FAILURE(closeWaiting());
        EXPECT_EQ(closeLines().back(), reasonLine("admissionFailed"));
        // The disconnect is sent even though the manager was never connected for this session.
        // What matters is that no connect comes before it.
        EXPECT_EQ(manager->kinds(), std::vector<std::string>{"disconnect"}) << "no connect";
        EXPECT_TRUE(engine->sent.empty()) << "no hello";
    }
}

// Two ways to spoil the one admission: a first frame of another type, and a second admission while
// the first is under way. Either closes the session as admissionFailed.
TEST_F(TerminalHostTransportTest, OnlyOneAdmissionIsEverAttempted) {
    start();
    emit(message(input()));  // not an admission
    ASSERT_NO_FATAL_FAILURE(closeWaiting());
    EXPECT_EQ(closeLines(), std::vector<std::string>{reasonLine("admissionFailed")});
    // The wrong first frame is refused by its type, before the control plane is asked, so no
    // ticket is spent.
    EXPECT_TRUE(requestsTo(TerminalHostControlPlane::consumePath).empty());

    // A second admission while the first waits on the policy check.
    engine = std::make_shared<webrtc::testing::ScriptedDataChannelEngine>(runtime.workers());
    closedIDs.clear();
    transport = makeTransport();
    // The policy callback looks up the gate through the fixture when it runs, so it may be set
    // after the transport is built, as long as it is there before the admission.
    policyGate = std::make_shared<core::Promise<std::monostate>>();
    start();
    emit(message(admission(), true));
    pumpUntil([&] { return !policies.empty(); });
    emit(message(admission({{"requestId", "adm-2"}}), true));
    ASSERT_NO_FATAL_FAILURE(closeWaiting());
    EXPECT_EQ(closeLines().back(), reasonLine("admissionFailed"));
    // The first admission is still suspended at the gate when the session has closed. Letting it
    // go on now shows that it stops there: no hello is sent, although its own check has passed.
    policyGate->setValue(std::monostate{});
    settle();
    // One in total, from the first admission of this second transport; the repeated one was
    // refused without consuming a ticket.
    EXPECT_EQ(requestsTo(TerminalHostControlPlane::consumePath).size(), 1u);
    EXPECT_TRUE(engine->sent.empty());
}

// Once a session is admitted, every frame has to fit its context, whichever side it comes from.
// The reason tells the sides apart: controllerFrameRejected for the peer, managerOutputRejected
// for the manager.
TEST_F(TerminalHostTransportTest, FramesOutsideTheContextCloseTheSession) {
    // A manager frame before admission is dropped without a word.
    start();
    deliver(output());
    EXPECT_TRUE(engine->sent.empty());
    EXPECT_TRUE(closeLines().empty());

    struct Case {
        std::string name;
        std::function<void(TerminalHostTransportTest&)> act;
        std::string reason;
    };
    const Case cases[] = {
        {"controller frame without stopGeneration",
         [](auto& t) {
             // Without this field the codec would not encode the frame, so it is framed by hand.
             // The frame with another epoch is well formed and can go through the codec; it is the
             // transport that refuses its value.
             TerminalFrame frame = input();
             frame.header.erase("stopGeneration");
             t.emit(rawMessage(kControl, frame));
         },
         "controllerFrameRejected"},
        {"controller frame of another epoch",
         [](auto& t) {
             TerminalFrame frame = input();
             frame.header.insert_or_assign("managerEpoch", TerminalJSON("epoch-2"));
             t.emit(message(frame));
         },
         "controllerFrameRejected"},
        {"second admission", [](auto& t) { t.emit(message(admission(), true)); }, "controllerFrameRejected"},
        {"manager frame without policyVersion",
         [](auto& t) {
             // No hand framing is needed: managerFrame takes the frame as an object, so the faulty
             // header gets to the transport's check directly.
             TerminalFrame frame = output();
             frame.header.erase("policyVersion");
             t.deliver(frame);
         },
         "managerOutputRejected"},
        {"full manager queue",
         [](auto& t) {
             // A forward can fail in two places. Here enqueue itself throws and the reason is
             // managerSendFailed; in the next case the frame is accepted and the reply fails
             // later, which gives managerReplyRejected. Both name the frame's type and the
             // manager's error.
             t.manager->enqueueError = TerminalManagerIPCError(TerminalManagerIPCFault::requestQueueFull);
             t.emit(message(input()));
         },
         "managerSendFailed managerFrameType=input managerError=requestQueueFull"},
        {"rejected forward",
         [](auto& t) {
             t.emit(message(input()));
             // emit has settled by now, so the completion of this frame is stored and is the last
             // one. Calling it with an error plays the manager's late refusal.
             t.manager->completions.back()(TerminalManagerIPCError(TerminalManagerIPCFault::rejected));
         },
         "managerReplyRejected managerFrameType=input managerError=rejected"},
        {"channel closed", [](auto& t) { t.emit(Event{Event::ChannelClosed{kOutput}}); }, "channelClosed"},
        {"peer disconnected",
         [](auto& t) { t.emit(Event{Event::State{webrtc::DataChannelPeerState::disconnected}}); }, "peerDisconnected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine = std::make_shared<webrtc::testing::ScriptedDataChannelEngine>(runtime.workers());
        // A new manager for each case, because the enqueueError set by one case would otherwise
        // refuse the frames of the next.
        manager = std::make_shared<RecordingManager>();
        closedIDs.clear();
        transport = makeTransport();
        start();
        admit();
        c.act(*this);
        ASSERT_NO_FATAL_FAILURE(closeWaiting());
        EXPECT_EQ(closeLines().back(), reasonLine(c.reason));
        EXPECT_EQ(manager->kinds().back(), "disconnect");
    }
}

// Moves the clock by hand to the edges: a heartbeat is sent at 15 s, nothing has closed at 29 s,
// and the session expires at 30 s because no admission has come.
TEST_F(TerminalHostTransportTest, TheDeadlineAndTheHeartbeatRunOnTheClock) {
    start();
    clock.advance(15s);
    // The heartbeat goes to a real loopback server, so the test waits until it has arrived before
    // it moves the clock again.
    pumpUntil([&] { return requestsTo(TerminalHostControlPlane::heartbeatPath).size() == 1; });
    clock.advance(14s);
    settle();
    EXPECT_TRUE(closeLines().empty());
    clock.advance(1s);
    ASSERT_NO_FATAL_FAILURE(closeWaiting());
    EXPECT_EQ(closeLines(), std::vector<std::string>{reasonLine("admissionExpired")});

    // An id that is not a UUID is logged as such and fails its first heartbeat.
    engine = std::make_shared<webrtc::testing::ScriptedDataChannelEngine>(runtime.workers());
    closedIDs.clear();
    transport = makeTransport("not-a-uuid");
    start();
    clock.advance(15s);
    ASSERT_NO_FATAL_FAILURE(closeWaiting());
    // The start succeeds with such an id; it is the heartbeat at 15 s that cannot be sent and
    // closes the session, well before the admission deadline at 30 s.
    EXPECT_EQ(closeLines().back(), reasonLine("heartbeatFailed", "invalid"));
}

// A frame the manager sent correctly but the channel cannot take is the controller's trouble, so
// the reason is outputSendFailed and not managerOutputRejected.
TEST_F(TerminalHostTransportTest, OutputTheControllerCannotTakeClosesWithAnOutputReason) {
    start();
    admit();
    // Set after admit, so the hello has already gone out; the failure applies to sending on the
    // output channel.
    engine->fail("send(terminal-output-v1)",
                 std::make_exception_ptr(webrtc::DataChannelEngineError::channelNotOpen(kOutput)));
    deliver(output());
    ASSERT_NO_FATAL_FAILURE(closeWaiting());
    EXPECT_EQ(closeLines().back(), reasonLine("outputSendFailed"));
}

// A controller's answer to challengeFrame(). The password travels as the frame's payload, not in
// its header. The defaults match the challenge, and a case replaces the id or the epoch to miss
// it.
TerminalFrame submission(std::string challengeID = "ch-1", std::string lockEpoch = "5") {
    return framed("nativeAuthSubmit", {{"challengeId", std::move(challengeID)}, {"lockEpoch", std::move(lockEpoch)}},
                  {'h', 'u', 'n', 't', 'e', 'r', '2'});
}

// The manager learns one word about each password check. A correct password still counts as
// invalid if the console has changed in the meantime, and an expired check is reported as invalid
// too, so the manager cannot tell these apart.
TEST_F(TerminalHostTransportTest, APasswordAnswerReportsOnlyItsOutcome) {
    TerminalOSObservation relocked = kFront, gone = kFront;
    relocked.lock = TerminalOSLock::unlocked;
    gone.available = false;
    struct Case {
        std::string name;
        TerminalPasswordOutcome verdict;
        TerminalOSObservation after;
        std::string outcome;
    };
    const Case cases[] = {
        {"success, console unchanged", TerminalPasswordOutcome::success, kFront, "success"},
        {"success, lock changed", TerminalPasswordOutcome::success, relocked, "invalid"},
        {"success, session gone", TerminalPasswordOutcome::success, gone, "invalid"},
        {"expired", TerminalPasswordOutcome::expired, kFront, "invalid"},
        {"unsupported", TerminalPasswordOutcome::unsupported, kFront, "unsupported"},
        {"invalid", TerminalPasswordOutcome::invalid, kFront, "invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine = std::make_shared<webrtc::testing::ScriptedDataChannelEngine>(runtime.workers());
        manager = std::make_shared<RecordingManager>();
        verified.clear();
        // The transport's first look at the console finds kFront and the following ones find the
        // state of this case. With relocked, the lock state changes between the two, which turns a
        // success into invalid.
        observations = {kFront, c.after};
        verdict = c.verdict;
        const std::size_t lines = closeLines().size();
        transport = makeTransport();
        start();
        admit();
        deliver(challengeFrame());
        emit(message(submission(), true));
        // Two requests are the connect and the result. The wait also ends on a close line, so an
        // unexpected refusal fails in the next statement rather than at the hang bound.
        pumpUntil([&] { return manager->kinds().size() == 2 || closeLines().size() > lines; });
        ASSERT_EQ(closeLines().size(), lines);
        EXPECT_EQ(verified, std::vector<std::string>{"hunter2"});
        // The whole object is compared, so any added field, such as a detail about the check,
        // would fail here.
        EXPECT_EQ(manager->requests.back(), (Object{{"kind", "nativeAuthResult"},
                                                    {"transportId", kTransport},
                                                    {"challengeId", "ch-1"},
                                                    {"outcome", c.outcome}}));
        // Searches the text of each request for the password. The submission must not be forwarded
        // as an ordinary frame either; the wait for exactly two requests would not be met by a
        // third.
        for (const auto& request : manager->requests) {
            EXPECT_EQ(TerminalJSON(request).toJson().dump().find("hunter2"), std::string::npos);
        }
        // The challenge answered one submission.
        emit(message(submission(), true));
        ASSERT_NO_FATAL_FAILURE(closeWaiting());
        EXPECT_EQ(closeLines().back(), reasonLine("controllerFrameRejected"));
        // The repeated answer was refused without a call to the verifier, so a challenge cannot be
        // used to try several passwords.
        EXPECT_EQ(verified.size(), 1u);
    }
}

// An answer has to name the current challenge and its lock epoch, and come in time. When one of
// these is wrong the session closes and the verifier is never given the password.
TEST_F(TerminalHostTransportTest, AnAnswerToAnotherOrAStaleChallengeIsRefusedUnchecked) {
    struct Case {
        std::string name;
        std::function<void(TerminalHostTransportTest&)> act;
        bool accepted;
    };
    const Case cases[] = {
        {"another lock epoch", [](auto& t) { t.emit(message(submission("ch-1", "6"), true)); }, false},
        {"another challenge", [](auto& t) { t.emit(message(submission("ch-2"), true)); }, false},
        {"after the result",
         [](auto& t) {
             // The result frame settles the challenge from the manager's side, so an answer that
             // arrives after it has nothing left to refer to.
             t.deliver(framed("authResult", {{"challengeId", "ch-1"}, {"outcome", "success"}}));
             t.emit(message(submission(), true));
         },
         false},
        {"60 s late",
         [](auto& t) {
             // The limit itself is already too late: 60 s is refused, while 59.9 s in the next
             // case is accepted. The time runs on the transport's clock from the moment the
             // challenge was delivered.
             t.clock.advance(60s);
             t.emit(message(submission(), true));
         },
         false},
        {"59.9 s late",
         [](auto& t) {
             t.clock.advance(59'900ms);
             t.emit(message(submission(), true));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine = std::make_shared<webrtc::testing::ScriptedDataChannelEngine>(runtime.workers());
        manager = std::make_shared<RecordingManager>();
        verified.clear();
        closedIDs.clear();
        const std::size_t lines = closeLines().size();
        transport = makeTransport();
        start();
        admit();
        deliver(challengeFrame());
        c.act(*this);
        if (c.accepted) {
            // Two requests, the connect and the result, mean that the answer was taken. Either
            // outcome ends the wait.
            pumpUntil([&] { return manager->kinds().size() == 2 || closeLines().size() > lines; });
            EXPECT_EQ(verified.size(), 1u);
            EXPECT_EQ(closeLines().size(), lines);
        } else {
            ASSERT_NO_FATAL_FAILURE(closeWaiting());
            EXPECT_EQ(closeLines().back(), reasonLine("controllerFrameRejected"));
            EXPECT_TRUE(verified.empty());
        }
        // In the accepted case the transport is still open and has to be closed before the next
        // one starts. For the refused cases this is a repeated close, which ends without a second
        // line in the log.
        TestTask<void> closing(runtime.main(), transport->close());
        pumpUntil([&] { return closing.done(); });
    }
}

// The password check succeeds here; what fails is the report to the manager. The session then
// closes with verificationFailed, since the outcome could not be handed over.
TEST_F(TerminalHostTransportTest, AResultTheManagerRefusesFailsTheVerification) {
    start();
    admit();
    manager->rejectResults = true;
    deliver(challengeFrame());
    emit(message(submission(), true));
    ASSERT_NO_FATAL_FAILURE(closeWaiting());
    EXPECT_EQ(closeLines().back(), reasonLine("verificationFailed"));
}

// One check runs at a time. A second answer closes the session even though it fits a newer
// challenge, and the verdict of the first, which comes after the close, is dropped.
TEST_F(TerminalHostTransportTest, AnAnswerWhileOneIsCheckedIsRefusedAndTheCloseDropsTheCheck) {
    // The verifier holds its call on a thread of its own until the test lets it go.
    boost::asio::thread_pool checks(2);
    // Counts the checks that have started. With two threads in the pool a second check would not
    // have to queue behind the parked one, so it would be counted if the transport ever started
    // it.
    std::atomic<int> checking{0};
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    blockingPool = checks.get_executor();
    duringCheck = [&checking, released] {
        // Only the first check waits. Any further one would return at once, so the test would fail
        // on the count rather than hang.
        if (++checking == 1) released.wait();
    };
    transport = makeTransport();
    start();
    admit();
    deliver(challengeFrame());
    emit(message(submission(), true));
    pumpUntil([&] { return checking == 1; });

    // A fresh challenge while the first answer is checked: its answer is refused before the verifier.
    deliver(challengeFrame("ch-2"));
    emit(message(submission("ch-2"), true));
    ASSERT_NO_FATAL_FAILURE(closeWaiting());
    EXPECT_EQ(closeLines().back(), reasonLine("controllerFrameRejected"));

    // Released after the close, so the verdict arrives at a transport that has finished. join
    // waits until the verifier has returned, and settle then runs what it handed back to the
    // runtime.
    release.set_value();
    checks.join();
    settle();
    EXPECT_EQ(checking, 1);
    {
        std::scoped_lock lock(mutex);
        EXPECT_EQ(verified, std::vector<std::string>{"hunter2"});
    }
    EXPECT_EQ(manager->kinds(), (std::vector<std::string>{"connect", "disconnect"})) << "no result after the close";
    // The pool is a local and goes away at the end of this body, before the fixture's destructor
    // runs. The transport holds its executor, so it is dropped here while the pool still exists.
    transport.reset();
    settle();
}

// What the controller's owner saw, from the pool's threads.
struct ControllerSide {
    // Guards all three fields below: the handler fills them on the workers' threads, and the
    // test's thread reads and empties them.
    std::mutex mutex;
    std::vector<protocol::RemoteICECandidate> candidates;  // gathered, not yet relayed to the host
    std::optional<TerminalFrame> hello;
    std::vector<TerminalFrame> frames;
};

// Two real peers on loopback: this transport over a NativeDataChannelEngine, a controller transport over
// another, on real threads. The manual clock never moves, so no deadline, keepalive or heartbeat runs.
// The host's signals reach the controller through the loopback signalling server and the test.
class TerminalHostTransportPeersTest : public ::testing::Test {
public:
    TerminalHostTransportPeersTest() {
        threads.emplace(2, 1);
        // The ticket is the same for the whole test, so the responder needs neither the fixture
        // nor a lock.
        http.setResponder([](const RecordedRequest& request) {
            if (request.target == TerminalHostControlPlane::authStartPath) {
                return answer(200, R"({"id":"0123456789abcdef","challenge":"c","expiresAt":)" +
                                       std::to_string(kNow + 86'400'000) + "}");
            }
            if (request.target == TerminalHostControlPlane::consumePath) return answer(200, consumedTicket().dump());
            return answer(200, "{}");
        });
        // Built in the constructor's body and not as a member default, because it needs the
        // executor of the runtime created a few lines above.
        cloud = std::make_shared<TerminalHostControlPlane>(signer, account, kCredential.hostId, cloudEndpoints,
                                                           httpClient, workers(), clock,
                                                           [] { return std::optional<std::string>(); });
        webrtc::NativeDataChannelEngine::Environment loopback;
        loopback.makeFactory = webrtc::testing::loopbackPeerConnectionFactory;
        loopback.clock = &clock;
        // Each engine runs with the options its transport asks for in use; just the journal
        // directory is replaced. The two get separate directories so that their journals do not
        // mix.
        webrtc::DataChannelEngineOptions hostOptions = Transport::engineOptions();
        hostOptions.diagnosticsDirectory = (home.path() / "host").string();
        webrtc::DataChannelEngineOptions controllerOptions = webrtc::TerminalControllerTransport::engineOptions();
        controllerOptions.diagnosticsDirectory = (home.path() / "controller").string();

        Transport::Environment environment;
        environment.engine = std::make_shared<webrtc::NativeDataChannelEngine>(workers(), hostOptions, loopback);
        environment.clock = &clock;
        environment.log = log;
        environment.observe = [] { return kFront; };
        // Called on a blocking thread while the test's thread may be reading verified, hence the
        // lock.
        environment.verifyPassword = [this](std::vector<std::uint8_t>& password, const TerminalOSObservation&) {
            std::scoped_lock lock(mutex);
            verified.emplace_back(password.begin(), password.end());
            return TerminalPasswordOutcome::success;
        };
        environment.blocking = threads->blocking();
        host = std::make_shared<Transport>(
            workers(), kAccount, kCredential.hostId, kController, kTransport, kEpoch, manager, cloud, webSockets,
            signalEndpoints, [](TerminalJSON) -> core::asio::awaitable<void> { co_return; },
            [this](std::string id) -> core::asio::awaitable<void> {
                std::scoped_lock lock(mutex);
                closedIDs.push_back(std::move(id));
                co_return;
            },
            std::move(environment));

        webrtc::TerminalControllerTransport::Environment controllerEnvironment;
        controllerEnvironment.engine = std::make_shared<webrtc::NativeDataChannelEngine>(workers(), controllerOptions, loopback);
        controllerEnvironment.clock = &clock;
        controllerEnvironment.log = log;
        controller = std::make_shared<webrtc::TerminalControllerTransport>(
            workers(), kCredential.hostId, kTransport, Bytes(kTicket.begin(), kTicket.end()), kRequestID,
            std::move(controllerEnvironment));
    }

    // Takes the session apart in a fixed order: both transports are closed while the threads still
    // run, then released together with the control plane, then the remaining waits are run out,
    // and at last the threads are joined. Joining earlier would leave close() with nothing to run
    // on.
    ~TerminalHostTransportPeersTest() override {
        // Destructors are noexcept, so an exception leaving this one would end the whole test
        // program. run() can throw, for example when a close hangs, and that is turned into a test
        // failure instead.
        try {
            run(controller->close());
            run(host->close());
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        host.reset();
        controller.reset();
        cloud.reset();
        // A close that must finish goes on past close() with a bounded wait of its own: it ends on this
        // clock, before the runtime its wait would resume on goes away.
        for (int second = 0; second < 10 && clock.pendingWaits() > 0; ++second) clock.advance(std::chrono::seconds(1));
        // Up to ten seconds were stepped through above. A wait still pending now belongs to
        // something that did not end by itself.
        EXPECT_EQ(clock.pendingWaits(), 0u);
        threads.reset();  // joined before what its threads reach goes away
    }

    core::asio::any_io_executor workers() { return threads->workers(); }

    // Runs a coroutine on the workers and blocks the calling thread for its result, rethrowing
    // what it threw. It is meant for the test's thread: called on a worker, it would hold up one
    // of the threads the coroutine needs. At the hang bound it throws, but the coroutine itself is
    // not cancelled.
    template <class T>
    T run(core::asio::awaitable<T> op) {
        auto future = core::asio::co_spawn(workers(), std::move(op), core::asio::use_future);
        if (future.wait_for(lumorra::testing::kHangBound) != std::future_status::ready) throw std::runtime_error("hung");
        return future.get();
    }

    // Sorts the controller's events into ControllerSide. The lambda holds its own shared pointer
    // to it and not the fixture, so an event that comes late still finds it alive. Other events,
    // including transport events that are not local candidates, are ignored.
    webrtc::TerminalControllerTransport::EventHandler controllerHandler() {
        return [seen = seen](webrtc::TerminalControllerEvent event) -> core::asio::awaitable<void> {
            std::scoped_lock lock(seen->mutex);
            if (auto* passed = std::get_if<webrtc::TerminalControllerEvent::Transport>(&event.value)) {
                if (auto* candidate = std::get_if<Event::LocalCandidate>(&passed->event.value)) {
                    seen->candidates.push_back(candidate->candidate);
                }
            } else if (auto* admitted = std::get_if<webrtc::TerminalControllerEvent::Admitted>(&event.value)) {
                seen->hello = admitted->hello;
            } else if (auto* frame = std::get_if<webrtc::TerminalControllerEvent::Frame>(&event.value)) {
                seen->frames.push_back(frame->frame);
            }
            co_return;
        };
    }

    // The signalling service's part: the host's offer and candidates to the controller, the controller's
    // answer and candidates back to the host.
    // With a cable, each side hears of the other's candidates only as its stand-ins.
    void relay() {
        // Called again and again while a test waits. relayed remembers how many of the host's
        // messages have been passed on, so each is handled once: with 3 done and 5 recorded, the
        // loop takes the fourth and fifth.
        const auto frames = websocket.frames();
        for (; relayed < frames.size(); ++relayed) {
            const std::string& payload = frames[relayed].payload;
            const RemoteSignalMessage signal = protocol::RemoteSignalCodec::decode(
                std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
            if (const auto* offer = std::get_if<RemoteSignalMessage::Description>(&signal.value)) {
                // The offer must be set before an answer can be made. The host's messages are
                // handled in the order they were sent, so its candidates, which follow the offer,
                // reach a controller that already has a remote description.
                run(controller->setRemoteDescription(throughCable(offer->description)));
                const auto answered = run(controller->makeDescription(protocol::RemoteSDPType::answer()));
                websocket.sendText(signalText({RemoteSignalMessage::Description{throughCable(answered)}}));
            } else if (const auto* candidate = std::get_if<RemoteSignalMessage::Candidate>(&signal.value)) {
                if (auto carried = throughCable(candidate->candidate)) run(controller->addRemoteCandidate(*carried));
            }
        }
        // The candidates are swapped out under the lock and sent without it, so the controller's
        // handler is not held up by the network. The swap also empties the list, so none is sent
        // twice.
        std::vector<protocol::RemoteICECandidate> gathered;
        {
            std::scoped_lock lock(seen->mutex);
            gathered.swap(seen->candidates);
        }
        // This comes after the loop, so a candidate gathered while the answer was being made is
        // sent behind that answer.
        for (auto& candidate : gathered) {
            if (auto carried = throughCable(candidate)) websocket.sendText(signalText({RemoteSignalMessage::Candidate{*carried}}));
        }
    }
    // A description can have candidates in its text, so it is rewritten as well. Without a cable
    // it passes unchanged.
    protocol::RemoteSessionDescription throughCable(protocol::RemoteSessionDescription description) const {
        if (cable) description.sdp = cable->description(description.sdp);
        return description;
    }
    // Returns nothing when the cable does not carry the candidate, and the candidate itself when
    // there is no cable. Only the candidate string is replaced; the fields that say which media
    // section it belongs to stay.
    std::optional<protocol::RemoteICECandidate> throughCable(protocol::RemoteICECandidate candidate) const {
        if (!cable) return candidate;
        std::optional<std::string> carried = cable->candidate(candidate.candidate);
        if (!carried) return std::nullopt;
        candidate.candidate = std::move(*carried);
        return candidate;
    }
    // Relays before each look at the condition, because the condition usually depends on signals
    // that have yet to be passed on. relay has released the lock by then, so done may take it.
    bool relayUntil(const std::function<bool()>& done) {
        return lumorra::testing::eventually([&] {
            relay();
            return done();
        });
    }

    std::vector<TerminalFrame> framesAtController() {
        std::scoped_lock lock(seen->mutex);
        return seen->frames;
    }
    std::ptrdiff_t requestsOfKind(std::string_view kind) const {
        const auto kinds = manager->kinds();
        return std::count(kinds.begin(), kinds.end(), kind);
    }
    std::vector<std::string> bodiesTo(std::string_view path) const {
        std::vector<std::string> bodies;
        for (const auto& request : http.requests()) {
            if (request.target == path) bodies.push_back(request.body);
        }
        return bodies;
    }

    const std::string kTicket = "ticket-1";
    const std::string kRequestID = "8F0C0E6A-9B1D-4C2E-A3F4-1234567890AB";

    // Optional so that the destructor can join the threads at a chosen point, before the other
    // members are destroyed. As a plain member it would be declared early and end among the last,
    // while its threads might still use what is already gone.
    std::optional<core::Runtime> threads;
    lumorra::testing::TemporaryHome home;  // the engines' journals
    lumorra::testing::ManualClock clock;
    lumorra::testing::LoopbackHttpServer http;
    lumorra::testing::LoopbackWebSocketServer websocket;
    core::HttpClient httpClient{core::HttpClient::Options{}};
    std::shared_ptr<core::WebSocketClient> webSockets =
        std::make_shared<core::WebSocketClient>(core::WebSocketClient::Options{});
    std::shared_ptr<protocol::RemoteControlPlaneEndpoints> cloudEndpoints =
        std::make_shared<protocol::RemoteControlPlaneEndpoints>(std::vector<std::string>{http.url("/")}, clock);
    std::shared_ptr<protocol::RemoteControlPlaneEndpoints> signalEndpoints = std::make_shared<protocol::RemoteControlPlaneEndpoints>(
        std::vector<std::string>{"http://127.0.0.1:" + std::to_string(websocket.port())}, clock);
    // Declared above the control plane, which uses it, and so destroyed after it.
    KeySigner signer;
    HostIdentityAccountContext account{std::string(64, 'a'), core::Uuid::random()};
    std::shared_ptr<TerminalHostControlPlane> cloud;
    std::shared_ptr<RecordingManager> manager = std::make_shared<RecordingManager>();
    std::shared_ptr<lumorra::testing::RecordingSystemLog> log = std::make_shared<lumorra::testing::RecordingSystemLog>();

    std::mutex mutex;
    std::vector<std::string> verified;
    std::vector<std::string> closedIDs;
    std::shared_ptr<ControllerSide> seen = std::make_shared<ControllerSide>();
    std::size_t relayed = 0;
    std::shared_ptr<webrtc::testing::LoopbackUdpCable> cable;  // none: the peers meet directly
    std::shared_ptr<Transport> host;
    std::shared_ptr<webrtc::TerminalControllerTransport> controller;
};

// The whole session between real peers: admission, a frame each way, a challenge with its answer,
// and the controller's departure. It checks that the two transports agree with each other, where
// the scripted tests check the host alone.
TEST_F(TerminalHostTransportPeersTest, AControllerIsAdmittedExchangesFramesAnswersAChallengeAndLeaves) {
    // The controller is started first, so it is ready when the host's offer is relayed to it.
    run(controller->start({}, false, controllerHandler()));
    run(host->start("token-1", {}));
    ASSERT_TRUE(relayUntil([&] {
        std::scoped_lock lock(seen->mutex);
        return seen->hello.has_value();
    }));
    {
        std::scoped_lock lock(seen->mutex);
        EXPECT_EQ(seen->hello->type(), std::optional<std::string>("hello"));
        EXPECT_EQ(seen->hello->header.at("requestId"), TerminalJSON(kRequestID));
        // The controller has never been told the epoch, the policy version or the stop generation;
        // they come to it with this hello.
        for (const auto& [key, value] : context()) EXPECT_EQ(seen->hello->header.at(key), value) << key;
    }
    const auto consumed = bodiesTo(TerminalHostControlPlane::consumePath);
    ASSERT_EQ(consumed.size(), 1u);
    EXPECT_NE(consumed[0].find(R"("ticket":"ticket-1")"), std::string::npos) << consumed[0];
    EXPECT_EQ(manager->kinds(), std::vector<std::string>{"connect"});

    // Controller to manager, byte for byte.
    run(controller->sendApplication(input()));
    ASSERT_TRUE(relayUntil([&] { return requestsOfKind("frame") == 1; }));
    const Object forwarded = manager->recorded().back();
    EXPECT_EQ(forwarded.at("channel"), TerminalJSON(kControl));
    EXPECT_EQ(forwarded.at("bytes"), TerminalJSON(core::base64Encode(TerminalWireCodec::encode(input(), false))));

    // Manager to controller.
    run(host->managerFrame(output()));
    ASSERT_TRUE(relayUntil([&] { return framesAtController().size() == 1; }));
    EXPECT_EQ(framesAtController().back(), output());

    // The challenge, answered once: only its outcome reaches the manager.
    run(host->managerFrame(challengeFrame()));
    ASSERT_TRUE(relayUntil([&] { return framesAtController().size() == 2; }));
    EXPECT_EQ(framesAtController().back(), challengeFrame());
    Bytes password{'h', 'u', 'n', 't', 'e', 'r', '2'};
    run(controller->submitPassword(password, "ch-1"));
    // submitPassword takes the caller's buffer by reference and empties it, so the password does
    // not stay behind in the test's copy.
    EXPECT_TRUE(password.empty());
    ASSERT_TRUE(relayUntil([&] { return requestsOfKind("nativeAuthResult") == 1; }));
    EXPECT_EQ(manager->recorded().back(), (Object{{"kind", "nativeAuthResult"},
                                                  {"transportId", kTransport},
                                                  {"challengeId", "ch-1"},
                                                  {"outcome", "success"}}));
    {
        std::scoped_lock lock(mutex);
        EXPECT_EQ(verified, std::vector<std::string>{"hunter2"});
    }
    const std::string secret = "hunter2";
    for (const auto& request : manager->recorded()) {
        EXPECT_EQ(TerminalJSON(request).toJson().dump().find(secret), std::string::npos);
        // Base64 would hide the password from the text search above, so the bytes of each
        // forwarded frame are decoded and searched as well. Other kinds carry no such bytes.
        if (request.at("kind") != TerminalJSON("frame")) continue;
        const auto bytes = core::base64Decode(*request.at("bytes").stringValue());
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(std::search(bytes->begin(), bytes->end(), secret.begin(), secret.end()), bytes->end());
    }

    // The controller leaves; the host closes for it and tells the manager and the control plane.
    run(controller->close());
    // The end of the host's close is the sign to wait for: the manager and the control plane have
    // been told by then, so the checks below need no wait of their own.
    ASSERT_TRUE(relayUntil([&] {
        std::scoped_lock lock(mutex);
        return !closedIDs.empty();
    }));
    std::vector<std::string> lines;
    for (const auto& entry : log->entries()) {
        if (entry.category == Transport::kLogCategory) lines.push_back(entry.message);
    }
    ASSERT_EQ(lines.size(), 1u);
    const std::string closing = "Remote terminal closing sessionId=0f8fad5b-d9cb-469f-a165-70867728950e reason=";
    // The controller's close shows itself to the host both as a closed channel and as a closed
    // peer. Which event the threads bring first is open, and the first one names the reason.
    EXPECT_TRUE(lines[0] == closing + "channelClosed" || lines[0] == closing + "peerClosed") << lines[0];
    EXPECT_EQ(manager->kinds().back(), "disconnect");
    EXPECT_EQ(requestsOfKind("nativeAuthResult"), 1);
    const auto states = bodiesTo(TerminalHostControlPlane::statePath);
    ASSERT_FALSE(states.empty());
    EXPECT_NE(states.back().find(R"("state":"closed")"), std::string::npos);
}

// A controller killed mid-session: its path goes and it says nothing more. The engine's checks fail the path
// within seconds and the host's transport closes for it, telling the manager and the control plane.
TEST_F(TerminalHostTransportPeersTest, AControllerKilledMidSessionIsNoticedWithinSeconds) {
    // Has to be set before the first signal is relayed. A description or candidate passed on
    // without it would show the peers their direct addresses, and cutting the cable would then not
    // separate them.
    cable = std::make_shared<webrtc::testing::LoopbackUdpCable>();
    run(controller->start({}, false, controllerHandler()));
    run(host->start("token-1", {}));
    ASSERT_TRUE(relayUntil([&] {
        std::scoped_lock lock(seen->mutex);
        return seen->hello.has_value();
    }));
    // A frame that arrives proves that the session worked through the cable, so the close below
    // can be put down to the cut.
    run(host->managerFrame(output()));
    ASSERT_TRUE(relayUntil([&] { return framesAtController().size() == 1; }));
    EXPECT_GT(cable->carried(), 0u);  // the two met through the cable only

    cable->cut();  // and nothing is relayed from now on
    const auto cut = std::chrono::steady_clock::now();
    // Uses eventually and not relayUntil, since a killed controller sends no signals either. The
    // engine's checks run in real time while the manual clock stands still, so the bound of 30 s
    // is real time as well.
    ASSERT_TRUE(lumorra::testing::eventually(
        [&] {
            std::scoped_lock lock(mutex);
            return !closedIDs.empty();
        },
        std::chrono::seconds(30)));
    // The time is printed for information; what the test demands is just that the close comes
    // within the 30 s.
    std::cout << "the terminal host noticed the controller gone "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - cut).count() << " s after the cut\n";
    std::vector<std::string> lines;
    for (const auto& entry : log->entries()) {
        if (entry.category == Transport::kLogCategory) lines.push_back(entry.message);
    }
    ASSERT_EQ(lines.size(), 1u);
    const std::string closing = "Remote terminal closing sessionId=0f8fad5b-d9cb-469f-a165-70867728950e reason=";
    // A lost path can be reported as disconnected or as failed, and either one closes the session.
    // Both are accepted, but channelClosed or peerClosed would mean that the controller had still
    // managed to say goodbye.
    EXPECT_TRUE(lines[0] == closing + "peerFailed" || lines[0] == closing + "peerDisconnected") << lines[0];
    EXPECT_EQ(manager->kinds().back(), "disconnect");
    const auto states = bodiesTo(TerminalHostControlPlane::statePath);
    ASSERT_FALSE(states.empty());
    EXPECT_NE(states.back().find(R"("state":"closed")"), std::string::npos);
}

}  // namespace
}  // namespace lumorra::host

/*
 * Runs the control server on a real Unix socket in a temporary home, with scripted peer checks and
 * a clock that moves when a test advances it. Clients write length-prefixed JSON frames; the
 * server checks the peer, reads frames, hands each body to a handler and writes back what it
 * returns. The tests pump the runtime until a condition holds, and wait for a timer to be armed
 * before they advance the clock past it. The echo handler keeps the writers it is given and counts
 * their closes, which lets tests see when a connection has really ended.
 */
#include "LumorraRemoteMac/control/HostAgentControlServer.h"

#include "LumorraRemoteMac/control/HostAgentPeerPolicy.h"
#include "LumorraRemoteMac/control/HostCodeSignaturePeerVerifier.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/net/AcceptBackoff.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/app/SystemPeerIdentity.h"
#include "LumorraRemoteProtocol/agent/AgentControlFrameLength.h"
#include "support/ControlSocketClient.h"
#include "support/ForeignFolderFileSystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <variant>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;
namespace asio = core::asio;
using Bytes = std::vector<std::uint8_t>;
using Writer = std::shared_ptr<HostAgentConnectionWriter>;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Builds the big-endian length alone, so a test can announce a body it never sends or a length
// that is not allowed: 524289 becomes 0, 8, 0, 1.
Bytes header(std::uint32_t length) {
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

using Client = lumorra::testing::ControlSocketClient;
using lumorra::testing::ScriptedVerifier;

class HostAgentControlServerTest : public ::testing::Test {
protected:
    // Stops the server first and then lets the remaining work run out while the fixture's members
    // still exist: the echo handler and the close handlers hold this. Tests that build their own
    // server leave the pointer null.
    ~HostAgentControlServerTest() override {
        if (server) server->stop();
        clock.runUntilIdle();
    }

    void pump(const std::function<bool()>& done) { lumorra::testing::pumpUntil(runtime, clock, done); }

    // The next whole frame, or "EOF" when the stream ends first.
    std::string next(Client& client) {
        std::optional<std::string> frame;
        pump([&] {
            client.poll();
            frame = client.nextFrame();
            // A frame is looked for before the end of the stream counts, so a reply that arrives
            // together with the close is still returned, and "EOF" comes on the call after it.
            return frame || client.ended();
        });
        return frame.value_or("EOF");
    }
    // Takes no frames off the client, unlike next(), so a test can ask afterwards how much
    // arrived.
    void waitForEnd(Client& client) {
        pump([&] {
            client.poll();
            return client.ended();
        });
    }
    // Connects and waits until the server has checked the peer.
    std::unique_ptr<Client> admitted() {
        // A connect can succeed while the connection still waits in the listen backlog, so the
        // rise in verifier calls is what shows that the server has taken it. A connection turned
        // away before the check would leave this waiting.
        const int before = verifier->calls;
        auto client = std::make_unique<Client>(path);
        EXPECT_TRUE(client->connected());
        pump([&] { return verifier->calls > before; });
        return client;
    }

    template <class T>
    T await(asio::awaitable<T> op) {
        lumorra::testing::TestTask<T> task(runtime.workers(), std::move(op));
        pump([&] { return task.done(); });
        return task.value();
    }

    void serve(HostAgentControlServer::Handler handler) {
        server = std::make_unique<HostAgentControlServer>(runtime.workers(), path, verifier, std::move(handler), clock);
        server->start();
    }
    // Echoes every body; keeps each writer and counts its closes.
    void serveEcho() {
        serve([this](Bytes body, Writer writer) { return echo(std::move(body), std::move(writer)); });
    }
    // One handler per writer, however many frames it carries, so closes counts connections and not
    // frames. A connection whose frames never reach this handler is not counted.
    asio::awaitable<std::optional<Bytes>> echo(Bytes body, Writer writer) {
        // Nothing is awaited while the lock is held. The close handler does not take the mutex, so
        // it may run at once inside onClose() if the writer has closed already.
        std::scoped_lock lock(mutex);
        if (std::find(writers.begin(), writers.end(), writer) == writers.end()) {
            writers.push_back(writer);
            writer->onClose([this] { ++closes; });
        }
        co_return body;
    }

    lumorra::testing::TemporaryHome home;
    core::Runtime runtime{0, 0};
    // Declared after the runtime it works with and before the server that holds it, so destruction
    // goes in the opposite order: server, clock, runtime.
    lumorra::testing::ManualClock clock{runtime};
    std::shared_ptr<ScriptedVerifier> verifier = std::make_shared<ScriptedVerifier>();
    fs::path path = home.path() / ".lumorra" / "remote-host" / "agent-control.sock";
    std::unique_ptr<HostAgentControlServer> server;
    std::mutex mutex;
    std::vector<Writer> writers;
    // Atomic because the close handlers raise it without taking the mutex.
    std::atomic<int> closes = 0;
};

// Gives the error code of a refused start, or nothing when the server is listening. Other
// exception types pass through and fail the test.
std::optional<std::string> startError(HostAgentControlServer& server) {
    try {
        server.start();
        return std::nullopt;
    } catch (const core::Error& error) {
        return error.code();
    }
}

// Uses lstat, so a link is reported as a link and not as its target. The result holds the type
// bits as well, which is why callers mask it with 07777 or ask S_ISSOCK.
mode_t modeOf(const fs::path& path) {
    struct ::stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}

TEST_F(HostAgentControlServerTest, StartPreparesAPrivateFolderAndAnOwnerOnlySocket) {
    const fs::path folder = home.path() / "s";
    // Pads the file name so that the whole path has exactly the given number of bytes. With a
    // folder of 20 bytes the prefix is 21 with its slash, and 104 bytes need a name of 83.
    auto socketIn = [&](std::size_t bytes) {
        const std::size_t prefix = (folder / "").native().size();
        return folder / std::string(bytes - prefix, 'x');
    };
    // Keeps the subtraction above from wrapping round and leaves room for a name of at least 14
    // bytes.
    ASSERT_LT((folder / "").native().size(), 90u);
    const HostAgentControlServer::BodyHandler echo = [](Bytes body) -> asio::awaitable<Bytes> { co_return body; };
    auto make = [&](const fs::path& at, core::FileSystem& fs = core::FileSystem::system()) {
        return std::make_unique<HostAgentControlServer>(runtime.workers(), at, verifier, echo, clock, fs);
    };

    {  // 104 bytes: refused before anything is created
        auto tooLong = make(socketIn(104));
        EXPECT_EQ(startError(*tooLong), "socket_path_too_long");
        EXPECT_FALSE(fs::exists(folder));
    }
    {  // in place of the folder: a plain file, a link, another user's folder
        std::ofstream(folder.native()) << "x";
        EXPECT_EQ(startError(*make(folder / "a.sock")), "socket_directory");
        fs::remove(folder);
        // The link leads to a real folder that could hold a socket, so the refusal must come from
        // the link itself. Nothing may appear behind it either.
        fs::create_directory(home.path() / "real");
        fs::create_directory_symlink(home.path() / "real", folder);
        EXPECT_EQ(startError(*make(folder / "a.sock")), "socket_directory");
        EXPECT_FALSE(fs::exists(home.path() / "real" / "a.sock"));
        fs::remove(folder);
        fs::create_directory(folder);
        lumorra::testing::ForeignFolderFileSystem foreign(folder);
        EXPECT_EQ(startError(*make(folder / "a.sock", foreign)), "socket_directory");
        EXPECT_FALSE(fs::exists(folder / "a.sock"));
    }
    {  // 103 bytes in our own folder at 0755, over a stale file
        // An existing folder of the user's own is accepted and narrowed from 0755 to 0700, and a
        // leftover file at the socket's path is replaced. One byte less than the refused length
        // makes this the longest path that passes.
        fs::permissions(folder, fs::perms(0755));
        const fs::path at = socketIn(103);
        std::ofstream(at.native()) << "stale";
        auto fits = make(at);
        EXPECT_EQ(startError(*fits), std::nullopt);
        EXPECT_EQ(modeOf(folder) & 07777, 0700u);
        EXPECT_TRUE(S_ISSOCK(modeOf(at)));
        EXPECT_EQ(modeOf(at) & 07777, 0600u);
        Client client(at);
        client.sendFrame(R"({"a":1})");
        EXPECT_EQ(next(client), R"({"a":1})");
        fits->stop();
        EXPECT_FALSE(fs::exists(at));
    }
    {  // missing folders are made, with their parents, 0700
        auto nested = make(folder / "p" / "q" / "a.sock");
        EXPECT_EQ(startError(*nested), std::nullopt);
        EXPECT_EQ(modeOf(folder / "p") & 07777, 0700u);
        EXPECT_EQ(modeOf(folder / "p" / "q") & 07777, 0700u);
        nested->stop();
    }
}

TEST_F(HostAgentControlServerTest, StartTwiceKeepsTheFirstSocketAndStartAfterStopServesAgain) {
    serveEcho();
    struct ::stat first {};
    ASSERT_EQ(::stat(path.c_str(), &first), 0);
    // A second bind would have to replace the file at the path and cut new clients off from the
    // first listener. The unchanged inode shows that the running socket was left alone.
    server->start();
    struct ::stat second {};
    ASSERT_EQ(::stat(path.c_str(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino);

    server->stop();
    EXPECT_FALSE(fs::exists(path));
    server->start();
    Client client(path);
    client.sendFrame("{}");
    EXPECT_EQ(next(client), "{}");
}

TEST_F(HostAgentControlServerTest, ServesEightConnectionsAndClosesANinthWithoutAWordOrACheck) {
    serveEcho();
    std::vector<std::unique_ptr<Client>> clients;
    // All eight stay connected while each is served in turn, so the limit is reached by live
    // connections and not by a running total.
    for (int i = 0; i < 8; ++i) clients.push_back(admitted());
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const std::string frame = R"({"n":)" + std::to_string(i) + "}";
        clients[i]->sendFrame(frame);
        EXPECT_EQ(next(*clients[i]), frame);
    }

    Client ninth(path);
    ASSERT_TRUE(ninth.connected());
    waitForEnd(ninth);
    EXPECT_EQ(ninth.total(), 0u);
    // The count is still 8, so the ninth was turned away before its identity was looked at.
    EXPECT_EQ(verifier->calls, 8);

    clients[3]->close();
    // The place is free only once the server has noticed the close. Connecting earlier could be
    // refused like the ninth, and admitted() would then wait for a check that never comes.
    pump([&] { return closes == 1; });
    auto later = admitted();
    later->sendFrame(R"({"late":true})");
    EXPECT_EQ(next(*later), R"({"late":true})");
}

TEST_F(HostAgentControlServerTest, ABadHeaderOrABodyThatIsNoObjectGetsBadFrameAndTheClose) {
    serveEcho();
    struct Case {
        const char* name;
        Bytes sent;
    };
    // Gives the body a correct header, so these cases fail on their content and not on their
    // length.
    auto framed = [](std::string_view body) { return protocol::AgentControlFrameLength::encode(bytesOf(body)); };
    const std::vector<Case> cases = {
        {"length 0", header(0)},
        {"length 524289", header(524289)},
        {"array", framed("[1]")},
        {"string", framed(R"("x")")},
        {"number", framed("3")},
        {"null", framed("null")},
        {"not JSON", framed("{")},
        {"repeated key", framed(R"({"a":1,"a":2})")},
    };
    // A connection for each case, since a bad frame ends the one it came on. If the server read on
    // after the error, the reply to the trailing "{}" would arrive where "EOF" is expected.
    for (const Case& c : cases) {
        Client client(path);
        Bytes sent = c.sent;
        // Whatever follows a bad frame is never read.
        const Bytes after = framed("{}");
        sent.insert(sent.end(), after.begin(), after.end());
        client.write(sent);
        EXPECT_EQ(next(client), R"({"ok":false,"error":"bad_frame"})") << c.name;
        EXPECT_EQ(next(client), "EOF") << c.name;
    }
    // The echo handler registers the close counter when it first sees a writer, so a count of 0
    // after eight closed connections means it never ran.
    EXPECT_EQ(closes, 0) << "no frame reached the handler";
}

TEST_F(HostAgentControlServerTest, AnEmptyObjectReachesTheHandlerAndAHalfHeaderEndsQuietly) {
    serveEcho();
    {
        Client client(path);
        client.sendFrame("{}");
        EXPECT_EQ(next(client), "{}");
    }
    pump([&] { return closes == 1; });

    // Sends a whole frame first so that the echo handler counts this connection. The stream then
    // ends after 2 of 4 header bytes, which must bring the close without a bad_frame reply.
    Client partial(path);
    partial.sendFrame("{}");
    EXPECT_EQ(next(partial), "{}");
    partial.write({0, 0});
    partial.finishWriting();
    EXPECT_EQ(next(partial), "EOF");
    pump([&] { return closes == 2; });

    // Frames announced long and delivered in pieces are read whole.
    Client large(path);
    // The body is 200008 bytes, well within the length limit but far too long to count on a single
    // read delivering it.
    std::string body = R"({"k":")" + std::string(200000, 'v') + R"("})";
    large.sendFrame(body);
    EXPECT_EQ(next(large), body);
}

TEST_F(HostAgentControlServerTest, RepliesLeaveInTheOrderTheirHandlersFinish) {
    auto release = std::make_shared<core::Promise<std::monostate>>();
    struct Held {
        // Takes its arguments by value, so the coroutine keeps its own copies while suspended. A
        // coroutine lambda with captures would depend on the closure staying alive instead.
        static asio::awaitable<std::optional<Bytes>> handle(std::shared_ptr<core::Promise<std::monostate>> release,
                                                            Bytes body) {
            if (textOf(body).find("slow") != std::string::npos) co_await release->get();
            if (textOf(body).find("quiet") != std::string::npos) co_return std::nullopt;
            co_return body;
        }
    };
    serve([release](Bytes body, Writer) { return Held::handle(release, std::move(body)); });

    Client client(path);
    client.sendFrame(R"({"id":"1","op":"slow"})");
    client.sendFrame(R"({"id":"2","op":"quiet"})");
    client.sendFrame(R"({"id":"3","op":"fast"})");
    // Frame 1 waits for the promise and frame 2 gives no reply, yet frame 3 is answered: a handler
    // that is still waiting holds up neither the reading nor the other replies.
    EXPECT_EQ(next(client), R"({"id":"3","op":"fast"})");
    release->setValue({});
    EXPECT_EQ(next(client), R"({"id":"1","op":"slow"})");
    client.sendFrame(R"({"id":"4"})");
    EXPECT_EQ(next(client), R"({"id":"4"})") << "a handler that answers nothing leaves the connection usable";
}

TEST_F(HostAgentControlServerTest, APeerThatSendsNoWholeFrameInTimeIsDroppedButAQuietOneBetweenFramesStays) {
    using std::chrono::milliseconds;
    serveEcho();
    auto silent = admitted();
    auto halfFrame = admitted();
    halfFrame->write(header(2));
    auto talking = admitted();
    talking->sendFrame(R"({"n":1})");
    EXPECT_EQ(next(*talking), R"({"n":1})");
    // The two waits belong to the silent peer and to the one with half a frame; the talking one,
    // between frames, has none. Advancing before both are armed would start their limits late and
    // spoil the count to the millisecond below.
    pump([&] { return clock.pendingWaits() == 2; });
    clock.advance(HostAgentControlServer::frameLimit - milliseconds(1));
    for (Client* client : {silent.get(), halfFrame.get()}) {
        client->poll();
        EXPECT_FALSE(client->ended());
    }
    clock.advance(milliseconds(1));
    waitForEnd(*silent);
    waitForEnd(*halfFrame);
    // Neither got a single byte: running out of time closes the connection without an error frame,
    // unlike a bad header.
    EXPECT_EQ(silent->total() + halfFrame->total(), 0u);

    // A connection that has spoken may wait for as long as it likes; a frame it begins has the limit.
    clock.advance(std::chrono::minutes(10));
    talking->sendFrame(R"({"n":2})");
    EXPECT_EQ(next(*talking), R"({"n":2})");
    talking->write({0, 0});
    // Two header bytes begin a frame, and that arms the limit again for a connection that had none
    // while it was idle.
    pump([&] { return clock.pendingWaits() == 1; });
    clock.advance(HostAgentControlServer::frameLimit);
    EXPECT_EQ(next(*talking), "EOF");
}

TEST_F(HostAgentControlServerTest, APeerPipeliningFramesNeverHasMoreThanTheCapInFlight) {
    // Shared by the handlers and the test, with the mutex guarding the other fields. The list
    // keeps one promise per started handler in order of start, and a released one leaves a null in
    // its place.
    struct Gate {
        std::mutex mutex;
        std::vector<std::shared_ptr<core::Promise<std::monostate>>> held;
        int running = 0;
        int most = 0;
        int started = 0;
    };
    auto gate = std::make_shared<Gate>();
    struct Held {
        static asio::awaitable<std::optional<Bytes>> handle(std::shared_ptr<Gate> gate, Bytes body) {
            auto release = std::make_shared<core::Promise<std::monostate>>();
            {
                // The lock ends with this block, before the handler suspends. Held across the wait
                // it would block the next handler and the test's own look at the counters.
                std::scoped_lock lock(gate->mutex);
                gate->held.push_back(release);
                ++gate->started;
                gate->most = std::max(gate->most, ++gate->running);
            }
            co_await release->get();
            {
                std::scoped_lock lock(gate->mutex);
                --gate->running;
            }
            co_return body;
        }
    };
    serve([gate](Bytes body, Writer) { return Held::handle(gate, std::move(body)); });
    const auto started = [&] {
        std::scoped_lock lock(gate->mutex);
        return gate->started;
    };
    // Lets the longest-waiting handler go. Clearing its entry makes the next call pass on to the
    // following one instead of setting the same promise twice.
    const auto releaseOne = [&] {
        std::scoped_lock lock(gate->mutex);
        for (auto& release : gate->held) {
            if (release) {
                release->setValue({});
                release.reset();
                return;
            }
        }
    };

    Client client(path);
    constexpr int frames = 10;
    for (int i = 0; i < frames; ++i) client.sendFrame(R"({"n":)" + std::to_string(i) + "}");
    const int cap = static_cast<int>(HostAgentControlServer::maximumFramesInFlight);
    pump([&] { return started() == cap; });
    // However long the server runs now, it reads no further frame.
    for (int i = 0; i < 50; ++i) pump([] { return true; });
    EXPECT_EQ(started(), cap);

    std::set<std::string> replies;
    for (int answered = 0; answered < frames; ++answered) {
        releaseOne();
        const std::string reply = next(client);
        replies.insert(reply);
        // Each finished handler makes room for exactly one more frame: after the first release cap
        // + 1 have started, and the number stops at 10. Waiting here lets the freed place be
        // filled before the next release.
        pump([&] { return started() == std::min(frames, cap + answered + 1); });
    }
    // The bodies differ in their number, so ten distinct replies mean that no frame was lost or
    // answered twice.
    EXPECT_EQ(replies.size(), std::size_t(frames));
    std::scoped_lock lock(gate->mutex);
    // Equality shows both sides: the cap was reached and never passed.
    EXPECT_EQ(gate->most, cap);
}

// Keeps a copy of each message, as a string_view does not own its text. Readers of the lines take
// the same mutex as log().
class RecordingDiagLog final : public HostDiagLog {
public:
    void log(std::string_view message) override {
        std::scoped_lock lock(mutex);
        lines.emplace_back(message);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Out of descriptors no timer of the continuous base can be had either: the pauses need none.
TEST_F(HostAgentControlServerTest, AcceptFailuresAreRetriedAfterADoublingPauseAndLoggedOncePerRun) {
    using std::chrono::milliseconds;
    clock.refuseContinuousWaits(true);
    auto log = std::make_shared<RecordingDiagLog>();
    // These are shared because the accept function stays in the server, a fixture member that
    // outlives the test body's locals.
    auto failuresLeft = std::make_shared<std::atomic<int>>(6);
    auto calls = std::make_shared<std::atomic<int>>(0);
    const HostAgentControlServer::BodyHandler echo = [](Bytes body) -> asio::awaitable<Bytes> { co_return body; };
    server = std::make_unique<HostAgentControlServer>(
        runtime.workers(), path, verifier, echo, clock, core::FileSystem::system(), log,
        [failuresLeft, calls](int listening) {
            ++*calls;
            // fetch_sub returns the value before the subtraction, so the calls that see 6 down to
            // 1 fail and the seventh, which sees 0, accepts. Failures are passed on as negative
            // errno values.
            if (failuresLeft->fetch_sub(1) > 0) return -EMFILE;
            const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            return fd < 0 ? -errno : fd;
        });
    server->start();
    Client client(path);
    client.sendFrame("{}");
    pump([&] { return *calls == 1; });
    // The waiting connection keeps the socket readable: without a pause the loop would spin here.
    for (int i = 0; i < 50; ++i) pump([] { return true; });
    EXPECT_EQ(*calls, 1);
    int expected = 1;
    for (const milliseconds pause : {milliseconds(10), milliseconds(20), milliseconds(40), milliseconds(80),
                                     milliseconds(160), milliseconds(320)}) {
        // One millisecond short of each pause nothing may have been tried, and the last
        // millisecond brings exactly one call. The count goes from 1 to 7 over the six pauses.
        clock.advance(pause - milliseconds(1));
        EXPECT_EQ(*calls, expected) << pause.count();
        // The connection accepted last has its frame limit armed again.
        if (pause == milliseconds(320)) clock.refuseContinuousWaits(false);
        clock.advance(milliseconds(1));
        pump([&] { return *calls == expected + 1; });
        ++expected;
    }
    EXPECT_EQ(next(client), "{}");
    std::scoped_lock lock(log->mutex);
    // Six failures in a row leave a single line, written for the first of them.
    ASSERT_EQ(log->lines.size(), 1u);
    EXPECT_EQ(log->lines[0], "agent control accept failed: Too many open files; retrying with a growing pause");
}

// A descriptor that cannot be served (here one that is not open) is closed and logged; the loop pauses and
// goes on.
TEST_F(HostAgentControlServerTest, AConnectionThatCannotBeSetUpIsFollowedByAPauseAndAcceptingGoesOn) {
    auto log = std::make_shared<RecordingDiagLog>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    const HostAgentControlServer::BodyHandler echo = [](Bytes body) -> asio::awaitable<Bytes> { co_return body; };
    server = std::make_unique<HostAgentControlServer>(
        runtime.workers(), path, verifier, echo, clock, core::FileSystem::system(), log, [calls](int listening) {
            // The first call returns a descriptor number without accepting anything, so the client
            // stays in the backlog and is served by the second call after the pause.
            if ((*calls)++ == 0) return 1 << 20;
            const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            return fd < 0 ? -errno : fd;
        });
    server->start();
    Client client(path);
    client.sendFrame("{}");
    pump([&] { return *calls == 1; });
    for (int i = 0; i < 50; ++i) pump([] { return true; });
    EXPECT_EQ(*calls, 1);
    clock.advance(core::AcceptBackoff::first);
    EXPECT_EQ(next(client), "{}");
    std::scoped_lock lock(log->mutex);
    ASSERT_EQ(log->lines.size(), 1u);
    EXPECT_EQ(log->lines[0], "agent control connection set-up failed; retrying with a growing pause");
}

// A connection whose frame limit cannot be armed (no descriptor for its timer) ends and leaves nothing of
// itself in the set: stop() shuts down every descriptor still listed there, so a number left behind would
// hit whatever file took it next (here the test's own sockets, which take the lowest free numbers).
TEST_F(HostAgentControlServerTest, AConnectionWhoseFrameLimitCannotBeArmedEndsAndLeavesNothingBehind) {
    serveEcho();
    clock.refuseContinuousWaits(true);
    {
        // The peer check still takes place, so admitted() returns; the connection then ends when
        // its limit is refused.
        auto unlimited = admitted();
        waitForEnd(*unlimited);
    }
    clock.refuseContinuousWaits(false);
    // The 64 pairs take 128 descriptors, and the system hands out the lowest free number first, so
    // the number the ended connection gave back is among them when stop() runs.
    std::vector<std::array<int, 2>> pairs(64);
    for (auto& pair : pairs) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()), 0);
    server->stop();
    clock.runUntilIdle();
    for (auto& pair : pairs) {
        char byte = 0;
        // A shutdown of either end would make this send fail or the receive return 0. MSG_NOSIGNAL
        // turns a broken pair into a failed check instead of a signal that ends the process, and
        // MSG_DONTWAIT keeps a lost byte from hanging the test.
        EXPECT_EQ(::send(pair[0], "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT), 1) << pair[0];
        EXPECT_EQ(::recv(pair[1], &byte, 1, MSG_DONTWAIT), 1) << pair[1];
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

TEST_F(HostAgentControlServerTest, ARejectedPeerGetsOneRejectionAndNothingIsRead) {
    verifier->verdict = HostAgentPeerRejected{"uid"};
    serveEcho();
    Client client(path);
    client.sendFrame("{}");
    EXPECT_EQ(next(client), R"({"ok":false,"error":"peer_rejected"})");
    EXPECT_EQ(next(client), "EOF");
    // The client's frame was already sent when the peer was turned down; the empty list shows that
    // it did not reach the handler.
    EXPECT_TRUE(writers.empty());
}

TEST_F(HostAgentControlServerTest, TheLinuxCheckAdmitsAnAllowedExecutableOfThisUserOnly) {
    // The client lives in the test process, so the executable the server sees on the other end is
    // the test binary itself.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    for (const bool allowed : {true, false}) {
        // Both rounds use the same user id and the same first entry, which is not the test binary.
        // Adding the binary's own path is all that changes the verdict.
        std::vector<fs::path> executables{"/usr/bin/node"};
        if (allowed) executables.push_back(self);
        auto check = std::make_shared<HostCodeSignaturePeerVerifier>(
            HostAgentPeerPolicy::teamId, HostAgentPeerPolicy::identifiers(), executables,
            std::make_shared<platform::SystemPeerIdentity>(), ::getuid());
        HostAgentControlServer::BodyHandler echo = [](Bytes body) -> asio::awaitable<Bytes> { co_return body; };
        HostAgentControlServer checked(runtime.workers(), path, check, echo, clock);
        checked.start();
        Client client(path);
        client.sendFrame("{}");
        EXPECT_EQ(next(client), allowed ? "{}" : R"({"ok":false,"error":"peer_rejected"})");
        // The next round binds the same path, so this server has to give it up first.
        checked.stop();
    }
}

TEST_F(HostAgentControlServerTest, StopEndsEveryConnectionAndClosesEveryWriterOnce) {
    serveEcho();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(admitted());
        clients.back()->sendFrame("{}");
        EXPECT_EQ(next(*clients.back()), "{}");
    }
    server->stop();
    EXPECT_FALSE(fs::exists(path));
    for (auto& client : clients) EXPECT_EQ(next(*client), "EOF");
    pump([&] { return closes == 3; });
    // The fixture's references keep the writers alive after their connections are gone. A send on
    // such a writer must give false and not wait for a peer.
    for (const Writer& writer : writers) {
        EXPECT_FALSE(writer->isOpen());
        EXPECT_FALSE(await(writer->send(bytesOf("{}"))));
    }
    // Lets any leftover work finish before counting again, so a second close of the same writer
    // would show as more than 3.
    clock.runUntilIdle();
    EXPECT_EQ(closes, 3);
    EXPECT_FALSE(Client(path).connected());
}

TEST_F(HostAgentControlServerTest, APeerThatNeverReadsFailsItsWriterAfterTheBoundAndHoldsUpNoOther) {
    serveEcho();
    auto stuck = admitted();
    stuck->sendFrame("{}");
    pump([&] { return writers.size() == 1; });
    // Keeps the writer itself, because the list grows when the second client speaks.
    const Writer stuckWriter = writers[0];

    // A 512 KiB frame: more than the socket buffers hold while nobody reads.
    const std::string big = R"({"k":")" + std::string(512 * 1024 - 4 - 10, 'v') + R"("})";
    lumorra::testing::TestTask<bool> push(runtime.workers(), stuckWriter->send(bytesOf(big)));
    // The stuck connection has already sent a whole frame and has no frame limit running, so the
    // wait that appears here is the one that bounds the write.
    pump([&] { return clock.pendingWaits() > 0 || push.done(); });
    clock.advance(std::chrono::milliseconds(1900));
    EXPECT_FALSE(push.done());

    // Connects and is served while the large write is still blocked, so one peer that does not
    // read takes nothing from the others.
    auto other = admitted();
    other->sendFrame(R"({"other":1})");
    EXPECT_EQ(next(*other), R"({"other":1})");

    // 1900 and 100 ms make up the bound of 2 seconds: the write was still pending before this step
    // and has to fail with it, which closes the writer too.
    clock.advance(std::chrono::milliseconds(100));
    pump([&] { return push.done(); });
    EXPECT_FALSE(push.value());
    EXPECT_FALSE(stuckWriter->isOpen());
    EXPECT_GE(closes, 1);
    other->sendFrame(R"({"other":2})");
    EXPECT_EQ(next(*other), R"({"other":2})");
}

}  // namespace
}  // namespace lumorra::host

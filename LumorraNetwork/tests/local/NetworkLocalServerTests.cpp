#include "LumorraNetwork/local/NetworkLocalServer.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/DescriptorLimit.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/Sanitizers.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraNetwork/local/NetworkLocalError.h"
#include "LumorraNetwork/local/NetworkLocalPolicy.h"
#include "LumorraPlatform/app/SystemPeerIdentity.h"
#include "tests/support/LocalSocketClient.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumorra::network {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::LocalSocketClient;
using Bytes = NetworkLocalConnection::Bytes;

// Keeps every connection it gets; answers {"ok":true} and, when asked to keep it, the next bytes it reads.
class RecordingHandler final : public NetworkLocalHandler {
public:
    core::asio::awaitable<bool> handle(json request, std::shared_ptr<NetworkLocalConnection> connection) override {
        requests.push_back(request);
        const bool keep = request.value("keep", false);
        const json ok = {{"ok", true}};
        co_await connection->sendLine(ok);
        if (!keep) co_return false;
        kept.push_back(connection);
        std::optional<Bytes> next = co_await connection->readChunk();
        if (next) afterRequest.assign(next->begin(), next->end());
        co_return true;
    }

    std::vector<json> requests;
    std::vector<std::shared_ptr<NetworkLocalConnection>> kept;
    std::string afterRequest;
};

// A peer identity that reports another user for every socket.
class StrangerIdentity final : public platform::PeerIdentity {
public:
    std::optional<platform::PeerProcess> ofSocket(int) const override { return platform::PeerProcess{1, 4242, {}}; }
};

// The first check fails as a set-up step can (here with an error thrown); later ones are the kernel's.
class FailingOnceIdentity final : public platform::PeerIdentity {
public:
    std::optional<platform::PeerProcess> ofSocket(int socket) const override {
        if (!failed_.exchange(true)) throw std::runtime_error("no peer check");
        return system_.ofSocket(socket);
    }

private:
    mutable std::atomic<bool> failed_ = false;
    platform::SystemPeerIdentity system_;
};

class NetworkLocalServerTest : public ::testing::Test {
protected:
    NetworkLocalServerTest() { clock.attach(io); }

    std::unique_ptr<NetworkLocalServer> serve(std::shared_ptr<const platform::PeerIdentity> peers =
                                                  std::make_shared<platform::SystemPeerIdentity>()) {
        auto server = std::make_unique<NetworkLocalServer>(socketPath(), handler, io.get_executor(), std::move(peers), clock);
        server->start();
        return server;
    }
    std::filesystem::path socketPath() const { return home.path() / "net" / "agent.sock"; }
    std::unique_ptr<LocalSocketClient> client() {
        return std::make_unique<LocalSocketClient>(socketPath(), [this] { clock.runUntilIdle(); });
    }

    lumorra::testing::TemporaryHome home;
    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
};

TEST(NetworkLocalPolicy, AcceptsOnlyTheSameUser) {
    EXPECT_TRUE(NetworkLocalPolicy::accepts(501, 501));
    EXPECT_FALSE(NetworkLocalPolicy::accepts(502, 501));
    EXPECT_FALSE(NetworkLocalPolicy::accepts(0, 501));
}

TEST_F(NetworkLocalServerTest, TheSocketIsPrivateAndAStaleFileIsReplaced) {
    std::filesystem::create_directories(socketPath().parent_path());
    ::chmod(socketPath().parent_path().c_str(), 0755);
    { std::ofstream(socketPath()) << "stale"; }
    auto server = serve();
    struct stat info {};
    ASSERT_EQ(::lstat(socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(socketPath().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    server->stop();
    server->stop();
    EXPECT_FALSE(std::filesystem::exists(socketPath()));
}

TEST_F(NetworkLocalServerTest, APathPastOneHundredAndThreeBytesIsRefused) {
    const auto folder = home.path() / "p";
    const std::string name(103 - folder.native().size() - 1, 'a');
    const auto longerPath = folder / (name + "b");
    ASSERT_EQ(longerPath.native().size(), 104u);
    NetworkLocalServer longer(longerPath, handler, io.get_executor(), std::make_shared<platform::SystemPeerIdentity>(), clock);
    try {
        longer.start();
        ADD_FAILURE() << "started";
    } catch (const NetworkLocalError& error) {
        EXPECT_EQ(error, NetworkLocalError::pathTooLong());
    }
    // The folder is made before the path is measured; no socket file is.
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(longerPath)));
    NetworkLocalServer fits(folder / name, handler, io.get_executor(), std::make_shared<platform::SystemPeerIdentity>(), clock);
    EXPECT_NO_THROW(fits.start());
}

TEST_F(NetworkLocalServerTest, ARequestLineUpToTheLimitReachesTheHandler) {
    auto server = serve();
    auto at = client();
    std::string line = R"({"pad":")";
    line += std::string(16'384 - line.size() - 2, 'x') + "\"}";
    ASSERT_EQ(line.size(), 16'384u);
    at->send(line + "\n");
    EXPECT_EQ(at->line(), R"({"ok":true})");
    EXPECT_TRUE(at->closedByServer());
    ASSERT_EQ(handler->requests.size(), 1u);

    struct Case {
        std::string sent;
        std::string answer;
    };
    for (const Case& c : std::vector<Case>{{std::string(16'385, 'x') + "\n", "request_too_large"},
                                           {std::string(16'385, 'x'), "request_too_large"},
                                           {"\n", "invalid_request"},
                                           {"[]\n", "invalid_request"},
                                           {"3\n", "invalid_request"},
                                           {"{\n", "invalid_request"},
                                           {R"({"a":1,"a":2})" "\n", "invalid_request"}}) {
        auto bad = client();
        bad->send(c.sent);
        EXPECT_EQ(bad->line(), R"({"error":")" + c.answer + R"(","ok":false})") << c.sent.substr(0, 20);
        EXPECT_TRUE(bad->closedByServer());
    }
    EXPECT_EQ(handler->requests.size(), 1u);
}

TEST_F(NetworkLocalServerTest, BytesAfterTheRequestLineComeBeforeAnyLaterBytes) {
    auto server = serve();
    auto at = client();
    at->send(R"({"keep":true})" "\nfirst");
    EXPECT_EQ(at->line(), R"({"ok":true})");
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        clock.runUntilIdle();
        return !handler->afterRequest.empty();
    }));
    EXPECT_EQ(handler->afterRequest, "first");
    EXPECT_EQ(at->pending(), "");  // kept open

    ASSERT_EQ(handler->kept.size(), 1u);
    NetworkLocalByteSequence bytes(handler->kept.front());
    at->send("later");
    lumorra::testing::TestTask<std::optional<Bytes>> next(io.get_executor(), bytes.next());
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        clock.runUntilIdle();
        return next.done();
    }));
    ASSERT_TRUE(next.succeeded());
    EXPECT_EQ(next.value(), (std::optional<Bytes>(Bytes{'l', 'a', 't', 'e', 'r'})));
    handler->kept.front()->close();
    clock.runUntilIdle();
}

TEST_F(NetworkLocalServerTest, AClientThatEndsBeforeTheLineEndsGetsNothing) {
    auto server = serve();
    auto half = client();
    half->send(R"({"op":"sta)");
    half->finishSending();
    EXPECT_TRUE(half->closedByServer());
    EXPECT_EQ(half->pending(), "");
    EXPECT_TRUE(handler->requests.empty());
    EXPECT_TRUE(lumorra::testing::eventually([&] {  // its watchdog ended with it
        clock.runUntilIdle();
        return clock.pendingWaits() == 0;
    }));
}

// Idle clients wait on the one serial strand: holding many starts no thread.
TEST_F(NetworkLocalServerTest, ManyIdleClientsAreHeldWithoutAThreadEach) {
    const auto threads = [] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
        return count;
    };
    auto server = serve();
    clock.runUntilIdle();
    const std::size_t before = threads();
    std::vector<std::unique_ptr<LocalSocketClient>> idle;
    for (std::size_t i = 1; i <= 500; ++i) {
        idle.push_back(client());
        // Accepted before the next connects, so the backlog never fills.
        ASSERT_TRUE(lumorra::testing::eventually([&] {
            clock.runUntilIdle();
            return clock.pendingWaits() == i;
        }));
    }
    // A thread per client would be 500 more; in a whole run other parts of the program start a few of their own.
    EXPECT_LT(threads(), before + 100);
    for (const auto& each : idle) ASSERT_EQ(each->pending(), "");

    auto answered = client();
    answered->send(R"({"op":"status"})" "\n");
    EXPECT_EQ(answered->line(), R"({"ok":true})");
}

// Out of descriptors, the queued connection cannot be taken: the server waits before trying again instead of
// spinning or giving up, and takes it once descriptors are free. The wait itself needs none: with no
// descriptor left a timer of the continuous base cannot be had either.
TEST_F(NetworkLocalServerTest, AnAcceptThatFailsWaitsBeforeTryingAgain) {
    if (lumorra::testing::kAddressSanitizer) {
        // The sanitizers' runtime opens a pipe to check memory it reports on; with no descriptor left it
        // reports every virtual call of the loop as one on a bad object.
        GTEST_SKIP() << "takes every free descriptor, which the sanitizers' runtime needs";
    }
    auto server = serve();
    auto queued = client();
    ASSERT_TRUE(queued->connected());

    clock.refuseContinuousWaits(true);
    lumorra::testing::DescriptorLimit limit;
    ASSERT_TRUE(limit.exhausted());

    // A loop that retried at once would never run out of ready work.
    std::size_t ran = 0;
    while (ran < 10'000 && io.poll_one() > 0) ++ran;
    EXPECT_LT(ran, 10'000u);
    EXPECT_EQ(clock.pendingWaits(), 1u);
    limit.restore();
    ASSERT_FALSE(limit.exhausted());
    clock.refuseContinuousWaits(false);

    // Still queued until the pause is over.
    queued->send(R"({"op":"status"})" "\n");
    clock.advance(NetworkLocalPolicy::acceptRetryPause - 1ms);
    EXPECT_EQ(queued->pending(), "");
    EXPECT_TRUE(handler->requests.empty());
    clock.advance(1ms);
    EXPECT_EQ(queued->line(), R"({"ok":true})");
}

// A connection whose set-up fails (here its peer check) is closed; accepting goes on after the pause.
TEST_F(NetworkLocalServerTest, AConnectionThatCannotBeSetUpIsClosedAndAcceptingGoesOn) {
    auto server = serve(std::make_shared<FailingOnceIdentity>());
    auto failed = client();
    failed->send(R"({"op":"status"})" "\n");
    EXPECT_TRUE(failed->closedByServer());
    EXPECT_EQ(failed->pending(), "");

    auto next = client();
    next->send(R"({"op":"status"})" "\n");
    clock.runUntilIdle();
    EXPECT_EQ(next->pending(), "");
    clock.advance(NetworkLocalPolicy::acceptRetryPause);
    EXPECT_EQ(next->line(), R"({"ok":true})");
    EXPECT_EQ(handler->requests.size(), 1u);
}

// The request limit's timer takes a descriptor of its own; a connection that cannot have it is not held
// without a limit, and one that can is served as before.
TEST_F(NetworkLocalServerTest, AConnectionWhoseLimitCannotBeArmedIsClosed) {
    auto server = serve();
    clock.refuseContinuousWaits(true);
    auto unlimited = client();
    EXPECT_TRUE(unlimited->closedByServer());
    EXPECT_TRUE(handler->requests.empty());

    clock.refuseContinuousWaits(false);
    auto served = client();
    served->send(R"({"op":"status"})" "\n");
    EXPECT_EQ(served->line(), R"({"ok":true})");
}

TEST_F(NetworkLocalServerTest, AClientSilentForTenSecondsIsClosedUnanswered) {
    auto server = serve();
    auto silent = client();
    silent->send(R"({"op":)");
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        clock.runUntilIdle();
        return clock.pendingWaits() > 0;
    }));
    clock.advance(9'999ms);
    EXPECT_EQ(silent->pending(), "");
    clock.advance(1ms);
    EXPECT_TRUE(silent->closedByServer());
    EXPECT_EQ(silent->pending(), "");
    EXPECT_TRUE(handler->requests.empty());
}

TEST_F(NetworkLocalServerTest, AnotherUsersProcessIsClosedUnanswered) {
    auto server = serve(std::make_shared<StrangerIdentity>());
    auto stranger = client();
    stranger->send(R"({"op":"status"})" "\n");
    EXPECT_TRUE(stranger->closedByServer());
    EXPECT_EQ(stranger->pending(), "");
    EXPECT_TRUE(handler->requests.empty());
}

// The real check, with a child that becomes "nobody" before it connects (root only: others cannot switch users).
TEST_F(NetworkLocalServerTest, AChildOfAnotherUserGetsNoAnswer) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    auto server = serve();
    // Let the other user reach the socket, so that only the server's own check stands in its way.
    for (auto folder = socketPath().parent_path(); folder != folder.root_path(); folder = folder.parent_path()) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0 && (info.st_mode & 0001) == 0) ::chmod(folder.c_str(), (info.st_mode & 0777) | 0711);
    }
    ::chmod(socketPath().c_str(), 0666);
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const std::string path = socketPath();
    const pid_t child = ::fork();
    if (child == 0) {
        char verdict = 'x';
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                const char request[] = "{\"op\":\"status\"}\n";
                (void)!::write(fd, request, sizeof request - 1);
                char reply[64];
                const ssize_t got = ::read(fd, reply, sizeof reply);
                // A close with the request unread resets the connection: no answer either way.
                verdict = got == 0 || (got < 0 && errno == ECONNRESET) ? 'c' : got > 0 ? 'a' : 'e';
            } else {
                verdict = 'n';
            }
        }
        (void)!::write(result[1], &verdict, 1);
        ::_exit(0);
    }
    ::close(result[1]);
    ::fcntl(result[0], F_SETFL, O_NONBLOCK);
    char verdict = 0;
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        clock.runUntilIdle();
        return ::read(result[0], &verdict, 1) == 1;
    }));
    ::close(result[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(verdict, 'c') << "c: closed unanswered, a: answered, n: no connection, e: a read error, x: no switch";
    EXPECT_TRUE(handler->requests.empty());
}

}  // namespace
}  // namespace lumorra::network

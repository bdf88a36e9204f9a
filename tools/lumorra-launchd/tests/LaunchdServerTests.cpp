#include "LaunchdServer.h"

#include "LaunchSupervisor.h"
#include "LaunchdSocket.h"

#include "LumorraCore/net/AcceptBackoff.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace lumorra::launchd {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Local = boost::asio::local::stream_protocol;

// A blocking client connection of the test.
class Client {
public:
    // With `as`, a forked helper that has dropped to that user connects: the kernel takes a client's
    // credentials at connect, and this process keeps the descriptor.
    explicit Client(const Local::endpoint& endpoint, std::optional<uid_t> as = std::nullopt)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const auto connect = [&] { return ::connect(fd_, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0; };
        if (!as) {
            connected_ = connect();
            return;
        }
        const pid_t helper = ::fork();
        if (helper == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(*as) != 0 || ::setuid(*as) != 0) ::_exit(127);
            ::_exit(connect() ? 0 : 1);
        }
        int status = -1;
        ::waitpid(helper, &status, 0);
        connected_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    void send(const std::string& text) { EXPECT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size())); }
    // Takes what has arrived; true once the server has closed the connection.
    bool ended() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) return true;
            if (n < 0) return false;
            received_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    const std::string& received() const { return received_; }

private:
    int fd_;
    bool connected_ = false;
    std::string received_;
};

class LaunchdServerTest : public ::testing::Test {
protected:
    LaunchdServerTest() { clock.attach(context); }
    ~LaunchdServerTest() override {
        acceptor.close();
        clock.runUntilIdle();
    }

    void serve(LaunchdServer::AcceptCall accept = {}, LaunchdServer::PeerCall peer = {}) {
        acceptor.open();
        acceptor.bind(endpoint);
        acceptor.listen();
        server = std::make_unique<LaunchdServer>(supervisor, acceptor, clock, std::move(accept), std::move(peer));
        boost::asio::co_spawn(context, server->run(), boost::asio::detached);
    }
    void until(const std::function<bool()>& done) { testing::runUntil(context, done); }
    // All the server wrote before it closed the connection.
    std::string answer(Client& client) {
        until([&] { return client.ended(); });
        return client.received();
    }

    testing::TemporaryHome home;
    fs::path path = home.path() / "launchd.sock";
    Local::endpoint endpoint{path.string()};
    boost::asio::io_context context;
    testing::ManualClock clock;
    LaunchSupervisor supervisor{context.get_executor(), clock};
    Local::acceptor acceptor{context};
    std::unique_ptr<LaunchdServer> server;
};

const std::string request = encodeRequest({"print-disabled", "gui/" + std::to_string(::getuid())});

TEST_F(LaunchdServerTest, AClientThatSendsNoWholeRequestIsClosedUnansweredAfterTheLimit) {
    serve();
    Client silent(endpoint);
    Client partial(endpoint);
    ASSERT_TRUE(silent.connected() && partial.connected());
    partial.send(request.substr(0, 10));
    until([&] { return server->connections() == 2 && clock.pendingWaits() == 2; });
    clock.advance(LaunchdServer::requestLimit - 1ms);
    for (int i = 0; i < 20; ++i) context.poll();
    EXPECT_FALSE(silent.ended());
    EXPECT_FALSE(partial.ended());
    clock.advance(1ms);
    EXPECT_EQ(answer(silent), "");
    EXPECT_EQ(answer(partial), "");
    until([&] { return server->connections() == 0; });

    // One that asks in time is answered.
    Client asking(endpoint);
    asking.send(request);
    EXPECT_EQ(decodeReply(answer(asking)), (Reply{0, "disabled services = {\n}\n"}));
}

TEST_F(LaunchdServerTest, AnotherUsersConnectionIsClosedUnanswered) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "connecting as another user needs root; this test runs as uid " << ::getuid();
    }
    const char* chosen = std::getenv("LUMORRA_TEST_UID");
    const uid_t other = chosen != nullptr ? static_cast<uid_t>(std::strtoul(chosen, nullptr, 10)) : 65534;
    // A name in the abstract namespace has no folders the other user would have to pass (the test's
    // home may lie below one that only this user may enter): only the server's own check stands in its way.
    endpoint = Local::endpoint(std::string(1, '\0') + "lumorra-launchd-test-" + std::to_string(::getpid()) + "-" +
                               home.path().filename().string());
    serve();
    Client stranger(endpoint, other);
    ASSERT_TRUE(stranger.connected());
    stranger.send(request);
    EXPECT_EQ(answer(stranger), "");
    until([&] { return server->connections() == 0; });

    Client own(endpoint);
    own.send(request);
    EXPECT_EQ(decodeReply(answer(own)), (Reply{0, "disabled services = {\n}\n"}));
}

// The same check whoever runs the test: the user the kernel names for each connection is replaced by
// the case's, and only a connection of the server's own user is answered.
TEST_F(LaunchdServerTest, OnlyAConnectionOfTheServersOwnUserIsAnswered) {
    std::optional<uid_t> named;
    std::vector<std::optional<uid_t>> asked;  // what the kernel says of each connection the server checked
    serve({}, [&](int connection) {
        asked.push_back(peerUser(connection));
        return named;
    });
    const struct {
        const char* name;
        std::optional<uid_t> user;
        bool answered;
    } cases[] = {
        {"another user", ::getuid() == 0 ? 65534 : 0, false},
        {"the next uid", ::getuid() + 1, false},
        {"credentials that cannot be read", std::nullopt, false},
        {"this user", ::getuid(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        named = c.user;
        Client client(endpoint);
        ASSERT_TRUE(client.connected());
        client.send(request);
        const std::string answered = answer(client);
        if (c.answered) {
            EXPECT_EQ(decodeReply(answered), (Reply{0, "disabled services = {\n}\n"}));
        } else {
            EXPECT_EQ(answered, "");
        }
        until([&] { return server->connections() == 0; });
    }
    EXPECT_EQ(asked, std::vector<std::optional<uid_t>>(std::size(cases), ::getuid()));
}

TEST_F(LaunchdServerTest, ConnectionsOverTheCapAreClosedUnansweredUntilAPlaceIsFree) {
    serve();
    std::vector<std::unique_ptr<Client>> held;
    for (std::size_t i = 0; i < LaunchdServer::maximumConnections; ++i) {
        held.push_back(std::make_unique<Client>(endpoint));
        until([&] { return server->connections() == i + 1; });
    }
    Client over(endpoint);
    over.send(request);
    EXPECT_EQ(answer(over), "");
    EXPECT_EQ(server->connections(), LaunchdServer::maximumConnections);

    held.pop_back();
    until([&] { return server->connections() == LaunchdServer::maximumConnections - 1; });
    Client admitted(endpoint);
    admitted.send(request);
    EXPECT_EQ(decodeReply(answer(admitted)), (Reply{0, "disabled services = {\n}\n"}));
}

// Out of descriptors no timer of the continuous base can be had either: the pauses need none.
TEST_F(LaunchdServerTest, AcceptFailuresAreRetriedAfterADoublingPauseAndLoggedOncePerRun) {
    std::atomic<int> failuresLeft = 4;
    std::atomic<int> calls = 0;
    clock.refuseContinuousWaits(true);
    serve([&](int listening) {
        ++calls;
        if (failuresLeft > 0) {
            --failuresLeft;
            return -EMFILE;
        }
        const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        return fd < 0 ? -errno : fd;
    });
    ::testing::internal::CaptureStderr();
    Client client(endpoint);
    client.send(request);
    until([&] { return calls == 1; });
    // The pending connection keeps the socket readable: without a pause the loop would spin here.
    for (int i = 0; i < 50; ++i) context.poll();
    EXPECT_EQ(calls, 1);
    int expected = 1;
    for (core::Duration pause : {10ms, 20ms, 40ms, 80ms}) {
        clock.advance(pause - 1ms);
        EXPECT_EQ(calls, expected) << pause.count();
        // The connection accepted last has its request limit armed again.
        if (pause == 80ms) clock.refuseContinuousWaits(false);
        clock.advance(1ms);
        until([&] { return calls == expected + 1; });
        ++expected;
    }
    EXPECT_EQ(decodeReply(answer(client)), (Reply{0, "disabled services = {\n}\n"}));
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_NE(logged.find("Too many open files"), std::string::npos) << logged;
}

// A descriptor that cannot be served (here one that is not open) is closed; the loop pauses and goes on.
TEST_F(LaunchdServerTest, AConnectionThatCannotBeSetUpIsFollowedByAPauseAndAcceptingGoesOn) {
    std::atomic<int> calls = 0;
    serve([&](int listening) {
        if (calls++ == 0) return 1 << 20;
        const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        return fd < 0 ? -errno : fd;
    });
    ::testing::internal::CaptureStderr();
    Client client(endpoint);
    client.send(request);
    until([&] { return calls == 1; });
    for (int i = 0; i < 50; ++i) context.poll();
    EXPECT_EQ(calls, 1);
    clock.advance(core::AcceptBackoff::first);
    EXPECT_EQ(decodeReply(answer(client)), (Reply{0, "disabled services = {\n}\n"}));
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("cannot set up a connection"), std::string::npos) << logged;
}

}  // namespace
}  // namespace lumorra::launchd

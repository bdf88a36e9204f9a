#include "LumorraMacKit/network/MacNetworkAgentSocket.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <variant>
#include <unistd.h>
#include <vector>

namespace lumorra::mackit {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
// The reply, or the code of the error the request ended with.
using Answer = std::variant<json, std::string>;

// An agent stand-in on a Unix socket: takes one connection, reads the request line, writes each chunk of
// its script in turn, then closes.
class ScriptedAgent {
public:
    ScriptedAgent(const std::string& path, std::vector<std::string> chunks) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        thread_ = std::thread([this, chunks = std::move(chunks)] {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            char byte = 0;
            while (::read(client, &byte, 1) == 1) {
                request_.push_back(byte);
                if (byte == '\n') break;
            }
            for (const std::string& chunk : chunks) {
                if (::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
                // Lets the client see the chunks apart where it can.
                std::this_thread::yield();
            }
            ::close(client);
        });
    }
    ~ScriptedAgent() {
        stop();
        ::close(listener_);
    }
    // Once the exchange is over.
    const std::string& request() const { return request_; }
    // Waits for the one connection to end (a client must have connected); what came on it.
    const std::string& finish() {
        thread_.join();
        return request_;
    }
    // Takes no connection from now on, and waits for one taken to end; what came, if any did.
    const std::string& stop() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        return request_;
    }

private:
    int listener_ = -1;
    std::string request_;
    std::thread thread_;
};

// Reports another user listening on every socket.
class StrangerListener final : public platform::PeerIdentity {
public:
    std::optional<platform::PeerProcess> ofSocket(int) const override { return platform::PeerProcess{1, 4242, {}}; }
};

class MacNetworkAgentSocketTest : public ::testing::Test {
protected:
    Answer ask(const std::string& path, json body = json{{"op", "status"}},
               std::shared_ptr<const platform::PeerIdentity> peers = nullptr) {
        MacUnixNetworkAgentSocket socket(path, blocking.get_executor(), std::move(peers));
        lumorra::testing::TestTask<json> task(io.get_executor(), socket.request(std::move(body)));
        lumorra::testing::runUntil(io, [&] { return task.done(); });
        if (task.error()) return lumorra::testing::errorCode(task.error());
        return task.value();
    }
    Answer askScripted(std::vector<std::string> chunks) {
        ScriptedAgent agent(socketPath(), std::move(chunks));
        return ask(socketPath());
    }
    std::string socketPath() const { return (home.path() / "a.sock").string(); }

    lumorra::testing::TemporaryHome home;
    boost::asio::io_context io;
    boost::asio::thread_pool blocking{1};
};

const std::string unavailable = "MacNetworkAgentSocketError.unavailable";
const std::string invalidAnswer = "MacNetworkAgentSocketError.invalidAnswer";

TEST_F(MacNetworkAgentSocketTest, NoAgentToReachIsUnavailable) {
    EXPECT_EQ(ask("/tmp/" + std::string(99, 'x')), Answer(unavailable));
    EXPECT_EQ(ask(socketPath()), Answer(unavailable));
}

TEST_F(MacNetworkAgentSocketTest, TheRequestIsOneCompactLineAndTheReplyItsFirstLine) {
    {
        ScriptedAgent agent(socketPath(), {"{\"ok\":", "true,\"n\":[1,", "2]}\n{\"next\":1}\n"});
        EXPECT_EQ(ask(socketPath(), json{{"op", "status"}, {"x", 1}}),
                  Answer(json{{"ok", true}, {"n", {1, 2}}}));
        EXPECT_EQ(agent.request(), "{\"op\":\"status\",\"x\":1}\n");
    }
}

TEST_F(MacNetworkAgentSocketTest, RepliesAreCheckedForSizeShapeAndEnd) {
    // 1,048,576 bytes with the line feed pass; one more byte received does not, line feed or not.
    // (Each reply has its only line feed last, so how the reads split it does not matter.)
    const std::string fits = "{\"a\":\"" + std::string(MacUnixNetworkAgentSocket::maxReplyBytes - 9, 'x') + "\"}\n";
    ASSERT_EQ(fits.size(), MacUnixNetworkAgentSocket::maxReplyBytes);
    struct Case {
        std::vector<std::string> chunks;
        Answer expected;
    };
    const std::vector<Case> cases = {
        {{fits}, json{{"a", std::string(MacUnixNetworkAgentSocket::maxReplyBytes - 9, 'x')}}},
        {{"{\"a\":\"" + std::string(MacUnixNetworkAgentSocket::maxReplyBytes - 8, 'x') + "\"}\n"}, invalidAnswer},
        {{"{\"a\":\"" + std::string(MacUnixNetworkAgentSocket::maxReplyBytes, 'x')}, invalidAnswer},
        {{"[]\n"}, invalidAnswer},
        {{"not json\n"}, invalidAnswer},
        {{"{}\n"}, json::object()},
        {{"{\"ok\":true}"}, unavailable},
        {{}, unavailable},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(askScripted(cases[i].chunks), cases[i].expected) << "case " << i;
        ::unlink(socketPath().c_str());
    }
}

// Nothing is sent unless the socket's folder is this user's private folder and the listener this user's.
TEST_F(MacNetworkAgentSocketTest, AFolderOrAListenerNotOfThisUserGetsNothing) {
    const fs::path real = home.path() / "real";
    const fs::path link = home.path() / "link";
    fs::create_directories(real);
    ASSERT_EQ(::chmod(real.c_str(), 0700), 0);
    fs::create_directory_symlink(real, link);
    const std::string path = (real / "a.sock").string();
    {
        ScriptedAgent agent(path, {"{}\n"});
        // The listener is ours; the folder on the way to it is a link, or open to others: no connection at all.
        EXPECT_EQ(ask((link / "a.sock").string()), Answer(unavailable));
        ASSERT_EQ(::chmod(real.c_str(), 0750), 0);
        EXPECT_EQ(ask(path), Answer(unavailable));
        ASSERT_EQ(::chmod(real.c_str(), 0700), 0);
        // So the one exchange the agent sees is this one.
        EXPECT_EQ(ask(path), Answer(json::object()));
        EXPECT_EQ(agent.request(), "{\"op\":\"status\"}\n");
    }
    ::unlink(path.c_str());
    {
        // The kernel's word on the listener, here another user: connected, but not a byte sent.
        ScriptedAgent agent(path, {"{}\n"});
        EXPECT_EQ(ask(path, json{{"op", "status"}}, std::make_shared<StrangerListener>()), Answer(unavailable));
        EXPECT_EQ(agent.finish(), "");
    }
}

// A folder at 0700 that is another user's gets nothing either, though the one listening in it is this user:
// seen as a stand-in user whose listener it is, and for real where the test can give the folder away.
TEST_F(MacNetworkAgentSocketTest, AnOwnerOnlyFolderOfAnotherUserGetsNothing) {
    const fs::path folder = home.path() / "theirs";
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    const std::string path = (folder / "a.sock").string();
    {
        // To user 4242, whom StrangerListener reports listening, our folder is another user's.
        ScriptedAgent agent(path, {"{}\n"});
        try {
            MacUnixNetworkAgentSocket::exchange(path, "{\"op\":\"status\"}\n", StrangerListener(), 4242);
            ADD_FAILURE() << "answered";
        } catch (const MacNetworkAgentSocketError& error) {
            EXPECT_EQ(error.code(), unavailable);
        }
        EXPECT_EQ(agent.stop(), "");
    }
    ::unlink(path.c_str());
    if (::geteuid() != 0) return;  // only root gives a folder to another user
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ScriptedAgent agent(path, {"{}\n"});
    EXPECT_EQ(ask(path), Answer(unavailable));
    EXPECT_EQ(agent.stop(), "");
}

TEST_F(MacNetworkAgentSocketTest, ABodyTheSerialiserRefusesIsItsError) {
    const auto answer = ask(socketPath(), json{{"op", std::string("\xff")}});
    ASSERT_TRUE(std::holds_alternative<std::string>(answer));
    EXPECT_NE(std::get<std::string>(answer), unavailable);
}

}  // namespace
}  // namespace lumorra::mackit

/*
 * Checks against real descriptors that a peer is accepted only when both its user and its
 * executable match. The test process connects to itself, so the expected pid, uid and executable
 * are its own, and each refusal changes one condition at a time. The other cases use a descriptor
 * that is no socket and a process table that lacks the peer.
 */
#include "LumorraMacKit/runtime/MacAgentPeerVerifier.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/app/SystemPeerIdentity.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace lumorra::mackit {
namespace {

// A listening Unix socket in a temporary home, one client of this process, and the accepted end.
class ConnectedPair {
public:
    // One thread can play both sides because a connect to a listening Unix socket completes while
    // the connection waits in the backlog, before accept runs. That fixes the order bind, listen,
    // connect, accept. EXPECT is used since a fatal ASSERT cannot be used in a constructor.
    explicit ConnectedPair(const std::filesystem::path& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string text = path.string();
        std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        client_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const auto* raw = reinterpret_cast<const sockaddr*>(&address);
        EXPECT_EQ(::bind(listener_, raw, sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        EXPECT_EQ(::connect(client_, raw, sizeof address), 0);
        accepted_ = ::accept(listener_, nullptr, nullptr);
        EXPECT_GE(accepted_, 0);
    }
    ~ConnectedPair() {
        for (int fd : {accepted_, client_, listener_}) {
            // A descriptor that was not obtained is -1 and is skipped.
            if (fd >= 0) ::close(fd);
        }
    }
    int accepted() const { return accepted_; }

private:
    int listener_ = -1;
    int client_ = -1;
    int accepted_ = -1;
};

// On Linux this link points to the binary of the running process, here the test program.
std::filesystem::path ownExecutable() { return std::filesystem::read_symlink("/proc/self/exe"); }

TEST(MacAgentPeerVerifier, OnlyThisUserRunningAnAllowedExecutableIsAccepted) {
    lumorra::testing::TemporaryHome home;
    ConnectedPair pair(home.path() / "agent-control.sock");
    auto identity = std::make_shared<platform::SystemPeerIdentity>();

    const std::optional<platform::PeerProcess> peer = identity->ofSocket(pair.accepted());
    ASSERT_TRUE(peer);
    // Both ends belong to this process, so the peer of the accepted end is the test itself.
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::getuid());
    EXPECT_EQ(peer->executable, std::optional<std::filesystem::path>(ownExecutable()));

    // The matching path is second in the list, so more than the first entry has to be compared.
    EXPECT_TRUE(MacAgentPeerVerifier(identity, {"/usr/bin/node", ownExecutable()}, ::getuid()).accepts(pair.accepted()));
    EXPECT_FALSE(MacAgentPeerVerifier(identity, {"/usr/bin/node"}, ::getuid()).accepts(pair.accepted()))
        << "another executable";
    // The executable matches here; only the expected user is off by one.
    EXPECT_FALSE(MacAgentPeerVerifier(identity, {ownExecutable()}, ::getuid() + 1).accepts(pair.accepted()))
        << "another user";
    // An empty list allows nobody; it does not mean that no restriction applies.
    EXPECT_FALSE(MacAgentPeerVerifier(identity, {}, ::getuid()).accepts(pair.accepted()));
}

TEST(MacAgentPeerVerifier, WhatIsNotAConnectedSocketIsRefused) {
    auto identity = std::make_shared<platform::SystemPeerIdentity>();
    int fds[2] = {-1, -1};
    ASSERT_EQ(::pipe(fds), 0);
    // A pipe end is a valid open descriptor but has no socket peer, so the lookup gives no value
    // and the verifier refuses.
    EXPECT_FALSE(identity->ofSocket(fds[0]));
    EXPECT_FALSE(MacAgentPeerVerifier(identity, {ownExecutable()}, ::getuid()).accepts(fds[0]));
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(MacAgentPeerVerifier, AnUnreadableExecutableIsRefused) {
    lumorra::testing::TemporaryHome home;
    ConnectedPair pair(home.path() / "agent-control.sock");
    // A process table without this pid: the executable cannot be read.
    auto identity = std::make_shared<platform::SystemPeerIdentity>(home.path() / "proc");
    // The peer is still found, only its executable is absent. The verifier has to treat that
    // absence as a refusal even though the user matches.
    const std::optional<platform::PeerProcess> peer = identity->ofSocket(pair.accepted());
    ASSERT_TRUE(peer);
    EXPECT_FALSE(peer->executable);
    EXPECT_FALSE(MacAgentPeerVerifier(identity, {ownExecutable()}, ::getuid()).accepts(pair.accepted()));
}

}  // namespace
}  // namespace lumorra::mackit

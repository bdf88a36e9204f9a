/*
 * Checks which peers of a Unix socket are let in: those of the same user, running an executable
 * from an allowed list. ConnectedPair makes a real connection, SystemPeerIdentity reads who is at
 * the other end, and verdict() puts the socket through a new verifier. The refusals differ by
 * reason: peer_id when the peer cannot be read, uid for another user, audit_token when its
 * executable cannot be read, and signature for an executable that is not on the list. Two tests
 * replace the process table folder to control what is found there.
 */
#include "LumorraRemoteMac/control/HostCodeSignaturePeerVerifier.h"

#include "LumorraRemoteMac/control/HostAgentPeerPolicy.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/app/SystemPeerIdentity.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;

sockaddr_un addressOf(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // Copies size() + 1 bytes so that the terminating NUL goes along.
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// A listening Unix socket in a temporary home, one client, and the accepted end. By default this
// process connects; `connectInChild` lets a child process that then exits make the connection (the
// client descriptor stays open here, so the connection outlives its peer).
class ConnectedPair {
public:
    explicit ConnectedPair(const fs::path& path, bool connectInChild = false) {
        const sockaddr_un address = addressOf(path);
        const auto* raw = reinterpret_cast<const sockaddr*>(&address);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        client_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(::bind(listener_, raw, sizeof address), 0);
        // Once the socket listens, connect() can finish before accept() is called, so one thread
        // can handle both ends in turn.
        EXPECT_EQ(::listen(listener_, 1), 0);
        if (connectInChild) {
            child_ = ::fork();
            // The child connects the socket it shares with the parent, so the kernel records the
            // child as the peer. _exit skips the exit handlers and buffered output inherited from
            // the test process, and the exit status carries the result of connect().
            if (child_ == 0) ::_exit(::connect(client_, raw, sizeof address) == 0 ? 0 : 1);
            int status = 0;
            // Reaping the child makes sure that it is gone, and its pid free for reuse, before the
            // test goes on.
            EXPECT_EQ(::waitpid(child_, &status, 0), child_);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
            EXPECT_EQ(::connect(client_, raw, sizeof address), 0);
        }
        accepted_ = ::accept(listener_, nullptr, nullptr);
        EXPECT_GE(accepted_, 0);
    }
    ~ConnectedPair() {
        for (int fd : {accepted_, client_, listener_}) {
            // Descriptors that were not opened are negative and are skipped.
            if (fd >= 0) ::close(fd);
        }
    }
    int accepted() const { return accepted_; }
    // Stays -1 when this process made the connection itself.
    pid_t child() const { return child_; }

private:
    int listener_ = -1;
    int client_ = -1;
    int accepted_ = -1;
    pid_t child_ = -1;
};

// The path the kernel reports for this process, which is also the expected executable when the
// peer is this process.
fs::path ownExecutable() { return fs::read_symlink("/proc/self/exe"); }

HostAgentPeerVerdict verdict(std::shared_ptr<const platform::PeerIdentity> identity, std::vector<fs::path> executables,
                             uid_t uid, int socket) {
    const HostCodeSignaturePeerVerifier verifier(HostAgentPeerPolicy::teamId, HostAgentPeerPolicy::identifiers(),
                                                 std::move(executables), std::move(identity), uid);
    return verifier.verify(socket);
}

// Wraps the reason in the verdict type, so that EXPECT_EQ compares both the kind of verdict and
// its text.
HostAgentPeerVerdict rejected(const char* reason) { return HostAgentPeerRejected{reason}; }

TEST(HostCodeSignaturePeerVerifier, OnlyThisUserRunningAnAllowedExecutableIsAccepted) {
    lumorra::testing::TemporaryHome home;
    ConnectedPair pair(home.path() / "agent-control.sock");
    auto identity = std::make_shared<platform::SystemPeerIdentity>();

    const std::optional<platform::PeerProcess> peer = identity->ofSocket(pair.accepted());
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::getuid());
    EXPECT_EQ(peer->executable, std::optional<fs::path>(ownExecutable()));

    const int socket = pair.accepted();
    EXPECT_EQ(verdict(identity, {"/usr/bin/node", ownExecutable()}, ::getuid(), socket), HostAgentPeerVerdict(HostAgentPeerAccepted{}));
    EXPECT_EQ(verdict(identity, {"/usr/bin/node"}, ::getuid(), socket), rejected("signature")) << "another executable";
    // The executable is on the list here, so the user id alone causes the refusal.
    EXPECT_EQ(verdict(identity, {ownExecutable()}, ::getuid() + 1, socket), rejected("uid")) << "another user";
    // An empty list lets nobody in; it does not mean that there is no restriction.
    EXPECT_EQ(verdict(identity, {}, ::getuid(), socket), rejected("signature"));
}

TEST(HostCodeSignaturePeerVerifier, KeepsTheRequirementOfTheTeamAndIdentifiers) {
    const HostCodeSignaturePeerVerifier verifier("T", {"one"}, {}, std::make_shared<platform::SystemPeerIdentity>(),
                                                 ::getuid());
    EXPECT_EQ(verifier.requirement(), HostAgentPeerPolicy::requirement("T", {"one"}));
}

TEST(HostCodeSignaturePeerVerifier, WhatIsNotAConnectedSocketIsRefused) {
    auto identity = std::make_shared<platform::SystemPeerIdentity>();
    // A pipe end is a valid descriptor but not a socket, so it has no peer to ask about.
    int fds[2] = {-1, -1};
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_FALSE(identity->ofSocket(fds[0]));
    EXPECT_EQ(verdict(identity, {ownExecutable()}, ::getuid(), fds[0]), rejected("peer_id"));
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(HostCodeSignaturePeerVerifier, AnUnreadableExecutableIsRefused) {
    lumorra::testing::TemporaryHome home;
    ConnectedPair pair(home.path() / "agent-control.sock");
    // A process table without this pid: the executable cannot be read.
    auto identity = std::make_shared<platform::SystemPeerIdentity>(home.path() / "proc");
    const std::optional<platform::PeerProcess> peer = identity->ofSocket(pair.accepted());
    ASSERT_TRUE(peer);
    // The peer is still found without the table. Just its executable is missing, which has a
    // refusal reason of its own.
    EXPECT_FALSE(peer->executable);
    EXPECT_EQ(verdict(identity, {ownExecutable()}, ::getuid(), pair.accepted()), rejected("audit_token"));
}

// The pid of a peer that has exited may belong to another process by the time its executable is read:
// a process table that still shows an allowed executable under that pid does not let it in.
TEST(HostCodeSignaturePeerVerifier, APeerThatHasExitedIsRefusedWhateverItsPidNowRuns) {
    lumorra::testing::TemporaryHome home;
    ConnectedPair pair(home.path() / "agent-control.sock", true);
    const fs::path proc = home.path() / "proc";
    fs::create_directories(proc / std::to_string(pair.child()));
    // Puts the test program, which is on the allowed list used below, under the pid of the exited
    // child. A check that went by the pid alone would accept this peer.
    fs::create_symlink(ownExecutable(), proc / std::to_string(pair.child()) / "exe");

    int pidfd = -1;
    socklen_t size = sizeof pidfd;
    // Asks once up front whether a peer pidfd can be had, and skips the test otherwise. Success
    // opens a new descriptor, which is closed right away because its value is not needed.
    if (::getsockopt(pair.accepted(), SOL_SOCKET, 77 /* SO_PEERPIDFD */, &pidfd, &size) != 0) {
        GTEST_SKIP() << "this kernel offers no peer pidfd";
    }
    ::close(pidfd);
    auto identity = std::make_shared<platform::SystemPeerIdentity>(proc);
    const std::optional<platform::PeerProcess> peer = identity->ofSocket(pair.accepted());
    ASSERT_TRUE(peer);
    // The pid recorded when the connection was made is still reported, while the executable stays
    // empty although the table has an entry for it.
    EXPECT_EQ(peer->pid, pair.child());
    EXPECT_FALSE(peer->executable);
    EXPECT_EQ(verdict(identity, {ownExecutable()}, ::getuid(), pair.accepted()), rejected("audit_token"));
}

}  // namespace
}  // namespace lumorra::host

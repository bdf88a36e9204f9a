// The client program against sockets that are not this user's supervisor's: it must refuse before it
// sends a byte.
#include "LaunchdSocket.h"

#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace lumorra::launchd {
namespace {

namespace fs = std::filesystem;
using lumorra::testing::ChildProcess;

// Another user for the planted folders and listeners; LUMORRA_TEST_UID may name one.
uid_t otherUser() {
    // The value must differ from the uid that runs the tests: with the same uid, Listener takes
    // its branch without a helper and the chown below changes no owner, so nothing would be
    // refused.
    const char* chosen = std::getenv("LUMORRA_TEST_UID");
    return chosen != nullptr ? static_cast<uid_t>(std::strtoul(chosen, nullptr, 10)) : 65534;
}

// A listening socket at `path` whose SO_PEERCRED names `uid`: bound here, then listened on by a forked
// helper that has dropped to that user (the kernel takes a listener's credentials at listen).
class Listener {
public:
    Listener(const fs::path& path, uid_t uid) : path_(path), fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
        // For the test's own user no change of credentials is needed, so this process listens
        // itself and the test runs without root.
        if (uid == ::getuid()) {
            EXPECT_EQ(::listen(fd_, 4), 0);
            return;
        }
        // The child inherits the bound socket itself, not a copy of it, so its listen also makes
        // the parent's fd_ a listening one.
        const pid_t helper = ::fork();
        if (helper == 0) {
            // The user goes last: once setuid has given up root, the groups could no longer be
            // changed. _exit keeps the child out of the test program's exit handlers.
            if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(127);
            ::_exit(::listen(fd_, 4) == 0 ? 0 : 1);
        }
        // Starting from -1 makes a failed waitpid fail the check below too; 0 there means a normal
        // exit with code 0.
        int status = -1;
        ::waitpid(helper, &status, 0);
        EXPECT_EQ(status, 0);
    }
    // Removing the name lets a later Listener bind the same path, as the last test here does.
    ~Listener() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }

    // Does not wait. A connection stays queued even after its client has exited, so false once
    // launchctl() has returned means that the client never connected.
    bool pending() const {
        pollfd ready{fd_, POLLIN, 0};
        return ::poll(&ready, 1, 0) == 1;
    }
    // All that the client sent on its connection, up to its close.
    std::string received() const {
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // Not an empty string, so a failed accept cannot pass for a client that connected and sent
        // nothing.
        if (connection < 0) return "(no connection)";
        std::string got;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(connection, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, std::size_t(n));
        ::close(connection);
        return got;
    }
    // Blocks until a client connects; the caller closes the descriptor.
    int connectionFd() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    fs::path path_;
    int fd_;
};

struct Ran {
    int status;
    std::string output;
    std::string error;
};

class LaunchctlTest : public ::testing::Test {
protected:
    LaunchctlTest() {
        fs::create_directories(folder);
        // Sets mode 0700 whatever the umask left, so each test starts from a folder the client
        // accepts.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    }

    // lumorra-launchctl with `runtime` as its XDG_RUNTIME_DIR.
    Ran launchctl(const fs::path& runtime) {
        ChildProcess::Options options;
        options.home = home.path().string();
        options.environment = {{"XDG_RUNTIME_DIR", runtime.string()}};
        ChildProcess child(LUMORRA_LAUNCHCTL_PROGRAM, {"print-disabled", domain}, options);
        child.closeInput();
        Ran run;
        run.output = child.readOutputToEnd();
        run.error = child.readErrorToEnd();
        run.status = child.wait();
        return run;
    }

    void expectRefused(const Ran& run, const std::string& why) {
        EXPECT_EQ(run.status, 69) << why;
        EXPECT_EQ(run.output, "") << why;
        // One prefix, a newline at the end and no other newline: the error is exactly one line.
        EXPECT_TRUE(run.error.starts_with("lumorra-launchctl: ") && run.error.ends_with("\n") &&
                    std::count(run.error.begin(), run.error.end(), '\n') == 1)
            << why << ": " << run.error;
    }

    lumorra::testing::TemporaryHome home;
    // Built from home, as socket is from folder, so these members must stay declared in this
    // order.
    fs::path folder = home.path() / "run";
    fs::path socket = folder / "lumorra-launchd.sock";
    std::string domain = "gui/" + std::to_string(::getuid());
};

TEST_F(LaunchctlTest, TalksToAListenerOfThisUserInAPrivateFolder) {
    Listener listener(socket, ::getuid());
    ChildProcess::Options options;
    options.home = home.path().string();
    options.environment = {{"XDG_RUNTIME_DIR", folder.string()}};
    ChildProcess child(LUMORRA_LAUNCHCTL_PROGRAM, {"print-disabled", domain}, options);
    // The test plays the supervisor by hand: it accepts, reads the request line, replies and
    // closes, and only then reads the client's output.
    const int connection = listener.connectionFd();
    ASSERT_GE(connection, 0);
    std::string got;
    char byte = 0;
    while (::recv(connection, &byte, 1, 0) == 1 && byte != '\n') got += byte;
    EXPECT_EQ(decodeRequest(got), (std::vector<std::string>{"print-disabled", domain}));
    const std::string answer = encodeReply({0, "disabled services = {\n}\n"});
    ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(connection);
    EXPECT_EQ(child.readOutputToEnd(), "disabled services = {\n}\n");
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(LaunchctlTest, RefusesAFolderOpenToOthersOrReachedThroughALinkAndSendsNothing) {
    Listener listener(socket, ::getuid());
    fs::permissions(folder, fs::perms(0777), fs::perm_options::replace);
    expectRefused(launchctl(folder), "mode 0777");
    // Nobody else can write here, yet access for the group alone is enough for a refusal.
    fs::permissions(folder, fs::perms(0750), fs::perm_options::replace);
    expectRefused(launchctl(folder), "mode 0750");
    EXPECT_FALSE(listener.pending());

    // With the mode right again and the link leading to this same folder, the link is the only
    // reason left to refuse.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory_symlink(folder, home.path() / "link");
    expectRefused(launchctl(home.path() / "link"), "a link");
    EXPECT_FALSE(listener.pending());
    // Without a supervisor: the same status.
    expectRefused(launchctl(home.path() / "nowhere"), "no folder");
}

// A runtime folder so long that the socket path passes 107 bytes: refused naming the path, not a connect
// that cannot be tried.
TEST_F(LaunchctlTest, RefusesASocketPathTooLongNamingIt) {
    // The 100 letters, a slash and the 20 bytes of the socket's name make 121 before the home's
    // own path is counted, so the limit is passed wherever the home lies.
    const fs::path runtime = home.path() / std::string(100, 'r');
    const Ran run = launchctl(runtime);
    expectRefused(run, "too long");
    const std::string path = (runtime / "lumorra-launchd.sock").string();
    // The folder does not exist either, and that alone would satisfy expectRefused; the exact text
    // shows that the length was the reason.
    EXPECT_EQ(run.error, "lumorra-launchctl: no job supervisor socket: " + path + " has " + std::to_string(path.size()) +
                             " bytes, and a socket path at most 107\n");
}

TEST_F(LaunchctlTest, RefusesAnotherUsersFolderOrListenerAndSendsNothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a folder and a listener of another user needs root; this test runs as uid " << ::getuid();
    }
    {
        Listener listener(socket, ::getuid());
        ASSERT_EQ(::chown(folder.c_str(), otherUser(), otherUser()), 0);
        expectRefused(launchctl(folder), "another user's folder");
        EXPECT_FALSE(listener.pending());
        // Given back so that in the second case only the listener belongs to someone else.
        ASSERT_EQ(::chown(folder.c_str(), ::getuid(), ::getgid()), 0);
    }
    // The folder is right, but someone else listens in it: refused after connecting, before a byte.
    Listener listener(socket, otherUser());
    expectRefused(launchctl(folder), "another user's listener");
    // Here the client does connect, unlike in the folder cases; checking first also keeps
    // received() from blocking in accept.
    ASSERT_TRUE(listener.pending());
    EXPECT_EQ(listener.received(), "");
}

}  // namespace
}  // namespace lumorra::launchd

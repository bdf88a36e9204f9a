#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/LauncherRig.h"
#include "LumorraCore/testing/RealParts.h"

namespace lumorra::launchers::testing {
namespace {

namespace fs = std::filesystem;
using lumorra::testing::ChildProcess;

constexpr int hangBoundMs = 30000;  // only so that a broken program fails the test instead of hanging it

const std::string hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string marker = "__LUMORRA_DRAIN_" + hex + "__";

sockaddr_un addressOf(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.string().size() + 1);
    return address;
}

// A listening socket whose credentials are the unprivileged user's: a forked helper that drops to
// that user binds and listens on the test's descriptor, so SO_PEERCRED names that user; `asTest`
// listens as the test process itself.
class Listener {
public:
    Listener(const fs::path& path, bool asTest = false)
        : path_(path), fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const sockaddr_un address = addressOf(path);
        const auto bindAndListen = [&] {
            return ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 4) == 0;
        };
        if (asTest || !testsRunAsRoot()) {
            EXPECT_TRUE(bindAndListen());
            // Connecting needs write permission on the socket file.
            EXPECT_EQ(::chmod(path.c_str(), 0777), 0);
            return;
        }
        const uid_t uid = unprivilegedUid();
        const gid_t gid = unprivilegedGid();
        const pid_t helper = ::fork();
        if (helper == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(127);
            ::_exit(bindAndListen() ? 0 : 1);
        }
        int status = -1;
        ::waitpid(helper, &status, 0);
        EXPECT_EQ(status, 0);
    }
    ~Listener() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }

    bool pending(int waitMs = 0) const {
        pollfd ready{fd_, POLLIN, 0};
        return ::poll(&ready, 1, waitMs) == 1;
    }
    int accept() const { return pending(hangBoundMs) ? ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC) : -1; }

private:
    fs::path path_;
    int fd_;
};

// One accepted connection from shell-spawner.
class Connection {
public:
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool send(const std::string& bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }
    // A line without its newline; nullopt at the end of the connection.
    std::optional<std::string> readLine() {
        std::string line;
        if (fd_ < 0) return std::nullopt;
        for (;;) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, hangBoundMs) != 1) return std::nullopt;
            char byte = 0;
            if (::read(fd_, &byte, 1) != 1) return std::nullopt;
            if (byte == '\n') return line;
            line += byte;
        }
    }

private:
    int fd_;
};

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ShellSpawnerTest : public ::testing::Test {
protected:
    ShellSpawnerTest() {
        installProgram(LUMORRA_SHELL_SPAWNER_PROGRAM, program());
        fs::create_directory(home());
        fs::create_directory(work());
        std::ofstream(home() / ".zshrc");  // no first-run wizard for a login zsh
        if (testsRunAsRoot()) {
            for (const fs::path& owned : {sockets_.path(), home(), work(), home() / ".zshrc"}) {
                EXPECT_EQ(::chown(owned.c_str(), unprivilegedUid(), unprivilegedGid()), 0);
            }
        }
    }

    fs::path program() const { return programs_.path() / "shell-spawner"; }
    fs::path socketPath() const { return sockets_.path() / "s"; }
    fs::path home() const { return sockets_.path() / "home"; }
    fs::path work() const { return sockets_.path() / "work"; }

    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments, bool asTestUser = false) {
        ChildProcess::Options options;
        if (!asTestUser) {
            options = unprivileged();
            options.home = home().string();
        }
        return std::make_unique<ChildProcess>(program().string(), arguments, options);
    }
    std::unique_ptr<ChildProcess> start(const std::string& shell, const std::string& mode) {
        return start({socketPath().string(), shell, work().string(), mode});
    }

    // Accepts the connection, checks the announced pid and gives the go-ahead.
    std::unique_ptr<Connection> handshake(const Listener& listener, const ChildProcess& child) {
        auto connection = std::make_unique<Connection>(listener.accept());
        EXPECT_EQ(connection->readLine(), std::to_string(child.pid()));
        EXPECT_TRUE(connection->send("A"));
        return connection;
    }

    ScratchFolder programs_;
    ScratchFolder sockets_;
};

TEST_F(ShellSpawnerTest, EarlyRefusalsMakeNoConnection) {
    Listener listener(socketPath());
    const std::string s = socketPath().string();
    const std::string w = work().string();
    const std::string long104 = (sockets_.path() / std::string(104 - sockets_.path().string().size() - 1, 'p')).string();
    ASSERT_EQ(long104.size(), 104u);
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const std::vector<Case> cases = {
        {{s, "/bin/bash", w}, 64},
        {{s, "/bin/bash", w, "login", "x"}, 64},
        {{s, "/usr/bin/bash", w, "login"}, 65},
        {{s, "/bin/sh", w, "login"}, 65},
        {{s, "/bin//bash", w, "login"}, 65},
        {{long104, "/bin/bash", w, "login"}, 67},
        {{(sockets_.path() / "nobody-listens").string(), "/bin/bash", w, "login"}, 68},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const auto child = start(c.arguments);
        const Finished done = finish(*child);
        EXPECT_EQ(done.status, c.status);
        EXPECT_EQ(done.output + done.error, "");
        EXPECT_FALSE(listener.pending());
    }
    if (testsRunAsRoot()) {
        const auto root = start({s, "/bin/bash", w, "login"}, true);
        EXPECT_EQ(finish(*root).status, 64);
        EXPECT_FALSE(listener.pending());
    }
}

TEST_F(ShellSpawnerTest, ASocketPathOf103BytesConnectsAndAnnouncesThePid) {
    const fs::path long103 = sockets_.path() / std::string(103 - sockets_.path().string().size() - 1, 'p');
    ASSERT_EQ(long103.string().size(), 103u);
    Listener listener(long103);
    const auto child = start({long103.string(), "/bin/bash", work().string(), "login"});
    Connection connection(listener.accept());
    EXPECT_EQ(connection.readLine(), std::to_string(child->pid()));
    connection.close();
    EXPECT_EQ(child->wait(), 72);
}

TEST_F(ShellSpawnerTest, AnythingButTheGoAheadEndsTheRunBeforeAShell) {
    Listener listener(socketPath());
    for (const bool closeInstead : {false, true}) {
        SCOPED_TRACE(closeInstead);
        const auto child = start("/bin/bash", "isolated-test");
        Connection connection(listener.accept());
        EXPECT_EQ(connection.readLine(), std::to_string(child->pid()));
        if (closeInstead) {
            connection.close();
        } else {
            EXPECT_TRUE(connection.send("B"));
        }
        EXPECT_EQ(child->wait(), 72);
        // No report follows: no shell ran.
        EXPECT_EQ(connection.readLine(), std::nullopt);
    }
}

TEST_F(ShellSpawnerTest, AListenerOfAnotherUserIsRefusedAfterTheConnection) {
    if (!testsRunAsRoot()) GTEST_SKIP() << "needs root";
    Listener listener(socketPath(), true);
    const auto child = start("/bin/bash", "isolated-test");
    Connection connection(listener.accept());
    EXPECT_EQ(child->wait(), 69);
    EXPECT_EQ(connection.readLine(), std::nullopt);
}

TEST_F(ShellSpawnerTest, NoAnswerWithinTenSecondsEndsTheRun) {
    Listener listener(socketPath());
    const auto child = start("/bin/bash", "isolated-test");
    Connection connection(listener.accept());
    const auto announced = std::chrono::steady_clock::now();
    EXPECT_EQ(connection.readLine(), std::to_string(child->pid()));
    EXPECT_EQ(child->wait(), 71);
    EXPECT_GE(std::chrono::steady_clock::now() - announced, std::chrono::milliseconds(9900));
}

class ShellSpawnerShellTest : public ShellSpawnerTest, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        if (!fs::exists(GetParam())) LUMORRA_MISSING_REAL_PART(GetParam() << " is not installed");
    }
    std::string shellName() const { return fs::path(GetParam()).filename().string(); }

    // The shell's own pid, as it prints it; 0 when it does not.
    static pid_t shellPid(ChildProcess& child) {
        if (!child.write("echo $$\n")) return 0;
        const std::optional<std::string> line = child.readLine();
        return line ? std::stoi(*line) : 0;
    }
};

std::vector<std::string> commandLine(pid_t pid) {
    const std::string text = readText("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        words.push_back(text.substr(start, end - start));
    }
    return words;
}

bool holdsSocket(pid_t pid) {
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error).string().starts_with("socket:")) return true;
    }
    return false;
}

TEST_P(ShellSpawnerShellTest, TheShellsExitIsReported) {
    Listener listener(socketPath());
    const auto child = start(GetParam(), "isolated-test");
    const auto connection = handshake(listener, *child);
    ASSERT_TRUE(child->write("exit 3\n"));
    EXPECT_EQ(connection->readLine(), "X 3 0");
}

TEST_P(ShellSpawnerShellTest, AnIsolatedShellRunsByNameWithoutSocketInTheWorkingDirectory) {
    Listener listener(socketPath());
    const auto child = start(GetParam(), "isolated-test");
    const auto connection = handshake(listener, *child);
    const pid_t shell = shellPid(*child);
    ASSERT_GT(shell, 0);
    const std::vector<std::string> expected = shellName() == "zsh"
                                                  ? std::vector<std::string>{"zsh", "-f", "-i"}
                                                  : std::vector<std::string>{"bash", "--noprofile", "--norc", "-i"};
    EXPECT_EQ(commandLine(shell), expected);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(shell) + "/cwd"), work());
    EXPECT_FALSE(holdsSocket(shell));
    ::kill(shell, SIGKILL);
    EXPECT_EQ(connection->readLine(), "X -1 9");
}

TEST_P(ShellSpawnerShellTest, ALoginShellRunsUnderItsOwnPath) {
    Listener listener(socketPath());
    const auto child = start(GetParam(), "login");
    const auto connection = handshake(listener, *child);
    const pid_t shell = shellPid(*child);
    ASSERT_GT(shell, 0);
    EXPECT_EQ(commandLine(shell), (std::vector<std::string>{GetParam(), "-l", "-i"}));
    ASSERT_TRUE(child->write("exit 0\n"));
    EXPECT_EQ(connection->readLine(), "X 0 0");
}

TEST_P(ShellSpawnerShellTest, TheChildsOwnFailuresAreReportedAsExitStatuses) {
    Listener listener(socketPath());
    struct Case {
        std::string directory;
        std::string mode;
        std::string report;
    };
    for (const Case& c : {Case{work().string(), "interactive", "X 74 0"}, Case{(work() / "gone").string(), "login", "X 73 0"}}) {
        SCOPED_TRACE(c.report);
        const auto child = start({socketPath().string(), GetParam(), c.directory, c.mode});
        const auto connection = handshake(listener, *child);
        EXPECT_EQ(connection->readLine(), c.report);
        connection->close();
        EXPECT_EQ(child->wait(), 77);
    }
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellSpawnerShellTest, ::testing::Values("/bin/bash", "/bin/zsh"),
                         [](const auto& info) { return fs::path(info.param).filename().string(); });

class ShellSpawnerDrainTest : public ShellSpawnerTest {
protected:
    // Runs a bash that exits at once, sends `requests` after its report (or, with `beforeExit`, while it
    // runs), waits for a marker per request line or the program's end, then closes the connection.
    Finished drain(const std::string& requests, bool beforeExit = false) {
        Listener listener(socketPath());
        const auto child = start("/bin/bash", "isolated-test");
        const auto connection = handshake(listener, *child);
        if (beforeExit) {
            EXPECT_TRUE(connection->send(requests));
        }
        EXPECT_TRUE(child->write("exit 0\n"));
        EXPECT_EQ(connection->readLine(), "X 0 0");
        if (!beforeExit) {
            EXPECT_TRUE(connection->send(requests));
        }
        // The connection stays open until the program has answered every request.
        Finished done;
        child->closeInput();
        std::string output;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(hangBoundMs);
        while (output.size() < marker.size() * static_cast<std::size_t>(std::count(requests.begin(), requests.end(), '\n')) &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd ready{child->outputFd(), POLLIN, 0};
            if (::poll(&ready, 1, 100) == 1) {
                char chunk[256];
                const ssize_t n = ::read(child->outputFd(), chunk, sizeof chunk);
                if (n <= 0) break;
                output.append(chunk, static_cast<std::size_t>(n));
            }
        }
        connection->close();
        done = finish(*child);
        done.output = output + done.output;
        return done;
    }
};

TEST_F(ShellSpawnerDrainTest, EachRequestPutsOneMarkerOnTheTerminalUntilTheClose) {
    const std::string request = "D" + hex + "\n";
    const Finished done = drain(request + request);
    EXPECT_EQ(done.output, marker + marker);
    EXPECT_EQ(done.status, 77);
}

TEST_F(ShellSpawnerDrainTest, ARequestSentWhileTheShellRunsIsServedAfterTheReport) {
    const Finished done = drain("D" + hex + "\n", true);
    EXPECT_EQ(done.output, marker);
    EXPECT_EQ(done.status, 77);
}

TEST_F(ShellSpawnerDrainTest, MalformedRequestsEndTheRunWithTheirStatus) {
    std::string capital = hex;
    capital[10] = 'A';
    struct Case {
        std::string bytes;
        int status;
    };
    const std::vector<Case> cases = {
        {"D" + capital + "\n", 80},
        {"D" + hex.substr(1) + "\n", 79},
        {"E" + hex + "\n", 79},
        {"D" + hex + "00", 78},
        {"D" + hex + "0\n", 79},
        {"", 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const Finished done = drain(c.bytes);
        EXPECT_EQ(done.status, c.status);
        EXPECT_EQ(done.output, "");
    }
}

}  // namespace
}  // namespace lumorra::launchers::testing

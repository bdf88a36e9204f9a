/*
 * Plays both sides of handing a launch over to an instance that is already running. A small
 * listener on a Unix socket stands in for that instance, and the tests compare the bytes it
 * receives or the error code raised when the socket is unfit. The remaining tests cover where the
 * socket lives, how running instances are found by executable, and how a launch reports back
 * through the main context.
 */
#include "LumorraPlatform/app/SystemGuiHandoff.h"

#include "LumorraCore/errors/PosixError.h"
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/app/GuiHandoffError.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumorra::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryHome;

// Bound and listening once constructed, so a sender can connect and write before receive is
// called; the kernel queues the connection. That lets one thread play both sides.
class Listener {
public:
    explicit Listener(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and the copy leaves out the last byte, so the path stays
        // NUL-terminated whatever its length.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
    }
    ~Listener() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        // Marks the descriptor as gone, so the destructor does not close the number again after an
        // explicit close.
        fd_ = -1;
    }
    // Everything the next connection sends, up to its end.
    std::string receive() {
        const int connection = ::accept(fd_, nullptr, nullptr);
        std::string bytes;
        char chunk[256];
        // Stops at end of stream, so this returns only once the sender has closed its side.
        for (ssize_t n; (n = ::read(connection, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(n));
        ::close(connection);
        return bytes;
    }

private:
    int fd_;
};

// Catches only the named type; any other exception escapes and fails the test, so the error's type
// is checked along with its code.
template <class Error>
std::string failureOf(SystemGuiHandoff& handoff, const std::vector<std::string>& urls) {
    try {
        handoff.deliver(1, urls);
    } catch (const Error& error) {
        return error.code();
    }
    return "delivered";
}

class SystemGuiHandoffTest : public ::testing::Test {
protected:
    // Must be declared before the socket path, whose initializer uses it.
    TemporaryHome home;
    fs::path socket = home.temporaryRoot() / "gui.sock";
    core::asio::io_context main;
};

TEST_F(SystemGuiHandoffTest, ARunningInstanceHearsOneReopenThenEachURLInOrder) {
    Listener listener(socket);
    SystemGuiHandoff handoff(main.get_executor(), socket);
    handoff.deliver(42, {"lumorra://open/a", "https://example.com/b?c=d"});
    EXPECT_EQ(listener.receive(),
              "{\"event\":\"reopen\"}\n"
              "{\"event\":\"openURL\",\"url\":\"lumorra://open/a\"}\n"
              "{\"event\":\"openURL\",\"url\":\"https://example.com/b?c=d\"}\n");
    // With no URLs the reopen is still sent, alone.
    handoff.deliver(42, {});
    EXPECT_EQ(listener.receive(), "{\"event\":\"reopen\"}\n");
}

TEST_F(SystemGuiHandoffTest, OnlyASocketOfThisUserWithAListenerTakesTheHandOver) {
    SystemGuiHandoff nowhere(main.get_executor(), std::nullopt);
    EXPECT_EQ(failureOf<GuiHandoffError>(nowhere, {}), "GuiHandoffError.noRuntimeFolder");

    SystemGuiHandoff handoff(main.get_executor(), socket);
    EXPECT_EQ(failureOf<core::PosixError>(handoff, {}), "ENOENT");
    std::ofstream(socket) << "not a socket";
    EXPECT_EQ(failureOf<GuiHandoffError>(handoff, {}), "GuiHandoffError.notSocket");
    // Binding fails on a path that already exists, so the plain file has to go before the listener
    // is made.
    fs::remove(socket);

    Listener listener(socket);
    // Reports the real file but shifts its owner by one. The path is a genuine listening socket,
    // so ownership alone can cause the refusal.
    SystemGuiHandoff foreign(main.get_executor(), socket, [](const std::string& path, struct stat& into) {
        const int rc = ::lstat(path.c_str(), &into);
        into.st_uid = ::geteuid() + 1;
        return rc;
    });
    EXPECT_EQ(failureOf<GuiHandoffError>(foreign, {"lumorra://x"}), "GuiHandoffError.foreignOwner");

    listener.close();  // the socket file stays, with nobody listening
    EXPECT_EQ(failureOf<core::PosixError>(handoff, {"lumorra://x"}), "ECONNREFUSED");
}

TEST_F(SystemGuiHandoffTest, TheSocketLivesInTheUsersRuntimeFolder) {
    const auto in = [](std::optional<std::string> folder) {
        // Answers every variable lookup with the same folder, keeping the result independent of
        // the real environment.
        return SystemGuiHandoff::defaultSocket([folder](std::string_view) { return folder; });
    };
    EXPECT_EQ(in("/run/user/7"), fs::path("/run/user/7/lumorra-gui-" + std::to_string(::geteuid()) + ".sock"));
    EXPECT_EQ(in(std::nullopt), std::nullopt);
    EXPECT_EQ(in(""), std::nullopt);
    EXPECT_EQ(in("relative"), std::nullopt);
}

TEST_F(SystemGuiHandoffTest, InstancesAreThisUsersProcessesOfTheExecutable) {
    const fs::path program = home.temporaryRoot() / "Lumorra";
    // A private copy gives the program a path no other process runs from, so an ordinary sleep
    // elsewhere on the machine cannot match.
    fs::copy_file("/bin/sleep", program);
    SystemGuiHandoff handoff(main.get_executor(), socket);
    EXPECT_TRUE(handoff.runningInstances(program).empty());
    testing::ChildProcess instance(program.string(), {"30"});
    EXPECT_EQ(handoff.runningInstances(program), std::vector<std::int64_t>{instance.pid()});
    EXPECT_TRUE(handoff.runningInstances(home.temporaryRoot() / "Missing").empty());
}

TEST_F(SystemGuiHandoffTest, ALaunchCompletesOnTheMainContextWithThePidOrTheError) {
    SystemGuiHandoff handoff(main.get_executor(), socket);
    std::vector<GuiHandoff::LaunchOutcome> outcomes;
    handoff.launch("/bin/true", [&](GuiHandoff::LaunchOutcome outcome) { outcomes.push_back(outcome); });
    handoff.launch(home.temporaryRoot() / "Missing", [&](GuiHandoff::LaunchOutcome outcome) { outcomes.push_back(outcome); });
    // Neither outcome may arrive from inside launch, not even the failure; both wait until the
    // main context runs.
    EXPECT_TRUE(outcomes.empty());
    main.run();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_GT(outcomes[0].pid.value_or(0), 0);
    EXPECT_FALSE(outcomes[0].error);
    EXPECT_FALSE(outcomes[1].pid);
    try {
        // Rethrowing is how the stored exception's type and code become readable.
        std::rethrow_exception(outcomes[1].error);
    } catch (const core::PosixError& error) {
        EXPECT_EQ(error.code(), "ENOENT");
    }
}

}  // namespace
}  // namespace lumorra::platform

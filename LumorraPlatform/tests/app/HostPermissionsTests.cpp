#include "LumorraPlatform/app/SystemHostPermissions.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

using lumorra::platform::HostPermissionSnapshot;
using lumorra::platform::SystemHostPermissions;

namespace {

// A private X server for one test; `display` is empty when it did not start.
class Xvfb {
public:
    explicit Xvfb(std::vector<std::string> extraArguments = {}) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        std::vector<std::string> arguments{"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                                           "-screen", "0", "64x64x24"};
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            std::vector<char*> argv;
            for (std::string& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        // The server writes its display number once it accepts clients.
        std::string number;
        char c = 0;
        while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) display = ":" + number;
    }
    ~Xvfb() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    std::string display;

private:
    pid_t pid_ = -1;
};

HostPermissionSnapshot withDisplay(std::optional<std::string> display) {
    return SystemHostPermissions([display](std::string_view name) {
               return name == "DISPLAY" ? display : std::nullopt;
           })
        .current();
}

}  // namespace

TEST(SystemHostPermissions, WithoutADisplayNothingIsGranted) {
    EXPECT_EQ(withDisplay(std::nullopt), HostPermissionSnapshot{});
    EXPECT_EQ(withDisplay(""), HostPermissionSnapshot{});
    EXPECT_EQ(withDisplay(":4711"), HostPermissionSnapshot{});  // nobody serves it
}

TEST(SystemHostPermissions, AnAcceptingDisplayGrantsCaptureAndXtestGrantsInput) {
    const Xvfb full;
    ASSERT_FALSE(full.display.empty()) << "Xvfb did not start (scripts/install-deps.sh installs it)";
    EXPECT_EQ(withDisplay(full.display), (HostPermissionSnapshot{.screenRecording = true, .accessibility = true}));

    const Xvfb withoutXtest({"-extension", "XTEST"});
    ASSERT_FALSE(withoutXtest.display.empty());
    EXPECT_EQ(withDisplay(withoutXtest.display),
              (HostPermissionSnapshot{.screenRecording = true, .accessibility = false}));
}

#include "LumorraPlatform/testing/system/XvfbServer.h"

#include "LumorraCore/testing/Eventually.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace lumorra::testing {

namespace {

// Reaps `pid` once it has ended, within `bound`.
bool reaped(pid_t pid, std::chrono::steady_clock::duration bound) {
    return eventually([pid] { return ::waitpid(pid, nullptr, WNOHANG) != 0; }, bound);
}

}  // namespace

XvfbServer::XvfbServer(std::vector<std::string> extraArguments, const std::string& screen) {
    // A server that is ending has given up its sockets before its lock file, so a new one can pick that
    // number and then die on the lock; a server that ends before naming its display is started again.
    for (int attempt = 0; attempt < 5 && display.empty(); ++attempt) {
        if (!start(extraArguments, screen)) break;
    }
}

bool XvfbServer::start(const std::vector<std::string>& extraArguments, const std::string& screen) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::vector<std::string> arguments{"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                                       "-screen", "0", screen};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // The server never outlives the test program, however it ends.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
        ::close(fds[0]);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The server writes its display number once it accepts clients; one that never does is no server.
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    std::string number;
    bool complete = false;
    bool ended = false;  // the pipe closed: the server is gone
    bool late = false;
    while (pid_ > 0 && !complete) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        pollfd readable{fds[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        char c = 0;
        if (ready <= 0) break;
        const ssize_t got = ::read(fds[0], &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1) {
            ended = got == 0;
            break;
        }
        if (c == '\n') complete = true;
        else number += c;
    }
    ::close(fds[0]);
    if (complete && !number.empty()) {
        display = ":" + number;
        return true;
    }
    stop();
    // Only a server that went away by itself is worth another try; a hung or missing one is not.
    return pid_ <= 0 && ended && !late;
}

XvfbServer::~XvfbServer() { stop(); }

void XvfbServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!reaped(pid_, std::chrono::seconds(10))) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

}  // namespace lumorra::testing

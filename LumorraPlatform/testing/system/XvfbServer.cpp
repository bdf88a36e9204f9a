#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumorra::testing {

XvfbServer::XvfbServer(std::vector<std::string> extraArguments, const std::string& screen) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::vector<std::string> arguments{"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                                       "-screen", "0", screen};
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

XvfbServer::~XvfbServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace lumorra::testing

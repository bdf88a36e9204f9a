#include "LumorraCore/process/DetachedProcess.h"

#include "LumorraCore/errors/PosixError.h"
#include "process/ProcessFd.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lumorra::core {
namespace {

using detail::Fd;

// Reads up to `size` bytes until the end of the pipe; the count read.
std::size_t readFully(int fd, void* into, std::size_t size) {
    auto* bytes = static_cast<char*>(into);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return done;
}

void writeFully(int fd, const void* from, std::size_t size) {
    const auto* bytes = static_cast<const char*>(from);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

// Between fork and exec only async-signal-safe calls: everything is prepared before the fork.
[[noreturn]] void runProgram(const char* path, char* const* argv, int nullFd, int errorPipe) {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(nullFd, STDIN_FILENO);
    ::dup2(nullFd, STDOUT_FILENO);
    ::dup2(nullFd, STDERR_FILENO);
    ::execve(path, argv, environ);
    const int why = errno;
    writeFully(errorPipe, &why, sizeof why);
    ::_exit(127);
}

}  // namespace

std::int64_t spawnDetached(const std::string& executable, const std::vector<std::string>& arguments) {
    if (executable.empty() || executable.front() != '/') throw PosixError(ENOENT, "not an absolute path");
    std::vector<std::string> argStrings{executable};
    argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    Fd nullFd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (nullFd.get() < 0) throw PosixError(errno, "open /dev/null");
    // The middle process reports the program's id on one pipe; the program reports a failed exec on
    // the other, which closes unread on a successful one.
    int idFds[2];
    int errorFds[2];
    if (::pipe2(idFds, O_CLOEXEC) != 0) throw PosixError(errno, "pipe");
    Fd idRead(idFds[0]), idWrite(idFds[1]);
    if (::pipe2(errorFds, O_CLOEXEC) != 0) throw PosixError(errno, "pipe");
    Fd errorRead(errorFds[0]), errorWrite(errorFds[1]);

    const pid_t middle = ::fork();
    if (middle < 0) throw PosixError(errno, "fork");
    if (middle == 0) {
        ::setsid();
        const pid_t program = ::fork();
        if (program == 0) runProgram(argv[0], argv.data(), nullFd.get(), errorWrite.get());
        const std::int64_t id = program;
        writeFully(idWrite.get(), &id, sizeof id);
        ::_exit(program < 0 ? 1 : 0);
    }
    idWrite.reset();
    errorWrite.reset();
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    std::int64_t id = -1;
    if (readFully(idRead.get(), &id, sizeof id) != sizeof id || id <= 0) throw PosixError(EAGAIN, "fork");
    int why = 0;
    if (readFully(errorRead.get(), &why, sizeof why) == sizeof why) throw PosixError(why, "exec " + executable);
    return id;
}

}  // namespace lumorra::core

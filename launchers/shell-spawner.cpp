// Starts the shell of one terminal session for a terminal manager listening on a Unix socket: connects
// back, proves the listener is the same user, announces its pid, waits for the go-ahead, runs the shell
// as its child, reports how it ended and then writes drain markers on request. Every failure has its
// own exit status and prints nothing.

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "spawner/DrainLine.h"

namespace {

constexpr size_t maxSocketPath = 103;
constexpr int handshakeTimeoutMs = 10000;

// Every byte or a failure; a write of zero bytes is a failure. Socket writes never raise SIGPIPE.
bool write_all(int fd, const char* bytes, size_t length, bool socket) {
    while (length > 0) {
        const ssize_t n = socket ? send(fd, bytes, length, MSG_NOSIGNAL) : write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

[[noreturn]] void runShell(int connection, const char* shell, const char* directory, const char* mode) {
    close(connection);
    if (chdir(directory) != 0) _exit(73);
    const bool zsh = strcmp(shell, "/bin/zsh") == 0;
    if (strcmp(mode, "login") == 0) {
        const char* argv[] = {shell, "-l", "-i", nullptr};
        execv(shell, const_cast<char* const*>(argv));
    } else if (strcmp(mode, "isolated-test") == 0) {
        const char* zshArgv[] = {"zsh", "-f", "-i", nullptr};
        const char* bashArgv[] = {"bash", "--noprofile", "--norc", "-i", nullptr};
        execv(shell, const_cast<char* const*>(zsh ? zshArgv : bashArgv));
    }
    _exit(74);
}

int drain(int connection) {
    char line[lumorra::launchers::drainLineLength + 1];
    size_t used = 0;
    for (;;) {
        char byte = 0;
        const ssize_t n = read(connection, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 77;  // the caller closed the connection: the normal end
        // A byte after a whole request's worth without a newline, the newline too, makes the request
        // too long.
        if (used == sizeof line) return 78;
        if (byte != '\n') {
            line[used++] = byte;
            continue;
        }
        if (const int status = lumorra::launchers::drainLineStatus(line, used)) return status;
        char marker[lumorra::launchers::drainMarkerLength];
        lumorra::launchers::composeDrainMarker(line, marker);
        if (!write_all(STDOUT_FILENO, marker, sizeof marker, false)) return 81;
        used = 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || getuid() == 0 || getuid() != geteuid() || getgid() != getegid()) return 64;
    const char* socketPath = argv[1];
    const char* shell = argv[2];
    if (strcmp(shell, "/bin/zsh") != 0 && strcmp(shell, "/bin/bash") != 0) return 65;

    const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0) return 66;
    // The limit of the platform's 104-byte address, although Linux allows 107, so callers work on both.
    const size_t pathLength = strlen(socketPath);
    if (pathLength > maxSocketPath) return 67;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, socketPath, pathLength + 1);
    if (connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 68;

    // The listener's credentials as they were when it called listen.
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peer.uid != getuid()) return 69;

    char announcement[32];
    const int announced = snprintf(announcement, sizeof announcement, "%d\n", static_cast<int>(getpid()));
    if (!write_all(connection, announcement, static_cast<size_t>(announced), true)) return 70;

    pollfd ready = {connection, POLLIN, 0};
    if (poll(&ready, 1, handshakeTimeoutMs) != 1) return 71;
    char answer = 0;
    if (read(connection, &answer, 1) != 1 || answer != 'A') return 72;

    const pid_t child = fork();
    if (child < 0) return 75;
    if (child == 0) runShell(connection, shell, argv[3], argv[4]);

    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != child) return 76;

    // The shell has gone, so ignoring SIGPIPE changes nothing it inherited: a closed terminal is then a
    // failed marker write (81), not a silent death.
    signal(SIGPIPE, SIG_IGN);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const int ender = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    char report[32];
    const int reported = snprintf(report, sizeof report, "X %d %d\n", code, ender);
    if (!write_all(connection, report, static_cast<size_t>(reported), true)) return 77;
    return drain(connection);
}

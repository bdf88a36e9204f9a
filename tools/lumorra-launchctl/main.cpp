// The client run in place of launchctl: hands its arguments to this user's job supervisor and exits
// with the supervisor's status, its output on standard output. Without a supervisor, or with a socket
// folder or listener that is not this user's alone: 69 and one line on standard error, nothing sent.
#include "LaunchdSocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int unavailable = 69;

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        std::cerr << "usage: lumorra-launchctl print|print-disabled|dictionary|bootstrap|bootout|kickstart|enable|disable ...\n";
        return 64;
    }
    std::string path;
    try {
        path = lumorra::launchd::socketPath().string();
    } catch (const std::exception& e) {
        std::cerr << "lumorra-launchctl: no job supervisor socket: " << e.what() << "\n";
        return unavailable;
    }
    if (const std::optional<std::string> problem = lumorra::launchd::tooLongForASocket(path)) {
        std::cerr << "lumorra-launchctl: no job supervisor socket: " << *problem << "\n";
        return unavailable;
    }
    // Anyone who could make the folder could listen in it and answer as the supervisor.
    if (const std::optional<std::string> problem = lumorra::launchd::untrustedFolder(path)) {
        std::cerr << "lumorra-launchctl: refusing the job supervisor socket: " << *problem << "\n";
        return unavailable;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0) {
        std::cerr << "lumorra-launchctl: no job supervisor socket\n";
        return unavailable;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        std::cerr << "lumorra-launchctl: no job supervisor at " << path << "\n";
        return unavailable;
    }
    if (lumorra::launchd::peerUser(fd) != ::getuid()) {
        ::close(fd);
        std::cerr << "lumorra-launchctl: the listener at " << path << " is not this user's\n";
        return unavailable;
    }
    if (!writeAll(fd, lumorra::launchd::encodeRequest(arguments))) {
        std::cerr << "lumorra-launchctl: the job supervisor at " << path << " did not take the request\n";
        return unavailable;
    }
    std::string answer;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(got));
        if (answer.size() > (16u << 20)) break;
    }
    ::close(fd);
    if (const std::size_t end = answer.find('\n'); end != std::string::npos) answer.resize(end);
    const std::optional<lumorra::launchd::Reply> reply = lumorra::launchd::decodeReply(answer);
    if (!reply) {
        std::cerr << "lumorra-launchctl: the job supervisor at " << path << " gave no answer\n";
        return unavailable;
    }
    std::cout << reply->output << std::flush;
    return reply->status < 0 || reply->status > 255 ? 1 : reply->status;
}

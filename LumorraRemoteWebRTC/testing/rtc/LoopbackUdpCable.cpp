#include "LumorraRemoteWebRTC/testing/rtc/LoopbackUdpCable.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace lumorra::webrtc::testing {

namespace {

// Both values must already be in network byte order; nothing is converted here.
sockaddr_in socketAddress(std::uint32_t address, std::uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = port;
    out.sin_addr.s_addr = address;
    return out;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

bool isUdp(const std::string& transport) { return transport == "udp" || transport == "UDP"; }

}  // namespace

// The descriptor exists before the thread starts, since run() polls it from its first round.
LoopbackUdpCable::LoopbackUdpCable() : wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wake_ < 0) throw std::runtime_error("the cable has no wake-up descriptor");
    thread_ = std::thread([this] { run(); });
}

LoopbackUdpCable::~LoopbackUdpCable() {
    // The flag is set before the wake-up, so the thread sees it when poll returns. The sockets are
    // closed only after the join, when nothing polls them any more.
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    thread_.join();
    for (auto& [endpoint, standIn] : byEndpoint_) ::close(standIn.fd);
    ::close(wake_);
}

int LoopbackUdpCable::standInFor(Endpoint real, std::uint16_t* standInPort) {
    std::scoped_lock lock(mutex_);
    if (const auto found = byEndpoint_.find(real); found != byEndpoint_.end()) {
        if (standInPort) *standInPort = found->second.port;
        return found->second.fd;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Port 0 lets the kernel choose a free one, which getsockname then writes back into address.
    sockaddr_in address = socketAddress(real.first, 0);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    const StandIn standIn{fd, ntohs(address.sin_port), real};
    byEndpoint_.emplace(real, standIn);
    if (standInPort) *standInPort = standIn.port;
    // The thread looks at the new socket from its next round on.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    return fd;
}

std::optional<std::string> LoopbackUdpCable::candidate(const std::string& line) {
    // "candidate:<foundation> <component> <transport> <priority> <address> <port> typ <type> ..."
    std::vector<std::string> parts = words(line);
    if (parts.size() < 8 || !isUdp(parts[2]) || parts[6] != "typ" || parts[7] != "host") return std::nullopt;
    in_addr address{};
    if (::inet_pton(AF_INET, parts[4].c_str(), &address) != 1) return std::nullopt;
    int port = 0;
    try {
        // stoi throws for text without a leading number and for one too large for an int.
        port = std::stoi(parts[5]);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (port <= 0 || port > 65'535) return std::nullopt;
    std::uint16_t standIn = 0;
    if (standInFor({address.s_addr, htons(static_cast<std::uint16_t>(port))}, &standIn) < 0) return std::nullopt;
    parts[5] = std::to_string(standIn);
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : " ") + part;
    return out;
}

// Rewrites the candidate lines of an SDP and leaves out those the cable does not carry, together
// with their line ends. Other lines keep their bytes, CRLF or LF included.
std::string LoopbackUdpCable::description(const std::string& sdp) {
    std::string out;
    std::size_t start = 0;
    while (start < sdp.size()) {
        std::size_t end = sdp.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = sdp.size();
        std::string line = sdp.substr(start, end - start);
        start = end + 1;
        const bool carriage = !line.empty() && line.back() == '\r';
        if (carriage) line.pop_back();
        if (line.starts_with("a=candidate:")) {
            const std::optional<std::string> carried = candidate(line);
            if (!carried) continue;
            line = *carried;
        }
        out += line;
        if (carriage) out += '\r';
        if (!last) out += '\n';
    }
    return out;
}

void LoopbackUdpCable::run() {
    // Larger than the biggest UDP payload, so no datagram is cut short.
    std::vector<std::uint8_t> datagram(65'536);
    while (!stopping_) {
        std::vector<pollfd> watched{{wake_, POLLIN, 0}};
        std::vector<StandIn> standIns;
        {
            std::scoped_lock lock(mutex_);
            for (const auto& [endpoint, standIn] : byEndpoint_) {
                watched.push_back({standIn.fd, POLLIN, 0});
                standIns.push_back(standIn);
            }
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[0].revents & POLLIN) {
            std::uint64_t count = 0;
            // Reading sets the counter back to zero; otherwise poll would return at once in each
            // round.
            [[maybe_unused]] const auto taken = ::read(wake_, &count, sizeof count);
            continue;  // the set of sockets may have changed
        }
        for (std::size_t i = 1; i < watched.size(); ++i) {
            if (!(watched[i].revents & POLLIN)) continue;
            // watched starts with the wake-up descriptor, so its index is one ahead of standIns.
            const StandIn& to = standIns[i - 1];
            for (;;) {
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t got = ::recvfrom(to.fd, datagram.data(), datagram.size(), 0,
                                               reinterpret_cast<sockaddr*>(&from), &length);
                if (got < 0) break;
                // While cut, datagrams are read and dropped, so none wait in the socket to arrive
                // late once the cable is whole again.
                if (cut_) continue;
                // The sender is seen from the stand-in of its own endpoint.
                const int through = standInFor({from.sin_addr.s_addr, from.sin_port}, nullptr);
                if (through < 0) continue;
                const sockaddr_in target = socketAddress(to.real.first, to.real.second);
                if (::sendto(through, datagram.data(), static_cast<std::size_t>(got), 0,
                             reinterpret_cast<const sockaddr*>(&target), sizeof target) == got) {
                    ++carried_;
                }
            }
        }
    }
}

}  // namespace lumorra::webrtc::testing

#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace lumorra::webrtc::testing {

// A cable between two ICE agents on this machine that a test can cut, as if the other end had gone: each real
// UDP endpoint (an IPv4 host candidate) gets a stand-in socket of the cable on the same address, and the
// candidates each side hears name the other side's stand-ins (candidate() and description() rewrite them and
// leave out every candidate the cable cannot carry). A datagram sent to the stand-in of T from S goes on to T
// from the stand-in of S, so each side sees the other only through the cable, both ways. Once cut() every
// datagram is dropped until mend(); nothing is answered, nothing is refused. Runs its own thread.
class LoopbackUdpCable {
public:
    LoopbackUdpCable();
    ~LoopbackUdpCable();
    LoopbackUdpCable(const LoopbackUdpCable&) = delete;
    LoopbackUdpCable& operator=(const LoopbackUdpCable&) = delete;

    // The candidate line (with or without "a=") of an IPv4 UDP host candidate with its port replaced by the
    // endpoint's stand-in; none for any other candidate, which must not be passed on.
    std::optional<std::string> candidate(const std::string& line);
    // The description with each of its candidate lines rewritten so, those the cable cannot carry left out.
    std::string description(const std::string& sdp);

    void cut() { cut_ = true; }
    void mend() { cut_ = false; }
    // Datagrams carried so far (dropped ones not counted).
    std::uint64_t carried() const { return carried_; }

private:
    // An IPv4 endpoint, address and port in network order.
    using Endpoint = std::pair<std::uint32_t, std::uint16_t>;
    struct StandIn {
        int fd = -1;
        std::uint16_t port = 0;  // the stand-in's own, on the endpoint's address
        Endpoint real;           // the endpoint it stands for
    };

    // The stand-in of `real`, made on first use; -1 when no socket could be made.
    int standInFor(Endpoint real, std::uint16_t* standInPort);
    void run();

    mutable std::mutex mutex_;
    std::map<Endpoint, StandIn> byEndpoint_;  // guarded by mutex_
    int wake_ = -1;
    std::atomic<bool> cut_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> carried_{0};
    std::thread thread_;
};

}  // namespace lumorra::webrtc::testing

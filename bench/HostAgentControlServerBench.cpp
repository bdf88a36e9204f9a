// Echo requests on one agent-control connection over a Unix socket: the frame read, the JSON check,
// the handler task and the framed reply, one request in flight at a time.
#include <benchmark/benchmark.h>

#include "LumorraCore/async/Runtime.h"
#include "LumorraRemoteMac/control/HostAgentControlServer.h"
#include "LumorraRemoteProtocol/agent/AgentControlFrameLength.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace asio = lumorra::core::asio;
using lumorra::host::HostAgentControlServer;
using Bytes = std::vector<std::uint8_t>;

class AcceptAll final : public lumorra::host::HostAgentPeerVerifier {
public:
    lumorra::host::HostAgentPeerVerdict verify(int) const override { return lumorra::host::HostAgentPeerAccepted{}; }
};

bool readAll(int fd, std::uint8_t* into, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::read(fd, into, count);
        if (n <= 0) return false;
        into += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

void EchoRequests(benchmark::State& state) {
    lumorra::core::Runtime runtime(2, 1);
    const fs::path directory = fs::temp_directory_path() / ("lumorra-control-bench-" + std::to_string(::getpid()));
    const fs::path path = directory / "agent-control.sock";
    HostAgentControlServer::BodyHandler echo = [](Bytes body) -> asio::awaitable<Bytes> { co_return body; };
    HostAgentControlServer server(runtime.workers(), path, std::make_shared<AcceptAll>(), echo);
    server.start();

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;

    const std::string body = R"({"id":"r1","op":"state","v":1})";
    const Bytes frame = lumorra::protocol::AgentControlFrameLength::encode(Bytes(body.begin(), body.end()));
    Bytes reply(frame.size());
    std::vector<double> milliseconds;
    bool failed = !connected;
    for (auto _ : state) {
        if (failed) break;
        const auto start = std::chrono::steady_clock::now();
        if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()) ||
            !readAll(fd, reply.data(), reply.size())) {
            failed = true;
        }
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    ::close(fd);
    server.stop();
    std::error_code ignored;
    fs::remove_all(directory, ignored);
    if (failed || reply != frame) state.SkipWithError("an echo failed");
    if (milliseconds.empty()) return;
    std::sort(milliseconds.begin(), milliseconds.end());
    state.counters["requests_per_s"] =
        benchmark::Counter(static_cast<double>(milliseconds.size()), benchmark::Counter::kIsRate);
    state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
    state.counters["p99_ms"] = milliseconds[std::min(milliseconds.size() - 1, milliseconds.size() * 99 / 100)];
}

}  // namespace

BENCHMARK(EchoRequests)->UseRealTime()->Unit(benchmark::kMicrosecond);

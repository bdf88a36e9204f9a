// "status" round trips over the network agent's Unix socket: connect, the request line, the admission and
// line checks, a handler's answer and the server's close, one client at a time. The handler answers with a
// fixed status object, so the figure is the socket server's own cost.
#include <benchmark/benchmark.h>

#include "LumorraCore/async/Runtime.h"
#include "LumorraNetwork/local/NetworkLocalServer.h"
#include "LumorraPlatform/app/SystemPeerIdentity.h"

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
using lumorra::network::NetworkLocalConnection;

class StatusHandler final : public lumorra::network::NetworkLocalHandler {
public:
    // The client in roundTrip reads until end of stream, so each exchange ends only when the
    // server closes the connection after this one line.
    asio::awaitable<bool> handle(nlohmann::json request, std::shared_ptr<NetworkLocalConnection> connection) override {
        // A request without "op" falls back to the empty string and gets "ok": false; value()
        // throws if the request is not a JSON object.
        const nlohmann::json reply = {{"ok", request.value("op", "") == "status"},
                                      {"state", "connected"},
                                      {"sessions", nlohmann::json::array()}};
        co_await connection->sendLine(reply);
        co_return false;
    }
};

// One request on a new connection; the reply read to the server's close.
bool roundTrip(const fs::path& path, const std::string& request, std::string& reply) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The + 1 copies the terminating null as well; path and null together have to fit in sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    // The request is sent only once connect has succeeded, and a partial send counts as a failure.
    // MSG_NOSIGNAL turns a peer that has already closed into an error return, where SIGPIPE would
    // end the whole benchmark process.
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
              ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    reply.clear();
    char chunk[4096];
    // A stream socket may deliver the reply in several pieces, so they are appended until read
    // returns 0, the server's close. A negative result clears ok but still leaves through the
    // close below.
    while (ok) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) ok = false;
        if (got <= 0) break;
        reply.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return ok;
}

void StatusRoundTrips(benchmark::State& state) {
    // Declared before the server so that it is destroyed after it: the server runs on this
    // runtime's workers.
    lumorra::core::Runtime runtime(2, 1);
    // The process id keeps two runs on one machine from sharing a socket path.
    const fs::path directory = fs::temp_directory_path() / ("lumorra-netsock-bench-" + std::to_string(::getpid()));
    const fs::path path = directory / "agent.sock";
    lumorra::network::NetworkLocalServer server(path, std::make_shared<StatusHandler>(), runtime.workers(),
                                                std::make_shared<lumorra::platform::SystemPeerIdentity>());
    server.start();

    const std::string request = "{\"op\":\"status\"}\n";
    std::string reply;
    std::vector<double> milliseconds;
    bool failed = false;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A reply cut off before its newline counts as a failure, even if the connection closed
        // normally.
        if (!roundTrip(path, request, reply) || reply.empty() || reply.back() != '\n') {
            failed = true;
            break;
        }
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // The server stops before its directory goes. The error_code overload keeps a failed removal
    // from throwing out of the benchmark.
    server.stop();
    std::error_code ignored;
    fs::remove_all(directory, ignored);
    // Only the last reply is searched for its content; the others were checked for their newline.
    // After the early break the benchmark has to be marked as skipped, because the library does
    // not accept a loop left before its iterations are used up.
    if (failed || reply.find("\"ok\":true") == std::string::npos) state.SkipWithError("a round trip failed");
    // With no samples, the index below would be out of range and size() - 1 would wrap around.
    if (milliseconds.empty()) return;
    std::sort(milliseconds.begin(), milliseconds.end());
    state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
    // With 1,000 samples this is index 990 of the sorted times, and with 50 it is 4950 / 100 = 49,
    // the slowest one.
    state.counters["p99_ms"] = milliseconds[std::min(milliseconds.size() - 1, milliseconds.size() * 99 / 100)];
}

}  // namespace

// The server works on other threads while this one blocks in read, so this thread's CPU time would
// leave out most of a round trip.
BENCHMARK(StatusRoundTrips)->UseRealTime()->Unit(benchmark::kMicrosecond);

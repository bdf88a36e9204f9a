// The byte bridge between a client of the agent's Unix socket and a peer stream. The stream's channel hands
// every message straight to a far stream in memory, so the figures are the bridge's, the socket's and the
// streams' own cost: MB/s of 64 KiB writes from the client to the far end, and round trips of 1 KiB out and
// back through both directions.
#include <benchmark/benchmark.h>

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraNetwork/agent/NetworkStreamBridge.h"
#include "LumorraNetwork/agent/NetworkStreamPumps.h"
#include "LumorraNetwork/local/NetworkLocalServer.h"
#include "LumorraNetwork/peer/NetworkStream.h"
#include "LumorraPlatform/app/SystemPeerIdentity.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace asio = lumorra::core::asio;
using lumorra::network::NetworkLocalConnection;
using lumorra::network::NetworkStream;
using Bytes = NetworkStream::Bytes;

// Takes the pointer and the message by value because the coroutine can outlive the callback that
// made it. The locked pointer keeps the stream alive until routing ends; if the stream is already
// gone, the message is dropped.
asio::awaitable<void> routeTo(std::weak_ptr<NetworkStream> weak, Bytes message) {
    if (const auto stream = weak.lock()) co_await stream->route(std::move(message));
}
// Reports an empty channel queue at every call, so the stream sees no back-pressure from the
// channel.
asio::awaitable<std::uint64_t> nothingBuffered() { co_return 0; }
asio::awaitable<void> closeNothing() { co_return; }

// The two ends of one stream, each channel delivering to the other end. They know each other weakly.
struct StreamPair {
    // Each end's callback needs the other end, which does not exist yet when the first is made.
    // Both callbacks therefore share a pair of weak pointers that is filled in last and read only
    // when a message is sent. Weak pointers also keep the two ends from owning each other in a
    // cycle.
    explicit StreamPair(asio::any_io_executor pool) {
        auto ends = std::make_shared<std::pair<std::weak_ptr<NetworkStream>, std::weak_ptr<NetworkStream>>>();
        near = NetworkStream::make(
            lumorra::core::Uuid::random(), [ends](Bytes message) { return routeTo(ends->second, std::move(message)); },
            [] { return nothingBuffered(); }, [] { return closeNothing(); }, pool);
        far = NetworkStream::make(
            lumorra::core::Uuid::random(), [ends](Bytes message) { return routeTo(ends->first, std::move(message)); },
            [] { return nothingBuffered(); }, [] { return closeNothing(); }, pool);
        *ends = {near, far};
    }
    std::shared_ptr<NetworkStream> near;
    std::shared_ptr<NetworkStream> far;
};

// Passed for both of the bridge's counting callbacks, so the byte counts it reports are dropped.
asio::awaitable<void> countNothing(std::int64_t) { co_return; }

// Answers the one request and bridges its connection to the near end; the pumps are its children, as the
// agent's runtime's.
class BridgeHandler final : public lumorra::network::NetworkLocalHandler {
public:
    BridgeHandler(asio::any_io_executor pool, std::shared_ptr<NetworkStream> stream)
        : stream_(std::move(stream)), pumps_(std::move(pool)) {}
    // The reply line goes out before the bridge starts, so the client reads it first and
    // everything after it is stream data.
    asio::awaitable<bool> handle(nlohmann::json, std::shared_ptr<NetworkLocalConnection> connection) override {
        const nlohmann::json ok = {{"ok", true}};
        co_await connection->sendLine(ok);
        lumorra::network::NetworkStreamBridge::start(pumps_, connection, stream_, countNothing, countNothing);
        co_return true;
    }

private:
    std::shared_ptr<NetworkStream> stream_;
    lumorra::network::NetworkStreamPumps pumps_;
};

// What reached the far end, for the writer to wait on.
struct Arrivals {
    // Guards both bytes and ended, which pool threads write and the benchmark thread reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t bytes = 0;
    bool ended = false;
};

// Reads the far end to its end, counting or sending each chunk back; then finishes it.
asio::awaitable<void> farEnd(std::shared_ptr<NetworkStream> far, std::shared_ptr<Arrivals> arrivals, bool echo) {
    for (;;) {
        // Stays empty when the read throws, so a failed stream and an ended one leave the loop the
        // same way.
        std::optional<Bytes> chunk;
        try {
            chunk = co_await far->read();
        } catch (const std::exception&) {
        }
        if (!chunk) break;
        // Taken before the chunk is moved into the write, which may leave it empty.
        const std::size_t length = chunk->size();
        if (echo) co_await far->write(std::move(*chunk));
        // Locked only after the awaits: a coroutine may resume on another pool thread, and a mutex
        // must be released by the thread that locked it.
        std::scoped_lock lock(arrivals->mutex);
        arrivals->bytes += length;
        arrivals->changed.notify_all();
    }
    // A failure to finish is swallowed so that ended is still set below; otherwise the client's
    // destructor would sit out its full wait.
    try {
        co_await far->finish();
    } catch (const std::exception&) {
    }
    std::scoped_lock lock(arrivals->mutex);
    arrivals->ended = true;
    arrivals->changed.notify_all();
}

// Loops because a stream socket may take only part of the data at a time. MSG_NOSIGNAL turns a
// write to a closed peer into a false result instead of a signal that ends the process.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// An end of stream before size bytes counts as failure, just like an error.
bool readExactly(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// A runtime, the socket server and one bridged client connection, its reply line already read.
class BridgedClient {
public:
    // Connects in the constructor and reports the outcome through ready() instead of throwing, so
    // a benchmark must check it before using fd(). The process id in the folder name keeps runs in
    // parallel processes apart.
    explicit BridgedClient(bool echo)
        : directory_(fs::temp_directory_path() / ("lumorra-netbridge-bench-" + std::to_string(::getpid()))),
          pair_(runtime_.workers()),
          server_(directory_ / "agent.sock", std::make_shared<BridgeHandler>(runtime_.workers(), pair_.near),
                  runtime_.workers(), std::make_shared<lumorra::platform::SystemPeerIdentity>()) {
        // The far end starts reading before any client connects, so bytes have a reader from the
        // start.
        asio::co_spawn(runtime_.workers(), farEnd(pair_.far, arrivals_, echo), asio::detached);
        server_.start();
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (directory_ / "agent.sock").string();
        // The extra byte copies the ending zero. The path has to fit sun_path, which is 108 bytes
        // on Linux.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const std::string request = "{\"op\":\"bridge\"}\n";
        // Exactly the length of the expected reply: 11 characters of JSON and a line feed. Reading
        // no further leaves any stream bytes in the socket.
        char reply[12] = {};
        // The steps run in order and the first failure stops the rest, leaving ready_ false.
        ready_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 writeAll(fd_, request.data(), request.size()) && readExactly(fd_, reply, sizeof reply) &&
                 std::string(reply, sizeof reply) == "{\"ok\":true}\n";
    }

    ~BridgedClient() {
        if (fd_ >= 0) {
            // Both directions end cleanly before the runtime goes.
            ::shutdown(fd_, SHUT_WR);
            // Discards whatever still comes back and waits for the other side to close, so the
            // return direction is finished too.
            char drain[4096];
            while (::read(fd_, drain, sizeof drain) > 0) {
            }
            {
                std::unique_lock lock(arrivals_->mutex);
                // The far end may finish after the socket does, so this waits for it, but for 10
                // seconds at most so that teardown cannot hang here.
                arrivals_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrivals_->ended; });
            }
            ::close(fd_);
        }
        // The server stops before the folder holding its socket is removed. The error code
        // overload keeps a failed removal from throwing out of the destructor.
        server_.stop();
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }

    bool ready() const { return ready_; }
    int fd() const { return fd_; }
    // Waits until at least `bytes` reached the far end in all.
    bool awaitArrived(std::uint64_t bytes) {
        // The wait also wakes when the stream ends, so a broken bridge fails at once instead of
        // after 30 seconds. The last comparison then tells full arrival from an early end.
        std::unique_lock lock(arrivals_->mutex);
        return arrivals_->changed.wait_for(lock, std::chrono::seconds(30),
                                           [&] { return arrivals_->bytes >= bytes || arrivals_->ended; }) &&
               arrivals_->bytes >= bytes;
    }

private:
    // Declared first so that it is built before the members that use its workers and destroyed
    // after them.
    lumorra::core::Runtime runtime_{2, 1};
    fs::path directory_;
    StreamPair pair_;
    // Shared with the far-end coroutine, which holds its own reference.
    std::shared_ptr<Arrivals> arrivals_ = std::make_shared<Arrivals>();
    lumorra::network::NetworkLocalServer server_;
    int fd_ = -1;
    bool ready_ = false;
};

// Each iteration sends 4 MiB as 64 writes of 64 KiB and then waits for the far end, so the figure
// covers delivery and not just filling the socket's buffer.
void ClientToPeerAt64KiB(benchmark::State& state) {
    constexpr std::size_t chunk = 64 * 1024;
    constexpr std::size_t perIteration = 4 * 1024 * 1024;
    BridgedClient client(false);
    if (!client.ready()) {
        state.SkipWithError("the bridge did not start");
        return;
    }
    const std::string bytes(chunk, 'x');
    std::uint64_t sent = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < perIteration; at += chunk) {
            if (!writeAll(client.fd(), bytes.data(), bytes.size())) {
                state.SkipWithError("a write failed");
                return;
            }
        }
        // The target is a running total, matching the far end's counter, which is not reset: the
        // third iteration waits for 12,582,912 bytes.
        sent += perIteration;
        if (!client.awaitArrived(sent)) {
            state.SkipWithError("the bytes did not arrive");
            return;
        }
    }
    state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(sent) / 1e6, benchmark::Counter::kIsRate);
}
// Real time is used because the bridge works on other threads, whose processor time the benchmark
// thread would not show.
BENCHMARK(ClientToPeerAt64KiB)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps one message in flight: the next is written only after all 1,024 bytes have come back, so
// each sample is a latency and not a share of throughput.
void RoundTripsOf1KiB(benchmark::State& state) {
    constexpr std::size_t size = 1024;
    BridgedClient client(true);
    if (!client.ready()) {
        state.SkipWithError("the bridge did not start");
        return;
    }
    const std::string bytes(size, 'y');
    std::string back(size, '\0');
    std::vector<double> milliseconds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!writeAll(client.fd(), bytes.data(), size) || !readExactly(client.fd(), back.data(), size)) {
            state.SkipWithError("a round trip failed");
            return;
        }
        milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    if (milliseconds.empty()) return;
    std::sort(milliseconds.begin(), milliseconds.end());
    state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
    // With 1,000 samples this reads index 990 of the sorted times; with one sample it reads index
    // 0.
    state.counters["p99_ms"] = milliseconds[std::min(milliseconds.size() - 1, milliseconds.size() * 99 / 100)];
}
BENCHMARK(RoundTripsOf1KiB)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// Frame events from the terminal manager through a socketpair to the client's handler: each event carries
// 16 KB of Base64 "bytes" (one encoded output frame's worth), the handler returns at once, the client
// runs on one pool thread and the benchmark thread plays the manager, writing bursts of 256 events and
// waiting until all were handled before the next; counters events_per_s and MB_per_s (of "bytes").
#include "LumorraCore/async/Runtime.h"
#include "LumorraRemoteMac/terminal/TerminalManagerIPC.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

namespace {

namespace asio = lumorra::core::asio;
using lumorra::host::TerminalManagerIPC;
using lumorra::protocol::TerminalJSON;

// Puts the length in front as four bytes, highest first. {"type":"ready"} is 16 bytes long, so its
// prefix is 00 00 00 10.
std::vector<std::uint8_t> framed(const std::string& json) {
    const auto length = static_cast<std::uint32_t>(json.size());
    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                    static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    frame.insert(frame.end(), json.begin(), json.end());
    return frame;
}

// `send` on a stream may take only part of the data, so the loop goes on from the offset reached.
// MSG_NOSIGNAL makes a closed peer an error return, where SIGPIPE would end the process.
bool writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The hello.
bool readFrame(int fd) {
    std::uint8_t prefix[4];
    if (::recv(fd, prefix, sizeof prefix, MSG_WAITALL) != 4) return false;
    // The bytes are widened before the shift, since a plain uint8_t would be promoted to a signed
    // int and could overflow at 24 bits. A prefix of 00 00 01 2C gives 300.
    std::vector<std::uint8_t> body((std::size_t{prefix[0]} << 24) | (std::size_t{prefix[1]} << 16) |
                                   (std::size_t{prefix[2]} << 8) | std::size_t{prefix[3]});
    return ::recv(fd, body.data(), body.size(), MSG_WAITALL) == static_cast<ssize_t>(body.size());
}

void FrameEvents(benchmark::State& state) {
    constexpr std::int64_t kBurst = 256;
    constexpr std::size_t kPayload = 16'384;
    lumorra::core::Runtime runtime(1, 0);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        state.SkipWithError("no socketpair");
        return;
    }
    const int manager = pair[1];
    auto client = std::make_shared<TerminalManagerIPC>(runtime.workers());
    std::atomic<std::int64_t> handled{0};
    TerminalManagerIPC::EventHandler handler = [&handled](TerminalJSON) -> asio::awaitable<void> {
        handled.fetch_add(1, std::memory_order_release);
        co_return;
    };
    std::promise<bool> connected;
    // The client's half of the handshake runs on the pool because this thread must answer it: it
    // reads the hello, writes "ready" and only then waits for the result. Waiting first would
    // block both sides.
    asio::co_spawn(runtime.workers(), client->connectSocket(pair[0], std::string(64, 'a'), handler),
                   [&connected](std::exception_ptr error) { connected.set_value(!error); });
    if (!readFrame(manager) || !writeAll(manager, framed(R"({"type":"ready"})")) || !connected.get_future().get()) {
        state.SkipWithError("no handshake");
        ::close(manager);
        return;
    }

    // 'Q' belongs to the Base64 alphabet and 16,384 is a multiple of four, so the text is valid
    // without padding and stands for 12,288 bytes.
    const std::string bytes(kPayload, 'Q');
    std::vector<std::uint8_t> burst;
    for (std::int64_t i = 0; i < kBurst; ++i) {
        // Framing is done once, before timing starts. A burst comes to a little over 4 MiB, so
        // writeAll can block until the client has read part of it.
        const std::vector<std::uint8_t> one = framed(R"({"bytes":")" + bytes +
                                                     R"(","channel":"terminal-output-v1","kind":"frame","transportId":"t1"})");
        burst.insert(burst.end(), one.begin(), one.end());
    }
    std::int64_t sent = 0;
    bool failed = false;
    for (auto _ : state) {
        if (!writeAll(manager, burst)) {
            failed = true;
            break;
        }
        sent += kBurst;
        // `sent` is a running total, so the second burst waits for 512. Spinning avoids the delay
        // of a sleep, and the acquire load pairs with the handler's release.
        while (handled.load(std::memory_order_acquire) < sent) {
        }
    }
    if (failed) state.SkipWithError("the client closed the connection");
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
    state.counters["MB_per_s"] =
        benchmark::Counter(static_cast<double>(sent) * kPayload / 1e6, benchmark::Counter::kIsRate);
    std::promise<void> closed;
    asio::co_spawn(runtime.workers(), client->close(), [&closed](std::exception_ptr) { closed.set_value(); });
    // The handler refers to the local `handled`, so the client must be closed before this function
    // returns. The promise is set even if close throws.
    closed.get_future().wait();
    ::close(manager);
}
BENCHMARK(FrameEvents)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

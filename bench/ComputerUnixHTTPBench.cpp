// The computer runtime's local HTTP over a Unix socket: a 64 MiB chunked body collected (MB_per_s),
// and 1,000,000 short lines streamed (lines_per_s).
#include "LumorraMacKit/harness/LumorraComputerUnixHTTP.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace {

namespace asio = boost::asio;
using lumorra::mackit::LumorraComputerUnixHTTP;
using local = asio::local::stream_protocol;

// Answers every connection with `answer` once its request head is in.
asio::awaitable<void> serve(local::acceptor& acceptor, const std::string& answer) {
    for (;;) {
        local::socket peer = co_await acceptor.async_accept(asio::use_awaitable);
        std::string head;
        char piece[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            head.append(piece, co_await peer.async_read_some(asio::buffer(piece), asio::use_awaitable));
        }
        co_await asio::async_write(peer, asio::buffer(answer), asio::use_awaitable);
        peer.shutdown(local::socket::shutdown_send);
    }
}

std::string chunkedAnswer(std::size_t size) {
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunk(65'536, 'b');
    std::ostringstream hex;
    hex << std::hex << chunk.size();
    for (std::size_t sent = 0; sent < size; sent += chunk.size()) out += hex.str() + "\r\n" + chunk + "\r\n";
    return out + "0\r\n\r\n";
}

std::string linesAnswer(std::size_t count) {
    std::string out = "HTTP/1.1 200 OK\r\n\r\n";
    for (std::size_t i = 0; i < count; ++i) out += "{\"event\":1}\n";
    return out;
}

void run(benchmark::State& state, const std::string& answer, bool stream) {
    asio::io_context io;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("lumorra-bench-" + std::to_string(::getpid()) + ".sock");
    std::filesystem::remove(path);
    local::acceptor acceptor(io, local::endpoint(path.string()));
    asio::co_spawn(io, serve(acceptor, answer), asio::detached);
    std::size_t bytes = 0, lines = 0;
    for (auto _ : state) {
        bool done = false;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                std::string socket = path.string();
                lumorra::mackit::ComputerUnixHTTPRequest request;
                LumorraComputerUnixHTTP::Parsed parsed = co_await LumorraComputerUnixHTTP::exchange(
                    std::move(socket), std::move(request), std::chrono::seconds(30), stream);
                bytes += parsed.body.size();
                while (co_await parsed.lines.next()) ++lines;
            },
            [&](std::exception_ptr e) {
                if (e) state.SkipWithError("exchange failed");
                done = true;
            });
        while (!done) io.run_one();
    }
    acceptor.close();
    std::filesystem::remove(path);
    if (!stream) state.counters["MB_per_s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
    else state.counters["lines_per_s"] = benchmark::Counter(double(lines), benchmark::Counter::kIsRate);
}

void ChunkedBody64MiB(benchmark::State& state) { run(state, chunkedAnswer(64u << 20), false); }
void MillionShortLines(benchmark::State& state) { run(state, linesAnswer(1'000'000), true); }

}  // namespace

BENCHMARK(ChunkedBody64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MillionShortLines)->Unit(benchmark::kMillisecond)->UseRealTime();

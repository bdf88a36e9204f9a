// Requests per second through the real server program over pipes, and beside it, in the same run, the
// bare floor: the same lines through the strict decode and the sorted write of the same reply, with
// nothing else. What the server spends above the floor is the reader thread, the hand-over to the
// main context, the task per line, the output lock and the pipes. Every request is "system.hello".
//
// Counters: requests_per_s (the server), bare_requests_per_s (the floor) and ratio_of_bare, the
// floor's time as a share of the server's (1 would be a server that costs nothing above the floor).
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraMacKit/server/NativeWire.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

using lumorra::mackit::NativeJSON;
using lumorra::mackit::NativeWire;
using lumorra::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 1000;

std::vector<std::string> requestLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < kBatch; ++i) {
        lines.push_back("{\"id\":" + std::to_string(i) + R"(,"method":"system.hello","params":{"client":"bench"}})");
    }
    return lines;
}

// Reads the child's output straight from its descriptor until `count` lines have come, keeping only
// the first; the client side should cost as little as it can, since it is timed with the server.
class ReplyCounter {
public:
    explicit ReplyCounter(int fd) : fd_(fd) {}

    bool readLines(int count, std::string* first = nullptr) {
        char chunk[65536];
        while (count > 0) {
            pollfd ready{fd_, POLLIN, 0};
            const int polled = ::poll(&ready, 1, 30000);
            if (polled < 0 && errno == EINTR) continue;
            if (polled <= 0) return false;
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            const std::string_view bytes(chunk, static_cast<std::size_t>(n));
            if (first != nullptr && (first->empty() || partialFirst_)) {
                const std::size_t end = bytes.find('\n');
                first->append(bytes.substr(0, end));
                partialFirst_ = end == std::string_view::npos;
            }
            count -= static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n'));
        }
        // More lines than asked for would belong to the next round, which never happens here.
        return count == 0;
    }

private:
    int fd_;
    bool partialFirst_ = false;
};

void ServerBesideBareLoop(benchmark::State& state) {
    const std::vector<std::string> lines = requestLines();
    std::string input;
    for (const std::string& line : lines) input += line + "\n";

    ChildProcess server(LUMORRA_NATIVE_PROGRAM, {"--serve"});
    ReplyCounter replies(server.outputFd());

    // One round first: the floor writes the very reply the server gives, checked byte for byte.
    std::string firstReply;
    {
        std::thread writer([&] { server.write(input); });
        const bool ok = replies.readLines(kBatch, &firstReply);
        writer.join();
        if (!ok) {
            state.SkipWithError("the server stopped answering");
            return;
        }
    }
    const NativeJSON result = NativeJSON::fromJson(nlohmann::json::parse(firstReply).at("result"));
    if (NativeWire::result(0, result) != firstReply + "\n") {
        state.SkipWithError("the floor does not write the server's reply");
        return;
    }

    Clock::duration serverTime{}, bareTime{};
    for (auto _ : state) {
        const auto serverStart = Clock::now();
        // Written from a thread of its own so that neither side can block on a full pipe.
        std::thread writer([&] { server.write(input); });
        const bool ok = replies.readLines(kBatch);
        writer.join();
        const auto serverEnd = Clock::now();
        if (!ok) {
            state.SkipWithError("the server stopped answering");
            break;
        }

        for (const std::string& line : lines) {
            const auto request = NativeWire::decodeRequest(line);
            benchmark::DoNotOptimize(NativeWire::result(request->id, result));
        }
        const auto bareEnd = Clock::now();

        serverTime += serverEnd - serverStart;
        bareTime += bareEnd - serverEnd;
        state.SetIterationTime(std::chrono::duration<double>(serverEnd - serverStart).count());
    }
    server.closeInput();
    if (server.wait() != 0) state.SkipWithError("the server did not exit cleanly");

    const double requests = static_cast<double>(state.iterations()) * kBatch;
    const double serverSeconds = std::chrono::duration<double>(serverTime).count();
    const double bareSeconds = std::chrono::duration<double>(bareTime).count();
    if (serverSeconds > 0 && bareSeconds > 0) {
        state.counters["requests_per_s"] = requests / serverSeconds;
        state.counters["bare_requests_per_s"] = requests / bareSeconds;
        state.counters["ratio_of_bare"] = bareSeconds / serverSeconds;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(requests));
}
BENCHMARK(ServerBesideBareLoop)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace

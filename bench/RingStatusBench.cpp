// "ring.status" requests per second through the real server program over pipes: each request goes
// through the reader, the ring group's forwarder, the ring coordinator's strand and its snapshot, and
// back through the output lock. The ring is configured under an account first; the system bus named
// to the program is no bus, so no central ever comes up and the ring stays "bluetoothUnavailable".
//
// Counter: requests_per_s.
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace {

using lumorra::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 1000;
constexpr const char* kAccount = "0f6a3c1e-5b7d-4e2a-9c8b-1d2e3f4a5b6c";

// Reads the child's output straight from its descriptor until `count` replies have come. Event lines
// (the ring's state, which the program may tell at any time) are skipped; they start with the sorted
// "data" key where a reply starts with "error" or "id".
class ReplyReader {
public:
    explicit ReplyReader(int fd) : fd_(fd) {}

    bool readReplies(int count, std::string* first = nullptr) {
        char chunk[65536];
        while (count > 0) {
            pollfd ready{fd_, POLLIN, 0};
            const int polled = ::poll(&ready, 1, 30000);
            if (polled < 0 && errno == EINTR) continue;
            if (polled <= 0) return false;
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            partial_.append(chunk, static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
                const std::string_view line(partial_.data() + start, end - start);
                if (line.starts_with("{\"data\"")) continue;
                if (first != nullptr && first->empty()) first->assign(line);
                --count;
            }
            partial_.erase(0, start);
        }
        // More replies than asked for would belong to the next round, which never happens here.
        return count == 0;
    }

private:
    int fd_;
    std::string partial_;
};

void RingStatusThroughTheProgram(benchmark::State& state) {
    std::string input;
    for (int i = 1; i <= kBatch; ++i) {
        input += "{\"id\":" + std::to_string(i) + R"(,"method":"ring.status","params":{"account":")" + kAccount +
                 "\"}}\n";
    }

    const lumorra::testing::TemporaryHome home;
    ChildProcess::Options options;
    options.home = home.path().string();
    options.environment = {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home.temporaryRoot() / "no-bus").string()}};
    ChildProcess server(LUMORRA_NATIVE_PROGRAM, {"--serve"}, options);
    ReplyReader replies(server.outputFd());

    std::string configured;
    server.write(std::string(R"({"id":0,"method":"ring.configure","params":{"account":")") + kAccount + "\"}}\n");
    if (!replies.readReplies(1, &configured) || !nlohmann::json::parse(configured).contains("result")) {
        state.SkipWithError("the ring was not configured");
        return;
    }
    // One round first, whose first reply must be a status and not a failure.
    std::string firstReply;
    {
        std::thread writer([&] { server.write(input); });
        const bool ok = replies.readReplies(kBatch, &firstReply);
        writer.join();
        if (!ok || nlohmann::json::parse(firstReply)["result"].value("account", "") != kAccount) {
            state.SkipWithError("the server does not answer ring.status");
            return;
        }
    }

    Clock::duration serverTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        // Written from a thread of its own so that neither side can block on a full pipe.
        std::thread writer([&] { server.write(input); });
        const bool ok = replies.readReplies(kBatch);
        writer.join();
        const auto end = Clock::now();
        if (!ok) {
            state.SkipWithError("the server stopped answering");
            break;
        }
        serverTime += end - start;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    server.closeInput();
    if (server.wait() != 0) state.SkipWithError("the server did not exit cleanly");

    const double requests = static_cast<double>(state.iterations()) * kBatch;
    const double seconds = std::chrono::duration<double>(serverTime).count();
    if (seconds > 0) state.counters["requests_per_s"] = requests / seconds;
    state.SetItemsProcessed(static_cast<std::int64_t>(requests));
}
BENCHMARK(RingStatusThroughTheProgram)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace

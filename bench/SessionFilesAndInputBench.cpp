// A file and the controller's input over one real connection, as a user meets them: two WebRTCPeers on
// webrtcbin in this process (ICE on 127.0.0.1, DTLS, one SCTP association for every channel), the host's
// and the controller's version-2 file task engines attached to the file channel as the sessions attach
// them, each side on a runtime of its own. The controller uploads a 256 MiB file from tmpfs to the host,
// which hashes it and places it on tmpfs, while the controller sends absolute pointer moves at 1,000 a
// second on "motion" and a key (press and release) every 100 ms on "control". The host hands each input
// event in arrival order to a HostInputInjector over a HostEventPoster; the sink notes each post.
//
// Each of three rounds over the one connection times the bare file channel (the same 16 KiB chunk frames,
// sent again 250 us after a back-pressure refusal, counted where the host's engine would take them), then
// 3 s of the input alone, then the file with the input beside it. The rates and ratios are the medians of
// the rounds, so a slow moment of the shared machine in one phase does not decide the figure; the delays
// are pooled over the rounds.
//
// Counters: MB_per_s of the file (payload bytes over the time from the upload request to the controller's
// task being done), bare_MB_per_s and ratio_of_bare (a round's bare time over its file time);
// input_p50_ms and input_p99_ms of the input's one-way delay (send call to post) while the file moves,
// input_p50_ms_no_file and input_p99_ms_no_file without it; over all input keys_lost, input_reordered (a
// post after one sent later on its channel) and moves_lost. A lost key or a reordered post fails the run;
// "motion" is unreliable by design, so a lost move (outdated 1 ms later by the next) is only counted.
#include "tasks/FileTaskEngineRig.h"

#include "LumorraCore/async/Mailbox.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/errors/Error.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraPlatform/testing/input/RecordingInputEventSink.h"
#include "LumorraRemoteMac/input/HostEventPoster.h"
#include "LumorraRemoteMac/input/HostInputInjector.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"
#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = lumorra::core::asio;
namespace fs = std::filesystem;
namespace core = lumorra::core;
namespace host = lumorra::host;
namespace platform = lumorra::platform;
namespace protocol = lumorra::protocol;
namespace webrtc = lumorra::webrtc;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using Event = protocol::RemoteTransportEvent;
using protocol::RemoteInputEvent;

constexpr std::uint64_t kFileBytes = 256ull << 20;
constexpr std::uint64_t kChunk = static_cast<std::uint64_t>(protocol::RemoteFileTransferLimits::chunkBytes);
constexpr std::chrono::milliseconds kBound{120'000};
constexpr std::chrono::milliseconds kQuietInput{3'000};
constexpr int kDisplayWidth = 640;
constexpr int kDisplayHeight = 480;

template <class T>
T runOn(const asio::any_io_executor& executor, asio::awaitable<T> operation) {
    auto future = asio::co_spawn(executor, std::move(operation), asio::use_future);
    if (future.wait_for(kBound) != std::future_status::ready) throw std::runtime_error("no outcome in time");
    return future.get();
}

// A folder on tmpfs, removed at the end.
struct ShmFolder {
    fs::path path;
    ShmFolder() {
        std::random_device seed;
        path = fs::path("/dev/shm") / ("lumorra-files-input-" + std::to_string(seed()));
        fs::create_directories(path);
    }
    ~ShmFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// One sent input event: what the sink must see, and when it went.
struct Sent {
    bool key = false;
    int index = 0;  // a move's point (y * width + x); a key's code
    bool isDown = false;
    Steady::time_point at;
};

// Notes every post with its arrival time.
class TimingSink final : public platform::InputEventSink {
public:
    platform::InputPoint pointerLocation() override { return inner_.pointerLocation(); }
    void warp(platform::InputPoint point) override { inner_.warp(point); }
    std::unique_ptr<platform::InputEventSource> makeSource() override { return inner_.makeSource(); }
    void post(const platform::InputEvent& event, const platform::InputEventRoute& route) override {
        const auto now = Steady::now();
        inner_.post(event, route);
        std::scoped_lock hold(lock_);
        posts_.push_back({event, now});
    }
    std::vector<platform::RunningApplication> runningApplications(std::string_view id) override {
        return inner_.runningApplications(id);
    }

    struct Post {
        platform::InputEvent event;
        Steady::time_point at;
    };
    std::vector<Post> take() {
        std::scoped_lock hold(lock_);
        return std::exchange(posts_, {});
    }

private:
    lumorra::testing::RecordingInputEventSink inner_;
    std::mutex lock_;
    std::vector<Post> posts_;
};

struct InputFigures {
    std::vector<double> delaysMs;
    std::uint64_t keysLost = 0;
    std::uint64_t movesLost = 0;   // "motion" is disposable: a lost move is outdated by the next one
    std::uint64_t reordered = 0;  // posted after an event sent later on its channel
};

// Matches the posts to what was sent: keys one for one in order, moves by their point.
InputFigures match(const std::vector<Sent>& sent, const std::vector<TimingSink::Post>& posts) {
    InputFigures figures;
    std::vector<const Sent*> keys;
    std::vector<const Sent*> moves(static_cast<std::size_t>(kDisplayWidth * kDisplayHeight), nullptr);
    std::uint64_t moveCount = 0;
    for (const auto& s : sent) {
        if (s.key) keys.push_back(&s);
        else {
            moves[static_cast<std::size_t>(s.index)] = &s;
            ++moveCount;
        }
    }
    std::size_t nextKey = 0;
    std::uint64_t postedMoves = 0;
    long lastMove = -1;
    const auto millis = [](Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    for (const auto& post : posts) {
        if (const auto* key = std::get_if<platform::KeyInputEvent>(&post.event.body)) {
            if (nextKey < keys.size() && keys[nextKey]->index == key->keyCode && keys[nextKey]->isDown == key->isDown) {
                figures.delaysMs.push_back(millis(post.at - keys[nextKey]->at));
            } else {
                ++figures.reordered;
            }
            ++nextKey;
        } else if (const auto* mouse = std::get_if<platform::MouseInputEvent>(&post.event.body)) {
            const long index = static_cast<long>(mouse->location.y) * kDisplayWidth + static_cast<long>(mouse->location.x);
            if (index < 0 || index >= kDisplayWidth * kDisplayHeight || !moves[static_cast<std::size_t>(index)]) continue;
            if (index <= lastMove) ++figures.reordered;
            lastMove = index;
            ++postedMoves;
            figures.delaysMs.push_back(millis(post.at - moves[static_cast<std::size_t>(index)]->at));
        }
    }
    if (nextKey < keys.size()) figures.keysLost = keys.size() - nextKey;
    if (postedMoves < moveCount) figures.movesLost = moveCount - postedMoves;
    return figures;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())))];
}

struct Connection {
    ShmFolder shm;
    core::Runtime hostRuntime{4, 2};
    core::Runtime controllerRuntime{4, 2};
    std::shared_ptr<protocol::testing::FakeFileSystemServing> hostFiles =
        std::make_shared<protocol::testing::FakeFileSystemServing>();
    std::shared_ptr<protocol::RemoteFileTaskEngine> hostEngine;
    std::shared_ptr<protocol::RemoteFileTaskEngine> controllerEngine;
    std::shared_ptr<TimingSink> sink = std::make_shared<TimingSink>();
    std::shared_ptr<host::HostInputInjector> injector;
    core::Mailbox<RemoteInputEvent> arrivals;
    std::future<void> applierEnded;
    std::atomic<std::uint64_t> fenced{0};

    // While set, the host's file frames are counted here instead of reaching its engine.
    std::atomic<bool> bare{false};
    std::atomic<std::uint64_t> bareFrames{0};

    std::optional<webrtc::testing::WebRTCPeerPair> pair;

    Connection() {
        hostFiles->onExistingNames = [](const std::string&, const std::vector<std::string>&) {
            return std::vector<std::string>{};
        };
        hostFiles->onReceiveDirectory = [folder = shm.path / "received"](const std::optional<std::string>&,
                                                                         const std::vector<std::string>&) {
            fs::create_directories(folder);
            return folder;
        };
        hostEngine = protocol::RemoteFileTaskEngine::create(
            {hostRuntime.workers(), hostRuntime.blocking(), core::systemClock()}, protocol::RemoteFileTaskRole::host,
            protocol::RemoteFileTransferProtocolVersion::v2, hostFiles, shm.path / "host-partials", nullptr,
            protocol::RemoteFileTaskEngineConfiguration(), {}, {});
        controllerEngine = protocol::RemoteFileTaskEngine::create(
            {controllerRuntime.workers(), controllerRuntime.blocking(), core::systemClock()},
            protocol::RemoteFileTaskRole::controller, protocol::RemoteFileTransferProtocolVersion::v2, nullptr,
            shm.path / "controller-partials", nullptr, protocol::RemoteFileTaskEngineConfiguration(), {}, {});
        auto windowServer = std::make_shared<lumorra::testing::ScriptedWindowServer>();
        auto poster = host::HostEventPoster::create(hostRuntime.workers(), sink, windowServer, std::nullopt);
        injector = host::HostInputInjector::create(hostRuntime.workers(), poster);

        webrtc::testing::WebRTCPeerPair::Options options;
        options.sendsMedia = false;
        options.opensFileChannel = true;
        options.takeEvent = [this](bool fromHost, const Event& event) { return take(fromHost, event); };
        pair.emplace(std::move(options));
    }

    ~Connection() {
        arrivals.close();
        if (applierEnded.valid()) applierEnded.wait_for(kBound);
        try {
            runOn(controllerRuntime.workers(), controllerEngine->close());
            runOn(hostRuntime.workers(), hostEngine->close());
            runOn(hostRuntime.workers(), injector->stop());
        } catch (...) {
        }
        pair->close();
        pair.reset();
    }

    bool take(bool fromHost, const Event& event) {
        if (event.kind() == Event::Kind::fileFrame() && event.fileFrame()) {
            if (!fromHost) controllerEngine->receive(*event.fileFrame());
            else if (bare.load()) bareFrames.fetch_add(1);
            else hostEngine->receive(*event.fileFrame());
            return true;
        }
        if (fromHost && event.kind() == Event::Kind::input() && event.input()) {
            arrivals.send(*event.input());
            return true;
        }
        return false;
    }

    // The host's one ordered path from the peer into the injector.
    static asio::awaitable<void> applyArrivals(Connection* self, protocol::RemoteConnectionGeneration generation) {
        for (;;) {
            RemoteInputEvent event;
            try {
                event = co_await self->arrivals.receive();
            } catch (...) {
                co_return;
            }
            bool applied = false;
            try {
                applied = co_await self->injector->apply(std::move(event), generation);
            } catch (...) {
            }
            if (!applied) self->fenced.fetch_add(1);
        }
    }

    bool open(std::string& why) {
        if (!pair->connect(kBound)) {
            why = "the peers did not connect: " + pair->lastError();
            return false;
        }
        const auto opened = Event::Kind::fileChannelOpened();
        if (!pair->waitFor([&] { return pair->hostEventCount(opened) > 0 && pair->controllerEventCount(opened) > 0; },
                           kBound)) {
            why = "the file channel did not open";
            return false;
        }
        std::shared_ptr<webrtc::WebRTCPeer> hostPeer = pair->host();
        protocol::RemoteFileTaskEngine::Sender hostSender = [hostPeer](std::vector<std::uint8_t> frame) {
            return hostPeer->sendFileFrame(std::move(frame));
        };
        std::weak_ptr<webrtc::WebRTCPeer> weak = pair->controller();
        protocol::RemoteFileTaskEngine::Sender controllerSender =
            [weak](protocol::RemoteFileTaskEngine::Frame frame) -> asio::awaitable<void> {
            if (auto peer = weak.lock()) co_await peer->sendFileFrame(std::move(frame));
        };
        runOn(hostRuntime.workers(), hostEngine->attach(std::move(hostSender)));
        runOn(controllerRuntime.workers(), controllerEngine->attach(std::move(controllerSender)));

        host::HostDisplayGeometry display;
        display.id = "1";
        display.framePoints = {0, 0, kDisplayWidth, kDisplayHeight};
        display.pixelWidth = kDisplayWidth;
        display.pixelHeight = kDisplayHeight;
        runOn(hostRuntime.workers(), injector->begin(pair->generation(), display));
        applierEnded = asio::co_spawn(hostRuntime.workers(), applyArrivals(this, pair->generation()), asio::use_future);
        sink->take();  // begin's move onto the display
        return true;
    }
};

// The bare channel: the same chunk frames from the controller's peer, retried 250 us after a refusal.
asio::awaitable<void> sendBare(std::shared_ptr<webrtc::WebRTCPeer> peer, std::uint64_t frames) {
    const std::vector<std::uint8_t> payload(kChunk, 0x5A);
    const auto id = core::Uuid::random();
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (std::uint64_t i = 0; i < frames;) {
        try {
            auto frame = protocol::RemoteFileFrameCodec::encodeChunk(id, i * kChunk, payload);
            co_await peer->sendFileFrame(std::move(frame));
            ++i;
            continue;
        } catch (const core::Error& error) {
            if (error.code() != "webrtc_reliable_data_channel_backpressure") throw;
        }
        pause.expires_after(250us);
        co_await pause.async_wait(asio::use_awaitable);
    }
}

// The controller's input until `stop` is set (checked once a millisecond) or `length` has passed: a move
// every millisecond, a key press and release every 100 ms.
asio::awaitable<std::vector<Sent>> sendInput(std::shared_ptr<webrtc::WebRTCPeer> peer, const std::atomic<bool>* stop,
                                             std::chrono::milliseconds length, std::uint64_t* sequence,
                                             std::string generation) {
    std::vector<Sent> sent;
    asio::steady_timer tick(co_await asio::this_coro::executor);
    const auto start = Steady::now();
    auto next = start;
    for (int step = 0; !(stop && stop->load()) && Steady::now() - start < length; ++step) {
        next += 1ms;
        tick.expires_at(next);
        co_await tick.async_wait(asio::use_awaitable);
        const int point = (step + 1) % (kDisplayWidth * kDisplayHeight);
        RemoteInputEvent move = RemoteInputEvent::pointerAbsolute(++*sequence, point % kDisplayWidth, point / kDisplayWidth);
        move.generation = generation;
        sent.push_back({false, point, false, Steady::now()});
        auto disposable = protocol::RemoteInputDelivery::disposableUnordered();
        co_await peer->send(std::move(move), std::move(disposable));
        if (step % 100 != 0) continue;
        const auto code = static_cast<std::uint16_t>((step / 100) % 40);
        for (int half = 0; half < 2; ++half) {
            const bool down = half == 0;
            RemoteInputEvent key = RemoteInputEvent::keyboard(++*sequence, code, {}, down);
            key.generation = generation;
            sent.push_back({true, code, down, Steady::now()});
            auto reliable = protocol::RemoteInputDelivery::reliableOrdered();
            co_await peer->send(std::move(key), std::move(reliable));
        }
    }
    co_return sent;
}

void writeSource(const fs::path& file) {
    std::vector<char> block(1 << 20);
    std::mt19937_64 random(331);
    std::ofstream out(file, std::ios::binary);
    for (std::uint64_t written = 0; written < kFileBytes; written += block.size()) {
        for (auto& c : block) c = static_cast<char>(random());
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

bool waitForPosts(Connection& connection, const std::vector<Sent>& sent, std::vector<TimingSink::Post>& posts) {
    // Every event is posted, fenced off or given up on after a second without a post.
    auto lastGrowth = Steady::now();
    std::size_t seen = 0;
    while (Steady::now() - lastGrowth < 1s) {
        auto more = connection.sink->take();
        posts.insert(posts.end(), more.begin(), more.end());
        if (posts.size() + connection.fenced.load() >= sent.size()) return true;
        if (posts.size() != seen) {
            seen = posts.size();
            lastGrowth = Steady::now();
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Seconds for the file's size in bare chunk frames, from the first send to the last arrival; 0 with `why`.
double timeBare(Connection& connection, std::string& why) {
    const std::uint64_t frames = kFileBytes / kChunk;
    connection.bareFrames = 0;
    connection.bare = true;
    const auto start = Steady::now();
    try {
        runOn(connection.controllerRuntime.workers(), sendBare(connection.pair->controller(), frames));
    } catch (const std::exception& error) {
        why = error.what();
        return 0;
    }
    if (!connection.pair->waitFor([&] { return connection.bareFrames.load() >= frames; }, kBound)) {
        why = "the bare frames did not arrive";
        return 0;
    }
    const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    connection.bare = false;
    return seconds;
}

void FileAndInputOverOneConnection(benchmark::State& state) {
    Connection connection;
    std::string why;
    if (!connection.open(why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    const auto source = connection.shm.path / "source.bin";
    writeSource(source);
    const auto received = connection.shm.path / "received" / "source.bin";
    auto& pair = *connection.pair;
    const std::string generation = pair.generation().rawValue;
    std::uint64_t sequence = 0;

    // Per round: the bare channel's and the file's rates and their ratio.
    std::vector<double> bareRates;
    std::vector<double> fileRates;
    std::vector<double> ratios;
    InputFigures quiet;
    InputFigures busy;
    const auto add = [](InputFigures& into, InputFigures round) {
        into.delaysMs.insert(into.delaysMs.end(), round.delaysMs.begin(), round.delaysMs.end());
        into.keysLost += round.keysLost;
        into.movesLost += round.movesLost;
        into.reordered += round.reordered;
    };
    const double megabytes = static_cast<double>(kFileBytes) / 1e6;
    for (auto _ : state) {
        const double bareSeconds = timeBare(connection, why);
        if (bareSeconds <= 0) {
            state.SkipWithError(why.c_str());
            return;
        }

        // The input alone.
        const auto quietSent = runOn(connection.controllerRuntime.workers(),
                                     sendInput(pair.controller(), nullptr, kQuietInput, &sequence, generation));
        std::vector<TimingSink::Post> quietPosts;
        waitForPosts(connection, quietSent, quietPosts);
        add(quiet, match(quietSent, quietPosts));
        connection.fenced = 0;

        // The file, with the input beside it.
        std::atomic<bool> fileDone{false};
        auto input = asio::co_spawn(connection.controllerRuntime.workers(),
                                    sendInput(pair.controller(), &fileDone, kBound, &sequence, generation),
                                    asio::use_future);
        const auto fileStart = Steady::now();
        const auto ids = runOn(connection.controllerRuntime.workers(),
                               connection.controllerEngine->upload({protocol::RemoteFileUploadRequest(
                                   protocol::RemoteFileURL{source.string()}, "/received",
                                   protocol::RemoteFileConflictStrategy::overwrite)}));
        std::optional<protocol::RemoteFileTaskState> end;
        pair.waitFor(
            [&] {
                const auto tasks = runOn(connection.controllerRuntime.workers(), connection.controllerEngine->tasks());
                for (const auto& task : tasks)
                    if (ids.size() == 1 && task.id == ids.front() && task.state.isTerminal()) end = task.state;
                return end.has_value();
            },
            kBound);
        const double fileSeconds = std::chrono::duration<double>(Steady::now() - fileStart).count();
        fileDone = true;
        if (input.wait_for(kBound) != std::future_status::ready) {
            state.SkipWithError("the input did not end");
            return;
        }
        const auto busySent = input.get();
        std::vector<TimingSink::Post> busyPosts;
        waitForPosts(connection, busySent, busyPosts);
        add(busy, match(busySent, busyPosts));
        connection.fenced = 0;
        if (ids.size() != 1 || end != protocol::RemoteFileTaskState::done()) {
            state.SkipWithError("the file did not arrive");
            return;
        }
        std::error_code error;
        if (fs::file_size(received, error) != kFileBytes) {
            state.SkipWithError("the placed file has the wrong size");
            return;
        }
        fs::remove(received, error);
        bareRates.push_back(megabytes / bareSeconds);
        fileRates.push_back(megabytes / fileSeconds);
        ratios.push_back(bareSeconds / fileSeconds);
    }
    state.counters["MB_per_s"] = percentile(fileRates, 0.5);
    state.counters["bare_MB_per_s"] = percentile(bareRates, 0.5);
    state.counters["ratio_of_bare"] = percentile(ratios, 0.5);
    state.counters["input_p50_ms"] = percentile(busy.delaysMs, 0.5);
    state.counters["input_p99_ms"] = percentile(busy.delaysMs, 0.99);
    state.counters["input_p50_ms_no_file"] = percentile(quiet.delaysMs, 0.5);
    state.counters["input_p99_ms_no_file"] = percentile(quiet.delaysMs, 0.99);
    state.counters["keys_lost"] = static_cast<double>(quiet.keysLost + busy.keysLost);
    state.counters["moves_lost"] = static_cast<double>(quiet.movesLost + busy.movesLost);
    state.counters["input_reordered"] = static_cast<double>(quiet.reordered + busy.reordered);
    if (quiet.keysLost + busy.keysLost + quiet.reordered + busy.reordered > 0) {
        const std::string why = "keys were lost (" + std::to_string(quiet.keysLost) + " alone, " +
                                std::to_string(busy.keysLost) + " with the file) or input reordered (" +
                                std::to_string(quiet.reordered) + " alone, " + std::to_string(busy.reordered) +
                                " with the file)";
        state.SkipWithError(why.c_str());
    }
}
BENCHMARK(FileAndInputOverOneConnection)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

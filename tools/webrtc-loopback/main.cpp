// lumorra-webrtc-loopback [--seconds N]: a host WebRTCPeer over one NativeWebRTCEngine and a controller peer
// over another, in this process, with each side's descriptions and candidates carried into the other's
// receive as the sessions' signalling would, and ICE on 127.0.0.1. The host streams a synthetic 1280x720
// screen for N seconds (default 5) while the controller sends input (keys on "control" with redundancy,
// pointer motion on "motion") and the host sends cursor states back; then the host sends 32 MiB of 16 KiB
// file frames. Prints the connect time, frames delivered, input counts both ways and the file channel's
// throughput; exits 1 when the session did not connect or something did not arrive.
//
// The run keeps nothing: HOME points at a temporary folder for the run (the engines' journals, path traces
// and native event logs go there) and is removed at the end.
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/errors/Error.h"
#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraRemoteProtocol/host/RemoteHostMessage.h"
#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalMessage.h"
#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"
#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"
#include "LumorraRemoteWebRTC/rtc/WebrtcbinPeerConnectionFactory.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = lumorra::core::asio;
namespace protocol = lumorra::protocol;
namespace webrtc = lumorra::webrtc;
using Steady = std::chrono::steady_clock;
using Event = protocol::RemoteTransportEvent;

constexpr auto kStepLimit = std::chrono::seconds(15);
constexpr std::size_t kFileFrameBytes = 16384;
constexpr std::size_t kFileBytes = std::size_t{32} << 20;

int usage() {
    std::cerr << "usage: lumorra-webrtc-loopback [--seconds N]\n";
    return 2;
}

double secondsSince(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

// Runs one operation on the pool and waits for it, at most kStepLimit.
template <class T>
T await(asio::any_io_executor executor, asio::awaitable<T> op) {
    auto future = asio::co_spawn(executor, std::move(op), asio::use_future);
    if (future.wait_for(kStepLimit) != std::future_status::ready) throw std::runtime_error("no outcome in time");
    return future.get();
}

bool waitUntil(const std::function<bool()>& done, Steady::duration limit = kStepLimit) {
    const auto deadline = Steady::now() + limit;
    while (!done()) {
        if (Steady::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The run's HOME, removed with everything in it at the end.
class TemporaryHome {
public:
    TemporaryHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumorra-webrtc-loopback-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
        path_ = pattern;
        setenv("HOME", path_.c_str(), 1);
    }
    ~TemporaryHome() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Changing 1280x720 pictures at 30 per second, the pace of a live capture.
class SyntheticScreen {
public:
    explicit SyntheticScreen(webrtc::WebRTCVideoSource& source) : source_(source) {}
    ~SyntheticScreen() { stop(); }
    void start() {
        thread_ = std::thread([this] {
            auto next = Steady::now();
            for (std::uint32_t i = 0; !stopping_; ++i) {
                namespace platform = lumorra::platform;
                auto buffer = std::make_shared<platform::PixelBuffer>(
                    platform::PixelBufferSpec{1280, 720, platform::PixelFormat::bgra});
                {
                    platform::PixelBufferLock lock(*buffer, platform::PixelBufferLockMode::readWrite);
                    for (int y = 0; y < 720; ++y)
                        std::memset(buffer->baseAddress(0) + y * buffer->bytesPerRow(0), (y + i * 4) % 200 + 20,
                                    1280 * 4);
                }
                const auto ns =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count();
                source_.push(buffer, webrtc::WebRTCVideoRotation::degrees0, ns, true, false, std::nullopt,
                             [](std::uint32_t) {});
                ++pushed_;
                next += std::chrono::microseconds(33'333);
                std::this_thread::sleep_until(next);
            }
        });
    }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::uint64_t pushed() const { return pushed_; }

private:
    webrtc::WebRTCVideoSource& source_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> pushed_{0};
    std::thread thread_;
};

// What each side's session saw.
struct Seen {
    std::mutex mutex;
    std::optional<Steady::time_point> connectedAt;
    bool fileChannelOpened = false;
    std::vector<std::string> errors;
    std::vector<protocol::RemoteInputEvent> input;
    std::uint64_t hostMessages = 0;
    std::uint64_t fileFrames = 0;
    std::uint64_t fileBytes = 0;

    void record(const Event& event) {
        const std::scoped_lock hold(mutex);
        const auto& kind = event.kind();
        if (kind == Event::Kind::connected() && !connectedAt) connectedAt = Steady::now();
        if (kind == Event::Kind::fileChannelOpened()) fileChannelOpened = true;
        if (kind == Event::Kind::error()) errors.push_back(event.errorCode().value_or(""));
        if (event.input()) input.push_back(*event.input());
        if (event.hostMessage()) ++hostMessages;
        if (event.fileFrame()) {
            ++fileFrames;
            fileBytes += event.fileFrame()->size();
        }
    }
    template <class F>
    auto read(F f) {
        const std::scoped_lock hold(mutex);
        return f(*this);
    }
};

std::shared_ptr<webrtc::NativeWebRTCEngine> makeEngine(asio::any_io_executor pool, webrtc::NativeWebRTCEngine::Settings settings,
                                                       const std::filesystem::path& journal) {
    webrtc::NativeWebRTCEngine::Environment environment;
    environment.makeFactory = [](const webrtc::rtc::RtcPeerConnectionFactoryOptions& options) {
        auto loopback = options;
        loopback.localAddresses = std::vector<std::string>{"127.0.0.1"};
        loopback.iceTcp = false;
        return std::make_shared<webrtc::rtc::WebrtcbinPeerConnectionFactory>(loopback);
    };
    environment.log = [](std::string_view) {};
    return std::make_shared<webrtc::NativeWebRTCEngine>(pool, std::move(settings), webrtc::WebRTCIceDiagnosticJournal(journal),
                                                        nullptr, nullptr, environment);
}

// Sends `total` bytes of frames of `size` on the file channel, waiting 1 ms whenever back-pressure refuses one.
asio::awaitable<std::uint64_t> sendFileFrames(std::shared_ptr<webrtc::WebRTCPeer> peer, std::size_t size, std::size_t total) {
    const std::vector<std::uint8_t> frame(size, 0x5A);
    std::uint64_t refused = 0;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (std::size_t sent = 0; sent < total;) {
        bool backpressure = false;
        try {
            co_await peer->sendFileFrame(frame);
            sent += size;
        } catch (const lumorra::core::Error& error) {
            if (error.code() != "webrtc_reliable_data_channel_backpressure") throw;
            backpressure = true;
        }
        if (backpressure) {
            ++refused;
            pause.expires_after(std::chrono::milliseconds(1));
            co_await pause.async_wait(asio::use_awaitable);
        }
    }
    co_return refused;
}

int run(int seconds) {
    const TemporaryHome home;
    lumorra::core::Runtime runtime(4, 2);
    const auto pool = runtime.workers();
    const protocol::RemoteConnectionGeneration generation("loopback-1");

    webrtc::NativeWebRTCEngine::Settings hostSettings;
    hostSettings.outgoingVideoPreset = protocol::RemoteVideoQualityPreset::automatic;
    hostSettings.sendsSystemAudio = true;
    webrtc::NativeWebRTCEngine::Settings controllerSettings;
    std::atomic<std::uint64_t> decoded{0};
    controllerSettings.onFrame = [&decoded](webrtc::WebRTCDecodedVideoFrame) { ++decoded; };
    auto hostEngine = makeEngine(pool, hostSettings, home.path() / "host-ice.jsonl");
    auto controllerEngine = makeEngine(pool, controllerSettings, home.path() / "controller-ice.jsonl");

    Seen hostSeen;
    Seen controllerSeen;
    std::shared_ptr<webrtc::WebRTCPeer> host;
    std::shared_ptr<webrtc::WebRTCPeer> controller;
    // Signalling in process: each side's description and candidates go to the other's receive.
    const auto carry = [&pool, generation](std::weak_ptr<webrtc::WebRTCPeer> to, const Event& event, Seen& from) {
        protocol::RemoteSignalMessage message;
        if (event.kind() == Event::Kind::localDescription())
            message.value = protocol::RemoteSignalMessage::Description{*event.description()};
        else if (event.kind() == Event::Kind::localCandidate())
            message.value = protocol::RemoteSignalMessage::Candidate{*event.candidate()};
        else
            return;
        auto receive = [to, message, generation]() -> asio::awaitable<void> {
            if (const auto peer = to.lock()) co_await peer->receive(message, generation);
        };
        asio::co_spawn(pool, std::move(receive), [&from](std::exception_ptr error) {
            if (!error) return;
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                const std::scoped_lock hold(from.mutex);
                from.errors.push_back(std::string("signalling: ") + failure.what());
            }
        });
    };
    controller = std::make_shared<webrtc::WebRTCPeer>(pool, controllerEngine, [&](Event event) {
        controllerSeen.record(event);
        carry(host, event, controllerSeen);
    });
    host = std::make_shared<webrtc::WebRTCPeer>(pool, hostEngine, [&](Event event) {
        hostSeen.record(event);
        carry(controller, event, hostSeen);
    });
    const auto configuration = [&](protocol::RemoteRole role) {
        return protocol::RemoteTransportConfiguration{.sessionId = "loopback",
                                                      .role = std::move(role),
                                                      .generation = generation,
                                                      .iceServers = {},
                                                      .opensFileChannel = true,
                                                      .sendsMedia = true};
    };

    int status = 0;
    SyntheticScreen screen(*hostEngine->videoSource());
    try {
        const auto start = Steady::now();
        await(pool, controller->connect(configuration(protocol::RemoteRole::controller())));
        await(pool, host->offerInputRedundancy());
        await(pool, host->connect(configuration(protocol::RemoteRole::host())));
        const bool connected = waitUntil([&] {
            return hostSeen.read([](Seen& s) { return s.connectedAt.has_value(); }) &&
                   controllerSeen.read([](Seen& s) { return s.connectedAt.has_value(); });
        });
        if (!connected) throw std::runtime_error("the peers did not connect");
        const auto connectedAt = std::max(*hostSeen.read([](Seen& s) { return s.connectedAt; }),
                                          *controllerSeen.read([](Seen& s) { return s.connectedAt; }));
        std::cout << "connect_ms=" << std::chrono::duration<double, std::milli>(connectedAt - start).count() << std::endl;

        // The announcement rides on the first control-ready message.
        await(pool, host->sendHostMessage({protocol::RemoteHostMessage::ControlReady{1}}));
        waitUntil([&] { return controllerSeen.read([](Seen& s) { return s.hostMessages > 0; }); });

        screen.start();
        const auto streamStart = Steady::now();
        std::uint64_t keys = 0;
        std::uint64_t moves = 0;
        std::uint64_t cursors = 0;
        for (std::uint64_t tick = 1; secondsSince(streamStart) < seconds; ++tick) {
            // 100 input events a second each way.
            await(pool, controller->send(protocol::RemoteInputEvent::keyboard(2 * tick, 12, {}, tick % 2 == 1).stamped(1),
                                         protocol::RemoteInputDelivery::reliableOrdered()));
            ++keys;
            await(pool, controller->send(protocol::RemoteInputEvent::pointerMove(2 * tick + 1, 1, -1),
                                         protocol::RemoteInputDelivery::disposableUnordered()));
            ++moves;
            await(pool, host->sendReliableCursorState({tick, "display-1", 0.5, 0.5, 1280, 720, true, "arrow"}));
            ++cursors;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        screen.stop();
        const double streamed = secondsSince(streamStart);
        waitUntil([&] { return hostSeen.read([&](Seen& s) { return s.input.size() >= keys; }); },
                  std::chrono::seconds(2));
        waitUntil([&] { return controllerSeen.read([&](Seen& s) { return s.hostMessages >= cursors + 1; }); },
                  std::chrono::seconds(2));
        const auto [keysArrived, movesArrived, inOrder] = hostSeen.read([](Seen& s) {
            std::uint64_t k = 0, m = 0, last = 0;
            bool ordered = true;
            for (const auto& input : s.input) {
                if (input.kind == protocol::RemoteInputKind::keyboard()) {
                    ++k;
                    ordered = ordered && input.sequence > last;
                    last = input.sequence;
                } else {
                    ++m;
                }
            }
            return std::tuple{k, m, ordered};
        });
        const auto cursorsArrived = controllerSeen.read([](Seen& s) { return s.hostMessages; }) - 1;
        std::cout << "video: seconds=" << streamed << " frames_pushed=" << screen.pushed()
                  << " frames_delivered=" << decoded << " delivered_fps=" << static_cast<double>(decoded) / streamed
                  << std::endl;
        std::cout << "input controller_to_host: keys_sent=" << keys << " keys_arrived=" << keysArrived
                  << " in_order=" << (inOrder ? "yes" : "no") << " moves_sent=" << moves
                  << " moves_arrived=" << movesArrived << std::endl;
        std::cout << "input host_to_controller: cursor_states_sent=" << cursors << " arrived=" << cursorsArrived
                  << std::endl;
        if (decoded == 0 || keysArrived != keys || !inOrder || cursorsArrived != cursors) status = 1;

        if (!waitUntil([&] {
                return hostSeen.read([](Seen& s) { return s.fileChannelOpened; }) &&
                       controllerSeen.read([](Seen& s) { return s.fileChannelOpened; });
            }))
            throw std::runtime_error("the file channel did not open");
        const auto fileStart = Steady::now();
        const auto refused = await(pool, sendFileFrames(host, kFileFrameBytes, kFileBytes));
        const bool arrived =
            waitUntil([&] { return controllerSeen.read([](Seen& s) { return s.fileBytes >= kFileBytes; }); });
        const double fileSeconds = secondsSince(fileStart);
        std::cout << "file channel: frame_bytes=" << kFileFrameBytes << " frames="
                  << controllerSeen.read([](Seen& s) { return s.fileFrames; }) << " backpressure_retries=" << refused
                  << " Mbit_per_s=" << static_cast<double>(kFileBytes) * 8 / 1e6 / fileSeconds << std::endl;
        if (!arrived) status = 1;
    } catch (const std::exception& error) {
        std::cerr << "lumorra-webrtc-loopback: " << error.what() << std::endl;
        status = 1;
    }
    screen.stop();
    for (auto* seen : {&hostSeen, &controllerSeen})
        for (const auto& error : seen->read([](Seen& s) { return s.errors; }))
            std::cerr << (seen == &hostSeen ? "host" : "controller") << " error: " << error << std::endl;
    try {
        await(pool, controller->close());
        await(pool, host->close());
    } catch (const std::exception& error) {
        std::cerr << "lumorra-webrtc-loopback: close: " << error.what() << std::endl;
        status = 1;
    }
    host.reset();
    controller.reset();
    hostEngine.reset();
    controllerEngine.reset();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    int seconds = 5;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--seconds" && i + 1 < arguments.size()) {
            try {
                seconds = std::stoi(arguments[++i]);
            } catch (...) {
                return usage();
            }
            if (seconds < 1 || seconds > 3600) return usage();
        } else {
            return usage();
        }
    }
    return run(seconds);
}

// lumorra-webrtc-loopback [--seconds N]: a host WebRTCPeer over one NativeWebRTCEngine and a controller peer
// over another, in this process (the two-peer rig WebRTCPeerPair), with each side's descriptions and candidates
// carried into the other's receive as the sessions' signalling would, and ICE on 127.0.0.1. The host streams a
// synthetic 1280x720 screen for N seconds (default 5) while the controller sends input (keys on "control" with
// redundancy, pointer motion on "motion") and the host sends cursor states back; then the host sends 32 MiB of
// 16 KiB file frames. Prints the connect time, frames delivered, input counts both ways and the file channel's
// throughput; exits 1 when the session did not connect or something did not arrive.
//
// The run keeps nothing: the engines' journals, path traces and native event logs go to a temporary folder
// that is removed at the end.
#include "LumorraCore/errors/Error.h"
#include "LumorraRemoteProtocol/host/RemoteHostMessage.h"
#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"
#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

namespace asio = lumorra::core::asio;
namespace protocol = lumorra::protocol;
namespace webrtc = lumorra::webrtc;
using Steady = std::chrono::steady_clock;
using Kind = protocol::RemoteTransportEvent::Kind;
using webrtc::testing::WebRTCPeerPair;

constexpr auto kStepLimit = std::chrono::seconds(15);
constexpr std::size_t kFileFrameBytes = 16384;
constexpr std::size_t kFileBytes = std::size_t{32} << 20;

int usage() {
    std::cerr << "usage: lumorra-webrtc-loopback [--seconds N]\n";
    return 2;
}

double secondsSince(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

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

struct Input {
    std::uint64_t keys = 0;
    std::uint64_t moves = 0;
    bool keysInOrder = true;
};

Input hostInput(const WebRTCPeerPair& pair) {
    Input input;
    std::uint64_t last = 0;
    for (const auto& event : pair.hostEvents()) {
        if (!event.input()) continue;
        if (event.input()->kind == protocol::RemoteInputKind::keyboard()) {
            ++input.keys;
            input.keysInOrder = input.keysInOrder && event.input()->sequence > last;
            last = event.input()->sequence;
        } else {
            ++input.moves;
        }
    }
    return input;
}

std::uint64_t fileBytes(const WebRTCPeerPair& pair) {
    std::uint64_t bytes = 0;
    for (const auto& event : pair.controllerEvents())
        if (event.fileFrame()) bytes += event.fileFrame()->size();
    return bytes;
}

int run(int seconds) {
    WebRTCPeerPair pair;
    int status = 0;
    try {
        pair.run(pair.host()->offerInputRedundancy());
        const auto start = Steady::now();
        if (!pair.connect(kStepLimit)) throw std::runtime_error(pair.lastError());
        std::cout << "connect_ms=" << std::chrono::duration<double, std::milli>(Steady::now() - start).count()
                  << std::endl;

        // The announcement rides on the first control-ready message.
        pair.run(pair.host()->sendHostMessage({protocol::RemoteHostMessage::ControlReady{1}}), kStepLimit);
        pair.waitFor([&] { return pair.controllerEventCount(Kind::hostMessage()) > 0; }, kStepLimit);

        // The rig's feeder streams the host's screen from connect on.
        const auto submittedBefore = pair.hostEngine()->videoSource()->submittedFrames();
        const auto deliveredBefore = pair.controllerFrameStore()->acceptedTotal();
        const auto streamStart = Steady::now();
        std::uint64_t keys = 0;
        std::uint64_t moves = 0;
        std::uint64_t cursors = 0;
        for (std::uint64_t tick = 1; secondsSince(streamStart) < seconds; ++tick) {
            // 100 input events a second each way.
            pair.run(pair.controller()->send(protocol::RemoteInputEvent::keyboard(2 * tick, 12, {}, tick % 2 == 1).stamped(1),
                                             protocol::RemoteInputDelivery::reliableOrdered()),
                     kStepLimit);
            ++keys;
            pair.run(pair.controller()->send(protocol::RemoteInputEvent::pointerMove(2 * tick + 1, 1, -1),
                                             protocol::RemoteInputDelivery::disposableUnordered()),
                     kStepLimit);
            ++moves;
            pair.run(pair.host()->sendReliableCursorState({tick, "display-1", 0.5, 0.5, 1280, 720, true, "arrow"}),
                     kStepLimit);
            ++cursors;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const double streamed = secondsSince(streamStart);
        const auto submitted = pair.hostEngine()->videoSource()->submittedFrames() - submittedBefore;
        const auto delivered = pair.controllerFrameStore()->acceptedTotal() - deliveredBefore;
        pair.waitFor([&] { return hostInput(pair).keys >= keys; }, std::chrono::seconds(2));
        pair.waitFor([&] { return pair.controllerEventCount(Kind::hostMessage()) >= cursors + 1; },
                     std::chrono::seconds(2));
        const auto arrived = hostInput(pair);
        const auto cursorsArrived = pair.controllerEventCount(Kind::hostMessage()) - 1;
        std::cout << "video: seconds=" << streamed << " frames_submitted=" << submitted
                  << " frames_delivered=" << delivered
                  << " delivered_fps=" << static_cast<double>(delivered) / streamed << std::endl;
        std::cout << "input controller_to_host: keys_sent=" << keys << " keys_arrived=" << arrived.keys
                  << " in_order=" << (arrived.keysInOrder ? "yes" : "no") << " moves_sent=" << moves
                  << " moves_arrived=" << arrived.moves << std::endl;
        std::cout << "input host_to_controller: cursor_states_sent=" << cursors << " arrived=" << cursorsArrived
                  << std::endl;
        if (delivered == 0 || arrived.keys != keys || !arrived.keysInOrder || cursorsArrived != cursors) status = 1;

        if (!pair.waitFor([&] { return pair.controllerEventCount(Kind::fileChannelOpened()) > 0; }, kStepLimit))
            throw std::runtime_error("the file channel did not open");
        const auto fileStart = Steady::now();
        const auto refused = pair.run(sendFileFrames(pair.host(), kFileFrameBytes, kFileBytes), std::chrono::seconds(120));
        const bool allArrived = pair.waitFor([&] { return fileBytes(pair) >= kFileBytes; }, kStepLimit);
        const double fileSeconds = secondsSince(fileStart);
        std::cout << "file channel: frame_bytes=" << kFileFrameBytes << " frames="
                  << pair.controllerEventCount(Kind::fileFrame()) << " backpressure_retries=" << refused
                  << " Mbit_per_s=" << static_cast<double>(kFileBytes) * 8 / 1e6 / fileSeconds << std::endl;
        if (!allArrived) status = 1;
    } catch (const std::exception& error) {
        std::cerr << "lumorra-webrtc-loopback: " << error.what() << std::endl;
        status = 1;
    }
    for (const auto& error : pair.signalErrors()) std::cerr << "signalling error: " << error << std::endl;
    for (const auto& event : pair.hostEvents())
        if (event.kind() == Kind::error()) std::cerr << "host error: " << event.errorCode().value_or("") << std::endl;
    for (const auto& event : pair.controllerEvents())
        if (event.kind() == Kind::error())
            std::cerr << "controller error: " << event.errorCode().value_or("") << std::endl;
    try {
        pair.close(kStepLimit);
    } catch (const std::exception& error) {
        std::cerr << "lumorra-webrtc-loopback: close: " << error.what() << std::endl;
        status = 1;
    }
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

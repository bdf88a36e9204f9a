// lumorra-media-probe --audio [--seconds N]: captures system audio (the default sink's monitor) into
// the WebRTC system-audio source for N seconds (default 5) and prints the source's evidence once a
// second and the capture's log lines as they come.
#include "LumorraCore/async/Runtime.h"
#include "LumorraPlatform/app/SystemHostPermissions.h"
#include "LumorraPlatform/capture/SystemScreenCaptureService.h"
#include "LumorraPlatform/capture/SystemWindowServer.h"
#include "LumorraRemoteMac/capture/HostSystemAudioCapture.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

class PrintedLog final : public lumorra::host::HostDiagLog {
public:
    void log(std::string_view message) override {
        const std::scoped_lock hold(lock_);
        std::cout << message << std::endl;
    }

private:
    std::mutex lock_;
};

int usage() {
    std::cerr << "usage: lumorra-media-probe --audio [--seconds N]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    bool audio = false;
    int seconds = 5;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--audio") {
            audio = true;
        } else if (arguments[i] == "--seconds" && i + 1 < arguments.size()) {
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
    if (!audio) return usage();

    namespace platform = lumorra::platform;
    const char* display = std::getenv("DISPLAY");
    const std::string displayName = display ? display : "";
    lumorra::core::Runtime runtime;
    auto service = std::make_shared<platform::SystemScreenCaptureService>(displayName, runtime.blocking());
    auto windowServer = std::make_shared<platform::SystemWindowServer>(
        displayName, std::make_shared<platform::SystemHostPermissions>());
    auto log = std::make_shared<PrintedLog>();
    auto source = std::make_shared<lumorra::webrtc::WebRTCSystemAudioSource>([](std::string_view) {});
    auto capture = lumorra::host::HostSystemAudioCapture::make(
        source, {.capture = service, .windowServer = windowServer, .clock = nullptr, .log = log,
                 .pool = runtime.workers()});
    capture->start();
    for (int second = 1; second <= seconds; ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto written = source->buffer().written();
        std::cout << "t=" << second << "s frames=" << written.frames << " nonSilentFrames=" << written.nonSilentFrames
                  << std::endl;
    }
    boost::asio::co_spawn(runtime.workers(), capture->stop(), boost::asio::use_future).get();
    const auto state = boost::asio::co_spawn(runtime.workers(), capture->snapshot(), boost::asio::use_future).get();
    std::cout << "failures=" << state.failures << std::endl;
    return source->buffer().written().frames > 0 ? 0 : 1;
}

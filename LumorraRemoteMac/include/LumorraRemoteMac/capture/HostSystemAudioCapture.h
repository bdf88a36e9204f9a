#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraPlatform/capture/ScreenCaptureService.h"
#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraRemoteMac/capture/SystemAudioOutput.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"
#include "LumorraRemoteWebRTC/audio/WebRTCSystemAudioSource.h"

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace lumorra::host {

// Records what the machine plays through an audio-only capture stream and pushes it into the
// system-audio source. Failed starts are retried after 1 s and 2 s; a stream that stops on its own is
// restarted at once; both share one budget of three failures that is never reset.
class HostSystemAudioCapture final : public core::Actor,
                                     public std::enable_shared_from_this<HostSystemAudioCapture> {
public:
    static constexpr int kFailureBudget = 3;

    struct Context {
        std::shared_ptr<platform::ScreenCaptureService> capture;
        std::shared_ptr<platform::WindowServer> windowServer;  // the screen-capture pre-flight
        core::Clock* clock = nullptr;                          // defaultClock() when none
        std::shared_ptr<HostDiagLog> log;
        core::asio::any_io_executor pool;  // the capture's strand and the sample queue run on it
    };

    struct Snapshot {
        bool stopped = false;
        bool starting = false;
        bool streaming = false;
        int failures = 0;
    };

    static std::shared_ptr<HostSystemAudioCapture> make(std::shared_ptr<webrtc::WebRTCSystemAudioSource> source,
                                                        Context context);

    // Returns at once; does nothing when stopped, starting or running.
    void start();
    // Ends capture for good; returns once the local state is torn down, not when the stream has stopped.
    core::asio::awaitable<void> stop();
    core::asio::awaitable<Snapshot> snapshot();

    // "ai.lumorra.remote.system-audio": where the stream delivers samples.
    const core::Strand& sampleQueue() const noexcept { return queue_; }

private:
    struct Work {
        core::asio::cancellation_signal signal;
        std::vector<std::shared_ptr<core::Promise<std::monostate>>> waiters;
    };

    HostSystemAudioCapture(std::shared_ptr<webrtc::WebRTCSystemAudioSource> source, Context context);

    void startOnStrand();
    core::asio::awaitable<void> startWithRetry();
    // false when the loop is to finish; true to try again.
    core::asio::awaitable<bool> handleFailure(std::exception_ptr error);
    core::asio::awaitable<void> captureStopped(core::Uuid id);
    void spawnStreamStop(std::shared_ptr<platform::CaptureStream> stream);
    void log(std::string_view line) const;

    const std::shared_ptr<webrtc::WebRTCSystemAudioSource> source_;
    const Context context_;
    core::Clock& clock_;
    std::shared_ptr<platform::CaptureStream> stream_;
    std::optional<core::Uuid> streamID_;
    std::shared_ptr<SystemAudioOutput> output_;
    std::shared_ptr<Work> work_;
    bool stopped_ = false;
    int failures_ = 0;
    core::Strand queue_;
    core::TaskGroup tasks_;
};

}  // namespace lumorra::host

/*
 * Captures system audio through a screen capture stream and passes it to a WebRTC source, retrying
 * a limited number of times. State lives on the actor's strand: start() launches one retry loop
 * described by work_, and a successful start leaves stream_ and output_ in place. If the system
 * ends the stream, captureStopped() waits for a running loop to finish and starts a new one.
 * Failed starts and unexpected stops share the count in failures_, and stop() is final because
 * stopped_ is not cleared again.
 */
#include "LumorraRemoteMac/capture/HostSystemAudioCapture.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraPlatform/system/PlatformError.h"
#include "capture/CaptureErrorCode.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <string>

namespace lumorra::host {

namespace asio = core::asio;

namespace {

// Awaits a completion-style stream call on the caller's executor.
template <class Call>
asio::awaitable<void> completion(Call call) {
    // The promise is shared with the callback, which may run on another thread or after the waiter
    // has gone. The call must invoke its callback, or the wait lasts until it is cancelled.
    auto promise = std::make_shared<core::Promise<std::monostate>>();
    call([promise](std::exception_ptr error) {
        if (error) promise->setError(error);
        else promise->setValue({});
    });
    co_await promise->get();
}

asio::awaitable<bool> cancelledHere() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// Only an audio output is attached to the stream, so the picture is kept tiny: 2 by 2 pixels and
// at most one frame per second. This process's own sound is excluded so that it is not fed back
// into the capture.
platform::CaptureStreamConfiguration audioOnlyConfiguration() {
    platform::CaptureStreamConfiguration c;
    c.width = 2;
    c.height = 2;
    c.minimumFrameIntervalValue = 1;
    c.minimumFrameIntervalTimescale = 1;
    c.capturesAudio = true;
    c.sampleRate = 48000;
    c.channelCount = 1;
    c.excludesCurrentProcessAudio = true;
    return c;
}

}  // namespace

std::shared_ptr<HostSystemAudioCapture> HostSystemAudioCapture::make(
    std::shared_ptr<webrtc::WebRTCSystemAudioSource> source, Context context) {
    return std::shared_ptr<HostSystemAudioCapture>(new HostSystemAudioCapture(std::move(source), std::move(context)));
}

// The base class reads context.pool before the context is moved, since bases are initialized
// first. clock_ and queue_ read context_ instead, so they must be declared after it.
HostSystemAudioCapture::HostSystemAudioCapture(std::shared_ptr<webrtc::WebRTCSystemAudioSource> source,
                                               Context context)
    : core::Actor(context.pool), source_(std::move(source)), context_(std::move(context)),
      clock_(context_.clock ? *context_.clock : core::defaultClock()), queue_(asio::make_strand(context_.pool)),
      tasks_(strand()) {}

void HostSystemAudioCapture::log(std::string_view line) const {
    if (context_.log) context_.log->log(line);
}

// Returns before anything has started; the outcome shows in the log and in snapshot().
void HostSystemAudioCapture::start() {
    asio::post(strand(), [self = shared_from_this()] { self->startOnStrand(); });
}

void HostSystemAudioCapture::startOnStrand() {
    // A loop in progress or an existing stream makes a further start a no-op, so there are never
    // two loops at once.
    if (stopped_ || work_ || stream_) return;
    auto work = std::make_shared<Work>();
    work_ = work;
    auto self = shared_from_this();
    asio::co_spawn(strand(), startWithRetry(),
                   asio::bind_cancellation_slot(work->signal.slot(), [self, work](std::exception_ptr) {
                       // Finished (or ended by an error): the loop is no longer running.
                       if (self->work_ == work) self->work_.reset();
                       for (auto& waiter : work->waiters) waiter->setValue({});
                   }));
}

// Each pass makes one start attempt. A missing permission or an empty display list ends the loop
// without counting as a failure; an exception goes to handleFailure(), which decides whether there
// is another pass.
asio::awaitable<void> HostSystemAudioCapture::startWithRetry() {
    for (;;) {
        if (stopped_ || co_await cancelledHere() || failures_ > kFailureBudget - 1) co_return;
        if (!context_.windowServer || !context_.windowServer->preflightScreenCapture()) {
            log("system audio unavailable: screen capture permission");
            co_return;
        }
        std::exception_ptr failure;
        try {
            const platform::ShareableContent content = co_await context_.capture->shareableContent();
            // Other work on the strand, stop() included, can run during an await, so the state is
            // checked again after each one.
            if (stopped_ || co_await cancelledHere()) co_return;
            if (content.displays.empty()) co_return;

            const core::Uuid id = core::Uuid::random();
            // Each attempt gets a fresh ID, and the output reports its end with that ID, so a late
            // report from an earlier stream does not tear down the current one.
            streamID_ = id;
            std::weak_ptr<HostSystemAudioCapture> weak = weak_from_this();
            // The output holds the capture weakly, since the capture owns the output and a strong
            // reference would form a cycle. The report is posted to the strand because
            // captureStopped() touches state that belongs there.
            auto output = std::make_shared<SystemAudioOutput>(source_, [weak, id] {
                if (auto self = weak.lock()) {
                    asio::post(self->strand(), [self, id] {
                        auto stopped = [self, id]() { return self->captureStopped(id); };
                        self->tasks_.spawn(stopped);
                    });
                }
            });
            auto stream = context_.capture->makeStream({.displayID = content.displays.front().displayID, .excludedWindows = {}},
                                                       audioOnlyConfiguration(), output);
            stream->addOutput(output, platform::CaptureOutputType::audio, queue_);
            // Stored before the start is awaited, so that stop() and handleFailure() can find the
            // stream while it is still starting.
            output_ = output;
            stream_ = stream;
            auto startCall = [stream](platform::CaptureCompletion done) { stream->startCapture(std::move(done)); };
            co_await completion(startCall);
            if (stopped_ || co_await cancelledHere()) {
                output->deactivate();
                try {
                    auto stopCall = [stream](platform::CaptureCompletion done) { stream->stopCapture(std::move(done)); };
                    co_await completion(stopCall);
                } catch (...) {
                }
                co_return;
            }
            log("system audio capture started");
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        // Cancelled while waiting: stop() has torn everything down already.
        if (stopped_ || co_await cancelledHere()) co_return;
        if (!co_await handleFailure(failure)) co_return;
    }
}

// Tears down the failed attempt and returns true if another may follow. The pause grows with the
// count, one second after the first failure and two after the second, and the failure that reaches
// kFailureBudget returns false without a pause.
asio::awaitable<bool> HostSystemAudioCapture::handleFailure(std::exception_ptr error) {
    if (output_) output_->deactivate();
    // The local pointer keeps the stream alive across the await, during which stop() may clear
    // stream_.
    if (auto stream = stream_) {
        try {
            auto stopCall = [stream](platform::CaptureCompletion done) { stream->stopCapture(std::move(done)); };
            co_await completion(stopCall);
        } catch (...) {
        }
    }
    stream_.reset();
    output_.reset();
    ++failures_;
    log("system audio unavailable code=" + std::to_string(detail::platformErrorCode(error)) +
        " attempt=" + std::to_string(failures_));
    if (failures_ > kFailureBudget - 1) co_return false;
    try {
        co_await core::sleep(clock_, std::chrono::seconds(failures_), core::TimeBase::continuous);
    } catch (...) {
        // An interrupted pause goes back to the loop's checks.
    }
    co_return true;
}

// Handles a stream that ended by itself. Clearing streamID_ first makes a repeated report for the
// same stream fail the check above it.
asio::awaitable<void> HostSystemAudioCapture::captureStopped(core::Uuid id) {
    if (stopped_ || streamID_ != id) co_return;
    streamID_.reset();
    if (output_) output_->deactivate();
    stream_.reset();
    output_.reset();
    ++failures_;
    // The start loop may still be finishing, and startOnStrand() would ignore a start until it
    // has. The wait suspends this coroutine, so stopped_ is checked again afterwards.
    if (auto work = work_) {
        auto waiter = std::make_shared<core::Promise<std::monostate>>();
        work->waiters.push_back(waiter);
        co_await waiter->get();
    }
    if (!stopped_) startOnStrand();
}

// Stops the stream in a task of its own, which holds the stream until the stop completes; errors
// are dropped because nothing is left to undo.
void HostSystemAudioCapture::spawnStreamStop(std::shared_ptr<platform::CaptureStream> stream) {
    auto stopIt = [stream]() -> asio::awaitable<void> {
        try {
            auto stopCall = [stream](platform::CaptureCompletion done) { stream->stopCapture(std::move(done)); };
            co_await completion(stopCall);
        } catch (...) {
        }
    };
    tasks_.spawn(stopIt);
}

asio::awaitable<void> HostSystemAudioCapture::stop() {
    auto op = [this]() -> asio::awaitable<void> {
        // Set first, so that a loop or a captureStopped() resuming later sees it and does not
        // start again. The result does not wait for the stream itself to stop, as that runs in a
        // separate task.
        stopped_ = true;
        streamID_.reset();
        if (output_) output_->deactivate();
        source_->stop();
        if (work_) work_->signal.emit(asio::cancellation_type::terminal);
        auto stream = std::move(stream_);
        stream_.reset();
        output_.reset();
        if (stream) spawnStreamStop(std::move(stream));
        co_return;
    };
    return onStrand(op);
}

// Reads the fields together on the strand, so they describe one moment; starting stays true during
// the pauses between attempts.
asio::awaitable<HostSystemAudioCapture::Snapshot> HostSystemAudioCapture::snapshot() {
    auto op = [this]() -> asio::awaitable<Snapshot> {
        co_return Snapshot{.stopped = stopped_, .starting = work_ != nullptr, .streaming = stream_ != nullptr,
                           .failures = failures_};
    };
    return onStrand(op);
}

}  // namespace lumorra::host

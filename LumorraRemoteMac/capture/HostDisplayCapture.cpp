#include "LumorraRemoteMac/capture/HostDisplayCapture.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraRemoteMac/capture/HostCaptureError.h"
#include "LumorraRemoteMac/capture/HostCaptureStreamPolicy.h"
#include "LumorraRemoteProtocol/host/RemoteLockScreenInputPolicy.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

namespace lumorra::host {

namespace {

std::string describe(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

// Runs `op` on `executor` as a task of its own; nothing it throws escapes.
template <class Op>
void spawnDetached(const core::asio::any_io_executor& executor, Op op) {
    auto task = [op = std::move(op)]() mutable -> core::asio::awaitable<void> {
        try {
            co_await op();
        } catch (...) {
        }
    };
    core::asio::co_spawn(executor, std::move(task), core::asio::detached);
}

}  // namespace

std::shared_ptr<HostDisplayCapture> HostDisplayCapture::create(
    Services services, std::optional<std::uint32_t> displayId, bool includeCursor,
    std::optional<protocol::RemoteConnectionGeneration> generation) {
    return std::make_shared<HostDisplayCapture>(Token{}, std::move(services), displayId, includeCursor,
                                                std::move(generation));
}

HostDisplayCapture::HostDisplayCapture(Token, Services services, std::optional<std::uint32_t> displayId,
                                       bool includeCursor,
                                       std::optional<protocol::RemoteConnectionGeneration> generation)
    : core::Actor(services.pool),
      services_(std::move(services)),
      requestedDisplayId_(displayId),
      includeCursor_(includeCursor),
      diagnosticGeneration_(std::move(generation)),
      queue_(core::asio::make_strand(services_.pool)),
      activity_(std::make_shared<HostCaptureActivity>(*services_.clock)),
      replayHold_(std::make_shared<HostReplayFrameHold>()),
      cadence_(HostFrameCadencePacer::create(services_.pool, *services_.clock)) {}

HostDisplayCapture::~HostDisplayCapture() = default;

core::asio::awaitable<void> HostDisplayCapture::prewarmProcessShareableContent(HostShareableContentQuery& query) {
    try {
        co_await query.fetch(false);
    } catch (...) {
    }
}

// --- Later operations -------------------------------------------------------------------------------
// Window-list capture, privacy exclusion, the lock monitor, the silent-start watchdog, recovery and
// display switching are not built yet; until then they answer from here.

std::optional<HostDisplayGeometry> HostDisplayCapture::startDirectDisplayFallback(protocol::RemoteQualityProfile,
                                                                                  const HostFrameHandler&,
                                                                                  const core::Uuid&) {
    return std::nullopt;
}

std::vector<std::uint32_t> HostDisplayCapture::excludedWindows(const platform::ShareableContent&) const {
    return {};
}

void HostDisplayCapture::observeLocalPrivacyCovers() {}
void HostDisplayCapture::startLockMonitor() {}
void HostDisplayCapture::armSilentStartWatchdog() {}

core::asio::awaitable<void> HostDisplayCapture::handleUnexpectedStop(std::exception_ptr, core::Uuid, core::Uuid) {
    laterHandlerCalls_.emplace_back("unexpectedStop");
    co_return;
}

core::asio::awaitable<void> HostDisplayCapture::handleLateStartFailure(std::exception_ptr, core::Uuid, core::Uuid) {
    laterHandlerCalls_.emplace_back("lateStartFailure");
    co_return;
}

core::asio::awaitable<HostDisplayGeometry> HostDisplayCapture::switchDisplay(std::string) {
    throw HostCaptureError::displayUnavailable();
    co_return HostDisplayGeometry{};
}

core::asio::awaitable<void> HostDisplayCapture::armStallWatchdog() {
    co_return;
}

core::asio::awaitable<void> HostDisplayCapture::stop() {
    auto self = shared_from_this();
    auto op = [self]() -> core::asio::awaitable<void> {
        self->stopRequested_ = true;
        for (auto& [id, slot] : self->slots_) {
            slot.output->retire();
            slot.stream->stopCapture([](std::exception_ptr) {});
        }
        self->clearSession();
        co_return;
    };
    return onStrand(std::move(op));
}

// --- Start ------------------------------------------------------------------------------------------

core::asio::awaitable<void> HostDisplayCapture::prewarm() {
    auto self = shared_from_this();
    auto op = [self]() { return self->prewarmOnStrand(); };
    return onStrand(std::move(op));
}

core::asio::awaitable<void> HostDisplayCapture::prewarmOnStrand() {
    if (stopRequested_) co_return;
    if (!contentPreparation_) {
        contentPreparation_ = std::make_shared<core::TaskGroup>(strand());
        auto content = services_.content;
        auto log = services_.log;
        contentPreparation_->spawn([content, log]() -> core::asio::awaitable<void> {
            try {
                co_await content->fetch(true);
            } catch (...) {
                co_return;
            }
            log->log("capture prewarmed fresh shareable content");
        });
    }
    // The reset may drop the task meanwhile; the wait keeps it.
    auto preparation = contentPreparation_;
    co_await preparation->join();
}

core::asio::awaitable<HostDisplayGeometry> HostDisplayCapture::start(protocol::RemoteQualityProfile profile,
                                                                     HostFrameHandler frameHandler,
                                                                     HostCaptureEventHandler eventHandler) {
    auto self = shared_from_this();
    auto op = [self, profile, frameHandler = std::move(frameHandler), eventHandler = std::move(eventHandler)]() {
        return self->startOnStrand(profile, frameHandler, eventHandler);
    };
    return onStrand(std::move(op));
}

core::asio::awaitable<HostDisplayGeometry> HostDisplayCapture::startOnStrand(protocol::RemoteQualityProfile profile,
                                                                             HostFrameHandler frameHandler,
                                                                             HostCaptureEventHandler eventHandler) {
    if (sessionID_) throw HostCaptureError::alreadyRunning();
    const core::Uuid session = core::Uuid::random();
    sessionID_ = session;
    stopRequested_ = false;
    observeLocalPrivacyCovers();

    activeProfile_ = profile;
    activeFrameHandler_ = frameHandler;
    activeEventHandler_ = std::move(eventHandler);
    recovery_ = {};
    captureStartedAt_ = services_.clock->continuous();
    stickyWindowList_ = false;

    auto windowServer = services_.windowServer;
    auto readSession = [windowServer] { return windowServer->sessionDictionary(); };
    const auto sessionDictionary = co_await core::blockingCall(services_.blocking, std::move(readSession));
    if (isCurrent(session) && protocol::RemoteLockScreenInputPolicy::isScreenLocked(sessionDictionary)) {
        if (auto fallback = startDirectDisplayFallback(profile, frameHandler, session)) {
            services_.log->log("capture lock-screen window-list display=" + fallback->id);
            directSourceIsLockScreen_ = true;
            startLockMonitor();
            callSourceObserver();
            co_return *fallback;
        }
    }

    std::exception_ptr failure;
    try {
        if (!isCurrent(session)) std::rethrow_exception(core::cancellationError());
        co_await prewarmOnStrand();
        std::shared_ptr<const platform::ShareableContent> content;
        try {
            content = co_await services_.content->fetch(false);
        } catch (...) {
            if (core::isCancellation(std::current_exception())) throw;
            throw HostCaptureError::wrapping(std::current_exception());
        }
        if (!isCurrent(session)) std::rethrow_exception(core::cancellationError());

        std::vector<protocol::RemotePixelSize> sizes;
        sizes.reserve(content->displays.size());
        for (const auto& display : content->displays) {
            sizes.push_back(protocol::capturePixelSize(profile, display.width, display.height));
        }
        lockedOutputSize_ = HostCaptureStreamPolicy::maxAlignedSize(sizes);
        services_.log->log("capture lock output=" + std::to_string(lockedOutputSize_->width) + "x" +
                           std::to_string(lockedOutputSize_->height) +
                           " displays=" + std::to_string(content->displays.size()));

        std::uint32_t displayNumber = 0;
        if (requestedDisplayId_) {
            displayNumber = *requestedDisplayId_;
        } else {
            auto readMain = [windowServer] { return windowServer->mainDisplayID(); };
            displayNumber = co_await core::blockingCall(services_.blocking, std::move(readMain));
            if (!isCurrent(session)) std::rethrow_exception(core::cancellationError());
        }
        const auto found = std::find_if(content->displays.begin(), content->displays.end(),
                                        [&](const auto& display) { return display.displayID == displayNumber; });
        if (found == content->displays.end()) throw HostCaptureError::displayUnavailable();

        const auto configuration = captureConfiguration(*found, profile);
        const auto displayGeometry = geometry(*found, configuration);
        const core::Uuid streamID = core::Uuid::random();
        platform::CaptureContentFilter filter{.displayID = found->displayID, .excludedWindows = excludedWindows(*content)};

        auto started = co_await startStream(std::move(filter), configuration, displayGeometry, frameHandler, session,
                                            streamID, "capture startCapture");
        if (!isCurrent(session)) {
            started.output->retire();
            try {
                started.stream->removeOutput(platform::CaptureOutputType::screen);
            } catch (...) {
            }
            started.stream->stopCapture([](std::exception_ptr) {});
            std::rethrow_exception(core::cancellationError());
        }

        output_ = started.output;
        stream_ = started.stream;
        streamID_ = streamID;
        currentDisplayId_ = displayGeometry.id;
        slots_.insert_or_assign(displayGeometry.id,
                                DisplaySlot{started.stream, started.output, displayGeometry, streamID});
        hotSet_.visit(displayGeometry.id);

        startLockMonitor();
        armSilentStartWatchdog();
        callSourceObserver();
        co_return displayGeometry;
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failStart(failure, session, profile, frameHandler);
}

HostDisplayGeometry HostDisplayCapture::failStart(std::exception_ptr failure, core::Uuid session,
                                                  protocol::RemoteQualityProfile profile,
                                                  const HostFrameHandler& frameHandler) {
    // Whoever stopped or replaced the session owns the state now.
    if (!isCurrent(session)) std::rethrow_exception(core::cancellationError());
    if (core::isCancellation(failure)) {
        clearSession();
        std::rethrow_exception(failure);
    }
    const HostCaptureError error = HostCaptureError::wrapping(failure);
    if (error.code() == HostCaptureError::screenRecordingDenied().code()) {
        clearSession();
        throw error;
    }
    if (auto fallback = startDirectDisplayFallback(profile, frameHandler, session)) {
        services_.log->log("capture startCapture fallback display=" + fallback->id);
        directSourceIsLockScreen_ = false;
        startLockMonitor();
        callSourceObserver();
        return *fallback;
    }
    clearSession();
    throw error;
}

platform::CaptureStreamConfiguration HostDisplayCapture::captureConfiguration(
    const platform::ShareableDisplay& display, protocol::RemoteQualityProfile profile) const {
    const auto size = protocol::capturePixelSize(profile, display.width, display.height);
    protocol::RemotePixelSize output = lockedOutputSize_.value_or(
        protocol::RemotePixelSize{std::max<std::int64_t>(2, size.width / 2 * 2),
                                  std::max<std::int64_t>(2, size.height / 2 * 2)});
    const auto& background = HostCaptureStreamPolicy::opaqueBackground();
    platform::CaptureStreamConfiguration configuration;
    configuration.width = output.width;
    configuration.height = output.height;
    configuration.minimumFrameIntervalValue = 1;
    configuration.minimumFrameIntervalTimescale = 60;
    configuration.queueDepth = 8;
    configuration.pixelFormat = platform::PixelFormat::bgra;
    configuration.backgroundRed = background.red;
    configuration.backgroundGreen = background.green;
    configuration.backgroundBlue = background.blue;
    configuration.backgroundAlpha = background.alpha;
    configuration.showsCursor = includeCursor_;
    configuration.capturesAudio = false;
    return configuration;
}

HostDisplayGeometry HostDisplayCapture::geometry(const platform::ShareableDisplay& display,
                                                 const platform::CaptureStreamConfiguration& configuration) {
    HostDisplayGeometry geometry;
    geometry.id = std::to_string(display.displayID);
    geometry.framePoints = HostRect{display.frame.x, display.frame.y, display.frame.width, display.frame.height};
    geometry.pixelWidth = configuration.width;
    geometry.pixelHeight = configuration.height;
    return geometry;
}

protocol::RemoteConnectionGeneration HostDisplayCapture::generationFor(const core::Uuid& session) const {
    if (diagnosticGeneration_) return *diagnosticGeneration_;
    return protocol::RemoteConnectionGeneration(session.lowerText());
}

void HostDisplayCapture::callSourceObserver() const {
    if (sourceObserver_) sourceObserver_();
}

core::asio::awaitable<HostDisplayCapture::StartedStream> HostDisplayCapture::startStream(
    platform::CaptureContentFilter filter, platform::CaptureStreamConfiguration configuration,
    HostDisplayGeometry geometry, HostFrameHandler frameHandler, core::Uuid sessionID, core::Uuid streamID,
    std::string logPrefix) {
    auto race = std::make_shared<HostCaptureStartRace>();
    const auto generation = generationFor(sessionID);
    const core::Clock* clock = services_.clock;
    const auto t0 = clock->continuous();
    auto elapsed = [clock, t0]() -> std::int64_t {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock->continuous() - t0).count();
    };
    const std::weak_ptr<HostDisplayCapture> weak = weak_from_this();
    auto log = services_.log;
    auto stages = services_.stages;
    auto pool = services_.pool;
    const std::string displayID = geometry.id;

    auto firstSample = [race, elapsed, log, stages, pool, generation, logPrefix, displayID]() noexcept {
        try {
            const auto ms = elapsed();
            const bool settled = race->recordFirstSample();
            // The capture queue does not wait for the diagnostics.
            core::asio::post(pool, [=]() noexcept {
                try {
                    stages->recordCaptureStage("capture.firstSample", ms, generation);
                    if (!settled) return;
                    log->log(logPrefix + " started by first sample display=" + displayID +
                             " waitMs=" + std::to_string(ms));
                    stages->recordCaptureStage("capture.startedBySample", ms, generation);
                } catch (...) {
                }
            });
        } catch (...) {
        }
    };
    auto strandExecutor = strand();
    auto stopReport = [weak, strandExecutor, sessionID, streamID](std::exception_ptr error) noexcept {
        try {
            spawnDetached(strandExecutor, [weak, error, sessionID, streamID]() -> core::asio::awaitable<void> {
                if (auto self = weak.lock()) co_await self->handleUnexpectedStop(error, sessionID, streamID);
            });
        } catch (...) {
        }
    };
    auto output = std::make_shared<CaptureOutput>(geometry, trackedFrameHandler(std::move(frameHandler)),
                                                  std::move(firstSample), std::move(stopReport));

    auto stream = services_.capture->makeStream(std::move(filter), configuration, output);
    stream->addOutput(output, platform::CaptureOutputType::screen, queue_);

    std::weak_ptr<CaptureOutput> weakOutput = output;
    stream->startCapture([race, elapsed, log, stages, generation, logPrefix, displayID, weak, weakOutput,
                          strandExecutor, sessionID, streamID](std::exception_ptr error) noexcept {
        try {
            const auto ms = elapsed();
            if (!error) {
                log->log(logPrefix + " ok display=" + displayID + " waitMs=" + std::to_string(ms));
                stages->recordCaptureStage("capture.startReturned", ms, generation);
            }
            const auto completion = race->recordStartCompletion(error);
            using Kind = HostCaptureStartRace::StartCompletion::Kind;
            if (completion.kind == Kind::confirmedLate) {
                spawnDetached(strandExecutor, [weak, sessionID, streamID]() -> core::asio::awaitable<void> {
                    if (auto self = weak.lock()) co_await self->confirmStart(sessionID, streamID);
                });
            } else if (completion.kind == Kind::failedLate) {
                log->log(logPrefix + " FAILED after first sample: " + describe(completion.error));
                auto output = weakOutput.lock();
                if (output && output->disarmStopNotification()) {
                    auto failure = completion.error;
                    spawnDetached(strandExecutor,
                                  [weak, failure, sessionID, streamID]() -> core::asio::awaitable<void> {
                                      if (auto self = weak.lock())
                                          co_await self->handleLateStartFailure(failure, sessionID, streamID);
                                  });
                }
            }
        } catch (...) {
        }
    });

    std::exception_ptr failure;
    HostCaptureStartRace::Outcome outcome{};
    try {
        outcome = co_await race->wait();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log->log(logPrefix + " FAILED: " + describe(failure));
        output->retire();
        try {
            stream->removeOutput(platform::CaptureOutputType::screen);
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    co_return StartedStream{std::move(stream), std::move(output), outcome};
}

core::asio::awaitable<void> HostDisplayCapture::confirmStart(core::Uuid sessionID, core::Uuid streamID) {
    auto self = shared_from_this();
    auto op = [self, sessionID, streamID]() -> core::asio::awaitable<void> {
        if (self->sessionID_ == sessionID) self->recovery_.recordStartConfirmed(streamID);
        co_return;
    };
    return onStrand(std::move(op));
}

core::asio::awaitable<std::optional<HostDisplayGeometry>> HostDisplayCapture::currentGeometry() {
    auto self = shared_from_this();
    auto op = [self]() -> core::asio::awaitable<std::optional<HostDisplayGeometry>> {
        if (self->output_) co_return self->output_->epoch()->currentDisplay();
        co_return self->windowListGeometry_;
    };
    return onStrand(std::move(op));
}

HostFrameHandler HostDisplayCapture::trackedFrameHandler(HostFrameHandler frameHandler) {
    const core::Uuid epoch = activity_->begin();
    replayHold_->reset();
    cadence_->discardPending();
    return [activity = activity_, hold = replayHold_, cadence = cadence_, clock = services_.clock, epoch,
            frameHandler = std::move(frameHandler)](const HostCapturedFrame& frame) noexcept {
        // Runs on the capture queue, called by the platform: nothing may escape.
        try {
            if (!activity->record(epoch)) return;
            const auto t1 = clock->uptime();
            hold->consider(frame, [&] { return activity->isCurrent(epoch); });
            const double ms = std::chrono::duration<double, std::milli>(clock->uptime() - t1).count();
            if (std::isfinite(ms) && ms >= 0) activity->recordPreparation(ms, epoch);
            if (activity->isCurrent(epoch)) cadence->offer(frame, frameHandler);
        } catch (...) {
        }
    };
}

void HostDisplayCapture::clearSession() {
    if (contentPreparation_) contentPreparation_->cancel();
    contentPreparation_.reset();
    if (restartTask_) restartTask_->cancel();
    restartTask_.reset();

    cadence_->deactivate();
    targetCadenceFramesPerSecond_.reset();

    activity_->clear();
    replayHold_->reset();

    livenessPaused_ = false;
    streamingActive_ = false;

    if (silentStartTask_) silentStartTask_->cancel();
    silentStartTask_.reset();
    if (lockPollTask_) lockPollTask_->cancel();
    lockPollTask_.reset();

    captureStartedAt_.reset();
    stickyWindowList_ = false;
    directDisplayId_.reset();
    windowListGeometry_.reset();
    directSourceIsLockScreen_ = false;
    if (directCaptureTask_) directCaptureTask_->cancel();
    directCaptureTask_.reset();

    sessionID_.reset();
    streamID_.reset();
    stream_.reset();
    output_.reset();
    activeProfile_.reset();
    activeFrameHandler_ = nullptr;
    activeEventHandler_ = nullptr;
    currentDisplayId_.reset();

    slots_.clear();
    hotSet_ = protocol::RemoteDisplayHotSet{};
    lockedOutputSize_.reset();

    recovery_ = HostCaptureRecoveryLedger{};
}

}  // namespace lumorra::host

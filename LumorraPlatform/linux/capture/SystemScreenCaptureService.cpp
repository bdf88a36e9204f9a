/*
 * Lists the displays and windows of an X server and makes capture streams. A picture stream runs
 * one worker thread that waits for the frame interval, drains damage events, grabs the monitor's
 * area into a pooled buffer and posts it to the output's queue. Callers steer that worker through
 * fields guarded by lock_ and wake it through wake_. Stops and failures raise stopping_ and move
 * outputGeneration_ on, so frames already queued are dropped. Streams share the display name and
 * the blocking executor with the service, so they can outlive it.
 */
#include "LumorraPlatform/capture/SystemScreenCaptureService.h"

#include "LumorraPlatform/media/PixelBufferPool.h"
#include "LumorraPlatform/system/PlatformError.h"
#include "linux/capture/PulseAudioCaptureStream.h"
#include "linux/capture/X11Screen.h"

#include <X11/extensions/Xdamage.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

namespace lumorra::platform {

namespace asio = core::asio;

// Completions, stops and content queries run on the blocking executor, never on the caller's thread.
struct SystemScreenCaptureService::Shared {
    std::string displayName;
    asio::any_io_executor blocking;

    void complete(const CaptureCompletion& completion, std::exception_ptr error) {
        // Posting keeps a completion from running inside the caller, which matters because
        // startCapture() gets here while holding lock_. A null error means success, and an empty
        // completion is ignored.
        if (completion) asio::post(blocking, [completion, error] { completion(error); });
    }
};

namespace {

PlatformError xError(std::int64_t code, const std::string& what) {
    return PlatformError(x11::errorDomain, code, what);
}

double uptimeSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Captures one monitor, chosen by the filter's display ID, for a single screen output. lock_
// guards the filter, the configuration, the output with its queue and generation, and the three
// flags; the display connection, the damage object and the buffer pool are local to run() and
// belong to the worker alone.
class X11CaptureStream final : public CaptureStream, public std::enable_shared_from_this<X11CaptureStream> {
public:
    X11CaptureStream(std::shared_ptr<SystemScreenCaptureService::Shared> service, CaptureContentFilter filter,
                     CaptureStreamConfiguration configuration, std::weak_ptr<CaptureStreamDelegate> delegate)
        : service_(std::move(service)), filter_(std::move(filter)), configuration_(configuration), delegate_(std::move(delegate)) {}

    ~X11CaptureStream() override { halt(); }

    void addOutput(std::shared_ptr<CaptureStreamOutput> output, CaptureOutputType type,
                   asio::any_io_executor queue) override {
        if (type != CaptureOutputType::screen) throw xError(x11::grabFailedCode, "only screen output is offered");
        std::scoped_lock hold(lock_);
        if (output_) throw xError(x11::grabFailedCode, "an output of that type was added already");
        output_ = std::move(output);
        queue_ = std::move(queue);
    }

    void removeOutput(CaptureOutputType type) override {
        std::scoped_lock hold(lock_);
        if (type != CaptureOutputType::screen || !output_) throw xError(x11::grabFailedCode, "no such output");
        output_.reset();
        // Frames posted for the removed output carry the old generation and are dropped when the
        // queue reaches them. The queue itself is kept for the completion of stopCapture().
        ++outputGeneration_;
    }

    void startCapture(CaptureCompletion completion) override {
        {
            std::scoped_lock hold(lock_);
            if (running_) {
                service_->complete(completion, std::make_exception_ptr(xError(x11::grabFailedCode, "already running")));
                return;
            }
            running_ = true;
            stopping_ = false;
            // The first frame must not wait for damage: a still screen would otherwise produce no
            // picture at all.
            forceNext_ = true;
        }
        // The worker holds no reference: the stream's destructor stops and joins it.
        worker_ = std::thread([this, completion] { run(completion); });
    }

    void stopCapture(CaptureCompletion completion) override {
        auto self = shared_from_this();
        // Joined off the caller's thread; the completion follows every delivery already queued.
        asio::post(service_->blocking, [self, completion] {
            self->halt();
            asio::any_io_executor queue;
            {
                std::scoped_lock hold(self->lock_);
                queue = self->queue_;
            }
            if (!queue) return self->service_->complete(completion, nullptr);
            asio::post(queue, [self, completion] { self->service_->complete(completion, nullptr); });
        });
    }

    void updateConfiguration(CaptureStreamConfiguration configuration, CaptureCompletion completion) override {
        std::exception_ptr error;
        // A rejected configuration leaves the current one in force, and its error goes to the
        // completion while the capture carries on.
        if (configuration.width < 1 || configuration.height < 1 || configuration.pixelFormat != PixelFormat::bgra) {
            error = std::make_exception_ptr(xError(x11::grabFailedCode, "unsupported configuration"));
        } else {
            std::scoped_lock hold(lock_);
            configuration_ = configuration;
            forceNext_ = true;
        }
        wake_.notify_all();
        service_->complete(completion, error);
    }

    void updateContentFilter(CaptureContentFilter filter, CaptureCompletion completion) override {
        {
            std::scoped_lock hold(lock_);
            filter_ = std::move(filter);
            // A new filter can change the picture without anything being drawn on the screen, so
            // the next round must send a frame even without damage.
            forceNext_ = true;
        }
        wake_.notify_all();
        service_->complete(completion, nullptr);
    }

private:
    // Stops the worker and waits for it; deliveries queued after this see `stopped_`.
    void halt() {
        {
            std::scoped_lock hold(lock_);
            stopping_ = true;
            // startCapture() clears stopping_ again, so that flag alone could not hold back frames
            // of an earlier run; their older generation does.
            ++outputGeneration_;
        }
        wake_.notify_all();
        // Joined without lock_, which the worker needs in order to see stopping_ and leave its
        // loop. running_ falls only after the join, so a new start cannot overlap the old worker.
        if (worker_.joinable()) {
            if (worker_.get_id() == std::this_thread::get_id()) {
                worker_.detach();
            } else {
                worker_.join();
            }
        }
        std::scoped_lock hold(lock_);
        running_ = false;
    }

    // The worker's whole life: it reports the outcome of the start, then makes one pass per
    // interval until it is stopped or fails. The start succeeds once the display is reached,
    // before any frame has been grabbed.
    void run(const CaptureCompletion& startCompletion) {
        Display* display = x11::threadDisplay(service_->displayName);
        if (!display) {
            {
                std::scoped_lock hold(lock_);
                running_ = false;
            }
            service_->complete(startCompletion,
                               std::make_exception_ptr(xError(x11::noDisplayCode, "no display " + service_->displayName)));
            return;
        }
        int damageEvent = 0, damageError = 0;
        const bool hasDamage = XDamageQueryExtension(display, &damageEvent, &damageError);
        // Raw rectangles make the server report each drawn area, so that changes on other monitors
        // can be told apart below. Without the extension the handle stays 0 and the steps that use
        // it are skipped.
        Damage damage = hasDamage ? XDamageCreate(display, DefaultRootWindow(display), XDamageReportRawRectangles) : 0;
        XErrors_take(display);
        service_->complete(startCompletion, nullptr);

        std::unique_ptr<PixelBufferPool> pool;
        std::optional<std::size_t> poolDepth;
        auto next = std::chrono::steady_clock::now();
        bool damaged = !hasDamage;  // without XDamage every interval counts as changed
        while (true) {
            CaptureContentFilter filter;
            CaptureStreamConfiguration configuration;
            bool force = false;
            {
                std::unique_lock hold(lock_);
                // Sleeps until the next frame is due, or less if a stop or a forced frame comes
                // in. The predicate is checked under lock_, so a flag set just before the wait is
                // not missed.
                wake_.wait_until(hold, next, [&] { return stopping_ || forceNext_; });
                if (stopping_) break;
                filter = filter_;
                configuration = configuration_;
                // Taken together with the filter and the configuration under one lock, so the
                // forced frame shows the settings it was asked for. A request that arrives later
                // sets the flag again and brings another round.
                force = std::exchange(forceNext_, false);
            }
            // The interval is value over timescale in seconds: 1 over 30 gives about 33 ms. A
            // timescale of 0 or less counts as 1, which avoids dividing by zero.
            const auto interval = std::chrono::duration<double>(
                static_cast<double>(configuration.minimumFrameIntervalValue) /
                static_cast<double>(std::max<std::int64_t>(configuration.minimumFrameIntervalTimescale, 1)));
            // Measured from the start of the pass, so the work counts towards the interval: with
            // 33 ms and a grab of 10 ms, about 23 ms of waiting remain. A pass that overruns is
            // followed by the next one at once.
            next = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval);

            // Looked up anew on each pass, so a monitor that moved, changed size or was unplugged
            // is noticed.
            const auto monitors = x11::monitors(display);
            const x11::Monitor* monitor = nullptr;
            for (const auto& m : monitors) {
                if (m.display.displayID == filter.displayID) monitor = &m;
            }
            const PlatformRect area = monitor ? monitor->display.frame : PlatformRect{};
            // Drains the queue even when no frame follows, as unread events would pile up in the
            // connection. Events of other kinds are read and dropped.
            while (hasDamage && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type != damageEvent + XDamageNotify) continue;
                const auto& notice = reinterpret_cast<const XDamageNotifyEvent&>(event);
                const XRectangle& r = notice.area;
                // Counts only damage that overlaps the monitor; touching edges do not. For a
                // monitor starting at x 1920, a rectangle at 1900 that is 20 wide ends at 1920 and
                // is ignored, while one 21 wide counts.
                if (r.x < area.x + area.width && r.x + r.width > area.x && r.y < area.y + area.height &&
                    r.y + r.height > area.y) {
                    damaged = true;
                }
            }
            if (!monitor) {
                fail(xError(x11::grabFailedCode, "display " + std::to_string(filter.displayID) + " is gone"));
                break;
            }
            // The due time has already moved on, so an unchanged screen costs one check per
            // interval and no grab.
            if (!damaged && !force) continue;
            // Cleared before the grab: something drawn while the grab is under way arrives as a
            // new event and brings another frame.
            damaged = !hasDamage;
            if (hasDamage) XDamageSubtract(display, damage, None, None);

            const std::set<std::uint32_t> excluded(filter.excludedWindows.begin(), filter.excludedWindows.end());
            const int x = static_cast<int>(area.x), y = static_cast<int>(area.y);
            const int width = static_cast<int>(area.width), height = static_cast<int>(area.height);
            const PixelBufferPoolOptions poolOptions{
                {configuration.width, configuration.height, PixelFormat::bgra}, 0,
                static_cast<std::size_t>(std::max<std::int64_t>(configuration.queueDepth, 1))};
            // Buffers are reused from pass to pass; a new output size or queue depth needs a new
            // pool. The depth is remembered separately, because the spec covers only size and
            // format. A queue depth below 1 is raised to 1, so that there is a buffer to fill.
            if (!pool || pool->spec() != poolOptions.spec || poolDepth != poolOptions.allocationThreshold) {
                pool = std::make_unique<PixelBufferPool>(poolOptions);
                poolDepth = poolOptions.allocationThreshold;
            }
            std::shared_ptr<PixelBuffer> buffer;
            try {
                buffer = pool->makeBuffer();
            } catch (const core::Error&) {
                continue;  // the consumer still holds every buffer: this frame is skipped
            }
            {
                // The lock lasts for this block only, so it is released before deliver() passes
                // the buffer to the consumer.
                PixelBufferLock bufferLock(*buffer, PixelBufferLockMode::readWrite);
                if (!bufferLock.locked()) continue;
                // At the output's size with nothing left out, the screen is read straight into the buffer.
                const bool direct = excluded.empty() && width == configuration.width && height == configuration.height &&
                                    x11::grabInto(display, x, y, width, height, buffer->baseAddress(0),
                                                  buffer->bytesPerRow(0));
                std::optional<BGRAPicture> picture;
                if (!direct) picture = x11::grab(display, x, y, width, height, excluded);
                // X errors are collected apart from the calls that caused them, so they are
                // checked even if a picture came back. A missing picture without an X error is
                // reported as grabFailedCode. Either one ends the worker, not just this frame.
                if (const int code = XErrors_take(display); code != 0 || (!direct && !picture)) {
                    fail(xError(code != 0 ? code : x11::grabFailedCode, "the grab failed"));
                    break;
                }
                // After a direct grab there is no picture and neither branch runs. A picture of
                // the output's size, as with excluded windows at full size, is copied row by row
                // because the strides may differ; any other size is scaled to fill the output,
                // without keeping the proportions.
                if (picture && picture->width == configuration.width && picture->height == configuration.height) {
                    libyuv::ARGBCopy(picture->pixels.data(), static_cast<int>(picture->bytesPerRow),
                                     buffer->baseAddress(0), static_cast<int>(buffer->bytesPerRow(0)),
                                     static_cast<int>(picture->width), static_cast<int>(picture->height));
                } else if (picture) {
                    libyuv::ARGBScale(picture->pixels.data(), static_cast<int>(picture->bytesPerRow),
                                      static_cast<int>(picture->width), static_cast<int>(picture->height),
                                      buffer->baseAddress(0), static_cast<int>(buffer->bytesPerRow(0)),
                                      static_cast<int>(configuration.width), static_cast<int>(configuration.height),
                                      libyuv::kFilterBilinear);
                }
                // Drawn last, over the finished image, since the copy or the scaling would
                // overwrite it. It gets both the output size and the captured area, which it needs
                // to map the screen position into the buffer.
                if (configuration.showsCursor) {
                    x11::drawCursor(display, buffer->baseAddress(0), buffer->bytesPerRow(0), configuration.width,
                                    configuration.height, x, y, width, height);
                }
            }
            deliver(buffer);
        }
        if (damage) XDamageDestroy(display, damage);
        XErrors_take(display);
    }

    static int XErrors_take(Display* display) { return x11::XErrors::take(display); }

    void deliver(const std::shared_ptr<PixelBuffer>& buffer) {
        std::shared_ptr<CaptureStreamOutput> output;
        asio::any_io_executor queue;
        std::uint64_t generation = 0;
        {
            std::scoped_lock hold(lock_);
            output = output_;
            queue = queue_;
            // Read under the same lock as the output, so the number belongs to exactly this output
            // and run.
            generation = outputGeneration_;
        }
        if (!output || !queue) return;
        CaptureSample sample;
        sample.imageBuffer = buffer;
        sample.presentationSeconds = uptimeSeconds();
        sample.attachments = std::vector<PlatformDictionary>{
            {{std::string(CaptureSample::frameStatusKey), static_cast<std::int64_t>(CaptureFrameStatus::complete)}}};
        asio::post(queue, [weak = weak_from_this(), output, generation, sample = std::move(sample)] {
            const auto self = weak.lock();
            if (!self) return;
            {
                std::scoped_lock hold(self->lock_);
                // Decided on the output's queue, just before the call, because a stop, a failure
                // or a removal may have come after posting. The lock is released before the output
                // is called, so the output may call back into the stream.
                if (self->stopping_ || self->outputGeneration_ != generation) return;
            }
            output->didOutputSample(sample, CaptureOutputType::screen);
        });
    }

    void fail(const PlatformError& error) {
        {
            // Runs on the worker, whose loop is left right after. running_ stays true until halt()
            // has joined the ended thread, so a start before that is answered with an error. The
            // delegate is told on the blocking executor and skipped if it is gone.
            std::scoped_lock hold(lock_);
            stopping_ = true;
            ++outputGeneration_;
        }
        auto delegate = delegate_;
        auto failure = std::make_exception_ptr(error);
        asio::post(service_->blocking, [delegate, failure] {
            if (auto target = delegate.lock()) target->didStopWithError(failure);
        });
    }

    std::shared_ptr<SystemScreenCaptureService::Shared> service_;
    std::mutex lock_;
    std::condition_variable wake_;
    CaptureContentFilter filter_;
    CaptureStreamConfiguration configuration_;
    std::weak_ptr<CaptureStreamDelegate> delegate_;
    std::shared_ptr<CaptureStreamOutput> output_;
    asio::any_io_executor queue_;
    std::uint64_t outputGeneration_ = 0;
    bool running_ = false;
    bool stopping_ = false;
    bool forceNext_ = false;
    std::thread worker_;
};

}  // namespace

SystemScreenCaptureService::SystemScreenCaptureService(std::string displayName, asio::any_io_executor blocking)
    : shared_(std::make_shared<Shared>()) {
    shared_->displayName = std::move(displayName);
    shared_->blocking = std::move(blocking);
}

SystemScreenCaptureService::~SystemScreenCaptureService() = default;

// Gathers the monitors and the windows, front to back, over one display connection. A display that
// cannot be reached ends in an exception with noDisplayCode, so an empty list is not mistaken for
// a missing server.
asio::awaitable<ShareableContent> SystemScreenCaptureService::shareableContent() {
    const auto caller = co_await asio::this_coro::executor;
    co_await asio::post(shared_->blocking, asio::use_awaitable);
    ShareableContent content;
    std::exception_ptr error;
    if (Display* display = x11::threadDisplay(shared_->displayName)) {
        for (const auto& monitor : x11::monitors(display)) content.displays.push_back(monitor.display);
        content.windows = x11::windowsFrontToBack(display);
    } else {
        error = std::make_exception_ptr(xError(x11::noDisplayCode, "no display " + shared_->displayName));
    }
    co_await asio::post(caller, asio::use_awaitable);
    // The error was kept until after the last post, so failure and success leave the coroutine at
    // the same point.
    if (error) std::rethrow_exception(error);
    co_return content;
}

std::shared_ptr<CaptureStream> SystemScreenCaptureService::makeStream(CaptureContentFilter filter,
                                                                      CaptureStreamConfiguration configuration,
                                                                      std::weak_ptr<CaptureStreamDelegate> delegate) {
    // The audio-only stream has no picture to make here: only its sound is recorded.
    if (configuration.capturesAudio) return std::make_shared<PulseAudioCaptureStream>(shared_->blocking, std::move(delegate));
    return std::make_shared<X11CaptureStream>(shared_, std::move(filter), configuration, std::move(delegate));
}

}  // namespace lumorra::platform

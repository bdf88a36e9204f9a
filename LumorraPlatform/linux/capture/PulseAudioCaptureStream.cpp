/*
 * Records what the default sink plays and hands it on in fixed blocks. startCapture() opens the
 * connection and the stream on the blocking executor; from then on PulseAudio's callbacks drive
 * the work: readable() gathers bytes in pending_ and cuts them into samples, and deliver() posts
 * these to the output's queue. delivering_ is the gate between the two sides: open() raises it
 * last, while close() and failed() lower it first. lock_ guards the output, its queue and
 * running_; openLock_ keeps open() and close() apart.
 */
#include "linux/capture/PulseAudioCaptureStream.h"

#include "LumorraPlatform/system/PlatformError.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>

#include <boost/asio/post.hpp>

#include <ctime>
#include <string>

namespace lumorra::platform {

namespace asio = core::asio;

namespace {

// Size of one delivered sample: 480 frames of one 4-byte float make 1920 bytes, which is 10 ms at
// 48000 Hz.
constexpr std::size_t kBytesPerSample = PulseAudioCaptureStream::kFramesPerSample * sizeof(float);

std::exception_ptr pulseError(int code) {
    return std::make_exception_ptr(
        PlatformError(std::string(PulseAudioCaptureStream::errorDomain), code, pa_strerror(code)));
}

double uptimeSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

PulseAudioCaptureStream::PulseAudioCaptureStream(asio::any_io_executor blocking,
                                                 std::weak_ptr<CaptureStreamDelegate> delegate)
    : blocking_(std::move(blocking)),
      delegate_(std::move(delegate)),
      connection_("Lumorra system audio", [this](int code) { failed(code); }) {}

PulseAudioCaptureStream::~PulseAudioCaptureStream() { close(); }

void PulseAudioCaptureStream::addOutput(std::shared_ptr<CaptureStreamOutput> output, CaptureOutputType type,
                                        asio::any_io_executor queue) {
    if (type != CaptureOutputType::audio) {
        throw PlatformError(std::string(errorDomain), PA_ERR_NOTSUPPORTED, "only audio outputs");
    }
    const std::scoped_lock hold(lock_);
    output_ = std::move(output);
    queue_ = std::move(queue);
}

void PulseAudioCaptureStream::removeOutput(CaptureOutputType type) {
    const std::scoped_lock hold(lock_);
    if (type != CaptureOutputType::audio || !output_) {
        throw PlatformError(std::string(errorDomain), PA_ERR_NOENTITY, "no such output");
    }
    // queue_ stays set, so a later stopCapture() can still place its completion behind the samples
    // already posted there.
    output_.reset();
}

void PulseAudioCaptureStream::complete(const CaptureCompletion& completion, std::exception_ptr error) {
    if (completion) asio::post(blocking_, [completion, error] { completion(error); });
}

void PulseAudioCaptureStream::startCapture(CaptureCompletion completion) {
    auto self = shared_from_this();
    // Connecting blocks: it runs on the blocking executor.
    asio::post(blocking_, [self, completion] {
        {
            const std::scoped_lock hold(self->lock_);
            if (self->running_) {
                return self->complete(completion, pulseError(PA_ERR_BUSY));
            }
            // Set under the same lock as the check, so a second start gets PA_ERR_BUSY even while
            // the first is still connecting.
            self->running_ = true;
        }
        const int code = self->open();
        if (code != 0) {
            // open() returns early without undoing what it built, so its failures are cleaned up
            // here. running_ falls only afterwards, which keeps a new start out until the old
            // stream has been taken down. The delegate hears nothing: delivering_ was not raised
            // yet, so the error goes to the completion alone.
            self->close();
            {
                const std::scoped_lock hold(self->lock_);
                self->running_ = false;
            }
            return self->complete(completion, pulseError(code));
        }
        self->complete(completion, nullptr);
    });
}

void PulseAudioCaptureStream::stopCapture(CaptureCompletion completion) {
    auto self = shared_from_this();
    asio::post(blocking_, [self, completion] {
        // Lowers delivering_ first, so samples still waiting on the queue are dropped when their
        // turn comes.
        self->close();
        asio::any_io_executor queue;
        {
            const std::scoped_lock hold(self->lock_);
            self->running_ = false;
            queue = self->queue_;
        }
        // After every delivery already queued.
        if (!queue) return self->complete(completion, nullptr);
        asio::post(queue, [self, completion] { self->complete(completion, nullptr); });
    });
}

void PulseAudioCaptureStream::updateConfiguration(CaptureStreamConfiguration, CaptureCompletion completion) {
    complete(completion, nullptr);
}

void PulseAudioCaptureStream::updateContentFilter(CaptureContentFilter, CaptureCompletion completion) {
    complete(completion, nullptr);
}

int PulseAudioCaptureStream::open() {
    const std::scoped_lock opening(openLock_);
    if (const int code = connection_.open(); code != 0) return code;

    const PulseAudioConnection::Lock hold(connection_);
    pa_context* context = connection_.context();
    const pa_sample_spec spec{.format = PA_SAMPLE_FLOAT32LE, .rate = kSampleRate, .channels = 1};
    stream_ = pa_stream_new(context, "system audio", &spec, nullptr);
    if (!stream_) return pa_context_errno(context);
    pa_stream_set_state_callback(stream_, &PulseAudioCaptureStream::streamState, this);
    pa_stream_set_read_callback(stream_, &PulseAudioCaptureStream::readable, this);
    pa_buffer_attr attributes{};
    // The value -1 leaves the maximum buffer length to the server. The fragment size asks for 1920
    // bytes at a time, and with PA_STREAM_ADJUST_LATENCY the server tunes the source's latency
    // towards those 10 ms.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(kBytesPerSample);
    if (pa_stream_connect_record(stream_, "@DEFAULT_MONITOR@", &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
        return pa_context_errno(context);
    }
    // streamState() signals the connection at each state change, which wakes this wait. A stream
    // that fails or terminates leaves through the error return, with PA_ERR_UNKNOWN when the
    // context has no error of its own, so that 0 keeps meaning success.
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) {
            const int code = pa_context_errno(context);
            return code != 0 ? code : PA_ERR_UNKNOWN;
        }
        connection_.wait();
    }
    // From here on a failure is the stream stopping on its own.
    delivering_ = true;
    return 0;
}

void PulseAudioCaptureStream::close() {
    const std::scoped_lock closing(openLock_);
    // Lowered before the teardown, so that the stream or the connection ending because of it is
    // not reported as a failure.
    delivering_ = false;
    if (connection_.isOpen()) {
        const PulseAudioConnection::Lock hold(connection_);
        if (stream_) {
            // The callbacks carry a raw pointer to this object, and disconnecting changes the
            // stream's state; they are removed before that change can call them.
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
    }
    connection_.close();
    pending_.clear();
}

void PulseAudioCaptureStream::streamState(pa_stream* stream, void* raw) {
    auto* self = static_cast<PulseAudioCaptureStream*>(raw);
    self->connection_.signal();
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        const int code = pa_context_errno(pa_stream_get_context(stream));
        self->failed(code != 0 ? code : PA_ERR_CONNECTIONTERMINATED);
    }
}

void PulseAudioCaptureStream::failed(int code) {
    // Only a running stream stops on its own, and it says so once.
    if (!delivering_.exchange(false)) return;
    if (reported_.exchange(true)) return;
    auto self = weak_from_this();
    // The teardown takes openLock_ and may block, so it is moved off the main loop thread. The
    // delegate is captured separately and is told even if the stream is gone by then.
    asio::post(blocking_, [self, delegate = delegate_, code] {
        if (auto stream = self.lock()) {
            stream->close();
            const std::scoped_lock hold(stream->lock_);
            stream->running_ = false;
        }
        if (auto told = delegate.lock()) told->didStopWithError(pulseError(code));
    });
}

void PulseAudioCaptureStream::readable(pa_stream* stream, std::size_t, void* raw) {
    auto* self = static_cast<PulseAudioCaptureStream*>(raw);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &data, &bytes) < 0) return;
        if (bytes == 0) break;  // nothing buffered
        const auto* begin = static_cast<const std::uint8_t*>(data);
        // PulseAudio marks a gap with a null pointer and a nonzero length. Zero bytes read as 0.0
        // in float32, and filling the gap keeps the sound after it at the right distance.
        if (begin) self->pending_.insert(self->pending_.end(), begin, begin + bytes);
        else self->pending_.resize(self->pending_.size() + bytes, 0);  // a hole: silence
        pa_stream_drop(stream);
    }
    // Fragments need not match the sample size. With 5000 bytes pending, two samples take 3840 and
    // the other 1160 wait for the next callback. The used part is erased once, after the loop, so
    // the rest is moved only once.
    std::size_t used = 0;
    while (self->pending_.size() - used >= kBytesPerSample) {
        self->deliver(std::vector<std::uint8_t>(self->pending_.begin() + static_cast<std::ptrdiff_t>(used),
                                                self->pending_.begin() +
                                                    static_cast<std::ptrdiff_t>(used + kBytesPerSample)));
        used += kBytesPerSample;
    }
    self->pending_.erase(self->pending_.begin(), self->pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

void PulseAudioCaptureStream::deliver(std::vector<std::uint8_t> pcm) {
    std::shared_ptr<CaptureStreamOutput> output;
    asio::any_io_executor queue;
    {
        // The output and its queue are copied together under the lock, and posting happens outside
        // it. Sound that arrives before open() has finished is dropped by the delivering_ test
        // below.
        const std::scoped_lock hold(lock_);
        output = output_;
        queue = queue_;
    }
    if (!output || !queue || !delivering_) return;
    CaptureSample sample;
    sample.outputType = CaptureOutputType::audio;
    sample.presentationSeconds = uptimeSeconds();
    sample.audio = CaptureAudio{.sampleRate = kSampleRate, .channels = 1, .format = AudioSampleFormat::float32,
                                .sampleCount = kFramesPerSample, .pcm = std::move(pcm)};
    std::weak_ptr<PulseAudioCaptureStream> weak = weak_from_this();
    asio::post(queue, [weak, output, sample = std::move(sample)] {
        auto self = weak.lock();
        // Tested again because the stream may have been closed between posting and this call. The
        // weak pointer keeps queued samples from prolonging the stream's life.
        if (self && self->delivering_) output->didOutputSample(sample, CaptureOutputType::audio);
    });
}

}  // namespace lumorra::platform

/*
 * Records from the default source as float samples and hands them to a tap in blocks. connect
 * learns the source's rate and channels, prepare makes a corked stream in that format, and start
 * uncorks it. From then on readable, on the loop thread, gathers samples in pending_, and deliver
 * cuts them into blocks. The loop's lock guards the stream and tapLock_ the tap and its size; stop
 * drops stream, connection and format, so the next use connects afresh.
 */
#include "LumorraPlatform/audio/PulseAudioInput.h"

#include "LumorraPlatform/system/PlatformError.h"
#include "linux/audio/PulseAudioConnection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <cstring>
#include <string>

namespace lumorra::platform {

namespace {

[[noreturn]] void fail(int code) {
    throw PlatformError(std::string(PulseAudioConnection::errorDomain), code, pa_strerror(code));
}

struct SourceQuery {
    const PulseAudioConnection* connection;
    bool done = false;
    pa_sample_spec spec{};
    bool found = false;
};

// Called once for the source and then once more with eol set; on an error only the call with eol
// comes, so found stays false and connect reports no entity.
void sourceInfo(pa_context*, const pa_source_info* info, int eol, void* raw) {
    auto* query = static_cast<SourceQuery*>(raw);
    if (eol != 0 || !info) {
        query->done = true;
        query->connection->signal();
        return;
    }
    query->spec = info->sample_spec;
    query->found = true;
}

}  // namespace

PulseAudioInput::PulseAudioInput() : connection_(std::make_unique<PulseAudioConnection>("Lumorra dictation")) {}

PulseAudioInput::~PulseAudioInput() { stop(); }

int PulseAudioInput::connect() {
    // A rate above 0 marks a finished connect; stop resets it.
    if (format_.sampleRate > 0) return 0;
    if (const int code = connection_->open(); code != 0) return code;
    // Lives on this stack, so the function must not return while the callback can still run; the
    // loop below waits for the end of the operation or its cancelling.
    SourceQuery query{connection_.get()};
    const PulseAudioConnection::Lock hold(*connection_);
    pa_operation* operation =
        pa_context_get_source_info_by_name(connection_->context(), "@DEFAULT_SOURCE@", &sourceInfo, &query);
    if (!operation) return pa_context_errno(connection_->context());
    while (!query.done && pa_operation_get_state(operation) == PA_OPERATION_RUNNING) connection_->wait();
    pa_operation_unref(operation);
    if (!query.found || query.spec.rate == 0 || query.spec.channels == 0) return PA_ERR_NOENTITY;
    // float32 whatever the source delivers, as prepare asks the server for floats: a 16-bit stereo
    // source at 44100 Hz gives float32, 44100, 2.
    format_ = {AudioSampleType::float32, static_cast<double>(query.spec.rate), query.spec.channels};
    return 0;
}

AudioFormat PulseAudioInput::format() {
    if (connect() != 0) return {AudioSampleType::float32, 0, 0};
    return format_;
}

void PulseAudioInput::installTap(std::uint32_t frames, Tap tap) {
    const std::lock_guard guard(tapLock_);
    // At least 1, so that each block in deliver uses up samples. prepare also takes its fragment
    // size from here; a later change alters only the blocks.
    tapFrames_ = frames == 0 ? 1 : frames;
    tap_ = std::move(tap);
}

void PulseAudioInput::removeTap() {
    // deliver holds this lock while the tap runs, so another thread returns from here only when no
    // tap call is under way.
    const std::lock_guard guard(tapLock_);
    tap_ = nullptr;
}

void PulseAudioInput::prepare() {
    if (const int code = connect(); code != 0) fail(code);
    const PulseAudioConnection::Lock hold(*connection_);
    if (stream_) return;
    const pa_sample_spec spec{.format = PA_SAMPLE_FLOAT32LE, .rate = static_cast<std::uint32_t>(format_.sampleRate),
                              .channels = static_cast<std::uint8_t>(format_.channels)};
    stream_ = pa_stream_new(connection_->context(), "dictation", &spec, nullptr);
    if (!stream_) fail(pa_context_errno(connection_->context()));
    pa_stream_set_state_callback(stream_, &PulseAudioInput::streamState, this);
    pa_stream_set_read_callback(stream_, &PulseAudioInput::readable, this);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    {
        // Taken inside the loop's lock, the same order as in readable and deliver; the reverse
        // order could deadlock.
        const std::lock_guard guard(tapLock_);
        // 1024 frames of stereo floats ask for 8192 bytes at a time.
        attributes.fragsize = static_cast<std::uint32_t>(tapFrames_ * format_.channels * sizeof(float));
    }
    // Corked until start.
    if (pa_stream_connect_record(stream_, "@DEFAULT_SOURCE@", &attributes,
                                 static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED)) < 0)
        fail(pa_context_errno(connection_->context()));
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) {
            const int code = pa_context_errno(connection_->context());
            fail(code != 0 ? code : PA_ERR_UNKNOWN);
        }
        connection_->wait();
    }
}

void PulseAudioInput::start() {
    // Checked before the lock, as without a prepare there may be no loop to lock.
    if (!stream_) fail(PA_ERR_BADSTATE);
    const PulseAudioConnection::Lock hold(*connection_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) fail(PA_ERR_BADSTATE);
    bool done = false;
    int success = 0;
    struct Result {
        const PulseAudioConnection* connection;
        bool* done;
        int* success;
    } result{connection_.get(), &done, &success};
    pa_operation* operation = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int ok, void* raw) {
            auto* r = static_cast<Result*>(raw);
            *r->success = ok;
            *r->done = true;
            r->connection->signal();
        },
        &result);
    if (!operation) fail(pa_context_errno(connection_->context()));
    while (!done && pa_operation_get_state(operation) == PA_OPERATION_RUNNING) connection_->wait();
    pa_operation_unref(operation);
    // success is still 0 when the operation was cancelled before its callback ran.
    if (!success) fail(pa_context_errno(connection_->context()));
}

void PulseAudioInput::stop() {
    if (connection_->isOpen()) {
        const PulseAudioConnection::Lock hold(*connection_);
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
    }
    // Ends the loop thread, so format_ and pending_ can be reset without a lock.
    connection_->close();
    format_ = {};
    pending_.clear();
}

void PulseAudioInput::streamState(pa_stream*, void* raw) { static_cast<PulseAudioInput*>(raw)->connection_->signal(); }

void PulseAudioInput::readable(pa_stream* stream, std::size_t, void* raw) {
    auto* self = static_cast<PulseAudioInput*>(raw);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &data, &bytes) < 0) return;
        if (bytes == 0) break;
        const std::size_t count = bytes / sizeof(float);
        const std::size_t at = self->pending_.size();
        self->pending_.resize(at + count, 0.0F);  // a hole stays silence
        if (data) std::memcpy(self->pending_.data() + at, data, count * sizeof(float));
        // Holes have to be dropped too, or the next peek would return the same fragment.
        pa_stream_drop(stream);
    }
    self->deliver();
}

// With 2048 floats a block and 5000 pending, the tap runs twice and 904 floats stay for the next
// call. Without a tap the blocks are thrown away, so pending_ does not grow.
void PulseAudioInput::deliver() {
    const std::lock_guard guard(tapLock_);
    const std::size_t chunk = std::size_t{tapFrames_} * format_.channels;
    std::size_t used = 0;
    while (chunk > 0 && pending_.size() - used >= chunk) {
        if (tap_) {
            const AudioInputBuffer buffer{format_, tapFrames_, std::span<const float>(pending_.data() + used, chunk)};
            tap_(buffer);
        }
        used += chunk;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

AudioInputMaker pulseAudioInputs() {
    return []() -> std::unique_ptr<AudioInput> { return std::make_unique<PulseAudioInput>(); };
}

}  // namespace lumorra::platform

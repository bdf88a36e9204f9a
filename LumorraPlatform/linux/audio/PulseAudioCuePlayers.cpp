/*
 * Turns a WAV file in memory into a cue that plays through PulseAudio. make parses the bytes once
 * with readWav and gives the player its own copy of the samples; play then opens the connection if
 * needed, builds a fresh stream and queues the whole cue. Calls on the stream are made under the
 * connection's lock, and streamState wakes the wait in play. The connection stays open between
 * plays until the player is destroyed.
 */
#include "LumorraPlatform/audio/PulseAudioCuePlayers.h"

#include "linux/audio/PulseAudioConnection.h"

#include <pulse/context.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <optional>
#include <string_view>
#include <vector>

namespace lumorra::platform {

namespace {

std::uint32_t read32(std::span<const std::uint8_t> bytes, std::size_t at) {
    // The top byte is widened first: shifted as an int, a value of 0x80 or more would reach the
    // sign bit. Callers check that at + 4 bytes exist.
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (std::uint32_t{bytes[at + 3]} << 24);
}

std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

bool tagged(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view tag) {
    return bytes.size() >= at + tag.size() &&
           std::string_view(reinterpret_cast<const char*>(bytes.data() + at), tag.size()) == tag;
}

struct Sound {
    std::uint32_t rate = 0;
    std::uint8_t channels = 0;
    std::vector<std::uint8_t> pcm;  // s16le
};

std::optional<Sound> readWav(std::span<const std::uint8_t> wav) {
    if (wav.size() < 12 || !tagged(wav, 0, "RIFF") || !tagged(wav, 8, "WAVE")) return std::nullopt;
    Sound sound;
    bool haveFormat = false;
    std::size_t at = 12;
    while (at + 8 <= wav.size()) {
        const std::uint32_t size = read32(wav, at + 4);
        const std::size_t body = at + 8;
        // No underflow: the loop condition keeps body within the file. A chunk that claims more
        // bytes than are left rejects the file.
        if (size > wav.size() - body) return std::nullopt;
        if (tagged(wav, at, "fmt ")) {
            // Only plain PCM, format tag 1, with 16 bits a sample passes.
            if (size < 16 || read16(wav, body) != 1 || read16(wav, body + 14) != 16) return std::nullopt;
            const std::uint16_t channels = read16(wav, body + 2);
            sound.rate = read32(wav, body + 4);
            if (channels == 0 || channels > 8 || sound.rate == 0) return std::nullopt;
            sound.channels = static_cast<std::uint8_t>(channels);
            haveFormat = true;
        } else if (tagged(wav, at, "data")) {
            if (!haveFormat) return std::nullopt;
            sound.pcm.assign(wav.begin() + static_cast<std::ptrdiff_t>(body),
                             wav.begin() + static_cast<std::ptrdiff_t>(body + size));
            const std::size_t frame = std::size_t{sound.channels} * 2;
            // Drops a partial last frame: 10 bytes of stereo, at 4 a frame, become 8.
            sound.pcm.resize(sound.pcm.size() / frame * frame);
            return sound;
        }
        // Chunks are padded to even length: a size of 5 moves on by 6.
        at = body + size + (size % 2);
    }
    return std::nullopt;
}

class PulseAudioCuePlayer final : public CuePlayer {
public:
    explicit PulseAudioCuePlayer(Sound sound) : sound_(std::move(sound)), connection_("Lumorra dictation cues") {}
    ~PulseAudioCuePlayer() override { stop(); }

    bool play() override {
        // Also frees a stream that an earlier failed play left behind; the false returns below
        // rely on that.
        stop();
        if (connection_.open() != 0) return false;
        const PulseAudioConnection::Lock hold(connection_);
        const pa_sample_spec spec{.format = PA_SAMPLE_S16LE, .rate = sound_.rate, .channels = sound_.channels};
        stream_ = pa_stream_new(connection_.context(), "cue", &spec, nullptr);
        if (!stream_) return false;
        pa_stream_set_state_callback(stream_, &PulseAudioCuePlayer::streamState, this);
        if (pa_stream_connect_playback(stream_, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) return false;
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) return false;
            connection_.wait();
        }
        // The server copies the samples; the whole cue is queued at once.
        return pa_stream_write(stream_, sound_.pcm.data(), sound_.pcm.size(), nullptr, 0, PA_SEEK_RELATIVE) == 0;
    }

    double duration() const override {
        // Bytes over bytes per second: 48000 bytes of mono at 24000 Hz last 1 second.
        return static_cast<double>(sound_.pcm.size()) / (2.0 * sound_.channels * sound_.rate);
    }

    void stop() override {
        // Without a context there is no stream, and perhaps no loop to lock.
        if (!connection_.isOpen()) return;
        const PulseAudioConnection::Lock hold(connection_);
        if (!stream_) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

private:
    static void streamState(pa_stream*, void* raw) { static_cast<PulseAudioCuePlayer*>(raw)->connection_.signal(); }

    const Sound sound_;
    PulseAudioConnection connection_;
    pa_stream* stream_ = nullptr;
};

}  // namespace

std::unique_ptr<CuePlayer> PulseAudioCuePlayers::make(std::span<const std::uint8_t> wav) {
    auto sound = readWav(wav);
    if (!sound || sound->pcm.empty()) return nullptr;
    return std::make_unique<PulseAudioCuePlayer>(std::move(*sound));
}

}  // namespace lumorra::platform

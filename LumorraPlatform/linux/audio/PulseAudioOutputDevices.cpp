/*
 * Reads and sets the mute and volume of PulseAudio sinks with blocking calls. Each public call
 * connects on its own, runs the loop on the calling thread until the answers are in, and
 * disconnects; nothing is kept between calls, so there is no shared state to lock. Callbacks
 * capture nothing, as the C interface takes plain function pointers, and write their results
 * through the user pointer to locals of the waiting call. A failure to connect or to find the sink
 * comes back as an empty optional or false.
 */
#include "LumorraPlatform/audio/PulseAudioOutputDevices.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace lumorra::platform {

namespace {

// One connection to the server, driven on the calling thread.
class Connection {
public:
    // Each early return leaves ready_ false and the handles made so far to the destructor. Blocks
    // until the server accepts or refuses.
    Connection() : loop_(pa_mainloop_new()) {
        if (!loop_) return;
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "Lumorra");
        if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
        for (;;) {
            const auto state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) {
                ready_ = true;
                return;
            }
            // The 1 makes the iteration block until there is an event, so the loop does not spin.
            if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(loop_, 1, nullptr) < 0) return;
        }
    }
    ~Connection() {
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ready() const { return ready_; }
    pa_context* context() const { return context_; }

    // Runs the loop until the operation is done; false when it could not be started or the link broke.
    bool wait(pa_operation* op) {
        if (!op) return false;
        bool ok = true;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) {
                ok = false;
                break;
            }
        }
        // wait takes over the caller's reference, on failure as well.
        pa_operation_unref(op);
        return ok;
    }

private:
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
};

struct SinkFacts {
    std::uint32_t index = 0;
    std::string name;
    bool mute = false;
    pa_cvolume volume{};
};

// The callback gets the sink and then a closing call with eol set. For an unknown index only the
// closing call comes, and the result stays empty. The name is copied since info is valid only
// during the callback.
std::optional<SinkFacts> sinkByIndex(Connection& c, std::uint32_t index) {
    std::optional<SinkFacts> facts;
    const auto callback = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        if (eol || !info) return;
        *static_cast<std::optional<SinkFacts>*>(user) =
            SinkFacts{info->index, info->name ? info->name : "", info->mute != 0, info->volume};
    };
    if (!c.wait(pa_context_get_sink_info_by_index(c.context(), index, callback, &facts))) return std::nullopt;
    return facts;
}


}  // namespace

std::optional<AudioOutputDevices::DeviceID> PulseAudioOutputDevices::defaultOutputDevice() {
    Connection c;
    if (!c.ready()) return std::nullopt;
    // Two requests on one connection: the server names its default sink, and the name is then
    // resolved to the index used as DeviceID.
    std::optional<std::string> name;
    const auto serverInfo = [](pa_context*, const pa_server_info* info, void* user) {
        if (info && info->default_sink_name) *static_cast<std::optional<std::string>*>(user) = info->default_sink_name;
    };
    if (!c.wait(pa_context_get_server_info(c.context(), serverInfo, &name)) || !name) return std::nullopt;
    std::optional<DeviceID> index;
    const auto sinkInfo = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        if (!eol && info) *static_cast<std::optional<DeviceID>*>(user) = info->index;
    };
    if (!c.wait(pa_context_get_sink_info_by_name(c.context(), name->c_str(), sinkInfo, &index))) return std::nullopt;
    return index;
}

std::optional<std::string> PulseAudioOutputDevices::identifier(DeviceID device) {
    Connection c;
    if (!c.ready()) return std::nullopt;
    const auto facts = sinkByIndex(c, device);
    if (!facts || facts->name.empty()) return std::nullopt;
    return facts->name;
}

std::optional<std::vector<AudioOutputDevices::DeviceID>> PulseAudioOutputDevices::devices() {
    Connection c;
    if (!c.ready()) return std::nullopt;
    std::vector<DeviceID> ids;
    const auto callback = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        if (!eol && info) static_cast<std::vector<DeviceID>*>(user)->push_back(info->index);
    };
    if (!c.wait(pa_context_get_sink_info_list(c.context(), callback, &ids))) return std::nullopt;
    return ids;
}

// The control is not looked at: a sink that exists counts as having each of them.
bool PulseAudioOutputDevices::has(DeviceID device, Control) {
    Connection c;
    return c.ready() && sinkByIndex(c, device).has_value();
}

std::optional<bool> PulseAudioOutputDevices::isSettable(DeviceID device, Control control) {
    // Gives true or nothing, never false.
    return has(device, control) ? std::optional(true) : std::nullopt;
}

std::optional<std::uint32_t> PulseAudioOutputDevices::readMute(DeviceID device) {
    Connection c;
    if (!c.ready()) return std::nullopt;
    const auto facts = sinkByIndex(c, device);
    if (!facts) return std::nullopt;
    return facts->mute ? 1u : 0u;
}

bool PulseAudioOutputDevices::writeMute(DeviceID device, std::uint32_t value) {
    Connection c;
    if (!c.ready()) return false;
    // Starts at 0, so a write whose callback never ran counts as failed.
    int success = 0;
    const auto callback = [](pa_context*, int ok, void* user) { *static_cast<int*>(user) = ok; };
    return c.wait(pa_context_set_sink_mute_by_index(c.context(), device, value != 0, callback, &success)) &&
           success != 0;
}

std::optional<float> PulseAudioOutputDevices::readVolume(DeviceID device) {
    Connection c;
    if (!c.ready()) return std::nullopt;
    const auto facts = sinkByIndex(c, device);
    if (!facts || !pa_cvolume_valid(&facts->volume)) return std::nullopt;
    // Mean over the channels, with PA_VOLUME_NORM (65536) as 1.0: 65536 and 32768 give 0.75. An
    // amplified sink reads above 1.
    return static_cast<float>(static_cast<double>(pa_cvolume_avg(&facts->volume)) / PA_VOLUME_NORM);
}

bool PulseAudioOutputDevices::writeVolume(DeviceID device, float value) {
    // Refuses NaN, infinity and negatives before the rounding; finite values above 1 are capped
    // below.
    if (!std::isfinite(value) || value < 0) return false;
    Connection c;
    if (!c.ready()) return false;
    // Read first for the channel count, which the new volume has to match.
    const auto facts = sinkByIndex(c, device);
    if (!facts || !pa_cvolume_valid(&facts->volume)) return false;
    pa_cvolume volume = facts->volume;
    const auto raw = static_cast<pa_volume_t>(std::lround(std::min(1.0f, value) * PA_VOLUME_NORM));
    // Sets the channels alike, so a balance between them is lost: 0.5 puts 32768 on each.
    pa_cvolume_set(&volume, volume.channels, raw);
    int success = 0;
    const auto callback = [](pa_context*, int ok, void* user) { *static_cast<int*>(user) = ok; };
    return c.wait(pa_context_set_sink_volume_by_index(c.context(), device, &volume, callback, &success)) &&
           success != 0;
}

}  // namespace lumorra::platform

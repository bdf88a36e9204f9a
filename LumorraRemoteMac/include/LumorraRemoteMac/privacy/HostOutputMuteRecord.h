#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::host {

// How the sound output was silenced for the privacy curtain, so that it can be undone, also by a later
// process after a crash.
struct HostOutputMuteRecord {
    enum class Method {
        mute,    // by the device's mute switch
        volume,  // by turning its main volume down to zero
    };

    std::string deviceUID;  // the output device's persistent identifier
    Method method = Method::mute;
    bool priorMuted = false;  // the mute switch before (false for `volume`)
    float priorVolume = 0;    // the main volume before (0 for `mute`)

    static std::string_view methodText(Method method) noexcept;  // "mute", "volume"
    static std::optional<Method> methodFromText(std::string_view text) noexcept;

    // {"deviceUID","method","priorMuted","priorVolume"}, the volume in the shortest form that reads back
    // as the same float; nothing for a record without a JSON form (a volume that is not finite, an
    // identifier that is not UTF-8).
    std::optional<std::string> encoded() const;
    // Needs all four keys, each of its type, a known method and a volume within the range of a float;
    // other keys are ignored. Never throws.
    static std::optional<HostOutputMuteRecord> decode(std::string_view json);

    bool operator==(const HostOutputMuteRecord&) const = default;
};

}  // namespace lumorra::host

#pragma once

#include "LumorraCore/errors/Error.h"

#include <string>

namespace lumorra::host {

// Why the sound output could not be silenced. Equal when the codes are equal.
class HostOutputMuteError : public core::Error {
public:
    explicit HostOutputMuteError(std::string code) : core::Error(std::move(code)) {}

    // "no_output_device": no default output device, or one without an identifier.
    static HostOutputMuteError noOutputDevice() { return HostOutputMuteError("no_output_device"); }
    // "mute_unsupported": neither the mute switch nor the main volume could be set and confirmed.
    static HostOutputMuteError muteUnsupported() { return HostOutputMuteError("mute_unsupported"); }

    std::string typeName() const override { return "HostOutputMuteError"; }

    friend bool operator==(const HostOutputMuteError& a, const HostOutputMuteError& b) noexcept {
        return a.code() == b.code();
    }
};

}  // namespace lumorra::host

#pragma once

#include "LumorraCore/async/Asio.h"

#include <string>

namespace lumorra::platform {

// The user's permission to record the microphone.
class MicrophoneAuthorization {
public:
    virtual ~MicrophoneAuthorization() = default;

    // "notDetermined", "authorized", "denied" or "restricted".
    virtual std::string status() = 0;
    // Completes with the user's answer, at once when it is already decided; true when granted.
    virtual core::asio::awaitable<bool> request() = 0;
};

}  // namespace lumorra::platform

#pragma once

#include "LumorraPlatform/audio/MicrophoneAuthorization.h"

namespace lumorra::platform {

// Linux asks no permission for the microphone: always "authorized", and a request grants at once.
class SystemMicrophoneAuthorization final : public MicrophoneAuthorization {
public:
    std::string status() override;
    core::asio::awaitable<bool> request() override;
};

}  // namespace lumorra::platform

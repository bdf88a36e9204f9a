#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <string>
#include <string_view>

namespace lumorra::host {

enum class HostAgentFrameFault { frameTooLarge, displayLost, captureFailed };

// Why a capture gave no frame; caseName is the reply code the agent sees.
class HostAgentFrameError : public core::CaseError<HostAgentFrameError, HostAgentFrameFault> {
public:
    using Kind = HostAgentFrameFault;
    static constexpr std::string_view kTypeName = "HostAgentFrameError";
    // "frame_too_large", "display_lost", "capture_failed".
    static std::string_view caseName(Kind kind) noexcept;

    explicit HostAgentFrameError(Kind kind, std::string detail = {});
};

}  // namespace lumorra::host

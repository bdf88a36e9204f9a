#pragma once

#include "LumorraPlatform/app/AppleScriptRunner.h"

namespace lumorra::platform {

// This platform has no such scripts: every script is refused.
class SystemAppleScriptRunner final : public AppleScriptRunner {
public:
    std::variant<AppleScriptError, std::optional<std::string>> run(std::string_view source) override;
};

}  // namespace lumorra::platform

#pragma once

#include "LumorraPlatform/app/CodeSignatureCheck.h"

namespace lumorra::platform {

// Linux has no code-signature tool and its programs carry no such signature, so no bundle verifies
// and none is described; nothing is run (a program of that name here would be another tool).
class SystemCodeSignatureCheck final : public CodeSignatureCheck {
public:
    bool verifies(const std::filesystem::path&) const override { return false; }
    std::optional<std::string> description(const std::filesystem::path&) const override { return std::nullopt; }
};

}  // namespace lumorra::platform

#pragma once

#include "LumorraCore/errors/Error.h"

#include <string>
#include <string_view>

namespace lumorra::mackit {

// What every call of a bridge job owner that this build lacks fails with. Each owner is its own case,
// its words ("kimi launch agent") joined in lower camel case ("kimiLaunchAgent"), so code() and a reply
// code tell which owner is missing: "BridgeOwnerNotBuiltError.kimiLaunchAgent". what() names the owner.
class BridgeOwnerNotBuiltError : public core::Error {
public:
    explicit BridgeOwnerNotBuiltError(const std::string& owner);
    std::string typeName() const override { return "BridgeOwnerNotBuiltError"; }
    std::string description() const override { return case_; }

    // "kimi launch agent" -> "kimiLaunchAgent"; words are split at blanks and "-".
    static std::string caseOf(std::string_view owner);

private:
    std::string case_;
};

}  // namespace lumorra::mackit

#pragma once

#include "LumorraCore/errors/Error.h"
#include "LumorraMacKit/bridges/BridgeCredentialStoring.h"
#include "LumorraMacKit/bridges/BridgeLaunchAgentOperations.h"
#include "LumorraMacKit/bridges/GrokBridgeLaunchAgentOperations.h"

#include <memory>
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

// The launch agents the installer is built from where this build has none of its own. Each fails every
// call that would act (never a success); an operation that cannot fail, and an account change's suspend
// or resume (no job of theirs was ever installed), answers that nothing is there.
struct UnbuiltBridgeOwners {
    UnbuiltBridgeOwners() = delete;

    // `owner` names the agent in its errors ("kimi launch agent").
    static std::shared_ptr<BridgeLaunchAgentOperations> launchAgent(std::string owner);
    static std::shared_ptr<GrokBridgeLaunchAgentOperations> grokLaunchAgent();
};

}  // namespace lumorra::mackit

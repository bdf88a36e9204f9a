#pragma once

#include <string>
#include <vector>

namespace lumorra::mackit {

// The credential identity of a bridge engine; the credential store keys its items and files by it.
// Paths are relative to the user's home directory.
struct BridgeCredentialEngine {
    std::string id;
    std::string configRelativePath;
    std::vector<std::string> identityRelativePaths;
    bool identityIsCredentialSource = false;

    bool operator==(const BridgeCredentialEngine&) const = default;

    // The records of the engines with jobs of their own, and codex (the same as credentialEngine of the engine).
    static BridgeCredentialEngine codex();
    static BridgeCredentialEngine grok();
    static BridgeCredentialEngine kimi();
    static BridgeCredentialEngine opencode();
    static BridgeCredentialEngine antigravity();
    static BridgeCredentialEngine qvt();
    static BridgeCredentialEngine pi();
};

}  // namespace lumorra::mackit

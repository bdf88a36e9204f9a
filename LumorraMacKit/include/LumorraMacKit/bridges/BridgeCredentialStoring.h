#pragma once

#include "LumorraMacKit/bridges/BridgeCredential.h"
#include "LumorraMacKit/bridges/BridgeCredentialEngine.h"

#include <optional>
#include <string>

namespace lumorra::mackit {

// The bridge credential store as the installer uses it.
class BridgeCredentialStoring {
public:
    virtual ~BridgeCredentialStoring() = default;

    // Stores the grok credential and writes the grok bridge configuration with the relay URL and
    // account device. An invalid token fails with BridgeCredentialSecretError.invalidStoredValue.
    virtual void writeGrokPairing(const std::string& token, const std::string& url,
                                  const std::string& accountDeviceId) = 0;
    // The credential of a loaded legacy launcher of the engine, when it belongs to this computer,
    // copied into the store. Never fails.
    virtual std::optional<BridgeCredential> importLegacyIfNeeded(const BridgeCredentialEngine& engine) noexcept = 0;
};

}  // namespace lumorra::mackit

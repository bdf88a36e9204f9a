#pragma once

#include "LumorraMacKit/engines/BridgeCredential.h"
#include "LumorraMacKit/engines/BridgeCredentialEngine.h"

#include <optional>
#include <string>

namespace lumorra::mackit {

// The bridge credential store as the installer uses it.
class BridgeCredentialStoring {
public:
    virtual ~BridgeCredentialStoring();

    // Stores the grok credential and writes the grok bridge configuration with the relay URL and
    // account device. An invalid token fails with BridgeCredentialSecretError.invalidStoredValue.
    virtual void writeGrokPairing(const std::string& token, const std::string& url,
                                  const std::string& accountDeviceId) = 0;
    // The credential of a loaded legacy launcher of the engine, when it belongs to this computer,
    // copied into the store. Never fails.
    virtual std::optional<BridgeCredential> importLegacyIfNeeded(const BridgeCredentialEngine& engine) noexcept = 0;

    // The store's one lock, as std::scoped_lock takes it; held only around readLocked.
    virtual void lock() = 0;
    virtual void unlock() noexcept = 0;
    // With the lock held: the stored credential of the engine when it is valid and belongs to this
    // computer (an unbound one may be bound to it first), else none. Fails only when the storage
    // cannot be read.
    virtual std::optional<BridgeCredential> readLocked(const BridgeCredentialEngine& engine) = 0;
    // Whether a legacy launcher of the engine is loaded; in a build the service manager does not trust,
    // always true.
    virtual bool legacyLauncherLoaded(const BridgeCredentialEngine& engine) = 0;
};

}  // namespace lumorra::mackit

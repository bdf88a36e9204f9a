#pragma once

#include "LumorraMacKit/engines/BridgeCredential.h"

#include <optional>
#include <utility>

namespace lumorra::mackit {

// A bridge's stored relay credential as the exec agent reads it.
struct BridgeCredentialRead {
    enum class Case { credential, missing, unavailable };

    Case kind = Case::missing;
    std::optional<BridgeCredential> value;

    static BridgeCredentialRead credential(BridgeCredential value) { return {Case::credential, std::move(value)}; }
    static BridgeCredentialRead missing() { return {}; }
    // The store could not be read.
    static BridgeCredentialRead unavailable() { return {Case::unavailable, std::nullopt}; }

    bool operator==(const BridgeCredentialRead&) const = default;
};

}  // namespace lumorra::mackit

#pragma once

#include "LumorraMacKit/tunnel/HermesSecretsPresence.h"

namespace lumorra::mackit {

// What the tunnel's Hermes probe asks of the Hermes job: which of its secrets there are.
class HermesBridgeSecretsProbing {
public:
    virtual ~HermesBridgeSecretsProbing() = default;
    virtual HermesSecretsPresence refreshPresence() = 0;
};

}  // namespace lumorra::mackit

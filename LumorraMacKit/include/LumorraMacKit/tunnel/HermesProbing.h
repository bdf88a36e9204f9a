#pragma once

#include "LumorraMacKit/tunnel/HermesLocalEvidence.h"

#include "LumorraCore/async/Asio.h"

namespace lumorra::mackit {

// Looks at the Hermes bridge's configuration, its job and a local model server. Never fails.
class HermesProbing {
public:
    virtual ~HermesProbing() = default;
    virtual core::asio::awaitable<HermesLocalEvidence> probe() const = 0;
};

}  // namespace lumorra::mackit

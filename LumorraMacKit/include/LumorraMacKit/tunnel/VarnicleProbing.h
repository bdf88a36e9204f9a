#pragma once

#include "LumorraMacKit/tunnel/VarnicleLocalEvidence.h"

#include "LumorraCore/async/Asio.h"

namespace lumorra::mackit {

// Looks at the gateway CLI, its configuration, gateway and plugin on this machine. Never fails:
// what it cannot learn is absent or an outcome in the evidence.
class VarnicleProbing {
public:
    virtual ~VarnicleProbing();
    virtual core::asio::awaitable<VarnicleLocalEvidence> probe() const = 0;
};

}  // namespace lumorra::mackit

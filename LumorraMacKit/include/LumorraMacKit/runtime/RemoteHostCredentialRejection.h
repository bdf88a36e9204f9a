#pragma once

#include <cstdint>
#include <string>

namespace lumorra::mackit {

// A stored host credential the control plane refused: its host id and credential version.
struct RemoteHostCredentialRejection {
    std::string hostId;
    std::int64_t version = 0;
    bool operator==(const RemoteHostCredentialRejection&) const = default;
};

}  // namespace lumorra::mackit

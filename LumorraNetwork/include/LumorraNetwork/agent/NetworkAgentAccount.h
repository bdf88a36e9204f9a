#pragma once

#include <string>

namespace lumorra::network {

// The signed-in account the network agent serves.
struct NetworkAgentAccount {
    std::string accountId;
    std::string deviceId;
    std::string cloud;  // the base URL of the account's cloud

    bool operator==(const NetworkAgentAccount&) const = default;
};

}  // namespace lumorra::network

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// One secret text. Every operation may throw.
class ComputerHarnessSecretStorage {
public:
    virtual ~ComputerHarnessSecretStorage() = default;

    // Nothing when there is no secret.
    virtual std::optional<std::string> read() = 0;
    virtual void write(std::string_view secret) = 0;
    // Removing a secret that is not there succeeds.
    virtual void remove() = 0;
};

}  // namespace lumorra::mackit

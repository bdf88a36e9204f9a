#pragma once

#include "LumorraCore/errors/Error.h"

#include <cstdint>
#include <string>

namespace lumorra::platform {

// A keychain call that answered a status other than the ones its caller accepts. code() is
// "keychain_status", description() "status(<n>)", what() "Keychain error <n>".
class KeychainError : public core::Error {
public:
    explicit KeychainError(std::int32_t status)
        : Error("keychain_status", "Keychain error " + std::to_string(status)), status_(status) {}

    std::int32_t status() const noexcept { return status_; }

    std::string typeName() const override { return "KeychainError"; }
    std::string description() const override { return "status(" + std::to_string(status_) + ")"; }

private:
    std::int32_t status_;
};

}  // namespace lumorra::platform

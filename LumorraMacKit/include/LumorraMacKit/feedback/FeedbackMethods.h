#pragma once

#include "LumorraMacKit/server/NativeMethodTable.h"
#include "LumorraPlatform/auth/AccountSessionStorage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// "feedback.accountScope": a stable pseudonym of the signed-in account on this installation, salted
// with 32 random bytes that are kept in the account-session storage and never leave the machine.
class FeedbackMethods {
public:
    static constexpr std::string_view saltKey = "dorvane.feedback.account-scope-salt.v1";
    static constexpr std::size_t saltBytes = 32;
    static constexpr std::size_t maximumAccountIdentifierBytes = 256;

    using RandomSalt = std::function<std::vector<std::uint8_t>()>;

    // 32 bytes from the cryptographically secure generator.
    static std::vector<std::uint8_t> secureSalt();

    // Over `MacAuthStoragePolicy::makeStorage()` and secureSalt.
    static NativeMethodTable handlers();
    static NativeMethodTable handlers(platform::AccountSessionStorageFactory storage, RandomSalt randomSalt);
};

}  // namespace lumorra::mackit

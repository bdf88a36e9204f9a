#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lumorra::platform {

// The byte store under text keys that the authentication client, the keychain methods, the account
// device identity and the feedback salt share. Callers own one per use; no form has shared mutable
// state, and a missing key is never an error.
class AccountSessionStorage {
public:
    using Bytes = std::vector<std::uint8_t>;

    virtual ~AccountSessionStorage() = default;

    virtual void store(std::string_view key, std::span<const std::uint8_t> value) = 0;
    virtual std::optional<Bytes> retrieve(std::string_view key) = 0;
    virtual void remove(std::string_view key) = 0;
};

// Hands out a new storage for each use.
using AccountSessionStorageFactory = std::function<std::unique_ptr<AccountSessionStorage>()>;

// The key of the authentication client's account session; the UI shell's client uses the same text.
inline constexpr std::string_view AuthSessionStorageKey = "lumorra-auth-session";

// Storing what is already stored writes nothing.
struct AuthLocalStorageWritePolicy {
    static bool shouldWrite(const std::optional<AccountSessionStorage::Bytes>& existing,
                            std::span<const std::uint8_t> incoming) {
        return !existing || !std::equal(existing->begin(), existing->end(), incoming.begin(), incoming.end());
    }
};

}  // namespace lumorra::platform

#pragma once

#include "LumorraMacKit/server/NativeMethodTable.h"
#include "LumorraPlatform/auth/AccountSessionStorage.h"
#include "LumorraPlatform/auth/ProductionAuthLocalStorage.h"

#include <cstddef>
#include <string_view>

namespace lumorra::mackit {

// "keychain.get", "keychain.set" and "keychain.delete": the UI shell's access to exactly one item, the
// account session under `AuthSessionStorageKey` of the account-session storage. Each request builds
// its storage anew and drops it when it ends; the storage's own error text never reaches the reply.
class KeychainMethods {
public:
    // The one permitted service, in development builds too.
    static constexpr std::string_view service = platform::ProductionAuthLocalStorage::service;
    static constexpr std::size_t maximumSessionBytes = 32768;

    // Over `MacAuthStoragePolicy::makeStorage()`.
    static NativeMethodTable handlers();
    static NativeMethodTable handlers(platform::AccountSessionStorageFactory storage);
};

}  // namespace lumorra::mackit

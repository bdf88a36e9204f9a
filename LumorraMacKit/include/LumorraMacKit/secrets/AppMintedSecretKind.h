#pragma once

#include <string>

namespace lumorra::mackit {

// A secret the app mints itself: where its value and its marker live and how its failures are logged.
struct AppMintedSecretKind {
    // The keychain service of both items, and the key of the secret's locks.
    std::string keychainService;
    std::string developmentDirectoryName;
    std::string logCategory;
    // The secret's name in log lines.
    std::string logName;
    // The account (or development file name) of the value, and of the marker.
    std::string keychainAccount;
    std::string markerAccount;

    // The key of end-to-end sealed storage, which the exec agent hands to bridge jobs.
    static AppMintedSecretKind e2eStorage();
    static AppMintedSecretKind engineChannel();
    // The recovery key of the bridge service manager's adoption journal.
    static AppMintedSecretKind bridgeAdoption();

    bool operator==(const AppMintedSecretKind&) const = default;
};

}  // namespace lumorra::mackit

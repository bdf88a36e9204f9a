#pragma once

#include "LumorraMacKit/secrets/AppMintedSecret.h"

namespace lumorra::mackit {

// The key of end-to-end sealed storage that bridge jobs get from the exec agent.
struct E2EStorageSecrets {
    E2EStorageSecrets() = delete;

    // Makes sure the key exists before a bridge job is launched, only in a production-signed program (its
    // keychain): bridge jobs run through the exec agent only there, so no other build mints the key. A
    // failure is only logged.
    static void bridgeLaunchEnsure() noexcept;
    // The same with the signing test's answer given; when it holds the key is minted where secret() keeps it.
    static void bridgeLaunchEnsureIf(bool productionSigned) noexcept;

    // The secret bridgeLaunchEnsure mints.
    static AppMintedSecret secret();
};

}  // namespace lumorra::mackit

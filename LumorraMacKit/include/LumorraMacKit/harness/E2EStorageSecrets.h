#pragma once

#include "LumorraMacKit/harness/AppMintedSecret.h"

namespace lumorra::mackit {

// The key of end-to-end sealed storage that bridge jobs get from the exec agent.
struct E2EStorageSecrets {
    E2EStorageSecrets() = delete;

    // Makes sure the key exists before a bridge job is launched: in the keychain of a production-signed
    // program, else in the development folder "E2EStorage" of the environment's home. A failure is only
    // logged.
    static void bridgeLaunchEnsure() noexcept;

    // The secret bridgeLaunchEnsure mints.
    static AppMintedSecret secret();
};

}  // namespace lumorra::mackit

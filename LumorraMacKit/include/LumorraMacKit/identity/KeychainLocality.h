#pragma once

#include "LumorraPlatform/keychain/Keychain.h"

namespace lumorra::mackit {

// The keychain the bridge secrets prefer: the data-protection one, items readable after the first
// unlock and never leaving this device.
struct KeychainLocality {
    static platform::KeychainItem dataProtection(platform::KeychainItem item);
    // What an add of a data-protection item sets.
    static platform::KeychainAttributes dataProtectionAttributes(platform::KeychainAttributes attributes = {});
};

}  // namespace lumorra::mackit

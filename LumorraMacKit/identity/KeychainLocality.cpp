/*
 * Marks keychain items and attributes for the data-protection keychain; each function changes one
 * field of its by-value argument and returns the rest as given.
 */
#include "LumorraMacKit/identity/KeychainLocality.h"

namespace lumorra::mackit {

platform::KeychainItem KeychainLocality::dataProtection(platform::KeychainItem item) {
    item.dataProtection = true;
    return item;
}

platform::KeychainAttributes KeychainLocality::dataProtectionAttributes(platform::KeychainAttributes attributes) {
    attributes.accessibility = platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
    return attributes;
}

}  // namespace lumorra::mackit

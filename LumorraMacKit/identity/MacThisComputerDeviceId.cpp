/*
 * Loads or creates the device identity once per process and serves both ids from that single
 * result, so the current and previous id always belong together.
 */
#include "LumorraMacKit/identity/MacThisComputerDeviceId.h"

#include "LumorraMacKit/identity/AccountDeviceIdentityStore.h"

namespace lumorra::mackit {

namespace {
const AccountDeviceIdentity& identity() {
    static const AccountDeviceIdentity value = AccountDeviceIdentityStore::standard().loadOrCreate();
    return value;
}
}  // namespace

const std::string& MacThisComputerDeviceId::current() { return identity().id; }

const std::optional<std::string>& MacThisComputerDeviceId::keychainPreviousId() { return identity().keychainPreviousId; }

}  // namespace lumorra::mackit

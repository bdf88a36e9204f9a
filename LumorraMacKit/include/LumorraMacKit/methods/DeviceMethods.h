#pragma once

#include "LumorraMacKit/identity/AccountDeviceIdentity.h"
#include "LumorraMacKit/server/NativeMethodTable.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace lumorra::mackit {

// "device.identity" and "device.localComputer": the UI shell's view of this computer's account device
// id. Each call asks `identity` afresh, so changes of the stored id show at once.
class DeviceMethods {
public:
    using IdentitySource = std::function<AccountDeviceIdentity()>;
    using DisplayNameSource = std::function<std::optional<std::string>()>;

    // User-perceived characters of "accountId".
    static constexpr std::size_t maximumAccountIdLength = 128;

    // A fresh standard store's loadOrCreate() per call, and MacThisComputerDisplayName.
    static NativeMethodTable handlers();
    static NativeMethodTable handlers(IdentitySource identity, DisplayNameSource displayName);
};

}  // namespace lumorra::mackit

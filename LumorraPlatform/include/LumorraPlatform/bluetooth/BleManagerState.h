#pragma once

namespace lumorra::platform {

// The state of a Bluetooth LE manager, central or peripheral role alike.
enum class BleManagerState { unknown, resetting, unsupported, unauthorized, poweredOff, poweredOn };

}  // namespace lumorra::platform

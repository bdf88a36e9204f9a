#pragma once

#include "LumorraRemoteProtocol/wire/JsonValue.h"

namespace lumorra::mackit {

// The JSON value of the method protocol: every method's parameters and result. The same type as the
// terminal's `TerminalJSON`, so terminal headers pass through methods without conversion.
using NativeJSON = protocol::JsonValue;

}  // namespace lumorra::mackit

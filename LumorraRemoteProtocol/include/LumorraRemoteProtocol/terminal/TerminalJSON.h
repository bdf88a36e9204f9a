#pragma once

#include "LumorraRemoteProtocol/wire/JsonValue.h"

namespace lumorra::protocol {

// The JSON value of the remote terminal: the same value type as the method protocol's.
using TerminalJSON = JsonValue;

}  // namespace lumorra::protocol

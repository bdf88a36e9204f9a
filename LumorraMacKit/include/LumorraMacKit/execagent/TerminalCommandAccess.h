#pragma once

namespace lumorra::mackit {

// What a terminal client is handed: nothing, the device-scoped token, or the local token once the user agrees.
enum class TerminalCommandAccess { unscoped, deviceScoped, consented };

}  // namespace lumorra::mackit

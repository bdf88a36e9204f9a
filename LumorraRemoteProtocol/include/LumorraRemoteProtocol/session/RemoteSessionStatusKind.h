#pragma once

namespace lumorra::protocol {

// The coarse status a controller screen shows for a controller state.
enum class RemoteSessionStatusKind { progress, live, failed, ended, idle };

}  // namespace lumorra::protocol

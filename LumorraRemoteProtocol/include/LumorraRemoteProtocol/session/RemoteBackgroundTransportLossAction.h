#pragma once

namespace lumorra::protocol {

// What becomes of a session whose transport was lost while the app was away.
enum class RemoteBackgroundTransportLossAction { parkSession, rebuildSession };

}  // namespace lumorra::protocol

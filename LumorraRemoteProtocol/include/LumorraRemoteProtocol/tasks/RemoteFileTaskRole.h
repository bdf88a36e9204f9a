#pragma once

namespace lumorra::protocol {

// The side a file task engine plays on its link. It has no wire form.
enum class RemoteFileTaskRole { controller, host };

}  // namespace lumorra::protocol

/*
 * Carries a failure reason together with the names an operation failed on, handing the reason's
 * raw value to the base error.
 */
#include "LumorraRemoteProtocol/files/RemoteFileOperationError.h"

#include <utility>

namespace lumorra::protocol {

// The base is initialised before the members, so it reads rawValue while reason is still intact.
RemoteFileOperationError::RemoteFileOperationError(RemoteFileTransferFailure reason, std::vector<std::string> failedNames)
    : core::Error(reason.rawValue), reason_(std::move(reason)), failedNames_(std::move(failedNames)) {}

}  // namespace lumorra::protocol

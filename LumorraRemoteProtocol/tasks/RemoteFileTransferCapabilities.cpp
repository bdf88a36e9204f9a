#include "LumorraRemoteProtocol/tasks/RemoteFileTransferCapabilities.h"

namespace lumorra::protocol {

// 2^31 exactly: the largest file a version-1 peer takes.
const RemoteFileTransferCapabilities RemoteFileTransferCapabilities::v1{false, false, false, false,
                                                                        std::uint64_t{2'147'483'648}, false};
const RemoteFileTransferCapabilities RemoteFileTransferCapabilities::v2{true, true, true, true, std::nullopt, true};

RemoteFileTransferCapabilities RemoteFileTransferCapabilities::forVersion(RemoteFileTransferProtocolVersion version) {
    return version == RemoteFileTransferProtocolVersion::v2 ? v2 : v1;
}

}  // namespace lumorra::protocol

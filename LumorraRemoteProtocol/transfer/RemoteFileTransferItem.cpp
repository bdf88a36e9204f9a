#include "LumorraRemoteProtocol/transfer/RemoteFileTransferItem.h"

#include <algorithm>

namespace lumorra::protocol {

double RemoteFileTransferItem::fractionCompleted() const noexcept {
    if (size == 0) return state.is<RemoteFileTransferState::Done>() ? 1.0 : 0.0;
    return std::min(1.0, static_cast<double>(transferred) / static_cast<double>(size));
}

}  // namespace lumorra::protocol

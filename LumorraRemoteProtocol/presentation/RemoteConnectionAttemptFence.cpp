#include "LumorraRemoteProtocol/presentation/RemoteConnectionAttemptFence.h"

namespace lumorra::protocol {

RemoteConnectionAttemptToken RemoteConnectionAttemptFence::begin() {
    current_ = RemoteConnectionAttemptToken(core::Uuid::random());
    return *current_;
}

}  // namespace lumorra::protocol

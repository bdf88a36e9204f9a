#include "LumorraRemoteProtocol/presentation/RemoteOutageFence.h"

namespace lumorra::protocol {

RemoteOutageToken RemoteOutageFence::begin() {
    current_ = RemoteOutageToken(core::Uuid::random());
    return *current_;
}

bool RemoteOutageFence::end(const RemoteOutageToken& token) noexcept {
    if (!owns(token)) return false;
    current_.reset();
    return true;
}

}  // namespace lumorra::protocol

#include "LumorraRemoteWebRTC/pathtrace/RemotePathTraceSlot.h"

namespace lumorra::webrtc {

std::shared_ptr<RemotePathTrace> RemotePathTraceSlot::trace() const {
    std::scoped_lock lock(lock_);
    return trace_;
}

void RemotePathTraceSlot::setTrace(std::shared_ptr<RemotePathTrace> trace) {
    std::shared_ptr<RemotePathTrace> previous;
    {
        std::scoped_lock lock(lock_);
        previous = std::exchange(trace_, std::move(trace));
    }
    // The replaced trace may be released here, outside the lock.
}

}  // namespace lumorra::webrtc

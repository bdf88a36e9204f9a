#pragma once

#include "LumorraRemoteWebRTC/pathtrace/RemotePathTrace.h"

#include <memory>
#include <mutex>

namespace lumorra::webrtc {

// The engine's current root trace, handed to the video pipeline: set, cleared and copied under one
// lock of its own, which is never held while the trace is used.
class RemotePathTraceSlot {
public:
    std::shared_ptr<RemotePathTrace> trace() const;
    // nullptr clears the slot.
    void setTrace(std::shared_ptr<RemotePathTrace> trace);

private:
    mutable std::mutex lock_;
    std::shared_ptr<RemotePathTrace> trace_;
};

}  // namespace lumorra::webrtc

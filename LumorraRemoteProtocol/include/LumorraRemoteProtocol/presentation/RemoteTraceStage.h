#pragma once

#include "LumorraRemoteProtocol/text/RemoteRawText.h"

namespace lumorra::protocol {

// A stage of a frame's or an input's way through the pipelines; any text is a stage.
struct RemoteTraceStage : RemoteRawText<RemoteTraceStage> {
    using RemoteRawText::RemoteRawText;

    static RemoteTraceStage capturedFrame() { return RemoteTraceStage("frame.captured"); }
    static RemoteTraceStage encodedFrame() { return RemoteTraceStage("frame.encoded"); }
    static RemoteTraceStage decodedFrame() { return RemoteTraceStage("frame.decoded"); }
    static RemoteTraceStage presentedFrame() { return RemoteTraceStage("frame.presented"); }
    static RemoteTraceStage inputSent() { return RemoteTraceStage("input.sent"); }
    static RemoteTraceStage inputInjected() { return RemoteTraceStage("input.injected"); }
};

}  // namespace lumorra::protocol

template <>
struct std::hash<lumorra::protocol::RemoteTraceStage> : lumorra::protocol::RemoteTraceStage::Hash {};

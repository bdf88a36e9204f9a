/*
 * Collects encoder and decoder counts per codec under one lock, so recording calls and snapshots
 * may come from different threads.
 */
#include "LumorraRemoteWebRTC/codec/WebRTCVideoCodecCounters.h"

namespace lumorra::webrtc {

void WebRTCVideoCodecCounters::recordEncoderStart(std::string_view codecName, int result) {
    // Only failed starts are counted, and those whose codec name is not recognized are dropped.
    if (result == 0) return;
    const auto codec = protocol::remoteVideoCodecFromCodecName(codecName);
    if (!codec) return;
    std::lock_guard guard(lock_);
    ++values_[*codec].encoderInitFailures;
}

void WebRTCVideoCodecCounters::recordDecoderInput(protocol::RemoteVideoCodec codec, int result) {
    std::lock_guard guard(lock_);
    auto& value = values_[codec];
    // A rejected input still counts as an input, so errors are a subset of inputs.
    ++value.decoderInputs;
    if (result != 0) ++value.decoderErrors;
}

void WebRTCVideoCodecCounters::recordDecoderOutput(protocol::RemoteVideoCodec codec) {
    std::lock_guard guard(lock_);
    ++values_[codec].decoderOutputs;
}

WebRTCVideoCodecCounters::Snapshot WebRTCVideoCodecCounters::snapshot(protocol::RemoteVideoCodec codec) const {
    std::lock_guard guard(lock_);
    // Looks up without inserting; a codec with no records gives a default snapshot.
    const auto found = values_.find(codec);
    return found == values_.end() ? Snapshot{} : found->second;
}

}  // namespace lumorra::webrtc

/*
 * Keeps one optional reason for the encoder and one for the decoder behind a shared mutex, where
 * the first record wins and no method here clears it.
 */
#include "LumorraRemoteWebRTC/codec/WebRTCVideoCodecHealth.h"

#include <atomic>

namespace lumorra::webrtc {
namespace {
std::atomic<WebRTCVideoCodecHealth*> installed{nullptr};
}

WebRTCVideoCodecHealth& WebRTCVideoCodecHealth::shared() {
    if (auto* health = installed.load()) return *health;
    // Never freed, so an encoder thread may still record while the process exits.
    static auto* const process = new WebRTCVideoCodecHealth();
    return *process;
}

// The caller keeps ownership, so the object must outlive its use through shared(); null brings
// back the process-wide instance.
void WebRTCVideoCodecHealth::setShared(WebRTCVideoCodecHealth* health) { installed.store(health); }

std::optional<WebRTCVideoCodecHealth::Reason> WebRTCVideoCodecHealth::encoder() const {
    std::lock_guard guard(lock_);
    return encoder_;
}

std::optional<WebRTCVideoCodecHealth::Reason> WebRTCVideoCodecHealth::decoder() const {
    std::lock_guard guard(lock_);
    return decoder_;
}

// True tells the caller that its reason was the first; a later one is dropped and returns false.
bool WebRTCVideoCodecHealth::recordEncoder(Reason reason) {
    std::lock_guard guard(lock_);
    if (encoder_) return false;
    encoder_ = reason;
    return true;
}

bool WebRTCVideoCodecHealth::recordDecoder(Reason reason) {
    std::lock_guard guard(lock_);
    if (decoder_) return false;
    decoder_ = reason;
    return true;
}

}  // namespace lumorra::webrtc

/*
 * Records what a video decoder is asked to do and returns scripted results. Each decoder shares
 * its state object with the factory's list, so a test can inspect or drive it even after the
 * decoder is destroyed. decode itself produces no frame; frames reach the callback only through
 * the state's emit.
 */
#include "LumorraRemoteWebRTC/testing/decoder/ScriptedVideoDecoder.h"

#include <algorithm>

namespace lumorra::testing {

void ScriptedVideoDecoderState::emit(const webrtc::VideoFrame& frame) {
    webrtc::VideoDecoder::Callback target;
    {
        std::scoped_lock hold(lock);
        // Copied under the lock and called outside it, so the callback can use the decoder without
        // deadlocking.
        target = callback;
    }
    if (target) target(frame);
}

void ScriptedVideoDecoder::setCallback(Callback callback) {
    std::scoped_lock hold(state_->lock);
    state_->callback = std::move(callback);
}

int ScriptedVideoDecoder::startDecode(int numberOfCores) {
    std::scoped_lock hold(state_->lock);
    state_->starts.push_back(numberOfCores);
    return state_->startResult;
}

int ScriptedVideoDecoder::release() {
    std::function<void()> hook;
    {
        std::scoped_lock hold(state_->lock);
        ++state_->releases;
        hook = state_->onRelease;
    }
    // Runs after the unlock, so the hook can read the state, where this release is already
    // counted.
    if (hook) hook();
    return 0;
}

int ScriptedVideoDecoder::decode(const webrtc::EncodedImage& image, bool missingFrames,
                                 const std::optional<std::string>&, std::int64_t) {
    std::scoped_lock hold(state_->lock);
    state_->images.push_back(image);
    state_->missingFrames.push_back(missingFrames);
    // Results are used up one per call, then 0 follows: a script of -1, 0 gives -1, 0, 0 and so
    // on.
    if (state_->decodeResults.empty()) return 0;
    const int result = state_->decodeResults.front();
    state_->decodeResults.pop_front();
    return result;
}

std::unique_ptr<webrtc::VideoDecoder> ScriptedVideoDecoderFactory::createDecoder(const webrtc::VideoCodecInfo& codec) {
    // Matches by name alone; an unlisted codec yields null and leaves no entry in made_.
    if (std::none_of(codecs.begin(), codecs.end(), [&](const auto& c) { return c.name == codec.name; })) return nullptr;
    auto state = std::make_shared<ScriptedVideoDecoderState>();
    {
        std::scoped_lock hold(lock_);
        made_.push_back(state);
    }
    return std::make_unique<ScriptedVideoDecoder>(std::move(state));
}

std::vector<std::shared_ptr<ScriptedVideoDecoderState>> ScriptedVideoDecoderFactory::made() const {
    std::scoped_lock hold(lock_);
    return made_;
}

}  // namespace lumorra::testing

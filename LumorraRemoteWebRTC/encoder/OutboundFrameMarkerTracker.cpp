/*
 * Keeps, under one mutex, the state shared between the side that supplies frames and the side that
 * encodes them: a bounded list matching pixel buffers to tokens and callbacks, one pending refresh
 * request, rate limits and targets, and counters for diagnostics. A frame is registered first, and
 * its registration is taken out once by buffer address. A refresh travels from requestRefresh or
 * applyReceiverRefresh to takeRefresh, with stricter rules while relay recovery is on. Times are
 * passed in as seconds, so callers must read them from one common clock.
 */
#include "LumorraRemoteWebRTC/encoder/OutboundFrameMarkerTracker.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace lumorra::webrtc {

namespace {

std::string decimal(double value) {
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value);
    std::string out(text, result.ptr);
    // Whole numbers get a decimal point, so 12 becomes "12.0"; exponent forms, inf and nan stay as
    // written.
    if (std::isfinite(value) && out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

}  // namespace

// The limit is raised to at least 1, so a frame just registered is not evicted by its own call.
OutboundFrameMarkerTracker::OutboundFrameMarkerTracker(int maximumPendingFrames,
                                                       std::shared_ptr<RemotePathTraceSlot> pathTraceSlot)
    : pathTraceSlot_(std::move(pathTraceSlot)), maximumPendingFrames_(std::max(maximumPendingFrames, 1)) {}

void OutboundFrameMarkerTracker::registerFrame(std::shared_ptr<platform::PixelBuffer> pixelBuffer,
                                               std::uint32_t token, std::function<void(std::uint32_t)> onEncoded) {
    // Dropped registrations die after the lock is released: their callbacks may own anything.
    std::vector<OutboundFrameMarkerRegistration> dropped;
    {
        std::lock_guard guard(lock_);
        auto same = [&](const OutboundFrameMarkerRegistration& r) { return r.pixelBuffer == pixelBuffer; };
        for (auto& r : pending_)
            if (same(r)) dropped.push_back(std::move(r));
        // Moving a registration into dropped nulls its pixelBuffer, so same() no longer finds it;
        // the null test is what removes the emptied entry.
        std::erase_if(pending_, [&](const OutboundFrameMarkerRegistration& r) { return !r.pixelBuffer || same(r); });
        pending_.push_back({std::move(pixelBuffer), token, std::move(onEncoded)});
        // The oldest goes first: with a limit of 2 and A and B pending, adding C evicts A, whose
        // callback is destroyed without being called.
        while (pending_.size() > static_cast<std::size_t>(maximumPendingFrames_)) {
            dropped.push_back(std::move(pending_.front()));
            pending_.erase(pending_.begin());
        }
    }
}

void OutboundFrameMarkerTracker::requestRefresh(double now) {
    std::lock_guard guard(lock_);
    // Accepted requests are at least two seconds apart: after one at 10.0, a request at 11.5 is
    // ignored uncounted and one at 12.0 goes on.
    if (lastRefreshRequest_ && now - *lastRefreshRequest_ < 2) return;
    // In relay mode, no output since the last applied refresh means that one is still unanswered.
    // Taken at output total 40, it suppresses new requests until the total moves on or the
    // checkpoint is cleared. Suppression does not restart the two seconds.
    if (relayRecoveryEnabled_ && refreshOutputCheckpoint_ && *refreshOutputCheckpoint_ == encoderOutputTotal_) {
        ++refreshSuppressedTotal_;
        return;
    }
    ++refreshRequestTotal_;
    refreshPending_ = true;
    lastRefreshRequest_ = now;
}

bool OutboundFrameMarkerTracker::takeRefresh(double now) {
    std::lock_guard guard(lock_);
    if (!refreshPending_) return false;
    refreshPending_ = false;
    if (!relayRecoveryEnabled_) return true;
    // Relay mode drops stale requests: one made at 10.0 is applied at 13.0 but expired at 13.5,
    // and is used up either way. Outside relay mode a request waits without limit.
    if (!lastRefreshRequest_ || now - *lastRefreshRequest_ > 3) {
        ++refreshExpiredTotal_;
        return false;
    }
    refreshOutputCheckpoint_ = encoderOutputTotal_;
    ++refreshAppliedTotal_;
    return true;
}

void OutboundFrameMarkerTracker::recordEncoderWork(double preparationMs, double callMs) {
    // One bad measurement, NaN included, would spoil the running totals, so the whole sample is
    // left out.
    if (!std::isfinite(preparationMs) || !std::isfinite(callMs) || preparationMs < 0 || callMs < 0) return;
    std::lock_guard guard(lock_);
    ++encoderCallSamples_;
    encoderPrepareTotalMs_ += preparationMs;
    encoderCallTotalMs_ += callMs;
    encoderCallMaxMs_ = std::max(encoderCallMaxMs_, callMs);
}

void OutboundFrameMarkerTracker::setMaximumRate(std::optional<std::uint32_t> kbps, std::optional<std::uint32_t> fps) {
    std::lock_guard guard(lock_);
    maximumKbps_ = kbps;
    maximumFps_ = fps;
}

void OutboundFrameMarkerTracker::setRelayRecoveryEnabled(bool enabled) {
    std::lock_guard guard(lock_);
    if (enabled == relayRecoveryEnabled_) return;
    relayRecoveryEnabled_ = enabled;
    refreshPending_ = false;
    lastRefreshRequest_.reset();
    refreshOutputCheckpoint_.reset();
}

void OutboundFrameMarkerTracker::resetRefresh() {
    std::lock_guard guard(lock_);
    relayRecoveryEnabled_ = false;
    refreshPending_ = false;
    lastRefreshRequest_.reset();
    refreshOutputCheckpoint_.reset();
}

// Acts in relay mode only. The time of the last request is kept, so the two-second spacing still
// holds after a cancel, while the cleared checkpoint lets the next request past the suppression.
void OutboundFrameMarkerTracker::cancelRefresh() {
    std::lock_guard guard(lock_);
    if (!relayRecoveryEnabled_) return;
    if (refreshPending_) ++refreshCancelledTotal_;
    refreshPending_ = false;
    refreshOutputCheckpoint_.reset();
}

bool OutboundFrameMarkerTracker::applyReceiverRefresh(bool refreshRequested, double now) {
    std::lock_guard guard(lock_);
    // Relay mode takes no receiver refresh: a pending one is cancelled and the answer is false.
    // Outside it the answer is true even when nothing was queued, because none was asked for or
    // the last was under two seconds ago.
    if (relayRecoveryEnabled_) {
        if (refreshPending_) ++refreshCancelledTotal_;
        refreshPending_ = false;
        refreshOutputCheckpoint_.reset();
        return false;
    }
    if (!refreshRequested || (lastRefreshRequest_ && now - *lastRefreshRequest_ < 2)) return true;
    ++refreshRequestTotal_;
    refreshPending_ = true;
    lastRefreshRequest_ = now;
    return true;
}

std::map<std::string, std::string> OutboundFrameMarkerTracker::diagnosticFields(double now) const {
    std::lock_guard guard(lock_);
    std::map<std::string, std::string> f{
        {"encoderInputTotal", std::to_string(encoderInputTotal_)},
        {"encoderOutputTotal", std::to_string(encoderOutputTotal_)},
        {"encoderErrorTotal", std::to_string(encoderErrorTotal_)},
        {"keyframeOutputTotal", std::to_string(keyframeOutputTotal_)},
        {"refreshRequestTotal", std::to_string(refreshRequestTotal_)},
    };
    if (encoderCallSamples_ > 0) {
        f["encoderCallSamples"] = std::to_string(encoderCallSamples_);
        f["encoderPrepareTotalMs"] = decimal(encoderPrepareTotalMs_);
        f["encoderCallTotalMs"] = decimal(encoderCallTotalMs_);
        f["encoderCallMaxMs"] = decimal(encoderCallMaxMs_);
    }
    if (encoderDroppedTotal_) f["encoderDroppedTotal"] = std::to_string(*encoderDroppedTotal_);
    // Clamped at zero in case now is earlier than the recorded time; 10.5 against 10.25 gives
    // "250.0".
    if (lastEncoderInput_) f["encoderInputAgeMs"] = decimal(std::max(0.0, now - *lastEncoderInput_) * 1000);
    if (lastEncoderOutput_) f["encoderOutputAgeMs"] = decimal(std::max(0.0, now - *lastEncoderOutput_) * 1000);
    if (encoderTargetKbps_) f["encoderTargetKbps"] = std::to_string(*encoderTargetKbps_);
    if (encoderTargetFps_) f["encoderTargetFps"] = std::to_string(*encoderTargetFps_);
    return f;
}

std::map<std::string, std::string> OutboundFrameMarkerTracker::refreshDiagnosticFields() const {
    std::lock_guard guard(lock_);
    return {
        {"relayRefreshPending", refreshPending_ && relayRecoveryEnabled_ ? "1" : "0"},
        {"relayRefreshAppliedTotal", std::to_string(refreshAppliedTotal_)},
        {"relayRefreshSuppressedTotal", std::to_string(refreshSuppressedTotal_)},
        {"relayRefreshExpiredTotal", std::to_string(refreshExpiredTotal_)},
        {"relayRefreshCancelledTotal", std::to_string(refreshCancelledTotal_)},
    };
}

std::optional<OutboundFrameMarkerRegistration> OutboundFrameMarkerTracker::takeRegistration(
    const platform::PixelBuffer* pixelBuffer) {
    std::lock_guard guard(lock_);
    // Matched by address alone. The pending entry holds a reference, so the address cannot pass to
    // another buffer while it waits.
    auto found = std::find_if(pending_.begin(), pending_.end(),
                              [&](const OutboundFrameMarkerRegistration& r) { return r.pixelBuffer.get() == pixelBuffer; });
    if (found == pending_.end()) return std::nullopt;
    auto taken = std::move(*found);
    pending_.erase(found);
    return taken;
}

void OutboundFrameMarkerTracker::recordInput(double now) {
    std::lock_guard guard(lock_);
    ++encoderInputTotal_;
    lastEncoderInput_ = now;
}

void OutboundFrameMarkerTracker::recordOutput(double now, bool key) {
    std::lock_guard guard(lock_);
    ++encoderOutputTotal_;
    if (key) ++keyframeOutputTotal_;
    lastEncoderOutput_ = now;
}

void OutboundFrameMarkerTracker::recordError() {
    std::lock_guard guard(lock_);
    ++encoderErrorTotal_;
}

void OutboundFrameMarkerTracker::startDropCounting() {
    std::lock_guard guard(lock_);
    // Keeps a count already running; the zero makes the drop field appear before the first drop.
    if (!encoderDroppedTotal_) encoderDroppedTotal_ = 0;
}

void OutboundFrameMarkerTracker::recordDrop() {
    std::lock_guard guard(lock_);
    encoderDroppedTotal_ = encoderDroppedTotal_.value_or(0) + 1;
}

OutboundFrameMarkerTracker::Totals OutboundFrameMarkerTracker::totals() const {
    std::lock_guard guard(lock_);
    return {encoderInputTotal_, encoderOutputTotal_, encoderDroppedTotal_};
}

OutboundFrameMarkerTracker::Rate OutboundFrameMarkerTracker::maximumRate() const {
    std::lock_guard guard(lock_);
    return {maximumKbps_, maximumFps_};
}

void OutboundFrameMarkerTracker::setTargetRate(std::uint32_t kbps, std::uint32_t fps) {
    std::lock_guard guard(lock_);
    encoderTargetKbps_ = kbps;
    encoderTargetFps_ = fps;
}

std::size_t OutboundFrameMarkerTracker::pendingCount() const {
    std::lock_guard guard(lock_);
    return pending_.size();
}

}  // namespace lumorra::webrtc

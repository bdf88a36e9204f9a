/*
 * Keeps the latest decoded picture and a short queue of pictures still to be presented, guarded by
 * one lock. store numbers each accepted picture and queues it; presentationSnapshot then offers
 * one, and markSubmitted retires it along with older ones. Pauses and a minimum size make store
 * refuse pictures. The observer is called after the lock is released, so it may call back into the
 * store.
 */
#include "LumorraRemoteWebRTC/video/LatestVideoFrameStore.h"

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/text/ShortestDecimal.h"

#include <algorithm>
#include <chrono>

namespace lumorra::webrtc {
namespace {

double systemUptimeSeconds() {
    return std::chrono::duration<double>(core::defaultClock().uptime().time_since_epoch()).count();
}

constexpr double kFrameTime = 1.0 / 30;

}  // namespace

// pauseUpdates needs shared_from_this, so the store must live in a shared_ptr.
std::shared_ptr<LatestVideoFrameStore> LatestVideoFrameStore::create(Clock clock) {
    return std::shared_ptr<LatestVideoFrameStore>(new LatestVideoFrameStore(std::move(clock)));
}

// An empty clock falls back to system uptime. A given one must count in seconds too, as ages are
// compared with kFrameTime.
LatestVideoFrameStore::LatestVideoFrameStore(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(&systemUptimeSeconds)) {}

void LatestVideoFrameStore::UpdatePause::cancel() { store_->endPause(id_); }

// Erasing an id that is already gone does nothing, so cancelling twice or after clear has no
// effect.
void LatestVideoFrameStore::endPause(const core::Uuid& id) {
    std::scoped_lock hold(lock_);
    updatePauses_.erase(id.bytes());
}

void LatestVideoFrameStore::store(std::shared_ptr<platform::PixelBuffer> pixelBuffer,
                                  std::optional<std::uint32_t> markerToken,
                                  std::optional<protocol::RemoteDecodedFrame> metadata,
                                  std::shared_ptr<RemotePathTrace> trace) {
    if (!pixelBuffer) return;
    const double rtp = metadata ? static_cast<double>(metadata->rtpTimestamp) : 0.0;
    std::function<void()> observer;
    {
        std::scoped_lock hold(lock_);
        // A refusal changes only the count and the trace: the version and the pictures stay, and
        // the observer isn't called.
        const auto reject = [&](double result) {
            ++rejectedTotal_;
            if (trace) trace->record("storeRejected", clock_(), {{"rtp", rtp}, {"result", result}});
        };
        if (!updatePauses_.empty()) return reject(1);
        // The longer side decides: with a minimum of 200, 320x180 passes and 180x120 doesn't.
        if (std::max(pixelBuffer->width(), pixelBuffer->height()) < minimumReadableDimension_) return reject(2);
        ++version_;
        ++acceptedTotal_;
        const double acceptedAt = clock_();
        lastAcceptedAt_ = acceptedAt;
        LatestVideoFrameSnapshot snapshot{pixelBuffer,
                                          acceptedAt,
                                          pixelBuffer->width(),
                                          pixelBuffer->height(),
                                          version_,
                                          markerToken,
                                          metadata ? std::optional<std::uint32_t>(metadata->rtpTimestamp) : std::nullopt,
                                          trace};
        // Frames of an old size are never presented.
        if (!latest_ || latest_->width != snapshot.width || latest_->height != snapshot.height)
            presentationPending_.clear();
        // Stays after the queued entry is retired, as what presentationSnapshot falls back on.
        latest_ = snapshot;
        presentationPending_.push_back(std::move(snapshot));
        if (presentationPending_.size() > maximumPending) {
            presentationPending_.pop_front();
            ++presentationDroppedTotal_;
        }
        if (trace)
            trace->record("storeAccepted", acceptedAt, {{"rtp", rtp}, {"version", static_cast<double>(version_)}});
        // Copied so the call can be made without the lock; a handler unregistered meanwhile may
        // therefore still run once.
        if (onStoreObserver_) observer = onStoreObserver_->handler;
    }
    if (observer) observer();
}

bool LatestVideoFrameStore::accepts(std::int64_t width, std::int64_t height) const {
    std::scoped_lock hold(lock_);
    return std::max(width, height) >= minimumReadableDimension_;
}

void LatestVideoFrameStore::setMinimumReadableDimension(std::int64_t dimension) {
    std::scoped_lock hold(lock_);
    minimumReadableDimension_ = std::max<std::int64_t>(dimension, 0);
}

std::optional<LatestVideoFrameSnapshot> LatestVideoFrameStore::snapshot() const {
    std::scoped_lock hold(lock_);
    return latest_;
}

std::uint64_t LatestVideoFrameStore::currentVersion() const {
    std::scoped_lock hold(lock_);
    return version_;
}

// Returns the oldest queued picture without removing it, so a second call may give the same one;
// markSubmitted is what retires it.
std::optional<LatestVideoFrameSnapshot> LatestVideoFrameStore::presentationSnapshot() {
    std::scoped_lock hold(lock_);
    const double now = clock_();
    // The last queued picture is kept however old it is. With ages of 50, 30 and 10 ms, the first
    // is dropped for exceeding 33.3 ms and the 30 ms one is returned.
    while (presentationPending_.size() >= 2 && now - presentationPending_.front().acceptedAt > kFrameTime) {
        presentationPending_.pop_front();
        ++presentationDroppedTotal_;
    }
    if (!presentationPending_.empty()) return presentationPending_.front();
    return latest_;
}

void LatestVideoFrameStore::markSubmitted(std::uint64_t version) {
    std::scoped_lock hold(lock_);
    // With 5, 6 and 7 queued, submitting 6 leaves only 7, so 5 can't be presented after it.
    std::erase_if(presentationPending_, [version](const auto& pending) { return pending.version <= version; });
}

// Each pause has its own id, so overlapping ones hold store back until all have ended or clear has
// run. The latest picture stays available.
std::unique_ptr<LatestVideoFrameStore::UpdatePause> LatestVideoFrameStore::pauseUpdates() {
    const core::Uuid id = core::Uuid::random();
    {
        std::scoped_lock hold(lock_);
        updatePauses_.insert(id.bytes());
        presentationPending_.clear();
    }
    return std::make_unique<UpdatePause>(id, shared_from_this());
}

LatestVideoFrameStore::ObserverToken LatestVideoFrameStore::registerOnStore(std::function<void()> handler) {
    const ObserverToken token{core::Uuid::random()};
    std::scoped_lock hold(lock_);
    // There is one slot: a new registration replaces the last, whose token then no longer matches
    // and can't remove the new one.
    onStoreObserver_ = ObserverRegistration{token, std::move(handler)};
    return token;
}

void LatestVideoFrameStore::unregisterOnStore(const ObserverToken& token) {
    std::scoped_lock hold(lock_);
    if (onStoreObserver_ && onStoreObserver_->token == token) onStoreObserver_.reset();
}

std::map<std::string, std::string> LatestVideoFrameStore::diagnosticFields() const {
    // The store's own clock: the one its acceptance times come from.
    const double now = clock_();
    std::scoped_lock hold(lock_);
    std::map<std::string, std::string> fields{
        {"acceptedVersion", std::to_string(version_)},
        {"acceptedTotal", std::to_string(acceptedTotal_)},
        {"rejectedTotal", std::to_string(rejectedTotal_)},
        {"presentationPending", std::to_string(presentationPending_.size())},
        {"presentationDroppedTotal", std::to_string(presentationDroppedTotal_)},
    };
    // The clock was read before the lock was taken, so a picture accepted in between could be
    // newer than now; the clamp makes its age 0. An age of 0.25 s is given as 250 ms.
    if (lastAcceptedAt_) fields["acceptedAgeMs"] = core::shortestDecimal(std::max(now - *lastAcceptedAt_, 0.0) * 1000);
    return fields;
}

void LatestVideoFrameStore::clear() {
    std::function<void()> observer;
    {
        std::scoped_lock hold(lock_);
        updatePauses_.clear();
        latest_.reset();
        presentationPending_.clear();
        // Moved on though no picture came in, so a reader comparing versions notices that the
        // store was emptied.
        ++version_;
        if (onStoreObserver_) observer = onStoreObserver_->handler;
    }
    if (observer) observer();
}

std::int64_t LatestVideoFrameStore::acceptedTotal() const {
    std::scoped_lock hold(lock_);
    return acceptedTotal_;
}

std::int64_t LatestVideoFrameStore::rejectedTotal() const {
    std::scoped_lock hold(lock_);
    return rejectedTotal_;
}

std::int64_t LatestVideoFrameStore::presentationDroppedTotal() const {
    std::scoped_lock hold(lock_);
    return presentationDroppedTotal_;
}

std::size_t LatestVideoFrameStore::pendingCount() const {
    std::scoped_lock hold(lock_);
    return presentationPending_.size();
}

}  // namespace lumorra::webrtc

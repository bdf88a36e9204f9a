#pragma once

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteProtocol/quality/RemoteDecodedFrame.h"
#include "LumorraRemoteWebRTC/video/LatestVideoFrameSnapshot.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace lumorra::webrtc {

// The receiving side's newest decoded frame and a short in-order queue (at most 3) of frames the viewer
// has not yet submitted, with a staleness rule that lets a late viewer catch up. Frames are rejected while
// an update pause is held (result 1) or when their longer side is below the readable minimum (result 2).
// One lock guards every field; the single observer is called after it is released, on the thread that
// stored or cleared.
class LatestVideoFrameStore : public std::enable_shared_from_this<LatestVideoFrameStore> {
public:
    // Seconds of monotonic uptime.
    using Clock = std::function<double()>;

    struct ObserverToken {
        core::Uuid id;
        bool operator==(const ObserverToken&) const = default;
    };

    // Ends its pause when cancelled or destroyed; ending it twice, or after clear(), does nothing more.
    class UpdatePause {
    public:
        UpdatePause(core::Uuid id, std::shared_ptr<LatestVideoFrameStore> store)
            : id_(id), store_(std::move(store)) {}
        ~UpdatePause() { cancel(); }
        UpdatePause(const UpdatePause&) = delete;
        UpdatePause& operator=(const UpdatePause&) = delete;

        void cancel();
        const core::Uuid& id() const noexcept { return id_; }

    private:
        const core::Uuid id_;
        const std::shared_ptr<LatestVideoFrameStore> store_;
    };

    static constexpr std::size_t maximumPending = 3;

    // Made shared (pauses hold the store). The clock defaults to the system's uptime.
    static std::shared_ptr<LatestVideoFrameStore> create(Clock clock = {});

    void store(std::shared_ptr<platform::PixelBuffer> pixelBuffer, std::optional<std::uint32_t> markerToken,
               std::optional<protocol::RemoteDecodedFrame> metadata, std::shared_ptr<RemotePathTrace> trace);
    bool accepts(std::int64_t width, std::int64_t height) const;
    // Negative values become 0.
    void setMinimumReadableDimension(std::int64_t dimension);

    std::optional<LatestVideoFrameSnapshot> snapshot() const;
    std::uint64_t currentVersion() const;
    // The oldest pending frame after dropping those older than 1/30 s while two or more wait; `latest`
    // when none is pending.
    std::optional<LatestVideoFrameSnapshot> presentationSnapshot();
    // Every pending frame up to `version` was submitted; `latest` stays.
    void markSubmitted(std::uint64_t version);
    // Empties the pending queue (`latest` stays) and rejects every frame until the pause ends.
    std::unique_ptr<UpdatePause> pauseUpdates();

    // The only observer, replacing any earlier one.
    ObserverToken registerOnStore(std::function<void()> handler);
    // Removes the observer only when it is the one of `token`.
    void unregisterOnStore(const ObserverToken& token);

    std::map<std::string, std::string> diagnosticFields() const;
    // Ends every pause, forgets the frames and raises the version; totals and the minimum stay.
    void clear();

    std::int64_t acceptedTotal() const;
    std::int64_t rejectedTotal() const;
    std::int64_t presentationDroppedTotal() const;
    std::size_t pendingCount() const;

private:
    explicit LatestVideoFrameStore(Clock clock);
    void endPause(const core::Uuid& id);

    struct ObserverRegistration {
        ObserverToken token;
        std::function<void()> handler;
    };

    mutable std::mutex lock_;
    std::optional<LatestVideoFrameSnapshot> latest_;
    std::deque<LatestVideoFrameSnapshot> presentationPending_;
    std::int64_t presentationDroppedTotal_ = 0;
    std::uint64_t version_ = 0;
    std::int64_t acceptedTotal_ = 0;
    std::int64_t rejectedTotal_ = 0;
    std::optional<double> lastAcceptedAt_;
    std::int64_t minimumReadableDimension_ = 0;
    std::set<std::array<std::uint8_t, 16>> updatePauses_;  // the ids of the active pauses
    std::optional<ObserverRegistration> onStoreObserver_;
    const Clock clock_;
};

}  // namespace lumorra::webrtc

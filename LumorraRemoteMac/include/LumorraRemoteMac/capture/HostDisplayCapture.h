#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraPlatform/capture/ScreenCaptureService.h"
#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraPlatform/notifications/DistributedNotificationCenter.h"
#include "LumorraRemoteMac/capture/CaptureOutput.h"
#include "LumorraRemoteMac/capture/HostCaptureActivity.h"
#include "LumorraRemoteMac/capture/HostCaptureRecoveryLedger.h"
#include "LumorraRemoteMac/capture/HostCaptureSession.h"
#include "LumorraRemoteMac/capture/HostCaptureStartRace.h"
#include "LumorraRemoteMac/capture/HostDirectDisplayFrame.h"
#include "LumorraRemoteMac/capture/HostFrameCadencePacer.h"
#include "LumorraRemoteMac/capture/HostReplayFrameHold.h"
#include "LumorraRemoteMac/capture/HostScreenLockMonitor.h"
#include "LumorraRemoteMac/capture/HostShareableContentQuery.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"
#include "LumorraRemoteMac/privacy/HostPrivacyCaptureExcluding.h"
#include "LumorraRemoteProtocol/host/RemoteDisplayHotSet.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCConnectionDiagnostics.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::host {

// Display capture of one remote session: starts a capture stream of one display and passes every
// frame through the capture activity, the replay hold and the frame pacer to the session's handler.
// State lives on the actor's strand; samples arrive on the capture queue (a strand of its own), where
// only the activity, the hold and the pacer are touched. Platform callbacks reach the actor through
// tasks that hold it weakly. Own it through the shared_ptr that create() returns.
class HostDisplayCapture final : public core::Actor,
                                 public HostCaptureSession,
                                 public HostPrivacyCaptureExcluding,
                                 public std::enable_shared_from_this<HostDisplayCapture> {
public:
    static constexpr std::string_view queueLabel = "com.lumorra.remote.screen-capture";

    // The clock must outlive the capture and every stream it made.
    struct Services {
        std::shared_ptr<platform::ScreenCaptureService> capture;
        std::shared_ptr<platform::WindowServer> windowServer;
        std::shared_ptr<HostShareableContentQuery> content;
        core::Clock* clock = nullptr;
        std::shared_ptr<HostDiagLog> log;
        std::shared_ptr<webrtc::WebRTCConnectionDiagnostics> stages;
        std::shared_ptr<platform::DistributedNotificationCenter> distributedCenter;
        core::asio::any_io_executor pool;
        core::asio::any_io_executor blocking;
        // For finding this app's own privacy covers in window-list images.
        std::shared_ptr<const platform::RunningApplications> applications;
        std::optional<std::string> ownBundleID;
        // The screen's lock events and the main context they are delivered on; without events the
        // capture follows the lock by its poll alone.
        std::shared_ptr<platform::ScreenLockEvents> screenLockEvents;
        core::asio::any_io_executor main;
    };

    struct StartedStream {
        std::shared_ptr<platform::CaptureStream> stream;
        std::shared_ptr<CaptureOutput> output;
        HostCaptureStartRace::Outcome outcome = HostCaptureStartRace::Outcome::startReturned;
    };

    // One stream of the session, by display id.
    struct DisplaySlot {
        std::shared_ptr<platform::CaptureStream> stream;
        std::shared_ptr<CaptureOutput> output;
        HostDisplayGeometry geometry;
        core::Uuid streamID;
    };

    // No display number means the main display.
    static std::shared_ptr<HostDisplayCapture> create(Services services, std::optional<std::uint32_t> displayId,
                                                      bool includeCursor,
                                                      std::optional<protocol::RemoteConnectionGeneration> generation);
    ~HostDisplayCapture() override;

    // Fills the shared content cache ahead of the first session; never fails.
    static core::asio::awaitable<void> prewarmProcessShareableContent(HostShareableContentQuery& query);

    core::asio::awaitable<HostDisplayGeometry> start(protocol::RemoteQualityProfile profile,
                                                     HostFrameHandler frameHandler,
                                                     HostCaptureEventHandler eventHandler) override;
    core::asio::awaitable<HostDisplayGeometry> switchDisplay(std::string displayID) override;
    core::asio::awaitable<void> armStallWatchdog() override;
    core::asio::awaitable<void> stop() override;
    // Clamped to 1...60; passed to the pacer once the session streams.
    core::asio::awaitable<void> updateTargetFramesPerSecond(std::int64_t framesPerSecond);

    // The session's one fresh content load; later calls of a session wait for the same load.
    core::asio::awaitable<void> prewarm();
    core::asio::awaitable<void> confirmStart(core::Uuid sessionID, core::Uuid streamID);
    core::asio::awaitable<std::optional<HostDisplayGeometry>> currentGeometry();

    // Must run on the strand (the actor's other operations call them there).
    core::asio::awaitable<StartedStream> startStream(platform::CaptureContentFilter filter,
                                                     platform::CaptureStreamConfiguration configuration,
                                                     HostDisplayGeometry geometry, HostFrameHandler frameHandler,
                                                     core::Uuid sessionID, core::Uuid streamID,
                                                     std::string logPrefix);
    platform::CaptureStreamConfiguration captureConfiguration(const platform::ShareableDisplay& display,
                                                              protocol::RemoteQualityProfile profile) const;
    static HostDisplayGeometry geometry(const platform::ShareableDisplay& display,
                                        const platform::CaptureStreamConfiguration& configuration);
    // A new epoch with an empty hold and no pending frame; frames of older handlers are dropped.
    HostFrameHandler trackedFrameHandler(HostFrameHandler frameHandler);
    void clearSession();

    // Must run on the strand, like startStream.
    core::asio::awaitable<HostCaptureStartRace::Outcome> rebuildStream(platform::CaptureContentFilter filter,
                                                                        platform::CaptureStreamConfiguration configuration,
                                                                        HostDisplayGeometry geometry,
                                                                        HostFrameHandler frameHandler,
                                                                        core::Uuid sessionID, std::string logPrefix);
    // Never throws: a failure only writes a trace line.
    core::asio::awaitable<void> rollbackStream(std::optional<HostDisplayGeometry> previous,
                                               std::shared_ptr<const platform::ShareableContent> content,
                                               protocol::RemoteQualityProfile profile, HostFrameHandler frameHandler,
                                               core::Uuid sessionID);
    core::asio::awaitable<void> handleUnexpectedStop(std::exception_ptr error, core::Uuid session, core::Uuid stream);
    core::asio::awaitable<void> restart(core::Uuid sessionID);
    core::asio::awaitable<void> handleLateStartFailure(std::exception_ptr error, core::Uuid session,
                                                       core::Uuid stream);
    void armSilentStartWatchdog();
    core::asio::awaitable<void> fallbackIfSilentStart();
    // 0 without a capture start; restarts do not move the start.
    std::int64_t nanosecondsSinceCaptureStart() const;

    // Privacy exclusion. The curtain's windows stay in the registry across sessions; every stream
    // leaves out what excludedWindows picks.
    core::asio::awaitable<HostCaptureExclusionResult> applyPrivacyExclusion(std::set<std::uint32_t> windowIDs) override;
    core::asio::awaitable<void> clearPrivacyExclusion() override;
    // Rebuilds every stream's filter when the local privacy covers changed; never fails.
    core::asio::awaitable<void> refreshExclusionFilter();
    // The content's windows to leave out, in its order: the registry's, and the local privacy covers
    // owned by `ownBundleID` (of any owner when none).
    static std::vector<std::uint32_t> excludedWindows(const platform::ShareableContent& content,
                                                      const std::optional<std::string>& ownBundleID);
    // On the strand: whether the output delivered a frame of its display within 2 s, looking every 50 ms;
    // false at once on a stop. The caller's cancellation does not shorten the pauses.
    core::asio::awaitable<bool> waitForLiveFrame(std::shared_ptr<CaptureOutput> output);

    // Window-list capture; on the strand.
    core::asio::awaitable<void> useWindowListCapture();
    core::asio::awaitable<void> useScreenCaptureKitCapture();
    core::asio::awaitable<void> stopScreenCaptureKitStream();
    core::asio::awaitable<void> handleScreenLockChange(bool locked);
    // Called on the strand after every change of the capture source; replaces the earlier one, on the
    // strand whoever calls.
    core::asio::awaitable<void> setSourceObserver(std::function<void()> observer);

    // Inspection for tests (on the strand).
    const std::optional<core::Uuid>& sessionIDForTesting() const noexcept { return sessionID_; }
    const HostCaptureRecoveryLedger& recoveryForTesting() const noexcept { return recovery_; }
    HostCaptureRecoveryLedger& mutableRecoveryForTesting() noexcept { return recovery_; }
    const std::map<std::string, DisplaySlot>& slotsForTesting() const noexcept { return slots_; }
    std::map<std::string, DisplaySlot>& mutableSlotsForTesting() noexcept { return slots_; }
    const std::optional<protocol::RemotePixelSize>& lockedOutputSizeForTesting() const noexcept {
        return lockedOutputSize_;
    }
    void setLockedOutputSizeForTesting(std::optional<protocol::RemotePixelSize> size) { lockedOutputSize_ = size; }
    const std::shared_ptr<HostCaptureActivity>& activity() const noexcept { return activity_; }
    const std::shared_ptr<HostReplayFrameHold>& replayHold() const noexcept { return replayHold_; }
    const std::shared_ptr<HostFrameCadencePacer>& cadence() const noexcept { return cadence_; }
    const core::Strand& queue() const noexcept { return queue_; }
    // Calls of the window-list entry while a session was active.
    int windowListEntriesForTesting() const noexcept { return windowListEntries_; }
    bool inWindowListForTesting() const noexcept { return directCaptureTask_ != nullptr; }
    bool directSourceIsLockScreenForTesting() const noexcept { return directSourceIsLockScreen_; }
    const std::optional<std::uint32_t>& directDisplayIdForTesting() const noexcept { return directDisplayId_; }
    bool restartPendingForTesting() const noexcept { return restartTask_ != nullptr; }
    bool hasStreamForTesting() const noexcept { return stream_ != nullptr; }
    bool stickyWindowListForTesting() const noexcept { return stickyWindowList_; }
    const std::set<std::uint32_t>& appliedLocalCoversForTesting() const noexcept { return appliedLocalCovers_; }
    bool livenessPausedForTesting() const noexcept { return livenessPaused_; }
    const std::optional<std::int64_t>& targetFramesPerSecondForTesting() const noexcept {
        return targetCadenceFramesPerSecond_;
    }
    bool streamingActiveForTesting() const noexcept { return streamingActive_; }
    void setLivenessPausedForTesting(bool paused) noexcept { livenessPaused_ = paused; }
    const std::optional<core::Uuid>& streamIDForTesting() const noexcept { return streamID_; }
    const std::optional<std::string>& currentDisplayIdForTesting() const noexcept { return currentDisplayId_; }

private:
    struct Token {};

public:
    HostDisplayCapture(Token, Services services, std::optional<std::uint32_t> displayId, bool includeCursor,
                       std::optional<protocol::RemoteConnectionGeneration> generation);

private:
    core::asio::awaitable<void> installSourceObserver(std::function<void()> observer);
    core::asio::awaitable<HostDisplayGeometry> startOnStrand(protocol::RemoteQualityProfile profile,
                                                             HostFrameHandler frameHandler,
                                                             HostCaptureEventHandler eventHandler);
    // Synchronous: a cancelled start must still reach the reset (a cancelled coroutine throws at its next await).
    HostDisplayGeometry failStart(std::exception_ptr failure, core::Uuid session, protocol::RemoteQualityProfile profile,
                                  const HostFrameHandler& frameHandler);
    core::asio::awaitable<void> prewarmOnStrand();
    bool isCurrent(const core::Uuid& session) const { return !stopRequested_ && sessionID_ == session; }
    protocol::RemoteConnectionGeneration generationFor(const core::Uuid& session) const;
    void callSourceObserver() const;

    // Window-list capture, the local privacy observation and the lock handling.
    std::optional<HostDisplayGeometry> startDirectDisplayFallback(protocol::RemoteQualityProfile profile,
                                                                  const HostFrameHandler& frameHandler,
                                                                  const core::Uuid& session);
    std::vector<std::uint32_t> excludedWindows(const platform::ShareableContent& content) const;
    void observeLocalPrivacyCovers();
    void endLocalPrivacyObservation();
    core::asio::awaitable<HostCaptureExclusionResult> applyOnStrand(std::set<std::uint32_t> windowIDs);
    core::asio::awaitable<void> refreshOnStrand();
    struct StreamTarget {
        std::shared_ptr<platform::CaptureStream> stream;
        std::string displayID;
        bool current = false;
    };
    // The current stream first, then every other slot's stream.
    std::vector<StreamTarget> streamTargets() const;

    core::asio::awaitable<HostDisplayGeometry> switchOnStrand(std::string id);
    // What a switch read before it touched the stream: the stream, output, profile and handler it keeps
    // for the whole switch, the fetched content and the target, and what to roll back to.
    struct SwitchPlan {
        std::string id;
        core::Uuid session;
        std::shared_ptr<platform::CaptureStream> stream;
        std::shared_ptr<CaptureOutput> output;
        core::Uuid streamID;
        protocol::RemoteQualityProfile profile;
        HostFrameHandler frameHandler;
        core::ContinuousPoint t0{};
        std::shared_ptr<const platform::ShareableContent> content;
        platform::CaptureStreamConfiguration configuration;
        HostDisplayGeometry target;
        platform::CaptureContentFilter filter;
        std::optional<std::string> previousID;
        std::optional<HostDisplayGeometry> previousGeometry;
        // Keeps the capture alive while the retarget runs without its caller.
        std::shared_ptr<HostDisplayCapture> owner;
    };
    // The switch from the stream update on; runs to its end whatever happens to the caller, resumes once.
    core::asio::awaitable<HostDisplayGeometry> retargetOnStrand(SwitchPlan plan);
    core::asio::awaitable<HostDisplayGeometry> switchWindowList(const std::string& id);
    void pauseLiveness();
    void resumeLiveness();
    void startLockMonitor();
    bool decideReturnToStream(bool locked) const;

    std::optional<platform::ShareableDisplay> displayMatching(const platform::ShareableContent& content,
                                                             const std::string& id) const;
    void retireCurrent(const std::shared_ptr<platform::CaptureStream>& stream,
                       const std::shared_ptr<CaptureOutput>& output);
    void installSlot(const HostDisplayGeometry& geometry);

    Services services_;
    std::shared_ptr<const HostDirectDisplayFrame> directFrame_;
    std::optional<std::uint32_t> requestedDisplayId_;
    bool includeCursor_ = false;
    std::optional<protocol::RemoteConnectionGeneration> diagnosticGeneration_;
    core::Strand queue_;

    std::shared_ptr<platform::CaptureStream> stream_;
    std::shared_ptr<CaptureOutput> output_;
    std::optional<core::Uuid> sessionID_;
    std::optional<core::Uuid> streamID_;
    std::optional<protocol::RemoteQualityProfile> activeProfile_;
    std::optional<std::int64_t> targetCadenceFramesPerSecond_;
    HostFrameHandler activeFrameHandler_;
    HostCaptureEventHandler activeEventHandler_;
    HostCaptureRecoveryLedger recovery_;
    std::shared_ptr<core::TaskGroup> restartTask_;
    std::shared_ptr<core::TaskGroup> contentPreparation_;
    std::optional<std::string> currentDisplayId_;
    bool stopRequested_ = false;
    std::shared_ptr<core::TaskGroup> directCaptureTask_;
    std::map<std::string, DisplaySlot> slots_;
    protocol::RemoteDisplayHotSet hotSet_;
    std::optional<protocol::RemotePixelSize> lockedOutputSize_;
    std::shared_ptr<HostCaptureActivity> activity_;
    std::shared_ptr<HostReplayFrameHold> replayHold_;
    std::shared_ptr<HostFrameCadencePacer> cadence_;
    bool livenessPaused_ = false;
    bool streamingActive_ = false;
    std::optional<core::ContinuousPoint> captureStartedAt_;
    bool stickyWindowList_ = false;
    std::optional<std::uint32_t> directDisplayId_;
    std::optional<HostDisplayGeometry> windowListGeometry_;
    std::shared_ptr<core::TaskGroup> silentStartTask_;
    std::shared_ptr<core::TaskGroup> lockPollTask_;
    std::unique_ptr<HostScreenLockMonitor> screenLockMonitor_;
    bool directSourceIsLockScreen_ = false;
    std::function<void()> sourceObserver_;
    int windowListEntries_ = 0;
    std::set<std::uint32_t> appliedLocalCovers_;
    std::optional<platform::DistributedNotificationCenter::ObserverToken> localPrivacyObserver_;
};

}  // namespace lumorra::host

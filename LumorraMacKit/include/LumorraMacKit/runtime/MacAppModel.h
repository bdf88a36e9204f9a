/*
 * Holds in memory what a process knows about its remote access and tells subscribers when that
 * changes. The setters and the larger steps such as beginEnrollment put values into private
 * fields; a subscriber then receives just the name of the property and reads the value back
 * through its getter. MacRuntime's steps take the model, and its long-running tasks hold it
 * weakly. Questions such as shouldPublishPresence are answered from the model by const methods and
 * have no Property of their own. Nothing here locks, so work finished on another thread has to
 * return to the main thread before it touches the model.
 */
#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraMacKit/remote/MacAppPhase.h"
#include "LumorraMacKit/remote/MacLaunchAtLoginStatus.h"
#include "LumorraMacKit/remote/MacPermission.h"
#include "LumorraMacKit/remote/RemoteAccessResolver.h"
#include "LumorraMacKit/remote/RemoteControllerIdentity.h"
#include "LumorraMacKit/runtime/MacQualityPreset.h"
#include "LumorraPlatform/defaults/UserDefaults.h"
#include "LumorraRemoteMac/controlplane/HostPendingApproval.h"
#include "LumorraRemoteMac/controlplane/HostPresenceAvailability.h"
#include "LumorraRemoteProtocol/host/RemoteHostKeepAwakePolicy.h"
#include "LumorraRemoteProtocol/host/RemoteHostPublishedStatus.h"
#include "LumorraRemoteProtocol/host/RemoteHostStatus.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The observable remote-access state of a process that hosts the runtime. Main thread only, no locks.
// Every write of a published property notifies the subscribers (also when the value stays the same);
// apart from the few user-defaults keys below it reads and writes nothing.
class MacAppModel {
public:
    static constexpr std::string_view pausedByUserKey = "lumorra.remoteAccess.pausedByUser";
    // An alias of a constant defined with the remote-access code, so both names stay one key;
    // spelling the text out here could let them drift apart.
    static constexpr std::string_view permissionsGuidedKey = macPermissionsGuidedKey;
    static constexpr std::string_view launchAtLoginUserManagedKey = "lumorra.launchAtLogin.userManaged";
    static constexpr std::string_view launchAtLoginApprovalHintDismissedKey =
        "lumorra.launchAtLogin.approvalHintDismissed";

    // The published properties, as subscribers are told of their writes.
    enum class Property {
        // Each name here has a getter, a setter and a field below. A new published property needs
        // all four, with its setter going through write, or its changes stay silent.
        phase,
        pendingApproval,
        missingPermissions,
        isCheckingPermissions,
        hasPermissionSnapshot,
        observedRemoteStatus,
        lastPresenceSuccessAt,
        screenCaptureGuidedSinceLaunch,
        remoteAccessPausedByUser,
        remoteAccessIntent,
        launchAtLoginStatus,
        launchAtLoginUpdateFailed,
        launchAtLoginUserManaged,
        launchAtLoginApprovalHintPending,
        qualityPreset,
        publishedHostId,
        hostKeepAwake,
    };
    using Subscriber = std::function<void(Property)>;
    using SubscriptionToken = std::uint64_t;

    // Reads the four Boolean keys (a missing one reads false) and the stored preset; nothing else.
    // `clock` gives `now` for a controlled phase.
    MacAppModel(MacAppPhase phase, bool remoteAccessEnabled, std::shared_ptr<platform::UserDefaults> defaults,
                core::Clock& clock = core::defaultClock());

    // Deleting the copy also rules out a move. A copy would carry the same subscribers and tokens,
    // and the two models would then drift apart while notifying the same callables.
    MacAppModel(const MacAppModel&) = delete;
    MacAppModel& operator=(const MacAppModel&) = delete;

    // A subscriber must not subscribe or unsubscribe from inside its call.
    SubscriptionToken subscribe(Subscriber subscriber);
    // The model keeps the callable until its token is given back here, so whatever it captured by
    // reference must live at least that long.
    void unsubscribe(SubscriptionToken token);

    // The getters that return a reference show the live field, not a snapshot. A caller that
    // compares old and new, or suspends in a coroutine between reads, must copy first: a reference
    // taken before setPhase shows the new phase after it.
    const MacAppPhase& phase() const noexcept { return phase_; }
    const std::optional<host::HostPendingApproval>& pendingApproval() const noexcept { return pendingApproval_; }
    const std::set<MacPermission>& missingPermissions() const noexcept { return missingPermissions_; }
    bool isCheckingPermissions() const noexcept { return isCheckingPermissions_; }
    bool hasPermissionSnapshot() const noexcept { return hasPermissionSnapshot_; }
    protocol::RemoteHostStatus observedRemoteStatus() const noexcept { return observedRemoteStatus_; }
    const std::optional<core::WallPoint>& lastPresenceSuccessAt() const noexcept { return lastPresenceSuccessAt_; }
    bool screenCaptureGuidedSinceLaunch() const noexcept { return screenCaptureGuidedSinceLaunch_; }
    bool remoteAccessPausedByUser() const noexcept { return remoteAccessPausedByUser_; }
    bool remoteAccessIntent() const noexcept { return remoteAccessIntent_; }
    MacLaunchAtLoginStatus launchAtLoginStatus() const noexcept { return launchAtLoginStatus_; }
    bool launchAtLoginUpdateFailed() const noexcept { return launchAtLoginUpdateFailed_; }
    bool launchAtLoginUserManaged() const noexcept { return launchAtLoginUserManaged_; }
    bool launchAtLoginApprovalHintPending() const noexcept { return launchAtLoginApprovalHintPending_; }
    MacQualityPreset qualityPreset() const noexcept { return qualityPreset_; }
    const std::optional<std::string>& publishedHostId() const noexcept { return publishedHostId_; }
    const std::optional<protocol::RemoteHostKeepAwakeLevel>& hostKeepAwake() const noexcept { return hostKeepAwake_; }

    void setPhase(MacAppPhase phase);
    void setPendingApproval(std::optional<host::HostPendingApproval> approval);
    void setMissingPermissions(std::set<MacPermission> missing);
    void setIsCheckingPermissions(bool checking);
    void setHasPermissionSnapshot(bool has);
    void setObservedRemoteStatus(protocol::RemoteHostStatus status);
    void setLastPresenceSuccessAt(std::optional<core::WallPoint> at);
    void setScreenCaptureGuidedSinceLaunch(bool guided);
    // Also writes "lumorra.remoteAccess.pausedByUser"; a failed write changes nothing and is thrown.
    void setRemoteAccessPausedByUser(bool paused);
    void setRemoteAccessIntent(bool intent);
    void setLaunchAtLoginStatus(MacLaunchAtLoginStatus status);
    void setLaunchAtLoginUpdateFailed(bool failed);
    // Also writes "lumorra.launchAtLogin.userManaged"; a failed write changes nothing and is thrown.
    void setLaunchAtLoginUserManaged(bool managed);
    void setLaunchAtLoginApprovalHintPending(bool pending);
    // MacRuntime::sessionQuality is given the user defaults and not the model, so changing this
    // property alone does not alter the cap it puts on a session.
    void setQualityPreset(MacQualityPreset preset);
    void setPublishedHostId(std::optional<std::string> hostId);
    void setHostKeepAwake(std::optional<protocol::RemoteHostKeepAwakeLevel> level);

    // The other stored properties.
    const std::shared_ptr<platform::UserDefaults>& defaults() const noexcept { return defaults_; }
    // Has neither a setter nor a Property, so subscribers are not told of it.
    bool launchAtLoginApprovalHintDismissed() const noexcept { return launchAtLoginApprovalHintDismissed_; }
    const std::optional<bool>& launchAtLoginDesiredEnabled() const noexcept { return launchAtLoginDesiredEnabled_; }
    // Assigns the field directly instead of going through write, so no subscriber hears of it.
    // Passing nothing clears the wish, which is different from passing false.
    void setLaunchAtLoginDesiredEnabled(std::optional<bool> enabled) { launchAtLoginDesiredEnabled_ = enabled; }

    // The controller of a session phase; none in any other phase.
    std::optional<RemoteControllerIdentity> controllerIdentity() const;
    // A subscriber that displays one of these derived answers has to ask again when a property is
    // written, as no notification names the answer itself.
    bool shouldPublishPresence() const noexcept;
    bool sessionReady() const noexcept;
    host::HostPresenceAvailability presenceAvailability() const;
    // The time comes from the caller, not from the model's clock, so the same state can be judged
    // at a chosen moment.
    RemoteAccessPresentation remoteAccessPresentation(core::WallPoint now) const;

    // A status read from the host status file; ignored while signed out or linking.
    void applyPublishedHostStatus(const protocol::RemoteHostPublishedStatus& status);
    void concludeInactiveSession();
    void beginEnrollment();
    void applyPermissionSnapshot(std::set<MacPermission> missing);
    // Writes "lumorra.remoteAccess.permissionsGuided" only on a change.
    void applyScreenCaptureGuidance(bool guided);
    void clearApproval(const std::string& id);
    void failSetup(std::string code);

private:
    // T is deduced from both the field and the value, so their types must match exactly: a
    // std::string given for publishedHostId_ does not compile, while a std::optional<std::string>
    // does. The body is not in this header, so calls belong in the source file that defines it.
    template <class T>
    void write(T& field, T value, Property property);
    void notify(Property property);

    // Not owned: the constructor takes the clock by reference, so a clock passed in must outlive
    // the model.
    core::Clock* clock_;
    std::shared_ptr<platform::UserDefaults> defaults_;

    MacAppPhase phase_;
    std::optional<host::HostPendingApproval> pendingApproval_;
    std::set<MacPermission> missingPermissions_;
    bool isCheckingPermissions_ = false;
    // Tells "nothing is missing" from "not looked yet": missingPermissions_ also starts empty, so
    // an empty set proves nothing while this is false.
    bool hasPermissionSnapshot_ = false;
    protocol::RemoteHostStatus observedRemoteStatus_ = protocol::RemoteHostStatus::unknown;
    std::optional<core::WallPoint> lastPresenceSuccessAt_;
    bool screenCaptureGuidedSinceLaunch_ = false;
    bool remoteAccessPausedByUser_ = false;
    bool remoteAccessIntent_ = false;
    MacLaunchAtLoginStatus launchAtLoginStatus_ = MacLaunchAtLoginStatus::notRegistered;
    bool launchAtLoginUpdateFailed_ = false;
    bool launchAtLoginUserManaged_ = false;
    bool launchAtLoginApprovalHintPending_ = false;
    // The same value MacQualityPresets::stored falls back to. Texts match exactly, so a stored
    // "smooth" gives smooth, but "Smooth" gives sharp.
    MacQualityPreset qualityPreset_ = MacQualityPreset::sharp;
    std::optional<std::string> publishedHostId_;
    std::optional<protocol::RemoteHostKeepAwakeLevel> hostKeepAwake_;

    bool launchAtLoginApprovalHintDismissed_ = false;
    std::optional<bool> launchAtLoginDesiredEnabled_;

    // Iterates in rising token order. Erasing an entry destroys its callable, which must not
    // happen while that callable is still running.
    std::map<SubscriptionToken, Subscriber> subscribers_;
    SubscriptionToken nextToken_ = 0;
};

}  // namespace lumorra::mackit

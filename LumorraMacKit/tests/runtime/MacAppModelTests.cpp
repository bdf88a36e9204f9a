/*
 * Pins down how the app model turns stored settings, permissions, user intent and published host
 * statuses into a phase, a presence availability and notifications. Each test builds a model
 * through the fixture, drives it with setters or apply calls, then compares its getters and the
 * number of notifications per property. All models of one test share the same defaults store and
 * the same counters. Several tests run a table of cases, with a new model for each row so that no
 * state carries over.
 */
#include "LumorraMacKit/runtime/MacAppModel.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"

#include <gtest/gtest.h>

#include <map>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using Availability = host::HostPresenceAvailability;
using Phase = protocol::RemoteHostPublishedPhase;
using Property = MacAppModel::Property;

// Equal to the default controller of published() below, so a status built without arguments refers
// to this phone.
const RemoteControllerIdentity kPhone{"phone-1", "Ada's phone"};

// Fields not set here stay at their defaults, so a test adds just the ones it is about. Passing
// std::nullopt gives a status without a controller id or name.
protocol::RemoteHostPublishedStatus published(Phase phase, std::optional<std::string> controllerId = "phone-1",
                                              std::optional<std::string> controllerName = "Ada's phone") {
    protocol::RemoteHostPublishedStatus status;
    status.phase = phase;
    status.controllerId = std::move(controllerId);
    status.controllerName = std::move(controllerName);
    return status;
}

class MacAppModelTest : public ::testing::Test {
protected:
    // Gives the manual clock a chosen wall time, which connection and presence times are compared
    // with.
    MacAppModelTest() { clock.setWall(core::WallPoint(std::chrono::seconds(1'800'000'000))); }

    std::unique_ptr<MacAppModel> make(MacAppPhase phase = OnlinePhase{}, bool intent = true) {
        auto model = std::make_unique<MacAppModel>(std::move(phase), intent, defaults, clock);
        // Subscribed after construction, so writes made by the constructor would not be counted.
        // The counters are shared: two models in one test add to the same numbers.
        model->subscribe([this](Property property) { ++writes[property]; });
        return model;
    }

    // Must stay above the clock, which is constructed from it; members are initialised in the
    // order they are declared.
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    std::shared_ptr<lumorra::testing::MemoryUserDefaults> defaults =
        std::make_shared<lumorra::testing::MemoryUserDefaults>();
    // Reading a count with [] inserts a zero for a missing property, so a check that the map is
    // empty has to come before any such read.
    std::map<Property, int> writes;
};

TEST_F(MacAppModelTest, ConstructionReadsTheStoredSettings) {
    struct Case {
        std::optional<platform::UserDefaults::Value> preset;
        MacQualityPreset expected;
    };
    // Matching is exact: an absent key, an unknown name, a wrong capital and a number all fall
    // back to sharp, while "smooth" and "automatic" are taken as stored.
    const std::vector<Case> cases{
        {std::nullopt, MacQualityPreset::sharp},
        {"ultra", MacQualityPreset::sharp},
        {"Smooth", MacQualityPreset::sharp},
        {7, MacQualityPreset::sharp},
        {"smooth", MacQualityPreset::smooth},
        {"automatic", MacQualityPreset::automatic},
    };
    for (const Case& c : cases) {
        if (c.preset) defaults->setValue(std::string(MacQualityPresets::key), *c.preset);
        else defaults->remove(std::string(MacQualityPresets::key));
        EXPECT_EQ(make()->qualityPreset(), c.expected);
    }

    // None of the four flags has been stored yet, so this shows what an absent key reads as.
    auto fresh = make(SignedOutPhase{}, false);
    EXPECT_FALSE(fresh->remoteAccessPausedByUser());
    EXPECT_FALSE(fresh->launchAtLoginUserManaged());
    EXPECT_FALSE(fresh->screenCaptureGuidedSinceLaunch());
    EXPECT_FALSE(fresh->launchAtLoginApprovalHintDismissed());
    EXPECT_FALSE(fresh->remoteAccessIntent());
    EXPECT_EQ(fresh->launchAtLoginStatus(), MacLaunchAtLoginStatus::notRegistered);
    EXPECT_EQ(fresh->observedRemoteStatus(), protocol::RemoteHostStatus::unknown);
    EXPECT_FALSE(fresh->launchAtLoginDesiredEnabled());

    defaults->setBoolean("lumorra.remoteAccess.pausedByUser", true);
    defaults->setBoolean("lumorra.launchAtLogin.userManaged", true);
    defaults->setBoolean("lumorra.remoteAccess.permissionsGuided", true);
    defaults->setString("lumorra.launchAtLogin.approvalHintDismissed", "true");  // not a Boolean: false
    auto stored = make();
    EXPECT_TRUE(stored->remoteAccessPausedByUser());
    EXPECT_TRUE(stored->launchAtLoginUserManaged());
    EXPECT_TRUE(stored->screenCaptureGuidedSinceLaunch());
    EXPECT_FALSE(stored->launchAtLoginApprovalHintDismissed());
    // Neither subscribing nor any of the getters above sends a notification.
    EXPECT_TRUE(writes.empty());
}

TEST_F(MacAppModelTest, EveryWriteNotifiesAndOnlyTwoSettingsArePersisted) {
    auto model = make();
    model->setRemoteAccessPausedByUser(true);
    // The same value a second time still notifies, which is why the count below is 2 and not 1.
    model->setRemoteAccessPausedByUser(true);
    model->setLaunchAtLoginUserManaged(true);
    model->setQualityPreset(MacQualityPreset::smooth);
    model->setScreenCaptureGuidedSinceLaunch(true);
    EXPECT_EQ(writes[Property::remoteAccessPausedByUser], 2);
    EXPECT_EQ(writes[Property::launchAtLoginUserManaged], 1);
    EXPECT_EQ(writes[Property::qualityPreset], 1);
    EXPECT_EQ(defaults->boolean("lumorra.remoteAccess.pausedByUser"), true);
    EXPECT_EQ(defaults->boolean("lumorra.launchAtLogin.userManaged"), true);
    // The preset and the guided flag were changed above, but only in the model: their setters
    // notify without writing to the store.
    EXPECT_FALSE(defaults->value("lumorra.remoteHost.qualityPreset"));
    EXPECT_FALSE(defaults->value("lumorra.remoteAccess.permissionsGuided"));

    model->applyScreenCaptureGuidance(true);  // already guided: nothing
    EXPECT_FALSE(defaults->value("lumorra.remoteAccess.permissionsGuided"));
    // This one changes the flag, so it is stored and notified. The count of 2 below is the setter
    // call further up plus this call; the call that changed nothing added none.
    model->applyScreenCaptureGuidance(false);
    EXPECT_EQ(defaults->boolean("lumorra.remoteAccess.permissionsGuided"), false);
    EXPECT_EQ(writes[Property::screenCaptureGuidedSinceLaunch], 2);

    // Storing the preset is a separate step that takes the store directly and needs no model.
    MacQualityPresets::store(MacQualityPreset::balanced, *defaults);
    EXPECT_EQ(defaults->string("lumorra.remoteHost.qualityPreset"), "balanced");
}

TEST_F(MacAppModelTest, APermissionSnapshotLeavesASessionPhaseAlone) {
    // The model starts inside a session, where a missing permission is recorded but must not
    // replace the phase, or the session would vanish from the presentation.
    auto model = make(ControlledPhase{kPhone, clock.wall()});
    model->applyPermissionSnapshot({MacPermission::accessibility});
    EXPECT_EQ(model->missingPermissions(), std::set<MacPermission>{MacPermission::accessibility});
    EXPECT_TRUE(model->hasPermissionSnapshot());
    EXPECT_EQ(model->phase(), MacAppPhase(ControlledPhase{kPhone, clock.wall()}));
    // Not even a rewrite of the same phase happened, which the comparison above could not show.
    EXPECT_EQ(writes[Property::phase], 0);
}

TEST_F(MacAppModelTest, APermissionSnapshotChoosesThePhaseByIntent) {
    struct Case {
        bool intent;
        std::set<MacPermission> missing;
        MacAppPhase phase;
    };
    // The intent matters only while something is missing: with it the model goes online all the
    // same, without it the phase lists what is missing. With nothing missing the result is online
    // even without the intent.
    const std::vector<Case> cases{
        {true, {MacPermission::screenRecording}, OnlinePhase{}},
        {false, {MacPermission::screenRecording}, PermissionsRequiredPhase{{MacPermission::screenRecording}}},
        {false, {}, OnlinePhase{}},
    };
    for (const Case& c : cases) {
        // Starts from a failed setup, so that arriving at online is a real change of phase and not
        // the starting value.
        auto model = make(SetupFailedPhase{"x"}, c.intent);
        model->applyPermissionSnapshot(c.missing);
        EXPECT_EQ(model->phase(), c.phase);
    }

    // The phase stays online here, so the missing permission has to reach others through the
    // availability instead.
    auto model = make(OnlinePhase{}, true);
    model->applyPermissionSnapshot({MacPermission::screenRecording});
    EXPECT_EQ(model->presenceAvailability(), (Availability{Availability::State::needsPermission, {"screenRecording"}}));
}

TEST_F(MacAppModelTest, PresenceAvailabilityFollowsPermissionsThenReadinessThenThePresentation) {
    struct Case {
        std::set<MacPermission> missing;
        bool guided;
        bool intent;
        bool paused;
        MacAppPhase phase;
        Availability expected;
    };
    using State = Availability::State;
    // Written with screenRecording first, yet the expected names begin with accessibility: the
    // order in which the set is written has no effect.
    const std::set<MacPermission> both{MacPermission::screenRecording, MacPermission::accessibility};
    // Missing permissions decide first, and the guided flag turns needsPermission into
    // restartRequired. With none missing, intent without a pause gives ready. Otherwise the phase
    // decides: an incoming session is ready although access is off, while online and signed out
    // are not.
    const std::vector<Case> cases{
        {both, false, true, false, OnlinePhase{}, {State::needsPermission, {"accessibility", "screenRecording"}}},
        {both, true, true, false, OnlinePhase{}, {State::restartRequired, {"accessibility", "screenRecording"}}},
        {{}, false, true, false, OnlinePhase{}, {State::ready, {}}},
        {{}, false, false, false, OnlinePhase{}, {State::needsPermission, {}}},  // off
        {{}, false, true, true, OnlinePhase{}, {State::needsPermission, {}}},   // paused
        {{}, false, false, false, IncomingSessionPhase{kPhone}, {State::ready, {}}},
        {{}, false, false, false, SignedOutPhase{}, {State::needsPermission, {}}},
    };
    for (const Case& c : cases) {
        auto model = make(c.phase, c.intent);
        model->setMissingPermissions(c.missing);
        model->setScreenCaptureGuidedSinceLaunch(c.guided);
        model->setRemoteAccessPausedByUser(c.paused);
        // The phase's index in the variant is printed on failure to help find the row.
        EXPECT_EQ(model->presenceAvailability(), c.expected) << c.phase.index();
    }
}

TEST_F(MacAppModelTest, AControlledStatusKeepsTheConnectionTimeOfTheSameController) {
    auto model = make();
    model->applyPublishedHostStatus(published(Phase::controlled));
    // Taken before the clock moves, so it holds the original connection time for the later
    // comparison.
    const MacAppPhase first = ControlledPhase{kPhone, clock.wall()};
    EXPECT_EQ(model->phase(), first);

    clock.advance(5s);
    // Same id, so it is the same session: five seconds later neither the time nor even the new
    // name is taken over, and the phase is not written again.
    model->applyPublishedHostStatus(published(Phase::controlled, "phone-1", "Renamed"));
    EXPECT_EQ(model->phase(), first);
    EXPECT_EQ(writes[Property::phase], 1);

    // Another id starts a new session with the current time. Without a name the id stands in for
    // it, giving "phone-2" twice.
    model->applyPublishedHostStatus(published(Phase::controlled, "phone-2", std::nullopt));
    EXPECT_EQ(model->phase(), MacAppPhase(ControlledPhase{{"phone-2", "phone-2"}, clock.wall()}));
    EXPECT_EQ(model->controllerIdentity(), (RemoteControllerIdentity{"phone-2", "phone-2"}));
}

TEST_F(MacAppModelTest, PublishedStatusesMoveOnlyTheSessionPhases) {
    auto online = make();
    // An idle status while already online changes nothing and sends no notification.
    online->applyPublishedHostStatus(published(Phase::idle));
    EXPECT_TRUE(writes.empty());

    // With no controller in the status and no earlier session to take one from, the identity is
    // two empty strings.
    online->applyPublishedHostStatus(published(Phase::reconnecting, std::nullopt, std::nullopt));
    EXPECT_EQ(online->phase(), MacAppPhase(ReconnectingPhase{{"", ""}, 0}));
    // Sets up the one combination, no intent and a missing permission, in which leaving the
    // session does not lead to online. The idle status has to apply the same choice as a
    // permission snapshot.
    online->setMissingPermissions({MacPermission::accessibility});
    online->setRemoteAccessIntent(false);
    online->applyPublishedHostStatus(published(Phase::idle));
    EXPECT_EQ(online->phase(), MacAppPhase(PermissionsRequiredPhase{{MacPermission::accessibility}}));

    // While signed out or linking the whole status is dropped, not only its phase: the host id and
    // presence time it carries must not stick either.
    for (const MacAppPhase& held : {MacAppPhase(SignedOutPhase{}), MacAppPhase(LinkingPhase{})}) {
        auto model = make(held);
        protocol::RemoteHostPublishedStatus status = published(Phase::incoming);
        status.hostId = "host-1";
        status.lastPresenceSuccessAt = clock.wall();
        model->applyPublishedHostStatus(status);
        EXPECT_EQ(model->phase(), held);
        EXPECT_FALSE(model->publishedHostId());
        EXPECT_FALSE(model->lastPresenceSuccessAt());
    }
}

TEST_F(MacAppModelTest, PublishedStatusFieldsAreKeptUnlessAbsentOrEmpty) {
    auto model = make();
    protocol::RemoteHostPublishedStatus status = published(Phase::idle);
    status.hostId = "host-1";
    status.lastPresenceSuccessAt = clock.wall();
    status.keepAwake = protocol::RemoteHostKeepAwakeLevel::standby;
    model->applyPublishedHostStatus(status);

    // Carries an empty host id, no presence time and no keep-awake level. The first two leave the
    // earlier values alone; the missing level overwrites the earlier standby.
    protocol::RemoteHostPublishedStatus later = published(Phase::idle);
    later.hostId = "";
    model->applyPublishedHostStatus(later);
    EXPECT_EQ(model->publishedHostId(), "host-1");
    EXPECT_EQ(model->lastPresenceSuccessAt(), clock.wall());
    EXPECT_EQ(model->hostKeepAwake(), std::nullopt);  // none counts as a value
    // Only the first status wrote these two; the second did not even rewrite the old values, since
    // that would have notified again.
    EXPECT_EQ(writes[Property::lastPresenceSuccessAt], 1);
    EXPECT_EQ(writes[Property::publishedHostId], 1);
}

TEST_F(MacAppModelTest, OperationsSetTheirFieldsInTurn) {
    auto model = make();
    model->setPendingApproval(host::HostPendingApproval{"approval-1", "host-1", "phone-1", {}, ""});
    // The id does not match the pending approval, so it stays. A late clear for an older approval
    // cannot remove a newer one.
    model->clearApproval("approval-2");
    EXPECT_TRUE(model->pendingApproval());
    model->clearApproval("approval-1");
    EXPECT_FALSE(model->pendingApproval());

    // Gives the fields values that differ from the reset state, otherwise the checks after
    // beginEnrollment would pass without any reset.
    model->setMissingPermissions({MacPermission::accessibility});
    model->setLastPresenceSuccessAt(clock.wall());
    model->setObservedRemoteStatus(protocol::RemoteHostStatus::ready);
    model->beginEnrollment();
    EXPECT_EQ(model->phase(), MacAppPhase(LinkingPhase{}));
    EXPECT_FALSE(model->remoteAccessIntent());
    EXPECT_TRUE(model->missingPermissions().empty());
    EXPECT_FALSE(model->lastPresenceSuccessAt());
    EXPECT_EQ(model->observedRemoteStatus(), protocol::RemoteHostStatus::unknown);
    EXPECT_FALSE(model->shouldPublishPresence());

    // Turned on again because enrolment has just cleared it; only then does the check below show
    // that a failed setup clears it too.
    model->setRemoteAccessIntent(true);
    model->failSetup("remote_host_setup_failed");
    EXPECT_EQ(model->phase(), MacAppPhase(SetupFailedPhase{"remote_host_setup_failed"}));
    EXPECT_FALSE(model->remoteAccessIntent());
}

TEST_F(MacAppModelTest, PresenceIsPublishedWhileServingInAHostingPhase) {
    struct Case {
        MacAppPhase phase;
        bool intent;
        bool paused;
        bool publishes;
    };
    // Publishing needs three things at once: a hosting phase, the intent and no pause. The first
    // three rows have all of them, and each later row lacks exactly one.
    const std::vector<Case> cases{
        {OnlinePhase{}, true, false, true},
        {PermissionsRequiredPhase{{MacPermission::accessibility}}, true, false, true},
        {TransferringFilesPhase{kPhone}, true, false, true},
        {OnlinePhase{}, true, true, false},
        {OnlinePhase{}, false, false, false},
        {RevokedPhase{}, true, false, false},
        {SetupFailedPhase{"x"}, true, false, false},
    };
    for (const Case& c : cases) {
        auto model = make(c.phase, c.intent);
        model->setRemoteAccessPausedByUser(c.paused);
        EXPECT_EQ(model->shouldPublishPresence(), c.publishes) << c.phase.index();
        // Readiness ignores the phase: a revoked host with the intent on and no pause is ready
        // here and still publishes nothing.
        EXPECT_EQ(model->sessionReady(), c.intent && !c.paused);
    }
}

}  // namespace
}  // namespace lumorra::mackit

#include "LumorraMacKit/remote/RemoteAccessResolver.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

using protocol::RemoteHostStatus;
namespace p = presentation;

const RemoteControllerIdentity kController{"controller-1", "Ada's laptop"};
const core::WallPoint kNow = core::WallPoint(std::chrono::seconds(1'800'000'000));

RemoteAccessInput signedIn() {
    RemoteAccessInput input;
    input.isAuthenticated = true;
    input.sessionPhase = OnlinePhase{};
    return input;
}

TEST(RemoteAccessResolver, TheFirstRuleThatAppliesDecides) {
    struct Case {
        const char* name;
        std::function<void(RemoteAccessInput&)> change;
        RemoteAccessPresentation expected;
    };
    const Case cases[] = {
        {"signed out while controlled and paused",
         [](RemoteAccessInput& in) {
             in.isAuthenticated = false;
             in.isPausedByUser = true;
             in.hasEnrollmentIntent = true;
             in.sessionPhase = ControlledPhase{kController, kNow};
         },
         p::SignedOut{}},
        {"incoming session", [](RemoteAccessInput& in) { in.sessionPhase = IncomingSessionPhase{kController}; },
         p::IncomingSession{"Ada's laptop"}},
        {"connecting", [](RemoteAccessInput& in) { in.sessionPhase = ConnectingPhase{kController}; },
         p::InSession{false}},
        {"paused while controlled",
         [](RemoteAccessInput& in) {
             in.isPausedByUser = true;
             in.sessionPhase = ControlledPhase{kController, kNow};
         },
         p::InSession{true}},
        {"controlled without screen recording",
         [](RemoteAccessInput& in) {
             in.missingPermissions = {MacPermission::screenRecording};
             in.sessionPhase = ControlledPhase{kController, kNow};
         },
         p::InSession{true}},
        {"controlled without accessibility",
         [](RemoteAccessInput& in) {
             in.missingPermissions = {MacPermission::accessibility};
             in.sessionPhase = ControlledPhase{kController, kNow};
         },
         p::InSession{false}},
        {"reconnecting", [](RemoteAccessInput& in) { in.sessionPhase = ReconnectingPhase{kController, 2}; },
         p::Reconnecting{}},
        {"transferring files", [](RemoteAccessInput& in) { in.sessionPhase = TransferringFilesPhase{kController}; },
         p::TransferringFiles{}},
        {"paused with a failed setup",
         [](RemoteAccessInput& in) {
             in.isPausedByUser = true;
             in.sessionPhase = SetupFailedPhase{"remote_host_setup_failed"};
         },
         p::Paused{}},
        {"failed setup", [](RemoteAccessInput& in) { in.sessionPhase = SetupFailedPhase{"smappservice_1"}; },
         p::Failed{"smappservice_1"}},
        {"revoked", [](RemoteAccessInput& in) { in.sessionPhase = RevokedPhase{}; }, p::Failed{"access_revoked"}},
        {"checking permissions",
         [](RemoteAccessInput& in) {
             in.isCheckingPermissions = true;
             in.missingPermissions = {MacPermission::screenRecording};
         },
         p::CheckingPermissions{}},
        {"both missing",
         [](RemoteAccessInput& in) {
             in.missingPermissions = {MacPermission::screenRecording, MacPermission::accessibility};
             in.sessionPhase = PermissionsRequiredPhase{{}};
         },
         p::NeedsPermissions{{MacPermission::accessibility, MacPermission::screenRecording}}},
        {"both missing after guidance",
         [](RemoteAccessInput& in) {
             in.missingPermissions = {MacPermission::screenRecording, MacPermission::accessibility};
             in.screenCaptureGuidedSinceLaunch = true;
         },
         p::RestartRequired{}},
        {"wanted and ready",
         [](RemoteAccessInput& in) {
             in.hasEnrollmentIntent = true;
             in.observedStatus = RemoteHostStatus::ready;
         },
         p::Online{}},
        {"wanted and preparing",
         [](RemoteAccessInput& in) {
             in.hasEnrollmentIntent = true;
             in.observedStatus = RemoteHostStatus::preparing;
             in.sessionPhase = LinkingPhase{};
         },
         p::HostNotReady{RemoteHostStatus::preparing}},
        {"not wanted", [](RemoteAccessInput& in) { in.observedStatus = RemoteHostStatus::ready; }, p::NotEnabled{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteAccessInput input = signedIn();
        c.change(input);
        EXPECT_EQ(RemoteAccessResolver::resolve(input, kNow), c.expected);
    }
}

TEST(RemoteAccessResolver, APresenceSuccessTakesPartInEqualityButNotInTheResult) {
    RemoteAccessInput recent = signedIn();
    recent.hasEnrollmentIntent = true;
    recent.observedStatus = RemoteHostStatus::ready;
    recent.lastPresenceSuccessAt = kNow;
    RemoteAccessInput old = recent;
    old.lastPresenceSuccessAt = kNow - std::chrono::hours(24 * 365);
    EXPECT_NE(recent, old);
    EXPECT_EQ(RemoteAccessResolver::resolve(recent, kNow), RemoteAccessResolver::resolve(old, kNow));
    EXPECT_EQ(RemoteAccessResolver::resolve(old, kNow), RemoteAccessPresentation(p::Online{}));
}

}  // namespace
}  // namespace lumorra::mackit

/*
 * Checks the controller's view of the host's privacy state. Host features and the overdue mark
 * decide whether a request may be made, beginRequest numbers it and keeps it pending, and apply
 * takes in a host state, clears the request it answers and returns a notice if there is something
 * to tell. The pill and the displayed settings are derived from the last state and the pending
 * request together. Most tests are tables that build a new model for each row, while the reason
 * test carries one model through its steps.
 */
#include "LumorraRemoteProtocol/privacy/RemotePrivacyControllerModel.h"

#include "LumorraRemoteProtocol/privacy/RemotePrivacyCapability.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Kind = RemotePrivacyNotice::Kind;
using Pill = RemotePrivacyPill;
using Screen = RemotePrivacyScreenStatus;
using Features = std::optional<std::vector<std::string>>;

const RemotePrivacySettings kScreenOn{.screen = true};
// The capability stands beside an unrelated feature, so support can't depend on it being the only
// entry.
const Features kSupporting = std::vector<std::string>{"video.h264", std::string(RemotePrivacyCapability::v1)};

// Builds a host state with the fields these tests vary; the parameter order differs from that of
// the struct. Settings default to all off even when the screen is on, which is enough where only
// the screen status matters.
RemotePrivacyState state(Screen screen, std::optional<std::uint64_t> requestId = std::nullopt,
                         std::optional<std::string> reason = std::nullopt, RemotePrivacySettings settings = {}) {
    return {settings, std::move(screen), 1, false, std::move(reason), requestId};
}

// Wrapped in an optional so that table rows can hold either this or std::nullopt and be compared
// directly with what forReason and apply return.
std::optional<RemotePrivacyNotice> notice(Kind kind) { return RemotePrivacyNotice{kind}; }

// A model that has already seen `screen` and has request number `pending` in flight asking `asked`.
RemotePrivacyControllerModel withPending(Screen screen, std::uint64_t pending, RemotePrivacySettings asked) {
    RemotePrivacyControllerModel model;
    // A state has to be applied first: without one the model refuses requests, the sequence would
    // stay at 0 and the loop below would not end. Each further request replaces the one before, so
    // only the last stays pending.
    model.apply(state(std::move(screen)));
    while (model.lastSequence() < pending) model.beginRequest(asked);
    return model;
}

TEST(RemotePrivacySupport, FromHostFeatures) {
    // No feature list at all means unknown, whereas an empty list is an answer and means
    // unsupported.
    EXPECT_EQ(remotePrivacySupport(std::nullopt), RemotePrivacySupport::unknown);
    EXPECT_EQ(remotePrivacySupport(std::vector<std::string>{}), RemotePrivacySupport::unsupported);
    EXPECT_EQ(remotePrivacySupport(std::vector<std::string>{"video.h264"}), RemotePrivacySupport::unsupported);
    EXPECT_EQ(remotePrivacySupport(std::vector<std::string>{"Security.privacy.v1"}), RemotePrivacySupport::unsupported);
    EXPECT_EQ(remotePrivacySupport(kSupporting), RemotePrivacySupport::supported);
}

TEST(RemotePrivacyNotice, ForReasonAndAttributes) {
    // Reasons are matched exactly. An unlisted, empty, differently capitalised or absent reason
    // gives no notice and is not an error.
    const struct {
        std::optional<std::string_view> reason;
        std::optional<RemotePrivacyNotice> notice;
    } cases[] = {
        {"released_locally", notice(Kind::releasedLocally)},
        {"capture_exclusion_unavailable", notice(Kind::captureExclusionUnavailable)},
        {"display_uncovered", notice(Kind::displayUncovered)},
        {"lock_on_end_unconfirmed", notice(Kind::lockOnEndUnconfirmed)},
        {"mute_unavailable", notice(Kind::muteUnavailable)},
        {"screen_locked", std::nullopt},
        {"", std::nullopt},
        {"Released_locally", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(RemotePrivacyNotice::forReason(c.reason), c.notice) << c.reason.value_or("(none)");

    // Of the kinds checked, only turnedOff offers an undo, and it is shown for 3 seconds instead
    // of 4.
    EXPECT_TRUE(RemotePrivacyNotice{Kind::turnedOff}.offersUndo());
    EXPECT_EQ(RemotePrivacyNotice{Kind::turnedOff}.duration(), std::chrono::seconds(3));
    for (Kind kind : {Kind::releasedLocally, Kind::updateRequired, Kind::noResponse}) {
        EXPECT_FALSE(RemotePrivacyNotice{kind}.offersUndo());
        EXPECT_EQ(RemotePrivacyNotice{kind}.duration(), std::chrono::seconds(4));
    }
}

TEST(RemotePrivacyControllerModel, FreshModelOffersNothing) {
    const RemotePrivacyControllerModel fresh;
    RemotePrivacyControllerModel model;
    EXPECT_EQ(model.pill(), Pill::awaiting);
    EXPECT_FALSE(model.canRequest());
    EXPECT_EQ(model.toggledScreenSettings(), std::nullopt);
    EXPECT_EQ(model.displayedSettings(), RemotePrivacySettings::off());
    EXPECT_FALSE(model.displayedScreen());
    EXPECT_EQ(model.beginRequest(kScreenOn), std::nullopt);
    // A refused request must leave no trace, so the whole model is compared with an untouched one;
    // a sequence number used up by the refusal would show here.
    EXPECT_EQ(model, fresh);
}

TEST(RemotePrivacyControllerModel, SupportBeforeAnyState) {
    // Without a state, requests are allowed only when the host supports the feature and its state
    // is overdue. Being overdue does not change the pill of an unsupported host.
    const struct {
        Features features;
        bool overdue;
        Pill pill;
        bool canRequest;
    } cases[] = {
        {std::nullopt, false, Pill::unknown, false},
        {std::vector<std::string>{}, false, Pill::unsupported, false},
        {std::vector<std::string>{}, true, Pill::unsupported, false},
        {kSupporting, false, Pill::awaiting, false},
        {kSupporting, true, Pill::stateMissing, true},
    };
    for (const auto& c : cases) {
        RemotePrivacyControllerModel model;
        model.setSupport(c.features);
        if (c.overdue) model.markStateOverdue();
        EXPECT_EQ(model.pill(), c.pill) << toWireText(c.pill);
        EXPECT_EQ(model.canRequest(), c.canRequest) << toWireText(c.pill);
    }

    RemotePrivacyControllerModel model;
    model.setSupport(kSupporting);
    model.markStateOverdue();
    // With no state to start from, the screen counts as off, so the toggle asks for on.
    EXPECT_EQ(model.toggledScreenSettings(), kScreenOn);
    EXPECT_EQ(model.beginRequest(*model.toggledScreenSettings()), 1u);
    EXPECT_EQ(model.pending(), (RemotePrivacyRequest{1, kScreenOn}));
    EXPECT_EQ(model.pill(), Pill::turningOn);
    // No toggle is offered while a request is pending, which keeps a second tap from sending the
    // opposite request.
    EXPECT_EQ(model.toggledScreenSettings(), std::nullopt);

    model.markChecking();
    EXPECT_EQ(model.support(), RemotePrivacySupport::checking);
}

// A received state proves support, so it overrides the earlier unknown, and the three later calls
// must not take it back or mark the state overdue.
TEST(RemotePrivacyControllerModel, SupportIsFixedOnceAStateIsKnown) {
    RemotePrivacyControllerModel model;
    model.setSupport(std::nullopt);
    model.apply(state(Screen::off()));
    EXPECT_EQ(model.support(), RemotePrivacySupport::supported);
    model.setSupport(std::vector<std::string>{});
    model.markChecking();
    model.markStateOverdue();
    EXPECT_EQ(model.support(), RemotePrivacySupport::supported);
    EXPECT_FALSE(model.stateOverdue());
    EXPECT_TRUE(model.canRequest());
}

TEST(RemotePrivacyControllerModel, PillFromStateAndPendingRequest) {
    const std::optional<Screen> noState;
    // A pending request changes the pill only where it asks for something the host has not
    // reached: on with off asked is turningOff, but off with off asked stays off. A failed screen
    // stays failed when off is asked and becomes turningOn when on is asked. A status the model
    // doesn't know, such as dimmed, is treated as off.
    const struct {
        std::optional<Screen> screen;
        std::optional<bool> askedScreen;  // none: no request pending
        Pill pill;
    } cases[] = {
        {Screen::on(), std::nullopt, Pill::on},
        {Screen::applying(), std::nullopt, Pill::turningOn},
        {Screen::failed(), std::nullopt, Pill::failed},
        {Screen::off(), std::nullopt, Pill::off},
        {Screen("dimmed"), std::nullopt, Pill::off},
        {noState, true, Pill::turningOn},
        {noState, false, Pill::stateMissing},
        {Screen::on(), true, Pill::on},
        {Screen::on(), false, Pill::turningOff},
        {Screen::applying(), true, Pill::turningOn},
        {Screen::applying(), false, Pill::turningOff},
        {Screen::failed(), true, Pill::turningOn},
        {Screen::failed(), false, Pill::failed},
        {Screen::off(), true, Pill::turningOn},
        {Screen::off(), false, Pill::off},
        {Screen("dimmed"), true, Pill::turningOn},
        {Screen("dimmed"), false, Pill::off},
    };
    for (const auto& c : cases) {
        RemotePrivacyControllerModel model;
        model.setSupport(kSupporting);
        // Needed for the rows without a state, where beginRequest would otherwise refuse.
        model.markStateOverdue();
        if (c.screen) model.apply(state(*c.screen));
        if (c.askedScreen) {
            // Asserted, since the pill of a model without the request would be compared with the
            // wrong expectation.
            ASSERT_TRUE(model.beginRequest({.screen = *c.askedScreen}));
        }
        EXPECT_EQ(model.pill(), c.pill) << (c.screen ? c.screen->rawValue : "(none)") << " asked "
                                        << (c.askedScreen ? (*c.askedScreen ? "on" : "off") : "nothing");
    }
}

TEST(RemotePrivacyControllerModel, DisplayedAndRequestedSettings) {
    const RemotePrivacySettings hostSettings{.screen = false, .mute = true, .lockOnEnd = true};
    RemotePrivacyControllerModel model;
    // The host reports covering although its settings say otherwise: what is shown is what covers.
    model.apply(state(Screen::applying(), std::nullopt, std::nullopt, hostSettings));
    EXPECT_TRUE(model.isCovering());
    EXPECT_TRUE(model.displayedScreen());
    EXPECT_EQ(model.displayedSettings(), hostSettings);
    // Arguments left empty are filled from what is displayed, so screen becomes true from the
    // covering status although the host's settings say false.
    EXPECT_EQ(model.settings(std::nullopt, std::nullopt, std::nullopt),
              (RemotePrivacySettings{.screen = true, .mute = true, .lockOnEnd = true}));
    EXPECT_EQ(model.settings(std::nullopt, false, std::nullopt),
              (RemotePrivacySettings{.screen = true, .mute = false, .lockOnEnd = true}));
    // The toggle flips the displayed screen, which is on here, and carries mute and lockOnEnd over
    // unchanged.
    EXPECT_EQ(model.toggledScreenSettings(), (RemotePrivacySettings{.screen = false, .mute = true, .lockOnEnd = true}));

    const RemotePrivacySettings asked{.screen = false, .mute = false, .lockOnEnd = true};
    ASSERT_EQ(model.beginRequest(asked), 1u);
    // From here the pending request wins over the host's report: the screen shows as off although
    // the last state is still applying.
    EXPECT_EQ(model.displayedSettings(), asked);
    EXPECT_FALSE(model.displayedScreen());
    // Gaps are now filled from the pending request, so mute is false as asked and no longer true
    // as in the host's settings.
    EXPECT_EQ(model.settings(true, std::nullopt, std::nullopt), (RemotePrivacySettings{.screen = true, .lockOnEnd = true}));
    EXPECT_EQ(model.toggledScreenSettings(), std::nullopt);

    // With neither a state nor a request, the gaps are filled with off.
    EXPECT_EQ(RemotePrivacyControllerModel().settings(std::nullopt, true, std::nullopt), (RemotePrivacySettings{.mute = true}));
}

TEST(RemotePrivacyControllerModel, RequestsReplaceCancelAndKeepCountingAcrossReset) {
    RemotePrivacyControllerModel model = withPending(Screen::off(), 3, kScreenOn);
    EXPECT_EQ(model.pending(), (RemotePrivacyRequest{3, kScreenOn}));
    // Number 2 was replaced by 3, so cancelling it must not touch the request now pending.
    EXPECT_FALSE(model.cancelRequest(2));
    EXPECT_EQ(model.pending()->sequence, 3u);
    EXPECT_TRUE(model.cancelRequest(3));
    EXPECT_EQ(model.pending(), std::nullopt);
    EXPECT_FALSE(model.cancelRequest(3));

    // Reset forgets the state and the support but keeps the counter. A late answer to request 3 is
    // then still older than the next request, number 4, and can't be taken for its answer.
    model.reset();
    EXPECT_EQ(model.lastSequence(), 3u);
    EXPECT_EQ(model.state(), std::nullopt);
    EXPECT_EQ(model.support(), RemotePrivacySupport::checking);
    // Refused and not counted, which is why the request accepted below gets 4 and not 5.
    EXPECT_EQ(model.beginRequest(kScreenOn), std::nullopt);
    model.setSupport(kSupporting);
    model.markStateOverdue();
    EXPECT_EQ(model.beginRequest(kScreenOn), 4u);
}

TEST(RemotePrivacyControllerModel, ApplyAnswersOfRequests) {
    const RemotePrivacySettings screenOff{};
    // Request 5 is pending in every row. An answer with a lower number is dropped, number 5 clears
    // the request, and a higher or missing number updates the state but leaves the request
    // pending. turnedOff needs the matching answer, a request for off, a screen that was on or
    // applying, and one that is now off; it then takes precedence over the reason. Otherwise the
    // reason alone decides.
    const struct {
        const char* name;
        Screen previous;
        RemotePrivacySettings asked;
        RemotePrivacyState answer;
        std::optional<RemotePrivacyNotice> notice;
        bool pendingCleared;
    } cases[] = {
        {"older answer ignored", Screen::on(), screenOff, state(Screen::off(), 4, "display_uncovered"), std::nullopt, false},
        {"turned off", Screen::on(), screenOff, state(Screen::off(), 5), notice(Kind::turnedOff), true},
        {"turned off from applying", Screen::applying(), screenOff, state(Screen::off(), 5, "mute_unavailable"),
         notice(Kind::turnedOff), true},
        {"already off: reason", Screen::off(), screenOff, state(Screen::off(), 5, "mute_unavailable"),
         notice(Kind::muteUnavailable), true},
        {"already off: no reason", Screen::off(), screenOff, state(Screen::off(), 5), std::nullopt, true},
        {"asked on", Screen::on(), kScreenOn, state(Screen::off(), 5), std::nullopt, true},
        {"still on", Screen::on(), screenOff, state(Screen::on(), 5, "released_locally"), notice(Kind::releasedLocally),
         true},
        // A newer number is no answer to this request: step 4 decides on the reason alone.
        {"newer answer", Screen::on(), screenOff, state(Screen::off(), 7, "display_uncovered"),
         notice(Kind::displayUncovered), false},
        {"unnumbered", Screen::on(), screenOff, state(Screen::off()), std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The previous state carries no reason, so a known reason in the answer counts as new.
        RemotePrivacyControllerModel model = withPending(c.previous, 5, c.asked);
        const RemotePrivacyControllerModel before = model;
        EXPECT_EQ(model.apply(c.answer), c.notice) << c.name;
        EXPECT_EQ(!model.pending(), c.pendingCleared) << c.name;
        if (c.answer.requestId && *c.answer.requestId < 5) {
            // An outdated answer must change nothing at all, neither the state nor the remembered
            // reason, so the whole model is compared.
            EXPECT_EQ(model, before) << c.name;
        } else {
            EXPECT_EQ(model.state(), c.answer) << c.name;
        }
    }
}

// The matching answer clears the request but gives no notice: with no earlier state, the model
// can't tell that the screen was ever on.
TEST(RemotePrivacyControllerModel, TurnedOffNeedsAPreviousState) {
    RemotePrivacyControllerModel model;
    model.setSupport(kSupporting);
    model.markStateOverdue();
    ASSERT_EQ(model.beginRequest({}), 1u);
    EXPECT_EQ(model.apply(state(Screen::off(), 1)), std::nullopt);
    EXPECT_EQ(model.pending(), std::nullopt);
    EXPECT_EQ(model.support(), RemotePrivacySupport::supported);
}

TEST(RemotePrivacyControllerModel, ReasonNoticesOnlyWhenTheReasonChanges) {
    // The steps run in order on one model, each compared with the reason of the state before it. A
    // state without a reason resets the comparison, so display_uncovered is announced again in the
    // fourth step. An unlisted reason gives no notice but still counts as a change.
    const struct {
        std::optional<std::string> reason;
        std::optional<RemotePrivacyNotice> notice;
    } steps[] = {
        {"display_uncovered", notice(Kind::displayUncovered)},
        {"display_uncovered", std::nullopt},
        {std::nullopt, std::nullopt},
        {"display_uncovered", notice(Kind::displayUncovered)},
        {"screen_locked", std::nullopt},
        {"screen_locked", std::nullopt},
        {"capture_exclusion_unavailable", notice(Kind::captureExclusionUnavailable)},
    };
    RemotePrivacyControllerModel model;
    int step = 0;
    for (const auto& s : steps) EXPECT_EQ(model.apply(state(Screen::failed(), std::nullopt, s.reason)), s.notice) << step++;
}

}  // namespace
}  // namespace lumorra::protocol

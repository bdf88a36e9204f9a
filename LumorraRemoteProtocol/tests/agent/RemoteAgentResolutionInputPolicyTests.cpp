/*
 * Checks which remote input calls off a resolution that is under way, and how the set of held
 * mouse buttons is tracked for that decision. Events are folded through heldButtons one at a time,
 * and cancels then judges a new event against the buttons held when the request was made. A third
 * part turns an input kind into a label for reports, and it covers fewer kinds than the ones that
 * can cancel.
 */
#include "LumorraRemoteProtocol/agent/RemoteAgentResolutionInputPolicy.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Policy = RemoteAgentResolutionInputPolicy;
using Buttons = Policy::Buttons;

// Sets the kind alone and leaves the other members at their defaults, which is how the tests get
// events without a button or a press flag.
RemoteInputEvent of(RemoteInputKind kind) { return RemoteInputEvent{.kind = std::move(kind)}; }

// Both arguments are optional so that incomplete events can be built: one that names no button, or
// one that does not say whether it went down.
RemoteInputEvent button(std::optional<RemotePointerButton> which, std::optional<bool> down) {
    auto event = of(RemoteInputKind::button());
    event.button = which;
    event.isDown = down;
    return event;
}

// Anything not known to be harmless cancels: unknown kinds do, and a press or key event without
// its flag counts as going down. The harmless cases are moves with no button pressed, key
// releases, and releases that concern no button held at the request.
TEST(RemoteAgentResolutionInputPolicyTest, OnlyInputThatChangesTheTargetCancels) {
    const auto left = RemotePointerButton::left();
    const auto right = RemotePointerButton::right();
    auto drag = RemoteInputEvent::pointerMove(1, 1, 1, std::nullopt, std::nullopt, {left});
    auto keyUp = RemoteInputEvent::keyboard(1, 0, {}, false);
    auto keyNoFlag = of(RemoteInputKind::keyboard());
    auto absoluteDrag = RemoteInputEvent::pointerAbsolute(1, 1, 1);
    // A drag is recognised by the buttons the move event itself carries. Both drag cases pass an
    // empty heldAtRequest and still cancel.
    absoluteDrag.pressedButtons = {left};
    struct Case {
        const char* name;
        RemoteInputEvent event;
        Buttons heldAtRequest;
        bool cancels;
    };
    // A release is matched by button. With {left} held at the request, releasing left cancels and
    // releasing right does not. A release that names no button, like the released state, cancels
    // as soon as one button was held.
    const std::vector<Case> cases{
        {"plain move", RemoteInputEvent::pointerMove(1, 1, 1), {}, false},
        {"drag", drag, {}, true},
        {"absolute move", RemoteInputEvent::pointerAbsolute(1, 1, 1), {}, false},
        {"absolute drag", absoluteDrag, {}, true},
        {"release of a button held at request, another held too", button(left, false), {left, right}, true},
        {"release of a button with nothing held", button(left, false), {}, false},
        {"key without flag", keyNoFlag, {}, true},
        {"key up with buttons held", keyUp, {left}, false},
        {"privacy setting", of(RemoteInputKind("security.privacy.set")), {}, true},
        {"unknown kind", of(RemoteInputKind("made.up")), {}, true},
        {"press", button(left, true), {}, true},
        {"press without flag", button(left, std::nullopt), {}, true},
        {"release of a button held at request", button(left, false), {left}, true},
        {"release of another button", button(right, false), {left}, false},
        {"release naming no button, none held", button(std::nullopt, false), {}, false},
        {"release naming no button, one held", button(std::nullopt, false), {left}, true},
        {"key down", RemoteInputEvent::keyboard(1, 0, {}, true), {}, true},
        {"key up", keyUp, {}, false},
        {"released state, none held", of(RemoteInputKind::releasedState()), {}, false},
        {"released state, one held", of(RemoteInputKind::releasedState()), {left}, true},
        {"scroll", RemoteInputEvent::scroll(1, 0, 1), {}, true},
        {"text", RemoteInputEvent::keyboardText(1, "a"), {}, true},
        {"display", RemoteInputEvent::selectDisplay(1, "2"), {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Policy::cancels(c.event, c.heldAtRequest), c.cancels);
    }
}

TEST(RemoteAgentResolutionInputPolicyTest, HeldButtonsFollowPressesReleasesAndTheReleasedState) {
    const auto left = RemotePointerButton::left();
    const auto right = RemotePointerButton::right();
    Buttons held = Policy::heldButtons({}, button(left, true));
    held = Policy::heldButtons(std::move(held), button(right, true));
    EXPECT_EQ(held, (Buttons{left, right}));
    // The results from here on are not stored back, so each check starts again from left and right
    // both held.
    EXPECT_EQ(Policy::heldButtons(held, button(left, false)), (Buttons{right}));
    // The same event is read differently by the two functions: cancels takes a press without a
    // flag as a press, but here it must not alter the set.
    EXPECT_EQ(Policy::heldButtons(held, button(left, std::nullopt)), held);  // incomplete: unchanged
    EXPECT_EQ(Policy::heldButtons(held, button(std::nullopt, false)), held);
    EXPECT_EQ(Policy::heldButtons(held, RemoteInputEvent::pointerMove(1, 1, 1)), held);
    EXPECT_TRUE(Policy::heldButtons(held, of(RemoteInputKind::releasedState())).empty());
}

TEST(RemoteAgentResolutionInputPolicyTest, ReportedCancelKindsInTheirOrder) {
    const char* expected[] = {"pointer.move",   "pointer.absolute", "pointer.button",    "keyboard.key",
                              "keyboard.text",  "pointer.scroll",   "display.select",    "display.presented",
                              "clipboard.metadata"};
    const auto& kinds = Policy::reportedCancelKinds();
    // Has to be an assertion that stops the test, because the loop indexes expected by the size of
    // kinds and would read past its end if the list grew.
    ASSERT_EQ(kinds.size(), std::size(expected));
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(kinds[i].rawValue, expected[i]);
        EXPECT_EQ(Policy::cancelInputLabel(kinds[i]), expected[i]);
    }
    // This kind does cancel, as the table above shows, but it has no label. Callers must therefore
    // expect a cancellation that cannot be named.
    EXPECT_EQ(Policy::cancelInputLabel(RemoteInputKind("security.privacy.set")), std::nullopt);
}

TEST(RemoteAgentResolutionInputPolicyTest, OnlyTheReportedKindsHaveACancelLabel) {
    EXPECT_EQ(Policy::cancelInputLabel(RemoteInputKind::pointerMove()), "pointer.move");
    EXPECT_EQ(Policy::cancelInputLabel(RemoteInputKind::clipboardMetadata()), "clipboard.metadata");
    EXPECT_EQ(Policy::cancelInputLabel(RemoteInputKind::releasedState()), std::nullopt);
    EXPECT_EQ(Policy::cancelInputLabel(RemoteInputKind("made.up")), std::nullopt);
    EXPECT_EQ(Policy::reportedCancelKinds().front(), RemoteInputKind::pointerMove());
}

}  // namespace
}  // namespace lumorra::protocol

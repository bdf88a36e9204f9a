/*
 * Checks validate() with tables of named cases, then the small helpers that derive copies, read
 * privacy settings and tell motion from reliable events. Many cases take an event that passes,
 * change one thing through with(), and give the code expected from validate(). Several limits are
 * probed from both sides, for instance 4096 and 4097 bytes of text. Rules shared by the kinds run
 * before those of the event's own kind, which decides the code when both are broken.
 */
#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"

#include "LumorraRemoteProtocol/input/RemoteInputEpoch.h"
#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace lumorra::protocol {
namespace {

using testing::thrownCode;

constexpr const char* kInvalid = "invalid_wire_value";
constexpr const char* kTooLarge = "wire_message_too_large";
// The same UUID stands for the request, the surface and the session in the binding text;
// validation does not ask for them to differ.
constexpr const char* kUuid = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// The event is taken by value, so the change lands on a copy and events shared by many cases, such
// as unlock and privacy, stay intact. Direct changes also reach states that the factory calls here
// do not give, such as a move without deltaY.
RemoteInputEvent with(RemoteInputEvent event, const std::function<void(RemoteInputEvent&)>& change) {
    change(event);
    return event;
}

std::string validationCode(const RemoteInputEvent& event) {
    return thrownCode([&] { event.validate(); });
}

RemoteInputEvent move() { return RemoteInputEvent::pointerMove(1, 3, -4); }
RemoteInputEvent press() { return RemoteInputEvent::pointerButton(2, RemotePointerButton::left(), true); }
RemoteInputEvent agentEvent(RemoteInputKind kind, std::string text) {
    // The press state and the display are filled in so that bind and resolve pass as they stand,
    // and cases then take one away. Designated initializers must follow the order in which the
    // fields are declared, so reordering RemoteInputEvent can break this line.
    return {.kind = std::move(kind), .sequence = 9, .isDown = true, .text = std::move(text), .displayId = "1"};
}
RemoteClipboardMetadata clipboard() {
    return {"change-1", "public.utf8-plain-text", 12, std::string(64, 'a')};
}
// This text is complete enough for a bind request to pass. A bare UUID, which is enough for
// resolve, is not enough there.
std::string bindingText() {
    return std::string(R"({"requestId":")") + kUuid + R"(","sourceDeviceId":"device","surfaceId":")" + kUuid +
           R"(","engine":"claude","sessionId":")" + kUuid + R"("})";
}

struct Case {
    const char* name;
    RemoteInputEvent event;
    const char* code;  // "" when valid
};

void expectCases(const std::vector<Case>& cases) {
    // EXPECT rather than ASSERT lets the rest of the table run after a failure, and the printed
    // name tells which case it was.
    for (const Case& c : cases) EXPECT_EQ(validationCode(c.event), c.code) << c.name;
}

TEST(RemoteInputEventValidate, RulesForEveryKind) {
    // NaN needs a case of its own because every ordered comparison with it is false, so a check
    // written as "below the minimum or above the maximum" would let it pass.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // This bound holds for both the epoch and the order sequence: kMax passes and kMax + 1 is
    // refused. An order also starts at 1 and needs an epoch beside it, so 0 fails, and so does an
    // order on an unstamped event.
    constexpr std::uint64_t kMax = RemoteInputEpoch::maximumSafeInteger;
    // Motion totals and normalized positions come in pairs, so motionX or normalizedX alone is
    // refused. Normalized values include both ends, 0 and 1. A click count runs from 1 to 3 and is
    // refused on both kinds of move. The scroll unit "pixel" passes on a scroll but not on a move
    // or key, and "line" fails even on a scroll. Button names are open, so "back" passes, while an
    // unknown kind does not.
    expectCases({
        {"pixel scroll", RemoteInputEvent::scroll(1, 0, 5, "pixel"), ""},
        {"line scroll", RemoteInputEvent::scroll(1, 0, 5, "line"), kInvalid},
        {"pixel on a move", with(move(), [](auto& e) { e.scrollUnit = "pixel"; }), kInvalid},
        {"pixel on a key", with(RemoteInputEvent::keyboard(1, 2, {}, true), [](auto& e) { e.scrollUnit = "pixel"; }), kInvalid},
        {"NaN delta", RemoteInputEvent::pointerMove(1, nan, 0), kInvalid},
        {"infinite position", RemoteInputEvent::pointerAbsolute(1, inf, 0), kInvalid},
        {"infinite motion total", RemoteInputEvent::pointerMove(1, 0, 0, -inf, 0), kInvalid},
        {"motion pair", RemoteInputEvent::pointerMove(1, 0, 0, 10, 12), ""},
        {"motionX alone", RemoteInputEvent::pointerMove(1, 0, 0, 10), kInvalid},
        {"normalizedX alone", RemoteInputEvent::pointerAbsolute(1, 5, 5, 0.5), kInvalid},
        {"normalized ends", RemoteInputEvent::pointerAbsolute(1, 5, 5, 0.0, 1.0), ""},
        {"normalized above 1", RemoteInputEvent::pointerAbsolute(1, 5, 5, 0.5, 1.01), kInvalid},
        {"normalized below 0", RemoteInputEvent::pointerAbsolute(1, 5, 5, -0.01, 0.5), kInvalid},
        {"generation of 64 bytes", with(move(), [](auto& e) { e.generation = std::string(64, 'g'); }), ""},
        {"generation of 65 bytes", with(move(), [](auto& e) { e.generation = std::string(65, 'g'); }), kInvalid},
        {"largest epoch", move().stamped(kMax), ""},
        {"epoch 2^53", move().stamped(kMax + 1), kInvalid},
        {"32 held keys", with(move(), [](auto& e) { e.pressedKeys.assign(32, "a"); }), ""},
        {"33 held keys", with(move(), [](auto& e) { e.pressedKeys.assign(33, "a"); }), kInvalid},
        {"8 held buttons", RemoteInputEvent::pointerMove(1, 0, 0, {}, {}, std::vector(8, RemotePointerButton::left())), ""},
        {"9 held buttons", RemoteInputEvent::pointerMove(1, 0, 0, {}, {}, std::vector(9, RemotePointerButton::left())), kInvalid},
        {"triple click", RemoteInputEvent::pointerButton(1, RemotePointerButton::left(), true, {}, {}, {}, {}, 3), ""},
        {"click count 0", RemoteInputEvent::pointerButton(1, RemotePointerButton::left(), true, {}, {}, {}, {}, 0), kInvalid},
        {"click count 4", RemoteInputEvent::pointerButton(1, RemotePointerButton::left(), true, {}, {}, {}, {}, 4), kInvalid},
        {"click count on a move", RemoteInputEvent::pointerMove(1, 1, 1, {}, {}, {}, 1), kInvalid},
        {"click count on an absolute move", RemoteInputEvent::pointerAbsolute(1, 1, 1, {}, {}, {}, 2), kInvalid},
        {"order without epoch", move().withOrderSequence(1), kInvalid},
        {"order with epoch", move().stamped(3).withOrderSequence(1), ""},
        {"order 0", move().stamped(3).withOrderSequence(0), kInvalid},
        {"largest order", move().stamped(3).withOrderSequence(kMax), ""},
        {"order 2^53", move().stamped(3).withOrderSequence(kMax + 1), kInvalid},
        {"unknown button text", RemoteInputEvent::pointerButton(1, RemotePointerButton("back"), false), ""},
        {"unknown kind", {.kind = RemoteInputKind("pointer.teleport"), .sequence = 1}, kInvalid},
    });
}

TEST(RemoteInputEventValidate, RulesOfEachKind) {
    // A press may leave out its position, but a partial one fails: positionY alone is refused, and
    // so is the normalized pair 0.1, 0.2 without a position. agent.observe takes empty text and a
    // release, yet isDown must be present. A display id has two limits with different codes: 257
    // bytes is invalid, 65,537 is too large.
    expectCases({
        {"move without deltaY", with(move(), [](auto& e) { e.deltaY.reset(); }), kInvalid},
        {"move with a normalized position", with(move(), [](auto& e) { e.normalizedX = e.normalizedY = 0.5; }), kInvalid},
        {"absolute without positionY", with(RemoteInputEvent::pointerAbsolute(1, 1, 1), [](auto& e) { e.positionY.reset(); }),
         kInvalid},
        {"absolute with motion totals", with(RemoteInputEvent::pointerAbsolute(1, 1, 1), [](auto& e) { e.motionX = e.motionY = 1; }),
         kInvalid},
        {"press without position", press(), ""},
        {"press with both positions and normalized", RemoteInputEvent::pointerButton(1, RemotePointerButton::right(), true, 4, 5, 0.1, 0.2), ""},
        {"press with positionY only", RemoteInputEvent::pointerButton(1, RemotePointerButton::left(), true, {}, 5), kInvalid},
        {"press with only a normalized pair",
         RemoteInputEvent::pointerButton(1, RemotePointerButton::left(), true, {}, {}, 0.1, 0.2), kInvalid},
        {"button without isDown", with(press(), [](auto& e) { e.isDown.reset(); }), kInvalid},
        {"button without button", with(press(), [](auto& e) { e.button.reset(); }), kInvalid},
        {"key", RemoteInputEvent::keyboard(1, 36, RemoteKeyModifiers::command(), false), ""},
        {"key without code", with(RemoteInputEvent::keyboard(1, 36, {}, true), [](auto& e) { e.keyCode.reset(); }), kInvalid},
        {"text of 4096 bytes", RemoteInputEvent::keyboardText(1, std::string(4096, 'x')), ""},
        {"text of 4097 bytes", RemoteInputEvent::keyboardText(1, std::string(4097, 'x')), kTooLarge},
        {"empty text", RemoteInputEvent::keyboardText(1, ""), kInvalid},
        {"text kind without text", with(RemoteInputEvent::keyboardText(1, "a"), [](auto& e) { e.text.reset(); }), kInvalid},
        {"scroll without deltaX", with(RemoteInputEvent::scroll(1, 1, 1), [](auto& e) { e.deltaX.reset(); }), kInvalid},
        {"display of 256 bytes", RemoteInputEvent::selectDisplay(1, std::string(256, '7')), ""},
        {"display of 257 bytes", RemoteInputEvent::selectDisplay(1, std::string(257, '7')), kInvalid},
        {"display of 65537 bytes", RemoteInputEvent::selectDisplay(1, std::string(65537, '7')), kTooLarge},
        {"empty display", RemoteInputEvent::selectDisplay(1, ""), kInvalid},
        {"presented", RemoteInputEvent::displayPresented(1, 0), ""},
        {"presented without token", with(RemoteInputEvent::displayPresented(1, 0), [](auto& e) { e.frameMarkerToken.reset(); }),
         kInvalid},
        {"released state", RemoteInputEvent::releasedStateSnapshot(1, "gen"), ""},
        {"released state of no generation", RemoteInputEvent::releasedStateSnapshot(1, ""), kInvalid},
        {"agent.observe release", with(agentEvent(RemoteInputKind::agentObserve(), ""), [](auto& e) { e.isDown = false; }), ""},
        {"agent.observe without isDown", with(agentEvent(RemoteInputKind::agentObserve(), ""), [](auto& e) { e.isDown.reset(); }),
         kInvalid},
    });
}

TEST(RemoteInputEventValidate, ClipboardMetadata) {
    // Metadata is built afresh on each call, so a change made for one case cannot leak into the
    // next.
    const auto event = [](const std::function<void(RemoteClipboardMetadata&)>& change) {
        RemoteClipboardMetadata metadata = clipboard();
        change(metadata);
        return RemoteInputEvent::clipboardMetadata(1, metadata);
    };
    // The byte count runs from 0 to 16,777,216, which is 16 * 1024 * 1024, with both ends
    // included; -1 must be refused as well as too large a value. The digest takes 64 hex digits in
    // either case. The bad digit sits at index 63, the last place, so a check that stops one short
    // would miss it.
    expectCases({
        {"lower-case digest", event([](auto&) {}), ""},
        {"upper-case digest", event([](auto& m) { m.sha256 = std::string(32, 'F') + std::string(32, '0'); }), ""},
        {"digest with a non-hex digit", event([](auto& m) { m.sha256[63] = 'g'; }), kInvalid},
        {"digest of 63 digits", event([](auto& m) { m.sha256.pop_back(); }), kInvalid},
        {"no bytes", event([](auto& m) { m.byteCount = 0; }), ""},
        {"16 MiB", event([](auto& m) { m.byteCount = 16'777'216; }), ""},
        {"above 16 MiB", event([](auto& m) { m.byteCount = 16'777'217; }), kInvalid},
        {"negative byte count", event([](auto& m) { m.byteCount = -1; }), kInvalid},
        {"change id of 128 bytes", event([](auto& m) { m.changeId = std::string(128, 'c'); }), ""},
        {"change id of 129 bytes", event([](auto& m) { m.changeId = std::string(129, 'c'); }), kInvalid},
        {"empty type", event([](auto& m) { m.uniformType.clear(); }), kInvalid},
        {"type of 257 bytes", event([](auto& m) { m.uniformType = std::string(257, 't'); }), kInvalid},
        {"no metadata", with(event([](auto&) {}), [](auto& e) { e.clipboard.reset(); }), kInvalid},
    });
}

TEST(RemoteInputEventValidate, SecurityRequestsHaveExactlyTheirShape) {
    const RemoteInputEvent unlock = RemoteInputEvent::unlockRequest(4, "gen");
    // privacySet() stores its settings as JSON in the text field, so a privacy request must have
    // text while an unlock request must not.
    const RemoteInputEvent privacy = RemoteInputEvent::privacySet(5, "gen", {.screen = true, .mute = false, .lockOnEnd = true});
    // A field that has no part in the request is refused for being present, whatever its value: a
    // deltaX of 0 already fails. Epoch and order sequence are allowed, so the request can still be
    // stamped. isDown must be true, and an unlock request needs a generation that is not empty.
    // The settings text {"screen":true} fails because mute and lockOnEnd are absent. A new
    // optional event field needs a case here too, or nothing shows that these requests refuse it.
    expectCases({
        {"unlock", unlock, ""},
        {"unlock with an epoch and order", unlock.stamped(2).withOrderSequence(1), ""},
        {"unlock without generation", with(unlock, [](auto& e) { e.generation = ""; }), kInvalid},
        {"unlock released", with(unlock, [](auto& e) { e.isDown = false; }), kInvalid},
        {"unlock with text", with(unlock, [](auto& e) { e.text = "x"; }), kInvalid},
        {"unlock with a delta", with(unlock, [](auto& e) { e.deltaX = 0; }), kInvalid},
        {"unlock with a button", with(unlock, [](auto& e) { e.button = RemotePointerButton::left(); }), kInvalid},
        {"unlock with a key code", with(unlock, [](auto& e) { e.keyCode = 1; }), kInvalid},
        {"unlock with a display", with(unlock, [](auto& e) { e.displayId = "1"; }), kInvalid},
        {"unlock with a token", with(unlock, [](auto& e) { e.frameMarkerToken = 1; }), kInvalid},
        {"unlock with clipboard", with(unlock, [](auto& e) { e.clipboard = clipboard(); }), kInvalid},
        {"unlock holding a key", with(unlock, [](auto& e) { e.pressedKeys = {"a"}; }), kInvalid},
        {"unlock holding a button", with(unlock, [](auto& e) { e.pressedButtons = {RemotePointerButton::left()}; }), kInvalid},
        {"unlock with modifiers", with(unlock, [](auto& e) { e.modifiers = RemoteKeyModifiers::shift(); }), kInvalid},
        {"privacy", privacy, ""},
        {"privacy with bad settings", with(privacy, [](auto& e) { e.text = R"({"screen":true})"; }), kInvalid},
        {"privacy without text", with(privacy, [](auto& e) { e.text.reset(); }), kInvalid},
        {"privacy released", with(privacy, [](auto& e) { e.isDown = false; }), kInvalid},
        {"privacy with a position", with(privacy, [](auto& e) { e.positionX = e.positionY = 1; }), kInvalid},
        {"privacy with modifiers", with(privacy, [](auto& e) { e.modifiers = RemoteKeyModifiers(std::uint16_t{64}); }), kInvalid},
    });
}

TEST(RemoteInputEventValidate, AgentRequests) {
    // The surface id is "app-42", so a resolve request does not need a UUID there.
    const std::string resolve = std::string(R"({"requestId":")") + kUuid + R"(","engine":"codex","surfaceId":"app-42"})";
    // The two kinds differ in how strict they are. Resolve passes with isDown unset and takes a
    // bare UUID or the request JSON; bind refuses a release and needs the full binding text. Free
    // text such as "front" fails for resolve. The display id matters to both: resolve fails
    // without one or with 257 bytes, and bind fails with an empty one.
    expectCases({
        {"resolve by bare UUID", agentEvent(RemoteInputKind::agentResolve(), kUuid), ""},
        {"resolve by request", agentEvent(RemoteInputKind::agentResolve(), resolve), ""},
        {"resolve released", with(agentEvent(RemoteInputKind::agentResolve(), kUuid), [](auto& e) { e.isDown.reset(); }), ""},
        {"resolve by other text", agentEvent(RemoteInputKind::agentResolve(), "front"), kInvalid},
        {"resolve without text", with(agentEvent(RemoteInputKind::agentResolve(), kUuid), [](auto& e) { e.text.reset(); }), kInvalid},
        {"resolve without display", with(agentEvent(RemoteInputKind::agentResolve(), kUuid), [](auto& e) { e.displayId.reset(); }),
         kInvalid},
        {"resolve on a 257-byte display",
         with(agentEvent(RemoteInputKind::agentResolve(), kUuid), [](auto& e) { e.displayId = std::string(257, '1'); }), kInvalid},
        {"bind", agentEvent(RemoteInputKind::agentBind(), bindingText()), ""},
        {"bind released", with(agentEvent(RemoteInputKind::agentBind(), bindingText()), [](auto& e) { e.isDown = false; }), kInvalid},
        {"bind by bare UUID", agentEvent(RemoteInputKind::agentBind(), kUuid), kInvalid},
        {"bind on an empty display", with(agentEvent(RemoteInputKind::agentBind(), bindingText()), [](auto& e) { e.displayId = ""; }),
         kInvalid},
    });
}

// Alone, 4097 bytes of text give kTooLarge; with a generation of 65 bytes added, the answer
// becomes kInvalid. The display id of 65,537 bytes turns the same way once a click count is added.
// Moving the size checks ahead of the shared rules would flip both codes.
TEST(RemoteInputEventValidate, RulesForEveryKindComeFirst) {
    // Each event breaks a rule for every kind and a size rule of its kind: the first one decides.
    expectCases({
        {"long text, long generation",
         with(RemoteInputEvent::keyboardText(1, std::string(4097, 'x')), [](auto& e) { e.generation = std::string(65, 'g'); }),
         kInvalid},
        {"long display, click count",
         with(RemoteInputEvent::selectDisplay(1, std::string(65537, '1')), [](auto& e) { e.clickCount = 1; }), kInvalid},
    });
}

TEST(RemoteInputEvent, PrivacySettingsOnlyOfAPrivacyRequest) {
    const RemotePrivacySettings settings{.screen = true, .mute = true, .lockOnEnd = false};
    const RemoteInputEvent privacy = RemoteInputEvent::privacySet(1, "gen", settings);
    // The text is compared byte for byte: its keys are in alphabetical order, not in the order of
    // the struct's initializer above.
    EXPECT_EQ(privacy.text, R"({"lockOnEnd":false,"mute":true,"screen":true})");
    EXPECT_EQ(privacy.privacySettings(), settings);
    // The same text on a keyboard event gives nothing, because the kind is looked at as well.
    // Typed text that happens to be settings JSON is not taken for a request.
    EXPECT_EQ(RemoteInputEvent::keyboardText(1, *privacy.text).privacySettings(), std::nullopt);
    // Text without the three settings gives nullopt, neither an exception nor default values.
    EXPECT_EQ(with(privacy, [](auto& e) { e.text = "{}"; }).privacySettings(), std::nullopt);
}

TEST(RemoteInputEvent, ReliabilityFollowsTheKind) {
    for (const RemoteInputEvent& motion : {move(), RemoteInputEvent::pointerAbsolute(1, 0, 0), RemoteInputEvent::scroll(1, 0, 0)})
        EXPECT_FALSE(motion.isReliable()) << motion.kind.rawValue;
    // Kinds are compared exactly, by full length and letter case, so "pointer.moved" and
    // "Pointer.move" are not motion. A kind that is not recognised falls on the reliable side, and
    // a new motion kind would have to be added to isReliable() before it could count as motion.
    for (const char* kind : {"pointer.button", "keyboard.text", "agent.observe", "pointer.moved", "Pointer.move"})
        EXPECT_TRUE(RemoteInputEvent{.kind = RemoteInputKind(kind)}.isReliable()) << kind;
}

TEST(RemoteInputEvent, DerivedCopiesChangeOneField) {
    // Both calls return a changed copy, so they can be chained. Comparing whole events shows that
    // nothing but the epoch and the order sequence differs from press().
    const RemoteInputEvent ordered = press().stamped(7).withOrderSequence(3);
    EXPECT_EQ(ordered, with(press(), [](auto& e) {
                  e.inputEpoch = 7;
                  e.orderSequence = 3;
              }));
    // Passing nullopt takes the order away again and leaves the epoch of 7 in place.
    EXPECT_EQ(ordered.withOrderSequence(std::nullopt), press().stamped(7));
}

}  // namespace
}  // namespace lumorra::protocol

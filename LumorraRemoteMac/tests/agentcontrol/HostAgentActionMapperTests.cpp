#include "LumorraRemoteMac/agentcontrol/HostAgentActionMapper.h"

#include "LumorraRemoteMac/agentcontrol/HostAgentActionError.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentInputMark.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentKeyCodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using protocol::AgentControlAction;
using protocol::AgentControlButton;
using protocol::AgentControlModifier;
using protocol::RemoteInputEvent;
using protocol::RemoteInputKind;
using protocol::RemoteKeyModifiers;
using protocol::RemotePointerButton;

std::optional<HostAgentActionFault> faultOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const HostAgentActionError& error) {
        return error.kind();
    }
    return std::nullopt;
}

std::vector<std::string> kinds(const std::vector<RemoteInputEvent>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(event.kind.rawValue);
    return out;
}

// A 400 × 300 frame of a display at (100, 50) whose points are twice the frame's pixels, with the
// indicator's bar over pixels x 0...100, y 280...300.
class HostAgentActionMapperTest : public ::testing::Test {
protected:
    HostAgentActionMapperTest() {
        frame.frameId = "f_1";
        frame.displayId = "1";
        frame.width = 400;
        frame.height = 300;
        frame.pointsPerPixel = 2;
        frame.blockedRects = {HostRect{0, 280, 100, 20}};
    }

    std::vector<RemoteInputEvent> map(AgentControlAction::Kind kind) { return mapper.events({kind}, frame, display); }

    HostAgentFrame frame;
    HostDisplayGeometry display{"1", HostRect{100, 50, 800, 600}, 1600, 1200};
    HostAgentActionMapper mapper;
};

TEST_F(HostAgentActionMapperTest, PointerActionsBecomeTheirEventsAtDisplayPoints) {
    const auto single = map(AgentControlAction::Click{.x = 100, .y = 75, .button = AgentControlButton::right, .note = std::nullopt});
    ASSERT_EQ(kinds(single), (std::vector<std::string>{"pointer.absolute", "pointer.button", "pointer.button"}));
    EXPECT_EQ(single[0], RemoteInputEvent::pointerAbsolute(1, 300, 200, 0.25, 0.25));
    EXPECT_EQ(single[1], RemoteInputEvent::pointerButton(2, RemotePointerButton::right(), true, 300, 200, 0.25, 0.25));
    EXPECT_EQ(single[2], RemoteInputEvent::pointerButton(3, RemotePointerButton::right(), false, 300, 200, 0.25, 0.25));

    const auto twice = map(AgentControlAction::Click{.x = 100, .y = 75, .count = 2, .note = std::nullopt});
    ASSERT_EQ(twice.size(), 5u);
    EXPECT_EQ(twice[1].clickCount, std::nullopt);
    EXPECT_EQ(twice[3], RemoteInputEvent::pointerButton(7, RemotePointerButton::left(), true, 300, 200, 0.25, 0.25, 2));
    EXPECT_EQ(twice[4], RemoteInputEvent::pointerButton(8, RemotePointerButton::left(), false, 300, 200, 0.25, 0.25, 2));

    const auto drag = map(AgentControlAction::Drag{.from = {0, 0}, .to = {80, 40}, .note = std::nullopt});
    ASSERT_EQ(drag.size(), 11u);
    EXPECT_EQ(drag[0], RemoteInputEvent::pointerAbsolute(9, 100, 50, 0, 0));
    EXPECT_EQ(drag[1], RemoteInputEvent::pointerButton(10, RemotePointerButton::left(), true, 100, 50, 0, 0));
    for (std::size_t k = 1; k <= 8; ++k) {
        EXPECT_EQ(drag[k + 1], RemoteInputEvent::pointerAbsolute(10 + k, 100 + 20.0 * k, 50 + 10.0 * k,
                                                                 20.0 * k / 800, 10.0 * k / 600,
                                                                 {RemotePointerButton::left()}))
            << k;
    }
    EXPECT_EQ(drag[10], RemoteInputEvent::pointerButton(19, RemotePointerButton::left(), false, 260, 130, 0.2, 80.0 / 600));

    const auto scroll = map(AgentControlAction::Scroll{.x = 10, .y = 10, .dx = -3.5, .dy = 40});
    ASSERT_EQ(scroll.size(), 2u);
    EXPECT_EQ(scroll[0].kind, RemoteInputKind::pointerAbsolute());
    EXPECT_EQ(scroll[1], RemoteInputEvent::scroll(21, -3.5, 40, std::string("pixel")));
    EXPECT_EQ(map(AgentControlAction::Move{.x = 0, .y = 0}), (std::vector{RemoteInputEvent::pointerAbsolute(22, 100, 50, 0, 0)}));
    EXPECT_TRUE(map(AgentControlAction::Wait{.ms = 10}).empty());
    EXPECT_EQ(mapper.sequence, 22u);
}

TEST_F(HostAgentActionMapperTest, TargetsOutsideTheFrameTheDisplayOrInABlockedRectAreRefused) {
    using Fault = HostAgentActionFault;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x, y;
        std::optional<Fault> fault;
    };
    for (const Case& c : std::vector<Case>{{399.5, 299.5, std::nullopt},
                                           {400, 10, Fault::outsideDisplay},
                                           {10, 300, Fault::outsideDisplay},
                                           {-0.1, 10, Fault::outsideDisplay},
                                           {nan, 10, Fault::outsideDisplay},
                                           {10, inf, Fault::outsideDisplay},
                                           {50, 280, Fault::blockedByIndicator},
                                           {99.9, 299, Fault::blockedByIndicator},
                                           {100, 280, std::nullopt},
                                           {50, 279, std::nullopt}}) {
        EXPECT_EQ(faultOf([&] { (void)HostAgentActionMapper::target(c.x, c.y, frame, display); }), c.fault)
            << c.x << "," << c.y;
    }
    EXPECT_EQ(HostAgentActionMapper::target(399.5, 299.5, frame, display), (HostPoint{899, 649}));

    // The display is smaller now than when the frame was taken: its own bounds decide.
    const HostDisplayGeometry shrunk{"1", HostRect{100, 50, 400, 300}, 800, 600};
    EXPECT_EQ(faultOf([&] { (void)HostAgentActionMapper::target(200, 10, frame, shrunk); }), Fault::outsideDisplay);
    EXPECT_EQ(HostAgentActionMapper::target(199, 10, frame, shrunk), (HostPoint{498, 70}));

    // A drag ending outside makes nothing at all.
    EXPECT_EQ(faultOf([&] { (void)map(AgentControlAction::Drag{.from = {10, 10}, .to = {400, 10}, .note = std::nullopt}); }),
              Fault::outsideDisplay);
    EXPECT_EQ(mapper.sequence, 0u);
}

TEST_F(HostAgentActionMapperTest, TextIsCutIntoChunksOfWholeCharacters) {
    const auto ascii = HostAgentActionMapper::chunks(std::string(2000, 'x'));
    ASSERT_EQ(ascii.size(), 2u);
    EXPECT_EQ(ascii[0].size(), 1024u);
    EXPECT_EQ(ascii[1].size(), 976u);

    std::string emoji;
    for (int i = 0; i < 300; ++i) emoji += "\xF0\x9F\x98\x80";
    const auto faces = HostAgentActionMapper::chunks(emoji);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0].size(), 256u * 4);
    EXPECT_EQ(faces[1].size(), 44u * 4);

    // One character of 1 + 2 × 600 bytes stands alone; the characters around it are not split.
    std::string accented = "e";
    for (int i = 0; i < 600; ++i) accented += "\xCC\x81";
    const auto alone = HostAgentActionMapper::chunks("ab" + accented + "c");
    EXPECT_EQ(alone, (std::vector<std::string>{"ab", accented, "c"}));
    EXPECT_TRUE(HostAgentActionMapper::chunks("").empty());

    const auto typed = map(AgentControlAction::Type{.text = std::string(1500, 'y'), .note = std::nullopt});
    ASSERT_EQ(typed.size(), 2u);
    EXPECT_EQ(typed[0], RemoteInputEvent::keyboardText(1, std::string(1024, 'y')));
    EXPECT_EQ(typed[1], RemoteInputEvent::keyboardText(2, std::string(476, 'y')));
}

TEST_F(HostAgentActionMapperTest, KeysAreTypedOrPressedWithTheirModifiers) {
    using M = AgentControlModifier;
    const RemoteKeyModifiers none;
    auto keys = [&](std::string key, std::vector<M> modifiers) { return mapper.keyEvents(key, modifiers); };

    EXPECT_EQ(keys("a", {M::shift}), (std::vector{RemoteInputEvent::keyboardText(1, "a")}));
    EXPECT_EQ(keys("\xC3\xA9", {}), (std::vector{RemoteInputEvent::keyboardText(2, "\xC3\xA9")}));
    EXPECT_EQ(keys("A", {M::command}),
              (std::vector{RemoteInputEvent::keyboard(3, 0, {RemoteKeyModifiers::command(), RemoteKeyModifiers::shift()}, true),
                           RemoteInputEvent::keyboard(4, 0, none, false)}));
    EXPECT_EQ(keys("return", {}),
              (std::vector{RemoteInputEvent::keyboard(5, 36, none, true), RemoteInputEvent::keyboard(6, 36, none, false)}));
    EXPECT_EQ(keys("f2", {M::option, M::control})[0],
              RemoteInputEvent::keyboard(7, 120, {RemoteKeyModifiers::option(), RemoteKeyModifiers::control()}, true));
    EXPECT_EQ(keys("/", {M::control})[0].keyCode, 44);
    EXPECT_EQ(keys("7", {M::command})[0].keyCode, 26);

    for (const std::string refused : {"?", "\n", "\xC3\xA9", "Return", "ab"}) {
        EXPECT_EQ(faultOf([&] { (void)keys(refused, {M::command}); }), HostAgentActionFault::invalidAction) << refused;
    }
    EXPECT_EQ(faultOf([&] { (void)keys("ab", {}); }), HostAgentActionFault::invalidAction);

    EXPECT_EQ(HostAgentActionMapper::flags({M::command, M::shift, M::option, M::control, M::command}).rawValue, 15);
    EXPECT_EQ(HostAgentKeyCodes::code("pageDown"), 121);
    EXPECT_EQ(HostAgentKeyCodes::code("pagedown"), std::nullopt);
    EXPECT_EQ(HostAgentKeyCodes::shortcutCode("`"), 50);
    EXPECT_EQ(HostAgentKeyCodes::shortcutCode("\\"), 42);
    EXPECT_EQ(HostAgentKeyCodes::shortcutCode("m"), 46);
}

TEST(HostAgentInputMarkTest, IsTheFourCharacterCodeWithItsFirstCharacterHigh) {
    EXPECT_EQ(HostAgentInputMark, (std::int64_t{'L'} << 24) | ('M' << 16) | ('A' << 8) | 'G');
}

}  // namespace
}  // namespace lumorra::host

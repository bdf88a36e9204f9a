#include "HostAgentControlCoordinatorFixture.h"

#include <gtest/gtest.h>

namespace lumorra::host::agenttest {
namespace {

using namespace std::chrono_literals;
using protocol::AgentControlPhase;
using protocol::RemoteInputKind;

// Display "1" is 1440 × 900 points at the origin, "2" 800 × 600 beside it. A capture of "1" is 720 × 450
// frame pixels of two points each, with the indicator's rectangle over pixels (0, 400)...(100, 450).
class HostAgentControlActTest : public ::testing::Test, public SessionFixture {
protected:
    HostAgentControlActTest() {
        frames->geometryOf = [this](const std::string& id) -> std::optional<HostDisplayGeometry> {
            if (geometryOverride) return geometryOverride(id);
            if (id == "1") return HostDisplayGeometry{"1", HostRect{0, 0, 1440, 900}, 2880, 1800};
            if (id == "2") return HostDisplayGeometry{"2", HostRect{1440, 0, 800, 600}, 800, 600};
            return std::nullopt;
        };
        frames->onCapture = [this](const std::string& id, std::uint64_t epoch, std::int64_t, const std::vector<HostRect>&,
                                   bool, std::int64_t now) {
            HostAgentFrame frame;
            frame.frameId = "f_" + std::to_string(++captures);
            frame.epoch = epoch;
            frame.displayId = id;
            frame.capturedAt = now;
            frame.width = id == "1" ? 720 : 800;
            frame.height = id == "1" ? 450 : 600;
            frame.pointsPerPixel = id == "1" ? 2 : 1;
            if (id == "1") frame.blockedRects = {HostRect{0, 400, 100, 50}};
            return frame;
        };
    }

    // A frame of the display; the capture slot is free again afterwards.
    std::string capture(const std::string& display = "1") {
        json body = request("capture");
        body["displayId"] = display;
        const json reply = ask(body);
        clock.advance(500ms);
        if (reply["ok"] != true) throw std::logic_error(reply.dump());
        return reply["frame"]["frameId"];
    }
    json actBody(const std::string& frameId, json actions, std::optional<std::uint64_t> epoch = std::nullopt) {
        json body = request("act");
        body["frameId"] = frameId;
        body["epoch"] = epoch ? *epoch : state().epoch;
        body["actions"] = std::move(actions);
        return body;
    }
    json act(const std::string& frameId, json actions, std::optional<std::uint64_t> epoch = std::nullopt) {
        return ask(actBody(frameId, std::move(actions), epoch));
    }
    lumorra::testing::TestTask<std::optional<Bytes>> startAct(const std::string& frameId, json actions) {
        return start(actBody(frameId, std::move(actions)).dump(), a->writer);
    }
    static json replyOf(lumorra::testing::TestTask<std::optional<Bytes>>& task) {
        if (!task.done()) throw std::logic_error("the act is still running");
        return json::parse(textOf(*task.value()));
    }
    std::vector<std::string> appliedKinds() const {
        std::vector<std::string> out;
        for (const auto& applied : injector->applied) out.push_back(applied.event.kind.rawValue);
        return out;
    }

    static json click(double x, double y, int count = 1) {
        return {{"kind", "click"}, {"x", x}, {"y", y}, {"button", "left"}, {"count", count}};
    }
    static json move(double x, double y) { return {{"kind", "move"}, {"x", x}, {"y", y}}; }
    static json wait(int ms) { return {{"kind", "wait"}, {"ms", ms}}; }
    static json type(std::string text) { return {{"kind", "type"}, {"text", std::move(text)}}; }
    static json key(std::string name, json modifiers = json::array()) {
        return {{"kind", "key"}, {"key", std::move(name)}, {"modifiers", std::move(modifiers)}};
    }

    int captures = 0;
    std::function<std::optional<HostDisplayGeometry>(const std::string&)> geometryOverride;
};

TEST_F(HostAgentControlActTest, ABatchIsPostedInOrderAndCounted) {
    beginCloud();
    const std::string frame = capture();
    const json reply = act(frame, json::array({click(100, 50, 2), move(10, 10),
                                               json{{"kind", "drag"}, {"from", {{"x", 0}, {"y", 0}}}, {"to", {{"x", 80}, {"y", 40}}}},
                                               json{{"kind", "scroll"}, {"x", 5}, {"y", 5}, {"dx", 0}, {"dy", -30}},
                                               key("return"), type("hi"), wait(0)}));
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["applied"], 7);
    EXPECT_EQ(reply["state"]["actions"], 6) << "the wait is no action";
    ASSERT_EQ(injector->applied.size(), 5u + 1 + 11 + 2 + 2 + 1);
    EXPECT_EQ(injector->applied[0].event, protocol::RemoteInputEvent::pointerAbsolute(1, 200, 100, 200.0 / 1440, 100.0 / 900));
    EXPECT_EQ(injector->applied[4].event.clickCount, 2);
    EXPECT_EQ(injector->applied[18].event, protocol::RemoteInputEvent::scroll(19, 0, -30, std::string("pixel")));
    EXPECT_EQ(injector->applied.back().event, protocol::RemoteInputEvent::keyboardText(22, "hi"));
    for (const auto& applied : injector->applied) EXPECT_EQ(applied.generation, "agent-1");
    EXPECT_EQ(injector->begun, (std::vector<std::string>{"agent-1"}));
    EXPECT_EQ(injector->displays.front().id, "1");

    // The sequence goes on in the next act; the cloud frame serves again, on the same generation.
    ASSERT_EQ(act(frame, json::array({move(1, 1)}))["ok"], true);
    EXPECT_EQ(injector->applied.back().event.sequence, 23u);
    EXPECT_EQ(injector->begun.size(), 1u);
    EXPECT_EQ(state().actions, 7);
}

TEST_F(HostAgentControlActTest, BadRequestsAreRefusedBeforeAnythingIsPosted) {
    EXPECT_EQ(act("f_1", json::array({move(1, 1)}), 0),
              json::parse(R"({"error":"session_not_active","id":"r1","ok":false,"v":1})"));
    beginCloud();
    const std::string frame = capture();
    const auto epoch = state().epoch;
    struct Case {
        std::string name;
        json body;
        std::string error;
    };
    auto with = [&](const char* key, json value) {
        json body = actBody(frame, json::array({move(1, 1)}));
        if (value.is_null()) body.erase(key);
        else body[key] = std::move(value);
        return body;
    };
    const std::vector<Case> cases{
        {"no epoch", with("epoch", nullptr), "invalid_action"},
        {"epoch as text", with("epoch", std::to_string(epoch)), "invalid_action"},
        {"negative epoch", with("epoch", -1), "invalid_action"},
        {"fractional epoch", with("epoch", 0.5), "invalid_action"},
        {"frame id a number", with("frameId", 1), "invalid_action"},
        {"actions an object", with("actions", json::object()), "invalid_action"},
        {"no actions", with("actions", json::array()), "invalid_action"},
        {"unknown kind", with("actions", json::array({{{"kind", "fly"}}})), "invalid_action"},
        {"x as text", with("actions", json::array({{{"kind", "move"}, {"x", "1"}, {"y", 1}}})), "invalid_action"},
        {"command q", with("actions", json::array({move(1, 1), key("q", {"command"})})), "forbidden_shortcut"},
        {"unknown frame", actBody("f_99", json::array({move(1, 1)})), "frame_stale"},
    };
    for (const Case& c : cases) {
        const json reply = ask(c.body);
        EXPECT_EQ(reply["error"], c.error) << c.name;
        EXPECT_EQ(reply["applied"], 0) << c.name;
        EXPECT_EQ(reply["state"]["phase"], "active") << c.name;
    }
    EXPECT_TRUE(injector->applied.empty());
    EXPECT_TRUE(injector->begun.empty());
}

TEST_F(HostAgentControlActTest, AFailingActionStopsTheBatchAtItsIndex) {
    beginCloud();
    const std::string frame = capture();
    const json drag{{"kind", "drag"}, {"from", {{"x", 10}, {"y", 10}}}, {"to", {{"x", 720}, {"y", 10}}}};
    struct Case {
        json actions;
        std::string error;
        std::size_t posted;
    };
    const std::vector<Case> cases{
        {json::array({move(1, 1), drag}), "outside_display", 1},
        {json::array({move(719.5, 1), move(720, 1)}), "outside_display", 1},
        {json::array({move(1, 1), click(50, 420)}), "blocked_by_indicator", 1},
        {json::array({click(50, 399), key("?", {"command"})}), "invalid_action", 3},
    };
    for (const Case& c : cases) {
        injector->applied.clear();
        const json reply = act(frame, c.actions);
        EXPECT_EQ(reply["error"], c.error) << c.actions.dump();
        EXPECT_EQ(reply["applied"], 1) << c.actions.dump();
        EXPECT_EQ(injector->applied.size(), c.posted) << c.actions.dump();
    }

    // The injector refusing an event, or no longer running for the generation.
    injector->applied.clear();
    injector->onApply = [](const protocol::RemoteInputEvent& event) -> bool {
        if (event.kind == RemoteInputKind::button()) throw std::runtime_error("cannot post");
        return true;
    };
    json refused = act(frame, json::array({move(1, 1), click(5, 5)}));
    EXPECT_EQ(refused["error"], "invalid_action");
    EXPECT_EQ(refused["applied"], 1);
    EXPECT_EQ(appliedKinds(), (std::vector<std::string>{"pointer.absolute", "pointer.absolute"}));
    injector->onApply = [](const protocol::RemoteInputEvent&) { return false; };
    EXPECT_EQ(act(frame, json::array({move(1, 1)}))["error"], "input_epoch_stale") << "the stop code of an active session";

    // A display that is gone.
    injector->onApply = nullptr;
    geometryOverride = [](const std::string&) { return std::nullopt; };
    EXPECT_EQ(act(frame, json::array({move(1, 1)}))["error"], "outside_display");
    EXPECT_EQ(state().actions, 5) << "only whole actions count";
}

TEST_F(HostAgentControlActTest, ALocalFrameServesOneActWithinItsLifetime) {
    beginLocal();
    const std::string first = capture();
    ASSERT_EQ(act(first, json::array({move(1, 1)}))["ok"], true);
    EXPECT_EQ(act(first, json::array({move(1, 1)}))["error"], "frame_stale");

    const std::string second = capture();
    clock.advance(29500ms);  // 30000 ms after the capture: gone
    json late = act(second, json::array({move(1, 1)}));
    EXPECT_EQ(late["error"], "frame_stale");
    EXPECT_EQ(late["applied"], 0);

    // A refused act has consumed its frame as well.
    const std::string third = capture();
    pause();
    EXPECT_EQ(act(third, json::array({move(1, 1)}))["error"], "paused_by_person");
    EXPECT_EQ(act(third, json::array({move(1, 1)}))["error"], "frame_stale");
    EXPECT_EQ(act("f_99", json::array({move(1, 1)}))["error"], "frame_stale") << "whatever the phase";

    // Only the act that passed its checks began an injector generation.
    EXPECT_EQ(injector->begun, (std::vector<std::string>{"agent-1"}));
}

TEST_F(HostAgentControlActTest, ALocalActChecksTheDisplayBeforeTheBatchAndEachAction) {
    beginLocal();
    const std::string first = capture();
    ASSERT_EQ(act(first, json::array({move(1, 1)}))["ok"], true);
    const std::string second = capture();
    ASSERT_EQ(act(second, json::array({move(1, 1)}))["ok"], true);
    EXPECT_EQ(injector->begun, (std::vector<std::string>{"agent-1", "agent-2"}));

    const std::string moved = capture();
    geometryOverride = [](const std::string&) {
        return std::optional(HostDisplayGeometry{"1", HostRect{0, 0, 1280, 800}, 2560, 1600});
    };
    EXPECT_EQ(act(moved, json::array({move(1, 1)}))["error"], "display_changed");

    geometryOverride = nullptr;
    const std::string changing = capture();
    injector->onApply = [this](const protocol::RemoteInputEvent&) {
        geometryOverride = [](const std::string&) { return std::nullopt; };
        return true;
    };
    const json reply = act(changing, json::array({move(1, 1), move(2, 2)}));
    EXPECT_EQ(reply["error"], "display_changed");
    EXPECT_EQ(reply["applied"], 1);
}

TEST_F(HostAgentControlActTest, CloudFramesLastTheirEpochAndGenerationsFollowTheDisplay) {
    beginCloud();
    const std::string frame = capture();
    const auto before = state().epoch;
    ASSERT_EQ(act(frame, json::array({move(1, 1)}))["ok"], true);
    ASSERT_EQ(act(frame, json::array({move(2, 2)}))["ok"], true);
    const std::string other = capture("2");
    ASSERT_EQ(act(other, json::array({move(2, 2)}))["ok"], true);
    ASSERT_EQ(act(frame, json::array({move(2, 2)}))["ok"], true);
    EXPECT_EQ(injector->begun, (std::vector<std::string>{"agent-1", "agent-2", "agent-3"}));

    pause();
    clock.advance(3000ms);
    ASSERT_EQ(ask(request("resume"))["ok"], true);
    const auto now = state().epoch;
    ASSERT_NE(now, before);
    EXPECT_EQ(act(frame, json::array({move(1, 1)}), now)["error"], "frame_stale");
    EXPECT_EQ(act(frame, json::array({move(1, 1)}), before)["error"], "input_epoch_stale");
    // The pause stopped the injector: the next act begins a new generation.
    ASSERT_EQ(act(capture(), json::array({move(1, 1)}))["ok"], true);
    EXPECT_EQ(injector->begun.back(), "agent-4");
}

TEST_F(HostAgentControlActTest, EveryActionStartsWithinTheBudgetButAStartedWaitRunsOut) {
    beginCloud();
    const std::string frame = capture();
    // The click takes 6 s to post, the wait 2.5 s more: the move starts 8.5 s into the batch.
    for (const bool moveAfterWait : {true, false}) {
        injector->gate = std::make_shared<core::Promise<std::monostate>>();
        const auto gate = injector->gate;
        json actions = json::array({click(5, 5), wait(2500)});
        if (moveAfterWait) actions.push_back(move(1, 1));
        auto task = startAct(frame, actions);
        clock.advance(6000ms);
        gate->setValue({});
        clock.runUntilIdle();
        ASSERT_FALSE(task.done());
        clock.advance(2499ms);
        ASSERT_FALSE(task.done()) << "the wait is not cut by the deadline";
        clock.advance(1ms);
        const json reply = replyOf(task);
        if (moveAfterWait) {
            EXPECT_EQ(reply["error"], "act_timeout");
            EXPECT_EQ(reply["applied"], 2);
        } else {
            EXPECT_EQ(reply["ok"], true);
            EXPECT_EQ(reply["applied"], 2);
        }
    }
}

TEST_F(HostAgentControlActTest, APauseEndsAWaitAndRefusesTheNextAction) {
    beginCloud();
    const std::string frame = capture();
    auto task = startAct(frame, json::array({wait(3000), move(1, 1)}));
    clock.advance(1000ms);
    ASSERT_FALSE(task.done());
    monitor->onHuman();
    clock.runUntilIdle();
    clock.advance(50ms);
    const json reply = replyOf(task);
    EXPECT_EQ(reply["error"], "paused_by_person");
    EXPECT_EQ(reply["applied"], 1);
    EXPECT_TRUE(injector->applied.empty());
}

TEST_F(HostAgentControlActTest, SecureInputBeforeAKeyboardEventKeepsWhatWasTyped) {
    beginCloud();
    const std::string frame = capture();
    injector->onApply = [this](const protocol::RemoteInputEvent&) {
        signals->secure = true;
        return true;
    };
    const json reply = act(frame, json::array({type(std::string(2000, 'z'))}));
    EXPECT_EQ(reply["error"], "secure_input");
    EXPECT_EQ(reply["applied"], 0);
    ASSERT_EQ(injector->applied.size(), 1u);
    EXPECT_EQ(injector->applied[0].event.text->size(), 1024u);

    // Pointer events go on; the next keyboard event meets it at once.
    signals->secure = true;
    injector->applied.clear();
    const json next = act(frame, json::array({move(1, 1), key("tab")}));
    EXPECT_EQ(next["error"], "secure_input");
    EXPECT_EQ(next["applied"], 1);
    EXPECT_EQ(appliedKinds(), (std::vector<std::string>{"pointer.absolute"}));
}

}  // namespace
}  // namespace lumorra::host::agenttest

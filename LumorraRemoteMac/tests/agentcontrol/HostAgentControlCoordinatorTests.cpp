#include "HostAgentControlCoordinatorFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace lumorra::host::agenttest {
namespace {

using protocol::AgentControlPhase;
using protocol::AgentControlReason;

class HostAgentControlCoordinatorTest : public ::testing::Test, public CoordinatorFixture {
protected:
    json hello(std::shared_ptr<HostAgentConnectionWriter> writer = {}) {
        return ask({{"v", 1}, {"id", "h"}, {"op", "hello"}}, std::move(writer));
    }
    protocol::AgentControlState state() { return run(Access::state(coordinator)); }
};

TEST_F(HostAgentControlCoordinatorTest, EnvelopeRefusesWhatIsNotARequestAndEchoesATextId) {
    const std::string id65(65, 'i');
    const struct {
        std::string body;
        std::string reply;
    } rows[] = {
        {"[1]", R"({"error":"bad_frame","ok":false})"},
        {"x", R"({"error":"bad_frame","ok":false})"},
        {R"({"v":2,"id":"a","op":"hello"})", R"({"error":"bad_request","id":"a","ok":false,"v":1})"},
        {R"({"v":"1","id":"a","op":"hello"})", R"({"error":"bad_request","id":"a","ok":false,"v":1})"},
        {R"({"v":0.9,"id":"a","op":"hello"})", R"({"error":"bad_request","id":"a","ok":false,"v":1})"},
        {R"({"v":1,"id":7,"op":"hello"})", R"({"error":"bad_request","id":null,"ok":false,"v":1})"},
        {R"({"v":1,"op":"hello"})", R"({"error":"bad_request","id":null,"ok":false,"v":1})"},
        {R"({"v":1,"id":"","op":"hello"})", R"({"error":"bad_request","id":"","ok":false,"v":1})"},
        {R"({"v":1,"id":")" + id65 + R"(","op":"hello"})",
         R"({"error":"bad_request","id":")" + id65 + R"(","ok":false,"v":1})"},
        {R"({"v":1,"id":"a","op":5})", R"({"error":"bad_request","id":"a","ok":false,"v":1})"},
        {R"({"v":1,"id":"a/b","op":"fly"})", R"({"error":"bad_request","id":"a\/b","ok":false,"v":1})"},
        {R"({"v":1,"id":"a","op":"act","sessionId":"s1"})",
         R"({"error":"session_not_active","id":"a","ok":false,"v":1})"},
        {R"({"v":1,"id":"a","op":"state","sessionId":"s1"})",
         R"({"error":"session_not_active","id":"a","ok":false,"v":1})"},
        {R"({"v":1,"id":"a","op":"subscribe"})", R"({"error":"bad_request","id":"a","ok":false,"v":1})"},
    };
    for (const auto& row : rows) EXPECT_EQ(askText(row.body), row.reply) << row.body;
    EXPECT_TRUE(log.entries.empty()) << "nothing runs for a refused request";
}

TEST_F(HostAgentControlCoordinatorTest, HelloReadsAsWrittenAndCountsIdsInCharacters) {
    EXPECT_EQ(askText(R"({"v":1,"id":"1","op":"hello"})"),
              R"({"activeSessionId":null,"features":["agent.control.v1","computer.use.local.v1"],"id":"1","ok":true,)"
              R"("remoteAccess":"ready","starting":false,"v":1})");
    // 64 characters of two bytes each; a fractional version whose integer part is 1.
    std::string id;
    for (int i = 0; i < 64; ++i) id += "\xC3\xA9";
    const json reply = ask({{"v", 1.5}, {"id", id}, {"op", "hello"}});
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["id"], id);
    remoteAccess = "paused";
    EXPECT_EQ(hello()["remoteAccess"], "paused");
}

TEST_F(HostAgentControlCoordinatorTest, ReplyFallsBackToTheFixedTextAndDigestsAreLowerHex) {
    const Bytes fallback = HostAgentControlCoordinator::reply("a", json{{"ok", false}, {"error", "\xFF"}});
    EXPECT_EQ(textOf(fallback), R"({"ok":false,"error":"bad_frame"})");
    EXPECT_EQ(fallback.size(), 32u);
    EXPECT_EQ(HostAgentControlCoordinator::sha256Hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(HostAgentControlCoordinatorTest, BeginStartsACloudSessionInOrder) {
    cloud->claimResult = HostAgentClaimed{.source = protocol::AgentControlParty{.deviceId = "phone-1", .name = "Cloud"},
                                          .initiator = protocol::AgentControlInitiator{.kind = "cloud", .label = "Bo"}};
    auto a = connect();
    const json reply = ask(beginRequest(), a->writer);
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["state"]["phase"], "active");
    EXPECT_EQ(reply["state"]["epoch"], 1);
    EXPECT_EQ(reply["state"]["source"], (json{{"deviceId", "phone-1"}, {"name", "Cloud"}}));
    EXPECT_EQ(reply["state"]["initiator"], (json{{"kind", "cloud"}, {"label", "Bo"}}));
    EXPECT_EQ(reply["state"]["endsAt"].get<std::int64_t>() - reply["state"]["startedAt"].get<std::int64_t>(), 900000)
        << "maxSeconds absent gives 900 s";
    EXPECT_EQ(reply["displays"],
              json::parse(R"([{"displayId":"1","height":1080,"main":true,"width":1920},)"
                          R"({"displayId":"2","height":600,"main":false,"width":800}])"));
    const std::vector<std::string> expected{
        "monitor.start",
        "claim s1 " + HostAgentControlCoordinator::sha256Hex(std::string(43, 'A')),
        "power.hold",
        "indicator.show starting fix the build",
        "indicator.update active",
        "trace agent control session started",
    };
    EXPECT_EQ(log.entries, expected);
    EXPECT_EQ(Access::lease(*coordinator), leaseMs() + HostAgentControlCoordinator::cloudLeaseMs);
    EXPECT_EQ(hello()["activeSessionId"], "s1");
}

TEST_F(HostAgentControlCoordinatorTest, BeginFailuresGiveTheirCodeAndLeaveBeginAdmittedAgain) {
    const std::string token = std::string(43, 'A');
    const struct Row {
        std::string name;
        std::function<void(CoordinatorFixture&, json&)> setUp;
        std::string code;
        std::vector<std::string> logged;  // entries the log must hold
    } rows[] = {
        {"token of 42", [](CoordinatorFixture&, json& r) { r["token"] = std::string(42, 'A'); }, "bad_request", {}},
        {"token of 44", [](CoordinatorFixture&, json& r) { r["token"] = std::string(44, 'A'); }, "bad_request", {}},
        {"token with +", [](CoordinatorFixture&, json& r) { r["token"] = "+" + std::string(42, 'A'); }, "bad_request", {}},
        {"token with /", [](CoordinatorFixture&, json& r) { r["token"] = "/" + std::string(42, 'A'); }, "bad_request", {}},
        {"token with =", [](CoordinatorFixture&, json& r) { r["token"] = std::string(42, 'A') + "="; }, "bad_request", {}},
        {"no token", [](CoordinatorFixture&, json& r) { r.erase("token"); }, "bad_request", {}},
        {"reason of 201", [](CoordinatorFixture&, json& r) { r["reason"] = std::string(201, 'r'); }, "bad_request", {}},
        {"device id of 129",
         [](CoordinatorFixture&, json& r) { r["source"]["deviceId"] = std::string(129, 'd'); }, "bad_request", {}},
        {"initiator label empty", [](CoordinatorFixture&, json& r) { r["initiator"]["label"] = ""; }, "bad_request", {}},
        {"human session", [](CoordinatorFixture& f, json&) { f.humanSession = true; }, "session_busy", {}},
        {"needs permission", [](CoordinatorFixture& f, json&) { f.remoteAccess = "needs_permission"; },
         "permission_missing", {}},
        {"paused", [](CoordinatorFixture& f, json&) { f.remoteAccess = "paused"; }, "remote_access_off", {}},
        {"no accessibility", [](CoordinatorFixture& f, json&) { f.permissions.accessibility = false; },
         "permission_missing", {}},
        {"locked", [](CoordinatorFixture& f, json&) { f.signals->isLocked = true; }, "screen_locked", {}},
        {"monitor refused", [](CoordinatorFixture& f, json&) { f.monitor->startResult = false; },
         "human_monitor_unavailable", {"report s1 closed - permission_lost"}},
        {"token mismatch",
         [](CoordinatorFixture& f, json&) { f.cloud->claimResult = HostAgentClaimFailed{"agent_token_mismatch"}; },
         "agent_token_mismatch", {"monitor.stop"}},
        {"not found",
         [](CoordinatorFixture& f, json&) { f.cloud->claimResult = HostAgentClaimFailed{"agent_session_not_found"}; },
         "agent_session_not_found", {"monitor.stop"}},
        {"unreachable",
         [](CoordinatorFixture& f, json&) { f.cloud->claimResult = HostAgentClaimFailed{"cloud_unreachable"}; },
         "cloud_unreachable", {"monitor.stop"}},
        {"another device",
         [](CoordinatorFixture& f, json&) {
             f.cloud->claimResult =
                 HostAgentClaimed{.source = protocol::AgentControlParty{.deviceId = "phone-2", .name = std::nullopt},
                                  .initiator = std::nullopt};
         },
         "agent_session_not_authorized", {"monitor.stop", "report s1 closed - stopped_by_target"}},
        {"indicator refused", [](CoordinatorFixture& f, json&) { f.indicator->showResult = false; }, "display_lost",
         {"monitor.stop", "injector.stop", "indicator.hide", "power.release", "report s1 closed - display_lost",
          "trace agent control session ended reason=display_lost"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CoordinatorFixture f;
        json request = beginRequest();
        row.setUp(f, request);
        const json reply = f.ask(request);
        EXPECT_EQ(reply, (json{{"v", 1}, {"id", "b1"}, {"ok", false}, {"error", row.code}}));
        for (const auto& entry : row.logged) EXPECT_TRUE(f.log.contains(entry)) << entry;
        if (row.code == "human_monitor_unavailable" || row.code == "session_busy" || row.code == "bad_request") {
            EXPECT_FALSE(f.log.contains("monitor.stop"));
        }
        EXPECT_EQ(f.ask({{"v", 1}, {"id", "h"}, {"op", "hello"}})["activeSessionId"], nullptr) << "no live session";

        // Nothing is left behind: a proper begin is admitted next.
        f.humanSession = false;
        f.remoteAccess = "ready";
        f.permissions = {.screenRecording = true, .accessibility = true};
        f.signals->isLocked = false;
        f.monitor->startResult = true;
        f.cloud->claimResult = HostAgentClaimed{};
        f.indicator->showResult = true;
        EXPECT_EQ(f.ask(beginRequest("b2", "s2"))["ok"], true);
    }
}

TEST_F(HostAgentControlCoordinatorTest, ALeaseThatRunsOutDuringTheClaimGivesAccessLost) {
    cloud->claimGate = std::make_shared<core::Promise<std::monostate>>();
    auto begin = start(beginRequest().dump());
    ASSERT_FALSE(begin.done());
    clock.advance(std::chrono::milliseconds(HostAgentControlCoordinator::cloudLeaseMs));
    cloud->claimGate->setValue({});
    clock.runUntilIdle();
    ASSERT_TRUE(begin.done());
    EXPECT_EQ(json::parse(textOf(*begin.value()))["error"], "access_lost");
    EXPECT_EQ(state().phase, AgentControlPhase::ended);
    EXPECT_EQ(state().reason, AgentControlReason::accessLost);
    EXPECT_FALSE(log.contains("report s1 closed - access_lost")) << "a lease check never reports";
    EXPECT_EQ(log.count("monitor.stop"), 1u);
}

TEST_F(HostAgentControlCoordinatorTest, BeginLocalAlsoRefusesWithoutMonitorAndWithoutAPeer) {
    monitor->startResult = false;
    auto a = connect();
    EXPECT_EQ(ask(localRequest(), a->writer)["error"], "human_monitor_unavailable");
    EXPECT_FALSE(log.contains("report s1 closed - permission_lost")) << "only a cloud begin reports";
    EXPECT_EQ(ask(localRequest())["error"], "peer_required");
    a->writer->close();
    EXPECT_EQ(ask(localRequest(), a->writer)["error"], "peer_required");
}

TEST_F(HostAgentControlCoordinatorTest, LocalLeaseIsMaxSecondsWithinOneMinuteAndOneHour) {
    const struct {
        json maxSeconds;
        std::int64_t leaseMs;
    } rows[] = {{10, 60000}, {100000, 3600000}, {120.9, 120000}, {"x", 900000}};
    for (const auto& row : rows) {
        CoordinatorFixture f;
        auto a = f.connect();
        json request = localRequest();
        request["maxSeconds"] = row.maxSeconds;
        const std::int64_t start = f.leaseMs();
        ASSERT_EQ(f.ask(request, a->writer)["ok"], true) << row.maxSeconds;
        EXPECT_EQ(Access::lease(*f.coordinator), start + row.leaseMs) << row.maxSeconds;
        for (const auto& entry : f.log.entries) EXPECT_NE(entry.rfind("claim", 0), 0u) << "a local begin claims nothing";
    }
}

TEST_F(HostAgentControlCoordinatorTest, ABeginAwaitingTheCloudMakesOthersBusyAndHelloSaysStarting) {
    cloud->claimGate = std::make_shared<core::Promise<std::monostate>>();
    auto a = connect();
    auto b = connect();
    auto first = start(beginRequest().dump(), a->writer);
    ASSERT_FALSE(first.done());
    EXPECT_EQ(hello()["starting"], true);
    EXPECT_EQ(ask(localRequest("l2", "s2"), b->writer)["error"], "session_busy");
    cloud->claimGate->setValue({});
    clock.runUntilIdle();
    ASSERT_TRUE(first.done());
    EXPECT_EQ(json::parse(textOf(*first.value()))["ok"], true);
    const json after = hello();
    EXPECT_EQ(after["starting"], false);
    EXPECT_EQ(after["activeSessionId"], "s1");
    EXPECT_EQ(ask(beginRequest("b3", "s3"), b->writer)["error"], "session_busy") << "a session that has not ended";
}

TEST_F(HostAgentControlCoordinatorTest, AnOversizedReplyIsAnsweredFrameTooLarge) {
    auto a = connect();
    json request = localRequest();
    request["source"]["name"] = std::string(530000, 'n');
    EXPECT_EQ(askText(request.dump(), a->writer), R"({"error":"frame_too_large","id":"l1","ok":false,"v":1})");
    EXPECT_TRUE(a->writer->isOpen());

    // An echoed id that cannot fit even in the refusal is left out of it.
    const std::string slashes(300000, '/');
    EXPECT_EQ(askText(R"({"v":1,"id":")" + slashes + R"(","op":"hello"})"),
              R"({"error":"frame_too_large","id":null,"ok":false,"v":1})");
}

TEST_F(HostAgentControlCoordinatorTest, ALocalOwnerOutlivesItsSessionUntilACloudBegin) {
    auto a = connect();
    auto b = connect();
    ASSERT_EQ(ask(localRequest(), a->writer)["ok"], true);
    const json state = {{"v", 1}, {"id", "q"}, {"op", "state"}, {"sessionId", "s1"}};
    EXPECT_EQ(ask(state, b->writer)["error"], "owner_mismatch");
    EXPECT_EQ(ask(state)["error"], "owner_mismatch") << "no connection is not the owner";
    EXPECT_EQ(hello(b->writer)["activeSessionId"], "s1");

    a->writer->close();
    clock.runUntilIdle();
    EXPECT_EQ(this->state().reason, AgentControlReason::runtimeClosed);
    EXPECT_EQ(ask(state, b->writer)["error"], "owner_mismatch") << "also after the session ended";
    EXPECT_FALSE(log.contains("report s1 closed - stopped_by_target")) << "a local session never reports";

    ASSERT_EQ(ask(beginRequest("b2", "s2"), b->writer)["ok"], true);
    EXPECT_EQ(ask(state, a->writer)["error"], "session_not_active") << "the cloud begin cleared the owner";
}

TEST_F(HostAgentControlCoordinatorTest, TheLastConnectionThatNamedTheSessionEndsIt) {
    auto a = connect();
    auto b = connect();
    auto c = connect();
    ASSERT_EQ(ask(beginRequest(), a->writer)["ok"], true);
    (void)ask({{"v", 1}, {"id", "q"}, {"op", "state"}, {"sessionId", "s1"}}, b->writer);
    (void)ask({{"v", 1}, {"id", "q"}, {"op", "state"}, {"sessionId", "other"}}, c->writer);
    (void)hello(c->writer);

    c->writer->close();
    a->writer->close();
    clock.runUntilIdle();
    EXPECT_EQ(state().phase, AgentControlPhase::active) << "b still names the session";
    b->writer->close();
    clock.runUntilIdle();
    EXPECT_EQ(state().phase, AgentControlPhase::ended);
    EXPECT_EQ(state().reason, AgentControlReason::runtimeClosed);
    EXPECT_EQ(log.count("report s1 closed - stopped_by_target"), 1u);
    EXPECT_EQ(hello()["activeSessionId"], nullptr);

    auto d = connect();
    const json next = ask(beginRequest("b2", "s2"), d->writer);
    EXPECT_EQ(next["ok"], true) << "a begin after the end is admitted";
    EXPECT_EQ(hello()["activeSessionId"], "s2");
}

}  // namespace
}  // namespace lumorra::host::agenttest

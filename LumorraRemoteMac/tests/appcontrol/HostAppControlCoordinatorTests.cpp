#include "tests/appcontrol/HostAppControlCoordinatorFixture.h"

#include "LumorraCore/crypto/Uuid.h"

#include <gtest/gtest.h>

#include <string>

namespace lumorra::host::apptest {
namespace {

using Access = HostAppControlCoordinatorTestAccess;

class AppControlEnvelopeTest : public AppControlFixture, public ::testing::Test {};
class AppControlSingleTest : public AppControlFixture, public ::testing::Test {};
class AppControlMultiTest : public AppControlFixture, public ::testing::Test {
public:
    AppControlMultiTest() : AppControlFixture(true) {}
};

TEST_F(AppControlEnvelopeTest, MalformedRequestsAreRefusedWithTheIdAsSent) {
    const std::string id64(64, 'x');
    const std::string cjk64 = [] {
        std::string s;
        for (int i = 0; i < 64; ++i) s += "\xe6\x97\xa5";  // 64 characters, 192 bytes
        return s;
    }();
    struct Case {
        std::string body;
        json id;
        bool ok;
    };
    const std::vector<Case> cases = {
        {R"({"id":"a","op":"app_hello"})", "a", false},
        {R"({"v":1,"id":7,"op":"app_hello"})", 7, false},
        {R"({"v":1,"op":"app_hello"})", nullptr, false},
        {R"({"v":2,"id":"a","op":"app_hello"})", "a", false},
        {R"({"v":1.5,"id":"a","op":"app_hello"})", "a", false},
        {R"({"v":"1","id":"a","op":"app_hello"})", "a", false},
        {R"({"v":1,"id":"","op":"app_hello"})", "", false},
        {R"({"v":1,"id":"a","op":5})", "a", false},
        {R"({"v":1,"id":"a"})", "a", false},
        {"[1,2]", nullptr, false},
        {"not json", nullptr, false},
        {json{{"v", 1}, {"id", id64}, {"op", "app_hello"}}.dump(), id64, true},
        {json{{"v", 1}, {"id", id64 + "x"}, {"op", "app_hello"}}.dump(), id64 + "x", false},
        {json{{"v", 1}, {"id", cjk64}, {"op", "app_hello"}}.dump(), cjk64, true},
    };
    for (const Case& c : cases) {
        const json reply = json::parse(askText(c.body, main().writer));
        EXPECT_EQ(reply["v"], 1) << c.body;
        EXPECT_EQ(reply["id"], c.id) << c.body;
        EXPECT_EQ(reply["ok"], c.ok) << c.body;
        if (!c.ok) {
            EXPECT_EQ(reply["error"], "bad_request") << c.body;
        }
    }
}

TEST_F(AppControlEnvelopeTest, SingleSessionHelloIsExactlyTheFiveKeys) {
    const json reply = ask(request("app_hello", "", "h1"));
    EXPECT_EQ(reply, (json{{"ok", true}, {"starting", false}, {"activeSessionId", nullptr}, {"v", 1}, {"id", "h1"}}));
}

TEST_F(AppControlEnvelopeTest, AWriterMustBePresentAndOpen) {
    EXPECT_EQ(json::parse(askText(request("app_hello").dump(), nullptr))["error"], "peer_required");
    auto closed = connect();
    closed->writer->close();
    const json reply = ask(request("app_hello", "", "c1"), *closed);
    EXPECT_EQ(reply["error"], "peer_required");
    EXPECT_EQ(reply["id"], "c1");
}

TEST_F(AppControlEnvelopeTest, ANinthConnectionIsRefusedUntilOneCloses) {
    std::vector<std::unique_ptr<Connection>> eight;
    for (int i = 0; i < 8; ++i) {
        eight.push_back(connect());
        ASSERT_EQ(ask(request("app_hello"), *eight.back())["ok"], true);
    }
    auto ninth = connect();
    EXPECT_EQ(ask(request("app_hello"), *ninth)["error"], "capacity");
    for (auto& connection : eight) EXPECT_EQ(ask(request("app_targets"), *connection)["ok"], true);

    eight.front()->writer->close();
    clock.runUntilIdle();
    EXPECT_EQ(Access::connectionCount(*coordinator), 7u);
    EXPECT_EQ(ask(request("app_hello"), *ninth)["ok"], true);
}

TEST_F(AppControlEnvelopeTest, FailuresWithoutACodeAndUnencodableRepliesHaveTheirOwnAnswers) {
    backend->targetsThrowPlain = true;
    EXPECT_EQ(ask(request("app_targets"))["error"], "app_control_unavailable");

    backend->targetsThrowPlain = false;
    backend->name = "bad \xff utf-8";
    EXPECT_EQ(askText(request("app_targets").dump(), main().writer), R"({"ok":false,"error":"encoding"})");
    // The listing itself happened; only its reply could not be written.
    backend->name = "Notes";
    EXPECT_EQ(ask(request("app_hello"))["ok"], true);
}

TEST_F(AppControlEnvelopeTest, AReplyTooLongForTheSocketAnswersEncodingWithTheEnvelope) {
    ASSERT_EQ(begin()["ok"], true);
    backend->fields = json{{"records", json::array({{{"text", std::string(600 * 1024, 'a')}}})}};
    const std::string text = askText(request("app_capture", "s1", "big").dump(), main().writer);
    EXPECT_EQ(json::parse(text), (json{{"ok", false}, {"error", "encoding"}, {"v", 1}, {"id", "big"}}));

    backend->fields = json{{"records", json::array()}};
    EXPECT_EQ(ask(request("app_capture"))["ok"], true);
}

TEST_F(AppControlEnvelopeTest, SessionOpsNeedASessionIdOfTheirOwnConnection) {
    ASSERT_EQ(begin()["ok"], true);
    EXPECT_EQ(ask(request("app_capture", ""))["error"], "session_id_required");
    EXPECT_EQ(ask(request("app_capture", std::string(201, 's')))["error"], "session_id_required");
    json numeric = request("app_capture", "");
    numeric["sessionId"] = 1;
    EXPECT_EQ(ask(numeric)["error"], "session_id_required");
    auto other = connect();
    EXPECT_EQ(ask(request("app_capture"), *other)["error"], "owner_mismatch");
    EXPECT_EQ(ask(request("app_end"), *other)["error"], "owner_mismatch");
    EXPECT_EQ(ask(request("app_frobnicate"))["error"], "bad_request");
    EXPECT_EQ(ask(request("app_frobnicate", "nobody"))["error"], "owner_mismatch");
}

TEST_F(AppControlSingleTest, TargetsListTheBackendsMetadataAndPassTheFilter) {
    backend->targetCount = 300;
    json body = request("app_targets", "");
    body["app"] = "Notes";
    const json reply = ask(body);
    EXPECT_EQ(backend->lastApp, "Notes");
    ASSERT_EQ(reply["targets"].size(), 256u);
    EXPECT_EQ(reply["targets"][255]["targetId"], "L1-T255");
    EXPECT_EQ(reply["backgroundInput"], "accessibility_only");

    body["app"] = 3;
    ask(body);
    EXPECT_EQ(backend->lastApp, std::nullopt);

    backend->targetsFailure = "accessibility_permission_required";
    EXPECT_EQ(ask(body)["error"], "accessibility_permission_required");
}

TEST_F(AppControlSingleTest, AListingIsUsableForSixtySecondsAndOnlyTheLatestCounts) {
    const json first = ask(request("app_targets", ""));
    advance(61);
    json body = request("app_begin");
    body["targetId"] = first["targets"][0]["targetId"];
    EXPECT_EQ(ask(body)["error"], "target_not_listed");

    const json second = ask(request("app_targets", ""));
    EXPECT_EQ(ask(body)["error"], "target_not_listed");
    body["targetId"] = second["targets"][0]["targetId"];
    advance(60);
    const json begun = ask(body);
    EXPECT_EQ(begun["ok"], true);
    EXPECT_EQ(begun["target"], second["targets"][0]);
    EXPECT_EQ(begun["state"], (json{{"phase", "active"}, {"epoch", 1}}));

    body["sessionId"] = "s2";
    body["targetId"] = 5;
    EXPECT_EQ(ask(body)["error"], "session_busy");
}

TEST_F(AppControlSingleTest, MaxSecondsIsBoundedAndOtherTypesMeanTheDefault) {
    struct Case {
        json maxSeconds;
        std::string error;  // empty: begun
        double lasts;
    };
    const std::vector<Case> cases = {{60, "", 60},    {3600, "", 3600}, {59, "invalid_duration", 0},
                                     {3601, "invalid_duration", 0},   {-1, "invalid_duration", 0},
                                     {"900", "", 900}, {60.5, "", 900}, {nullptr, "", 900}};
    for (const Case& c : cases) {
        make(false);
        auto connection = connect();
        const json reply = begin("s1", *connection, json{{"maxSeconds", c.maxSeconds}});
        if (!c.error.empty()) {
            EXPECT_EQ(reply["error"], c.error) << c.maxSeconds;
            continue;
        }
        ASSERT_EQ(reply["ok"], true) << c.maxSeconds;
        advance(c.lasts - 0.5);
        EXPECT_EQ(ask(request("app_hello"), *connection)["activeSessionId"], "s1") << c.maxSeconds;
        advance(0.5);
        EXPECT_EQ(ask(request("app_hello"), *connection)["activeSessionId"], nullptr) << c.maxSeconds;
    }
}

TEST_F(AppControlSingleTest, OneSessionPerConnectionUntilItEnds) {
    ASSERT_EQ(begin("s1")["ok"], true);
    EXPECT_EQ(begin("s2")["error"], "session_busy");
    EXPECT_EQ(begin("s1")["error"], "session_busy");
    EXPECT_EQ(ask(request("app_end")), (json{{"ok", true}, {"state", {{"phase", "ended"}}}, {"v", 1}, {"id", "r1"}}));
    EXPECT_EQ(begin("s2")["ok"], true);
    EXPECT_EQ(ask(request("app_hello"))["activeSessionId"], "s2");
    // Another connection has its own session.
    auto other = connect();
    EXPECT_EQ(begin("s2", *other)["ok"], true);
}

TEST_F(AppControlSingleTest, SingleSessionKeepsNoProcessesAndRefusesReceiptsAndBatches) {
    signals->frontmost = 500;  // given, but a single-session coordinator drops the source
    ASSERT_EQ(begin()["state"]["phase"], "active");
    EXPECT_EQ(signals->starts, 0);
    json receipts = request("app_receipts", "");
    receipts["items"] = json::array({{{"sessionId", "s1"}, {"itemKey", "k"}}});
    EXPECT_EQ(ask(receipts)["error"], "bad_request");
    EXPECT_EQ(ask(request("app_act_many", ""))["error"], "bad_request");
}

TEST_F(AppControlSingleTest, AnInvalidTargetIsRefusedAndDropsTheFrame) {
    backend->valid = false;
    EXPECT_EQ(begin()["error"], "target_changed");
    backend->valid = true;
    ASSERT_EQ(begin()["ok"], true);
    const json frame = capture();
    backend->valid = false;
    EXPECT_EQ(ask(actOn(frame))["error"], "target_changed");
    EXPECT_EQ(ask(request("app_end"))["ok"], true);
    backend->valid = true;
    ASSERT_EQ(begin()["ok"], true);
    const json next = capture();
    backend->valid = false;
    EXPECT_EQ(ask(request("app_capture"))["error"], "target_changed");
    backend->valid = true;
    EXPECT_EQ(ask(actOn(next))["error"], "frame_stale");
}

TEST_F(AppControlSingleTest, CaptureChecksItsOptionsAfterDroppingTheFrame) {
    ASSERT_EQ(begin()["ok"], true);
    const json frame = capture();
    EXPECT_EQ(backend->lastEdge, 1440);
    EXPECT_FALSE(backend->lastScreenshot);
    EXPECT_TRUE(frame["frameId"].is_string());
    EXPECT_EQ(frame["frameId"].get<std::string>().size(), 36u);
    EXPECT_EQ(frame["epoch"], 1);
    EXPECT_EQ(frame["records"], backend->fields["records"]);

    json body = request("app_capture");
    body["maxEdge"] = 799;
    EXPECT_EQ(ask(body)["error"], "invalid_capture");
    EXPECT_EQ(ask(actOn(frame))["error"], "frame_stale");

    const json again = capture();
    body = request("app_capture");
    body["query"] = std::string(121, 'q');
    EXPECT_EQ(ask(body)["error"], "invalid_query");
    EXPECT_EQ(ask(actOn(again))["error"], "frame_stale");

    body = request("app_capture");
    body["maxEdge"] = 1600;
    body["query"] = std::string(120, 'q');
    body["screenshot"] = true;
    const json reply = ask(body);
    ASSERT_EQ(reply["ok"], true);
    EXPECT_EQ(backend->lastEdge, 1600);
    EXPECT_EQ(backend->lastQuery, std::string(120, 'q'));
    EXPECT_TRUE(backend->lastScreenshot);
    EXPECT_EQ(reply["state"], (json{{"phase", "active"}, {"epoch", 1}}));
    EXPECT_EQ(reply["target"]["pid"], 500);

    body["maxEdge"] = "799";
    body["screenshot"] = "yes";
    ASSERT_EQ(ask(body)["ok"], true);
    EXPECT_EQ(backend->lastEdge, 1440);
    EXPECT_FALSE(backend->lastScreenshot);
}

TEST_F(AppControlSingleTest, AnActGoesThroughOneFreshFrameOnce) {
    ASSERT_EQ(begin()["ok"], true);
    const json frame = capture();
    const json reply = ask(actOn(frame));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["applied"], 1);
    EXPECT_EQ(reply["state"], (json{{"phase", "active"}, {"epoch", 1}}));
    ASSERT_EQ(backend->applied.size(), 1u);
    EXPECT_EQ(backend->applied[0], (json{{"kind", "press"}, {"elementId", "E1"}}));
    EXPECT_EQ(backend->appliedTo, backend->fields);

    struct Case {
        const char* what;
        std::function<json(AppControlFixture&)> request;
    };
    const std::vector<Case> stale = {
        {"the same frame twice", [&](AppControlFixture&) { return actOn(frame); }},
        {"the frame before the latest",
         [](AppControlFixture& f) {
             const json old = f.capture();
             f.capture();
             return actOn(old);
         }},
        {"an older epoch",
         [](AppControlFixture& f) {
             json body = actOn(f.capture());
             body["epoch"] = 0;
             return body;
         }},
        {"the epoch as text",
         [](AppControlFixture& f) {
             json body = actOn(f.capture());
             body["epoch"] = "1";
             return body;
         }},
        {"31 seconds after the capture",
         [](AppControlFixture& f) {
             json body = actOn(f.capture());
             f.advance(31);
             return body;
         }},
    };
    for (const Case& c : stale) {
        const json body = c.request(*this);
        const std::size_t before = backend->applied.size();
        EXPECT_EQ(ask(body)["error"], "frame_stale") << c.what;
        EXPECT_EQ(backend->applied.size(), before) << c.what;
    }
    // Exactly 30 seconds is still in time.
    const json inTime = actOn(capture());
    advance(30);
    EXPECT_EQ(ask(inTime)["ok"], true);
}

TEST_F(AppControlSingleTest, OnlyOneBackgroundActionIsTakenAndAFailedActionStillConsumesTheFrame) {
    ASSERT_EQ(begin()["ok"], true);
    const json frame = capture();
    const std::vector<json> refused = {
        json::array(),
        json::array({{{"kind", "press"}, {"elementId", "E1"}}, {{"kind", "press"}, {"elementId", "E1"}}}),
        json::array({{{"kind", "click"}, {"elementId", "E1"}}}),
        json::array({{{"kind", "press"}, {"elementId", 1}}}),
        json::array({"press"}),
        json{{"kind", "press"}, {"elementId", "E1"}},
    };
    for (const json& actions : refused) {
        json body = actOn(frame);
        body["actions"] = actions;
        EXPECT_EQ(ask(body)["error"], "background_action_required") << actions;
    }
    backend->applyFailure = "element_changed";
    EXPECT_EQ(ask(actOn(frame))["error"], "element_changed");
    backend->applyFailure.reset();
    EXPECT_EQ(ask(actOn(frame))["error"], "frame_stale");
}

TEST_F(AppControlSingleTest, AFocusChangeNeedsAPersonForGood) {
    ASSERT_EQ(begin()["ok"], true);
    backend->applyResult["focusChanged"] = true;
    const json reply = ask(actOn(capture()));
    EXPECT_EQ(reply["state"]["phase"], "needs_human");
    backend->applyResult["focusChanged"] = false;
    const json frame = capture();
    EXPECT_EQ(ask(actOn(frame))["error"], "application_changed_focus");
    EXPECT_EQ(ask(request("app_frobnicate"))["error"], "application_changed_focus");
    advance(5);
    EXPECT_EQ(ask(request("app_capture"))["state"]["phase"], "needs_human");
    EXPECT_EQ(ask(request("app_end"))["ok"], true);
}

// The observation step as the batch operations call it: the frame it makes is the one an act must name.
class AppControlObserveTest : public AppControlFixture, public ::testing::TestWithParam<bool> {
public:
    AppControlObserveTest() : AppControlFixture(GetParam()) {}

    json observe(const std::string& detail) {
        auto& connection = Access::connection(*coordinator, main().writer.get());
        return coordinator->observe(connection, "s1", detail, false, 1440, std::nullopt);
    }
    static json element(const std::string& title, const std::string& value = "") {
        return {{"elementId", title}, {"role", "AXButton"}, {"title", title}, {"value", value}, {"actions", {"AXPress"}}};
    }
};

TEST_P(AppControlObserveTest, FullGivesTheBackendsFieldsAndCompactFoldsThemWithMarks) {
    const bool multi = GetParam();
    ASSERT_EQ(begin()["ok"], true);
    backend->fields = {{"elements", json::array({element("OK")})}, {"truncated", false}, {"capturedAt", 3}};

    const json first = observe("compact");
    EXPECT_EQ(first["controls"].size(), 1U);
    EXPECT_FALSE(first["controls"][0].contains("new")) << "the first compact observation marks nothing";
    EXPECT_EQ(first["backgroundInput"], "accessibility_only");
    EXPECT_EQ(first["capturedAt"], 3);
    EXPECT_EQ(first["epoch"], 1);
    EXPECT_EQ(first.value("detail", json()), multi ? json("compact") : json());

    // A full step leaves the table: the next compact one still compares with the first.
    backend->fields["elements"] = json::array({element("OK", "changed"), element("Added")});
    json full = observe("full");
    const std::string fullFrame = full["frameId"];
    EXPECT_EQ(fullFrame.size(), 36U);
    const std::optional<core::Uuid> parsed = core::Uuid::fromText(fullFrame);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(fullFrame, parsed->upperText());
    EXPECT_EQ(full["epoch"], 1);
    full.erase("frameId");
    full.erase("epoch");
    EXPECT_EQ(full.value("detail", json()), multi ? json("full") : json());
    full.erase("detail");
    EXPECT_EQ(full, backend->fields);

    const json second = observe("compact");
    EXPECT_EQ(second["controls"][0]["changed"], true);
    EXPECT_EQ(second["controls"][1]["new"], true);
    EXPECT_NE(second["frameId"], fullFrame);
}

TEST_P(AppControlObserveTest, TheLatestObservationIsTheOnlyFrameAnActMayName) {
    ASSERT_EQ(begin()["ok"], true);
    const json first = observe("compact");
    const json second = observe("full");
    EXPECT_EQ(ask(actOn(first))["error"], "frame_stale");
    EXPECT_EQ(ask(actOn(second))["ok"], true);
}

TEST_P(AppControlObserveTest, AFailedOrOrphanedObservationStoresNothing) {
    ASSERT_EQ(begin()["ok"], true);
    const json kept = observe("compact");

    backend->observeFailure = "target_changed";
    try {
        observe("compact");
        ADD_FAILURE() << "the backend's failure did not pass through";
    } catch (const HostAppControlError& error) {
        EXPECT_EQ(error.code(), "target_changed");
    }
    backend->observeFailure.reset();
    EXPECT_EQ(ask(actOn(kept))["ok"], true) << "the session's frame stayed";

    // The session ends while the backend observes.
    backend->duringObserve = [this] { coordinator->endAll(); };
    try {
        observe("compact");
        ADD_FAILURE() << "an ended session took a frame";
    } catch (const HostAppControlError& error) {
        EXPECT_EQ(error.code(), "session_not_active");
    }
    backend->duringObserve = nullptr;
    EXPECT_EQ(ask(request("app_capture"))["error"], "owner_mismatch") << "ended, and nothing stored for it";
}

INSTANTIATE_TEST_SUITE_P(OneAndSeveralSessions, AppControlObserveTest, ::testing::Bool());

TEST_F(AppControlMultiTest, HelloListsTheSessionsInOrderWithTheirProcesses) {
    auto other = connect();
    ASSERT_EQ(begin("b")["ok"], true);
    ASSERT_EQ(begin("a")["ok"], true);
    ASSERT_EQ(begin("z", *other)["ok"], true);
    const json reply = ask(request("app_hello", ""));
    EXPECT_EQ(reply["activeSessionId"], "a");
    EXPECT_EQ(reply["multi"], 1);
    EXPECT_EQ(reply["humanSignal"], "hid");
    EXPECT_EQ(reply["limits"], (json{{"sessionsPerConnection", 32}, {"sessionsPerHost", 64}, {"batchItems", 12}}));
    ASSERT_EQ(reply["sessions"].size(), 2u);
    EXPECT_EQ(reply["sessions"][0],
              (json{{"sessionId", "b"}, {"pid", 500}, {"phase", "active"}, {"epoch", 1}, {"humanSignal", "hid"}}));
    EXPECT_EQ(reply["sessions"][1]["sessionId"], "a");
}

TEST_F(AppControlMultiTest, SessionsAreBoundedPerConnectionAndPerHost) {
    EXPECT_EQ(begin("s1")["ok"], true);
    EXPECT_EQ(begin("s1")["error"], "session_busy");
    for (int i = 2; i <= 32; ++i) ASSERT_EQ(begin("s" + std::to_string(i))["ok"], true) << i;
    EXPECT_EQ(begin("s33")["error"], "surface_capacity");
    auto second = connect();
    for (int i = 1; i <= 32; ++i) ASSERT_EQ(begin("s" + std::to_string(i), *second)["ok"], true) << i;
    auto third = connect();
    EXPECT_EQ(begin("s65", *third)["error"], "surface_capacity");
    EXPECT_EQ(ask(request("app_end", "s1"), *second)["ok"], true);
    EXPECT_EQ(begin("s65", *third)["ok"], true);
}

TEST_F(AppControlMultiTest, ASessionBegunWhileItsApplicationIsInFrontWaitsForAQuietCapture) {
    signals->frontmost = 500;
    const json begun = begin();
    EXPECT_EQ(begun["state"], (json{{"phase", "paused_human"}, {"epoch", 1}, {"humanSignal", "hid"}}));
    const json frame = capture();
    EXPECT_EQ(ask(actOn(frame))["error"], "human_active");

    // Still in front: the capture does not resume.
    advance(5);
    EXPECT_EQ(ask(request("app_capture"))["state"]["phase"], "paused_human");

    signals->frontmost = 900;
    signals->onHuman(500);  // the person's last touch before switching away
    advance(1.5);
    EXPECT_EQ(ask(request("app_capture"))["state"]["phase"], "paused_human");
    advance(0.5);
    const json resumed = ask(request("app_capture"));
    EXPECT_EQ(resumed["state"]["phase"], "active");
    EXPECT_EQ(resumed["state"]["epoch"], 2);
    EXPECT_EQ(resumed["frame"]["epoch"], 2);
    EXPECT_EQ(ask(actOn(resumed["frame"]))["ok"], true);
}

TEST_F(AppControlMultiTest, APersonsTouchPausesOnlyTheActiveSessionsOfItsProcess) {
    auto other = connect();
    ASSERT_EQ(begin("s1")["ok"], true);
    ASSERT_EQ(begin("s2", *other)["ok"], true);
    backend->pidBase = 600;
    ASSERT_EQ(begin("s3")["ok"], true);
    const json frame = capture("s1");
    ASSERT_TRUE(signals->onHuman);
    signals->onHuman(500);

    EXPECT_EQ(ask(actOn(frame))["error"], "human_active");
    const json hello = ask(request("app_hello", ""));
    EXPECT_EQ(hello["sessions"][0]["phase"], "paused_human");
    EXPECT_EQ(hello["sessions"][0]["epoch"], 2);
    EXPECT_EQ(hello["sessions"][1]["phase"], "active");
    EXPECT_EQ(ask(request("app_hello", ""), *other)["sessions"][0]["phase"], "paused_human");
    // A second touch leaves a paused session's epoch alone; an act never resumes.
    signals->onHuman(500);
    advance(3);
    EXPECT_EQ(ask(actOn(frame))["error"], "human_active");
    const json resumed = ask(request("app_capture"));
    EXPECT_EQ(resumed["state"]["epoch"], 3);
    EXPECT_EQ(ask(actOn(resumed["frame"]))["ok"], true);
}

TEST_F(AppControlMultiTest, ASessionBeginsAndEndsTheSignalsAndOnlyItsConnectionIsPruned) {
    auto other = connect();
    EXPECT_FALSE(signals->running());
    ASSERT_EQ(begin("s1", *other, json{{"maxSeconds", 60}})["ok"], true);
    EXPECT_TRUE(signals->running());
    ASSERT_EQ(begin("s2", main(), json{{"maxSeconds", 120}})["ok"], true);
    EXPECT_EQ(signals->starts, 1);

    advance(61);
    ask(request("app_hello", ""));  // prunes nothing of the other connection
    EXPECT_EQ(ask(request("app_hello", ""), *other)["sessions"], json::array());
    advance(60);
    EXPECT_TRUE(signals->running());
    EXPECT_EQ(ask(request("app_hello", ""))["sessions"], json::array());
    EXPECT_FALSE(signals->running());

    ASSERT_EQ(begin("s3", *other)["ok"], true);
    EXPECT_EQ(signals->starts, 2);
    other->writer->close();
    clock.runUntilIdle();
    EXPECT_FALSE(signals->running());
    EXPECT_EQ(Access::connectionCount(*coordinator), 1u);
}

TEST_F(AppControlMultiTest, EndAllKeepsConnectionsAndListings) {
    const json listed = ask(request("app_targets", ""));
    json body = request("app_begin", "s1");
    body["targetId"] = listed["targets"][0]["targetId"];
    ASSERT_EQ(ask(body)["ok"], true);
    coordinator->endAll();
    EXPECT_FALSE(signals->running());
    EXPECT_EQ(ask(request("app_hello", ""))["sessions"], json::array());
    EXPECT_EQ(ask(body)["ok"], true);
    EXPECT_EQ(backend->listing, 1);
    EXPECT_TRUE(signals->running());
}

TEST_F(AppControlMultiTest, ReceiptsAnswerPerItemForTheConnectionsSessions) {
    ASSERT_EQ(begin("s1")["ok"], true);
    Access::putReceipt(*coordinator, main().writer.get(), "s1", "done", json{{"itemKey", "done"}, {"result", "ok"}});
    Access::putReceipt(*coordinator, main().writer.get(), "s1", "waiting", std::nullopt);
    auto other = connect();
    ASSERT_EQ(begin("s9", *other)["ok"], true);

    json body = request("app_receipts", "");
    body["items"] = json::array({{{"sessionId", "s1"}, {"itemKey", "done"}},
                                 {{"sessionId", "s1"}, {"itemKey", "waiting"}},
                                 {{"sessionId", "s1"}, {"itemKey", "never"}},
                                 {{"sessionId", "s9"}, {"itemKey", "done"}}});
    const json reply = ask(body);
    ASSERT_EQ(reply["ok"], true);
    const json state{{"phase", "active"}, {"epoch", 1}, {"humanSignal", "hid"}};
    EXPECT_EQ(reply["results"],
              json::array({{{"itemKey", "done"}, {"result", "ok"}, {"found", true}, {"state", state}},
                           {{"itemKey", "waiting"}, {"sessionId", "s1"}, {"result", "pending"}, {"found", true},
                            {"state", state}},
                           {{"itemKey", "never"}, {"sessionId", "s1"}, {"found", false}, {"state", state}},
                           {{"itemKey", "done"}, {"sessionId", "s9"}, {"result", "rejected"},
                            {"code", "owner_mismatch"}}}));

    const json item{{"sessionId", "s1"}, {"itemKey", "k"}};
    const std::vector<json> invalid = {
        nullptr, json::array(), json(std::vector<json>(13, item)), json::array({"k"}),
        json::array({{{"sessionId", "s1"}}}), json::array({{{"sessionId", 1}, {"itemKey", "k"}}})};
    for (const json& items : invalid) {
        body["items"] = items;
        EXPECT_EQ(ask(body)["error"], "invalid_batch") << items;
    }
    body["items"] = json(std::vector<json>(12, item));
    EXPECT_EQ(ask(body)["results"].size(), 12u);
}

}  // namespace
}  // namespace lumorra::host::apptest

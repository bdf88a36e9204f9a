/*
 * Drives the coordinator's batch operations with JSON requests and compares the JSON replies,
 * using a backend whose answers each test sets. A typical test begins a session, takes a frame
 * through a capture batch, wraps its frameId and epoch in an action item, and checks the item's
 * result together with what reached the backend. Frames are the state that matters most: an
 * applied action uses one up, so tests carry the frame from each reply into the next item. Time
 * moves only by advance or skew, and sleeps records the waits a batch asked for. Tests that look
 * inside a running batch start it, send other requests while it waits, then advance the clock.
 */
#include "tests/appcontrol/HostAppControlCoordinatorFixture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace lumorra::host::apptest {
namespace {

using Access = HostAppControlCoordinatorTestAccess;
using Reading = HostAppExpectReading;

// Passes true to the base, where the first test rebuilds the coordinator with make(false) and has
// both batch operations refused. The helpers come in pairs: a "many" form that returns the whole
// reply and a single form that returns just the one result.
class AppControlBatchTest : public AppControlFixture, public ::testing::Test {
public:
    AppControlBatchTest() : AppControlFixture(true) {}

    // Puts items in unchecked, so a test can send null, a bare object or an oversized array and
    // see how the coordinator answers.
    static json batch(const std::string& op, json items) {
        json body = request(op, "");
        body["items"] = std::move(items);
        return body;
    }
    json captureMany(json items, Connection& connection) {
        return ask(batch("app_capture_many", std::move(items)), connection);
    }
    json captureMany(json items) { return captureMany(std::move(items), main()); }
    // The compact frame of one session, taken through a batch.
    json frameOf(const std::string& sessionId = "s1") {
        const json reply = captureMany(json::array({{{"sessionId", sessionId}}}));
        // Throws instead of asserting because gtest's ASSERT macros need a function returning
        // void. A test that expects the capture to fail has to call captureMany.
        if (reply["results"][0]["ok"] != true) throw std::logic_error("no frame: " + reply.dump());
        return reply["results"][0]["frame"];
    }
    // Builds a valid item that presses E1 and leaves out settleMs, observe and expect, so the
    // defaults apply: a 0.3 second settle wait and a compact frame in the reply. Of the frame it
    // reads just frameId and epoch, so a made-up object will do where no real frame is needed.
    static json item(const std::string& key, const json& frame, const std::string& sessionId = "s1") {
        return {{"itemKey", key},
                {"sessionId", sessionId},
                {"frameId", frame["frameId"]},
                {"epoch", frame["epoch"]},
                {"action", {{"kind", "press"}, {"elementId", "E1"}}}};
    }
    json actMany(json items) { return ask(batch("app_act_many", std::move(items))); }
    json actOne(json one) {
        const json reply = actMany(json::array({std::move(one)}));
        // The reply's ok tells only that the batch was accepted. A rejected item still comes back
        // here as a normal result with its code; a batch refused as a whole throws.
        if (reply["ok"] != true || reply["results"].size() != 1) throw std::logic_error("no result: " + reply.dump());
        return reply["results"][0];
    }
    // A batch started and run up to its first wait.
    lumorra::testing::TestTask<Bytes> start(const json& body) {
        lumorra::testing::TestTask<Bytes> task(runtime.main(),
                                               coordinator->handle(agenttest::bytesOf(body.dump()), main().writer));
        // Runs what is ready without moving time on, so a batch that has to settle stays suspended
        // with its actions already applied. The caller finishes it with advance.
        clock.runUntilIdle();
        return task;
    }
    // Asks for the stored outcome of one item. The answer carries found, which is false when the
    // session holds nothing under that key.
    json receipt(const std::string& key, const std::string& sessionId = "s1") {
        json body = batch("app_receipts", json::array({{{"itemKey", key}, {"sessionId", sessionId}}}));
        return ask(body)["results"][0];
    }
    // The state object as replies carry it. Tests compare it whole, so a member added to the
    // reply's state breaks them until it is added here too.
    json state(const std::string& phase = "active", int epoch = 1) const {
        return {{"phase", phase}, {"epoch", epoch}, {"humanSignal", "hid"}};
    }
};

TEST_F(AppControlBatchTest, OneSessionCoordinatorsRefuseBothBatches) {
    // Beginning a session and taking a single capture still work on this coordinator, so the
    // bad_request below comes from the batch operations alone.
    make(false);
    ASSERT_EQ(begin()["ok"], true);
    const json frame = capture();
    EXPECT_EQ(ask(batch("app_capture_many", json::array({{{"sessionId", "s1"}}})))["error"], "bad_request");
    EXPECT_EQ(ask(batch("app_act_many", json::array({item("k", frame)})))["error"], "bad_request");
    EXPECT_TRUE(backend->applied.empty());
}

TEST_F(AppControlBatchTest, RequestChecksRefuseTheWholeBatch) {
    const json one{{"sessionId", "s1"}};
    // Gives count entries distinct ids, s1 upwards, with the same extra options. No id repeats, so
    // a refusal can come only from how many items ask for the extra.
    const auto sessions = [](int count, const json& extra) {
        json items = json::array();
        for (int i = 1; i <= count; ++i) {
            json entry{{"sessionId", "s" + std::to_string(i)}};
            entry.update(extra);
            items.push_back(std::move(entry));
        }
        return items;
    };
    // Besides malformed shapes and a repeated session, these step just past the limits: 13 items
    // where 12 pass, an id of 201 characters, two full observations, and five screenshots where
    // four pass.
    const std::vector<json> captureItems = {
        nullptr, json::array(), json(std::vector<json>(13, one)), one, json::array({"s1"}),
        json::array({one, one}), json::array({{{"sessionId", ""}}}), json::array({{{"sessionId", std::string(201, 's')}}}),
        json::array({{{"sessionId", 5}}}), json::array({{{"detail", "full"}}}),
        sessions(2, {{"detail", "full"}}), sessions(5, {{"screenshot", true}})};
    for (const json& items : captureItems) {
        EXPECT_EQ(captureMany(items)["error"], "invalid_batch") << items;
    }
    // A request with no items member at all is refused like one whose items are null.
    EXPECT_EQ(ask(request("app_capture_many", ""))["error"], "invalid_batch");

    // No session has begun yet and this frame is invented. The shape of a batch is judged before
    // its sessions are looked up, so the answers must be invalid_batch and not owner_mismatch.
    const json frame{{"frameId", "F"}, {"epoch", 1}};
    // Keys and sessions must each be unique within an action batch: one key used for s1 and s2 is
    // refused, and so are two keys for s1. The key limit is 128 characters, tried here with 129.
    const std::vector<json> actItems = {
        nullptr,
        json::array(),
        json(std::vector<json>(13, item("k", frame))),
        item("k", frame),
        json::array({item("k", frame, "s1"), item("k", frame, "s2")}),
        json::array({item("k1", frame, "s1"), item("k2", frame, "s1")}),
        json::array({item("", frame)}),
        json::array({item(std::string(129, 'k'), frame)}),
        json::array({{{"itemKey", 7}, {"sessionId", "s1"}}}),
        json::array({{{"itemKey", "k"}}}),
        json::array({item("k", frame, std::string(201, 's'))}),
    };
    for (const json& items : actItems) {
        EXPECT_EQ(actMany(items)["error"], "invalid_batch") << items;
    }
    // Twelve items, a 128-character key and a 200-character session id pass the request checks.
    json twelve = json::array();
    for (int i = 0; i < 12; ++i) twelve.push_back(item("k" + std::to_string(i), frame, "s" + std::to_string(i)));
    twelve[0]["itemKey"] = std::string(128, 'k');
    twelve[1]["sessionId"] = std::string(200, 's');
    // Passing the request checks moves the decision to each item, so twelve separate results come
    // back. Nobody has begun these sessions, hence owner_mismatch.
    const json reply = actMany(twelve);
    ASSERT_EQ(reply["results"].size(), 12U);
    EXPECT_EQ(reply["results"][0]["code"], "owner_mismatch");

    // Four screenshots and one full observation may go together.
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(begin("s" + std::to_string(i))["ok"], true);
    // Starts from the five screenshots refused above and turns the fifth item into a full
    // observation, which leaves exactly four screenshots and one full.
    json mixed = sessions(5, {{"screenshot", true}});
    mixed[4]["screenshot"] = false;
    mixed[4]["detail"] = "full";
    const json captured = captureMany(mixed);
    ASSERT_EQ(captured["results"].size(), 5U);
    for (const json& result : captured["results"]) EXPECT_EQ(result["ok"], true) << result;
    // The target description comes only with a full observation; a compact result leaves it out.
    EXPECT_FALSE(captured["results"][0].contains("target"));
    EXPECT_EQ(captured["results"][0]["frame"]["detail"], "compact");
    EXPECT_EQ(captured["results"][4]["target"]["pid"], 500);
    EXPECT_EQ(captured["results"][4]["frame"]["detail"], "full");
    EXPECT_EQ(captured["humanSignal"], "hid");
}

TEST_F(AppControlBatchTest, CaptureItemOptionsAreCheckedPerItem) {
    ASSERT_EQ(begin()["ok"], true);
    // For refused cases edge and detail are placeholders that nothing reads.
    struct Case {
        json options;
        bool ok;
        std::int64_t edge;
        std::string detail;
    };
    // A value of the right type outside its range refuses the item, while a value of the wrong
    // type is ignored and the default used. So 799 fails, but "799" and 900.5 both give the
    // default edge of 1440. Edges from 800 to 1600 and queries up to 120 characters pass, ends
    // included.
    const std::vector<Case> cases = {
        {{{"maxEdge", 799}}, false, 0, ""},
        {{{"maxEdge", 1601}}, false, 0, ""},
        {{{"maxEdge", 800}}, true, 800, "compact"},
        {{{"maxEdge", 1600}}, true, 1600, "compact"},
        {{{"maxEdge", "799"}}, true, 1440, "compact"},
        {{{"maxEdge", 900.5}}, true, 1440, "compact"},
        {{{"detail", "summary"}}, false, 0, ""},
        {{{"detail", 3}}, true, 1440, "compact"},
        {{{"detail", "full"}}, true, 1440, "full"},
        {{{"query", std::string(121, 'q')}}, false, 0, ""},
        {{{"query", std::string(120, 'q')}}, true, 1440, "compact"},
        {{{"query", 5}}, true, 1440, "compact"},
    };
    for (const Case& c : cases) {
        json one{{"sessionId", "s1"}};
        one.update(c.options);
        // Counted for each case so that a refused item can be shown never to have reached the
        // backend.
        const int before = backend->observations;
        const json result = captureMany(json::array({one}))["results"][0];
        if (!c.ok) {
            EXPECT_EQ(result, (json{{"sessionId", "s1"}, {"ok", false}, {"error", "invalid_capture"}, {"state", state()}}))
                << c.options;
            EXPECT_EQ(backend->observations, before) << c.options;
            continue;
        }
        EXPECT_EQ(result["ok"], true) << c.options;
        EXPECT_EQ(backend->lastEdge, c.edge) << c.options;
        EXPECT_EQ(result["frame"]["detail"], c.detail) << c.options;
        EXPECT_EQ(result["state"], state()) << c.options;
    }
    // Speaks for the last case only: the numeric query was dropped, so the backend was given none.
    EXPECT_EQ(backend->lastQuery, std::nullopt);
}

TEST_F(AppControlBatchTest, CaptureItemsFailAloneAndAClosedTargetLosesItsFrame) {
    ASSERT_EQ(begin("s1")["ok"], true);
    ASSERT_EQ(begin("s2")["ok"], true);
    // Taken while the target was still open, to find out later whether the failed capture dropped
    // it.
    const json earlier = frameOf("s2");
    backend->closed.insert("L2-T0");  // s2's target

    // Results come back in the order of the items, and a failure in the middle does not stop those
    // after it. The unknown session gets no state, since there is none of this connection's to
    // report.
    const json reply = captureMany(json::array({{{"sessionId", "s1"}}, {{"sessionId", "ghost"}}, {{"sessionId", "s2"}}}));
    ASSERT_EQ(reply["results"].size(), 3U);
    EXPECT_EQ(reply["results"][0]["ok"], true);
    EXPECT_EQ(reply["results"][1], (json{{"sessionId", "ghost"}, {"ok", false}, {"error", "owner_mismatch"}}));
    EXPECT_EQ(reply["results"][2], (json{{"sessionId", "s2"}, {"ok", false}, {"error", "target_changed"}, {"state", state()}}));
    // The target counts as open again, so the frame_stale that follows can only mean that the
    // failed capture threw the earlier frame away.
    backend->closed.clear();
    EXPECT_EQ(actOne(item("k", earlier, "s2"))["code"], "frame_stale");

    // A failure that carries a code passes it on as the item's error; an exception without one
    // becomes capture_failed.
    backend->observeFailure = "screen_recording_permission_required";
    EXPECT_EQ(captureMany(json::array({{{"sessionId", "s1"}}}))["results"][0]["error"],
              "screen_recording_permission_required");
    backend->observeFailure.reset();
    backend->duringObserve = [] { throw std::runtime_error("no code"); };
    EXPECT_EQ(captureMany(json::array({{{"sessionId", "s1"}}}))["results"][0]["error"], "capture_failed");
}

TEST_F(AppControlBatchTest, CaptureItemsAfterTheDeadlineAreSkippedAndKeepTheirFrame) {
    ASSERT_EQ(begin("s1")["ok"], true);
    ASSERT_EQ(begin("s2")["ok"], true);
    const json kept = frameOf("s2");
    // The observation already under way still counts, so s1 succeeds though the time is up when it
    // returns. s2 is then never observed.
    backend->duringObserve = [this] { skew += 10; };  // the first observation takes the batch's whole time
    const json reply = captureMany(json::array({{{"sessionId", "s1"}}, {{"sessionId", "s2"}}}));
    backend->duringObserve = nullptr;
    EXPECT_EQ(reply["results"][0]["ok"], true);
    EXPECT_EQ(reply["results"][1], (json{{"sessionId", "s2"}, {"ok", false}, {"error", "batch_deadline"}, {"state", state()}}));
    // Unlike a closed target, a skipped item leaves its session alone, so the frame taken before
    // the batch can still be acted on.
    EXPECT_EQ(actOne(item("k", kept, "s2"))["result"], "applied");
}

TEST_F(AppControlBatchTest, ACaptureItemResumesAQuietPausedSession) {
    // 500 is the pid of the target, so the session begins with its own application in front and
    // pauses at once. With another one in front and two quiet seconds gone, the capture itself
    // resumes the session.
    signals->frontmost = 500;
    ASSERT_EQ(begin()["state"]["phase"], "paused_human");
    signals->frontmost = 900;
    advance(2);
    const json result = captureMany(json::array({{{"sessionId", "s1"}}}))["results"][0];
    // Resuming raises the epoch from 1 to 2, and the frame carries the new number. Items built on
    // epoch 1 would no longer match.
    EXPECT_EQ(result["state"], state("active", 2));
    EXPECT_EQ(result["frame"]["epoch"], 2);
}

TEST_F(AppControlBatchTest, AnAppliedItemReportsItsDeliveryAndAFreshFrame) {
    ASSERT_EQ(begin()["ok"], true);
    const json frame = frameOf();
    const json result = actOne(item("k1", frame));
    EXPECT_EQ(result["result"], "applied");
    EXPECT_EQ(result["delivery"], "accessibility");
    EXPECT_EQ(result["focusChanged"], false);
    EXPECT_EQ(result["state"], state());
    EXPECT_FALSE(result.contains("postcondition"));
    EXPECT_FALSE(result.contains("duplicate"));
    ASSERT_EQ(backend->applied.size(), 1U);
    EXPECT_EQ(backend->applied[0], (json{{"kind", "press"}, {"elementId", "E1"}}));
    // The item named no settleMs, so this is the default wait between applying and observing.
    EXPECT_EQ(sleeps, std::vector<double>{0.3});
    EXPECT_EQ(result["frame"]["detail"], "compact");
    EXPECT_NE(result["frame"]["frameId"], frame["frameId"]);
    EXPECT_EQ(backend->lastEdge, 1440);

    // The frame is spent; the latest observation is the one to act on.
    const json stale = actOne(item("k2", frame));
    EXPECT_EQ(stale["code"], "frame_stale");
    // A rejected item is observed too, so its reply already holds a usable frame and no separate
    // capture is needed.
    const json next = actOne(item("k3", stale["frame"]));
    EXPECT_EQ(next["result"], "applied");

    struct Case {
        json reply;
        json delivery;
        bool focusChanged;
    };
    // What the backend reports is read leniently. A missing delivery, or a reply that is no
    // object, counts as "accessibility"; a delivery that is present is passed on whatever its
    // type, so 7 stays 7. A focusChanged that is not a boolean counts as false.
    const std::vector<Case> cases = {{{{"applied", 1}}, "accessibility", false},
                                     {{{"delivery", 7}, {"focusChanged", "yes"}}, 7, false},
                                     {"not an object", "accessibility", false}};
    // Each applied item uses up its frame, so the loop hands the one from every reply to the next
    // case.
    json current = next["frame"];
    int n = 0;
    for (const Case& c : cases) {
        backend->applyResult = c.reply;
        const json one = actOne(item("d" + std::to_string(n++), current));
        EXPECT_EQ(one["delivery"], c.delivery) << c.reply;
        EXPECT_EQ(one["focusChanged"], c.focusChanged) << c.reply;
        current = one["frame"];
    }
}

TEST_F(AppControlBatchTest, ARepeatedItemAnswersFromItsReceiptAndAChangedOneConflicts) {
    ASSERT_EQ(begin()["ok"], true);
    const json frame = frameOf();
    const std::string frameId = frame["frameId"];
    // Written as text so that the members arrive in exactly the order spelled out below. The two
    // versions hold the same values in a different order.
    const auto body = [](const std::string& itemText) {
        return R"({"v":1,"id":"r","op":"app_act_many","items":[)" + itemText + "]}";
    };
    const std::string first = R"({"itemKey":"k","sessionId":"s1","frameId":")" + frameId +
                              R"(","epoch":1,"action":{"kind":"press","elementId":"E1"},"settleMs":0})";
    const std::string reordered = R"({"settleMs":0,"action":{"elementId":"E1","kind":"press"},"epoch":1,"frameId":")" +
                                  frameId + R"(","sessionId":"s1","itemKey":"k"})";
    json done = json::parse(askText(body(first), main().writer))["results"][0];
    ASSERT_EQ(done["result"], "applied");
    // Read after the first run, whose own observation is thereby included; the repeat must not
    // raise it.
    const int observed = backend->observations;

    const json again = json::parse(askText(body(reordered), main().writer));
    json expected = done;
    // Receipts do not keep the frame, so a repeat returns the stored outcome without one and adds
    // duplicate.
    expected.erase("frame");
    expected["duplicate"] = true;
    EXPECT_EQ(again["results"][0], expected);
    EXPECT_EQ(backend->applied.size(), 1U);
    EXPECT_EQ(backend->observations, observed) << "a repeat observes nothing either";

    std::string changed = first;
    // The 12 is the length of "settleMs":0 with its quotes. The key stays the same while the
    // content differs by one millisecond, which is enough for operation_conflict, and the action
    // is not run.
    changed.replace(changed.find(R"("settleMs":0)"), 12, R"("settleMs":1)");
    EXPECT_EQ(json::parse(askText(body(changed), main().writer))["results"][0],
              (json{{"itemKey", "k"}, {"sessionId", "s1"}, {"result", "rejected"}, {"code", "operation_conflict"}}));
    EXPECT_EQ(backend->applied.size(), 1U);

    // A receipt request returns the same stored outcome, marked with found where a repeated action
    // has duplicate.
    json stored = done;
    stored.erase("frame");
    stored["found"] = true;
    EXPECT_EQ(receipt("k"), stored);
    // The same key in another session is another item.
    ASSERT_EQ(begin("s2")["ok"], true);
    EXPECT_EQ(actOne(item("k", frameOf("s2"), "s2"))["result"], "applied");
}

TEST_F(AppControlBatchTest, ARepeatWhileTheFirstBatchWaitsIsPending) {
    ASSERT_EQ(begin()["ok"], true);
    const json one = item("k", frameOf());
    // The action has been applied by now and the batch is in its 0.3 second settle wait, so the
    // item's outcome is not final.
    auto first = start(batch("app_act_many", json::array({one})));
    ASSERT_FALSE(first.done());

    // The repeat neither waits for the first batch nor acts again; it answers at once with
    // pending. Once the first batch ends, the receipt turns to applied, and the backend has seen
    // one action in total.
    const json repeat = actMany(json::array({one}));
    EXPECT_EQ(repeat["results"],
              json::array({{{"itemKey", "k"}, {"sessionId", "s1"}, {"result", "pending"}, {"duplicate", true}}}));
    EXPECT_EQ(receipt("k"),
              (json{{"itemKey", "k"}, {"sessionId", "s1"}, {"result", "pending"}, {"found", true}, {"state", state()}}));

    advance(0.3);
    ASSERT_TRUE(first.succeeded());
    const json finished = json::parse(agenttest::textOf(first.value()));
    EXPECT_EQ(finished["results"][0]["result"], "applied");
    EXPECT_EQ(receipt("k")["result"], "applied");
    EXPECT_EQ(backend->applied.size(), 1U);
}

TEST_F(AppControlBatchTest, AReceiptIsAnsweredOnlyByTheBatchThatWroteIt) {
    ASSERT_EQ(begin("s1")["ok"], true);
    ASSERT_EQ(begin("s2")["ok"], true);
    const json frames = captureMany(json::array({{{"sessionId", "s1"}}, {{"sessionId", "s2"}}}));
    const json f1 = frames["results"][0]["frame"];
    const json f2 = frames["results"][1]["frame"];

    // The first batch waits for its s2 item; its s1 item names a wrong epoch and leaves no receipt.
    json wrong = item("k", f1);
    // Epoch 5 does not match the session's epoch 1, so the item is rejected. With observe off, the
    // first batch takes no new frame of s1 that could replace the f1 used by the corrected item.
    wrong["epoch"] = 5;
    wrong["observe"] = "none";
    auto first = start(batch("app_act_many", json::array({item("x", f2, "s2"), wrong})));
    ASSERT_FALSE(first.done());
    // Meanwhile a corrected "k" is applied by a second batch that waits longer.
    json corrected = item("k", f1);
    // 500 ms against the default 300 makes the second batch outlast the first by 0.2 seconds,
    // which is the gap examined below.
    corrected["settleMs"] = 500;
    auto second = start(batch("app_act_many", json::array({corrected})));
    ASSERT_FALSE(second.done());

    advance(0.3);
    ASSERT_TRUE(first.succeeded());
    EXPECT_EQ(json::parse(agenttest::textOf(first.value()))["results"][1]["code"], "frame_stale");
    // The first batch has just finished with its own rejected "k". Had it written that under the
    // key, the receipt would show the rejection instead of the second batch's pending item.
    EXPECT_EQ(receipt("k")["result"], "pending");
    advance(0.2);
    ASSERT_TRUE(second.succeeded());
    EXPECT_EQ(receipt("k")["result"], "applied");
}

TEST_F(AppControlBatchTest, InvalidItemsAreRefusedWithoutReceiptOrSpentFrame) {
    ASSERT_EQ(begin()["ok"], true);
    struct Case {
        json change;  // merged into the item; null members are removed
        std::string code;
    };
    // Each case spoils one member. Unlike the capture options, a settleMs of the wrong type is
    // refused and not ignored; it has to be a whole number from 0 to 2000. A bad action and a bad
    // expectation have codes of their own.
    const std::vector<Case> cases = {
        {{{"settleMs", 2001}}, "invalid_item"},
        {{{"settleMs", -1}}, "invalid_item"},
        {{{"settleMs", 1.5}}, "invalid_item"},
        {{{"settleMs", "300"}}, "invalid_item"},
        {{{"observe", "full"}}, "invalid_item"},
        {{{"action", nullptr}}, "background_action_required"},
        {{{"action", {{"kind", "click"}, {"elementId", "E1"}}}}, "background_action_required"},
        {{{"action", {{"kind", "set_value"}, {"elementId", 3}}}}, "background_action_required"},
        {{{"action", json::array({{{"kind", "press"}, {"elementId", "E1"}}})}}, "background_action_required"},
        {{{"expect", {{"field", "value"}}}}, "invalid_expect"},
        {{{"expect", "exists"}}, "invalid_expect"},
    };
    json frame = frameOf();
    int n = 0;
    for (const Case& c : cases) {
        const std::string key = "k" + std::to_string(n++);
        json bad = item(key, frame);
        for (const auto& [name, value] : c.change.items()) {
            if (value.is_null()) {
                bad.erase(name);
            } else {
                bad[name] = value;
            }
        }
        const json result = actOne(bad);
        EXPECT_EQ(result["result"], "rejected") << c.change;
        EXPECT_EQ(result["code"], c.code) << c.change;
        // With no receipt the key stays free, so the retry below can send different content under
        // it without an operation_conflict.
        EXPECT_EQ(receipt(key)["found"], false) << c.change;
        EXPECT_TRUE(backend->applied.empty()) << c.change;
        // An item that still observes brings the next frame; one that does not leaves the frame current.
        if (result.contains("frame")) frame = result["frame"];
        json retry = item(key, frame);
        retry["settleMs"] = 0;
        const json corrected = actOne(retry);
        EXPECT_EQ(corrected["result"], "applied") << c.change;
        // Cleared because the next case checks that its bad item applied nothing.
        backend->applied.clear();
        frame = corrected["frame"];
    }

    // Edge values and tolerated types.
    const std::vector<json> accepted = {{{"settleMs", 0}}, {{"settleMs", 2000}}, {{"observe", 5}}};
    // Keys go on counting from n, since applied items leave receipts and a reused key would be
    // answered from them or conflict.
    for (const json& change : accepted) {
        json good = item("ok" + std::to_string(n++), frame);
        good.update(change);
        const json result = actOne(good);
        EXPECT_EQ(result["result"], "applied") << change;
        frame = result["frame"];
    }
    json quiet = item("quiet", frame);
    // The caller asked for no observation, so the reply has neither a frame nor observeSkipped,
    // which would give a reason for one left out.
    quiet["observe"] = "none";
    const json result = actOne(quiet);
    EXPECT_EQ(result["result"], "applied");
    EXPECT_FALSE(result.contains("frame"));
    EXPECT_FALSE(result.contains("observeSkipped"));
}

TEST_F(AppControlBatchTest, PhasesTargetsAndFramesAreCheckedBeforeActing) {
    // The session exists, but on another connection. The answer is the same as for an unknown id
    // and reveals no state.
    auto other = connect();
    ASSERT_EQ(begin("theirs", *other)["ok"], true);
    ASSERT_EQ(begin()["ok"], true);
    json frame = frameOf();
    EXPECT_EQ(actOne(item("o", frame, "theirs")),
              (json{{"itemKey", "o"}, {"sessionId", "theirs"}, {"result", "rejected"}, {"code", "owner_mismatch"}}));

    // The epoch must match as a number: the text "1" is as stale as a missing one. The same key
    // serves for every case because these rejections leave no receipt.
    const std::vector<std::pair<std::string, json>> stale = {
        {"another frame id", {{"frameId", "F"}}},
        {"no epoch", {{"epoch", nullptr}}},
        {"the epoch as text", {{"epoch", "1"}}},
        {"a later epoch", {{"epoch", 2}}},
    };
    for (const auto& [what, change] : stale) {
        json bad = item("k", frame);
        bad.update(change);
        // update would leave epoch in the item as null; erasing it gives an item with no such
        // member.
        if (change.contains("epoch") && change["epoch"].is_null()) bad.erase("epoch");
        const json result = actOne(bad);
        EXPECT_EQ(result["code"], "frame_stale") << what;
        frame = result["frame"];
    }
    json late = item("k", frame);
    // Nothing but age has changed here: frame id and epoch still match, yet after 31 seconds the
    // frame is refused.
    advance(31);
    EXPECT_EQ(actOne(late)["code"], "frame_stale");

    // A closed target drops the frame, and no observation follows.
    frame = frameOf();
    backend->valid = false;
    const json closed = actOne(item("k", frame));
    EXPECT_EQ(closed["code"], "target_changed");
    EXPECT_EQ(closed["observeSkipped"], "target_changed");
    // With the target valid again, the refusal that follows comes from the missing frame and no
    // longer from the target.
    backend->valid = true;
    EXPECT_EQ(actOne(item("k", frame))["code"], "frame_stale");
    EXPECT_TRUE(backend->applied.empty());
}

TEST_F(AppControlBatchTest, APausedSessionRefusesAndAFocusChangeNeedsAPerson) {
    signals->frontmost = 500;
    ASSERT_EQ(begin()["state"]["phase"], "paused_human");
    // A single capture still works while the session is paused, so the item names a current frame
    // and is turned down for the phase alone.
    const json frame = capture();
    const json paused = actOne(item("k", frame));
    EXPECT_EQ(paused, (json{{"itemKey", "k"},
                            {"sessionId", "s1"},
                            {"result", "rejected"},
                            {"code", "human_active"},
                            {"state", state("paused_human")}}));

    signals->frontmost.reset();
    advance(2);
    backend->applyResult["focusChanged"] = true;
    // frameOf resumes the quiet session first, which is why the state below has epoch 2. The key
    // is free again because the refusal left no receipt.
    const json result = actOne(item("k", frameOf()));
    EXPECT_EQ(result["result"], "applied");
    EXPECT_EQ(result["focusChanged"], true);
    EXPECT_FALSE(result.contains("frame"));
    EXPECT_FALSE(result.contains("observeSkipped"));
    // An action that changed the focus counts as applied, but the session stops in needs_human.
    // Frames can still be taken there, while the next action is refused with
    // application_changed_focus.
    EXPECT_EQ(result["state"], state("needs_human", 2));
    EXPECT_EQ(actOne(item("k2", frameOf()))["code"], "application_changed_focus");
}

TEST_F(AppControlBatchTest, AnExpectationThatAlreadyHoldsProvesNothingAndKeepsTheFrame) {
    ASSERT_EQ(begin()["ok"], true);
    const json frame = frameOf();
    // The expectation is read before acting. If it already holds, meeting it afterwards would not
    // show that the action worked, so the item is refused and nothing is applied.
    backend->reading = [](const HostAppExpect&) { return Reading::met; };
    json checked = item("k", frame);
    checked["expect"] = {{"elementId", "E1"}, {"field", "value"}, {"equals", "done"}};
    checked["observe"] = "none";
    const json refused = actOne(checked);
    EXPECT_EQ(refused["code"], "verify_not_discriminative");
    EXPECT_EQ(backend->evaluatedOn, backend->fields) << "read against the frame the item names";
    EXPECT_TRUE(backend->applied.empty());

    // Now the condition begins to hold only through the action. The very same item, with its key
    // and frame, is accepted, so the refusal left both usable.
    backend->reading = [this](const HostAppExpect&) { return backend->applied.empty() ? Reading::notMet : Reading::met; };
    const json applied = actOne(checked);
    EXPECT_EQ(applied["result"], "applied");
    EXPECT_EQ(applied["postcondition"], "met");
}

TEST_F(AppControlBatchTest, PostconditionsArePolledUntilTheyHoldTheirWaitEndsOrTheBatchEnds) {
    ASSERT_EQ(begin()["ok"], true);
    json frame = frameOf();
    double appliedAt = 0;
    int n = 0;
    // Runs one item with this expectation's wait and reading; its result.
    const auto run = [&](json expect, std::function<Reading(double sinceApply)> reading) {
        backend->applied.clear();
        // Notes the moment of the action so that readings can depend on the time since then.
        backend->duringApply = [&] { appliedAt = seconds(); };
        backend->reading = [&, reading](const HostAppExpect&) {
            // Before the action the reading is always notMet; otherwise the item would be refused
            // and no polling would take place.
            return backend->applied.empty() ? Reading::notMet : reading(seconds() - appliedAt);
        };
        backend->evaluations = 0;
        sleeps.clear();
        json one = item("k" + std::to_string(n++), frame);
        expect["query"] = "Save";
        expect["field"] = "exists";
        one["expect"] = expect;
        const json result = actOne(one);
        frame = result["frame"];
        return result;
    };

    // A waitMs of 0 still allows one reading after the settle wait, but no polling beyond it.
    EXPECT_EQ(run({{"waitMs", 0}, {"absent", true}}, [](double) { return Reading::notMet; })["postcondition"], "not_met");
    EXPECT_EQ(backend->evaluations, 2) << "one reading before, one after";
    EXPECT_EQ(sleeps, std::vector<double>{0.3});
    EXPECT_EQ(run({{"waitMs", 0}, {"absent", true}}, [](double) { return Reading::unknown; })["postcondition"], "unknown");

    // Readings fall about 0.3, 0.4 and 0.5 seconds after the action. The third is the first past
    // 0.45, so two polls of 0.1 follow the settle wait and polling stops there.
    const json met = run({{"equals", "true"}}, [](double since) { return since > 0.45 ? Reading::met : Reading::notMet; });
    EXPECT_EQ(met["postcondition"], "met");
    EXPECT_EQ(sleeps, (std::vector<double>{0.3, 0.1, 0.1}));

    const json unmet = run({{"equals", "true"}}, [](double) { return Reading::notMet; });
    EXPECT_EQ(unmet["postcondition"], "not_met");
    // The settle wait plus ten polls of 0.1 seconds makes eleven entries; a twelfth is allowed for
    // rounding.
    ASSERT_GE(sleeps.size(), 11U) << "the default wait is one second";
    EXPECT_LE(sleeps.size(), 12U);

    // A slow action leaves the postcondition less time than its own wait: the deadline decides.
    backend->duringApply = [&] {
        // Six of the batch's ten seconds go into the action, leaving about four, less than the
        // five the expectation asks for. Cut off by the deadline, the outcome is unknown, where a
        // full wait would have given not_met, and the closing observation is skipped.
        skew += 6;
        appliedAt = seconds();
    };
    backend->reading = [](const HostAppExpect&) { return Reading::notMet; };
    json one = item("late", frame);
    one["expect"] = {{"query", "Save"}, {"field", "exists"}, {"equals", "true"}, {"waitMs", 5000}};
    sleeps.clear();
    const json late = actOne(one);
    EXPECT_EQ(late["postcondition"], "unknown");
    EXPECT_EQ(late["observeSkipped"], "batch_deadline");
    EXPECT_FALSE(late.contains("frame"));
    ASSERT_FALSE(sleeps.empty());
    EXPECT_DOUBLE_EQ(sleeps[0], 0.3);
    EXPECT_GE(seconds() - appliedAt, 3.7);
}

TEST_F(AppControlBatchTest, OneSettleWaitServesTheBatchCutToItsDeadline) {
    for (const char* id : {"s1", "s2"}) ASSERT_EQ(begin(id)["ok"], true);
    const auto frames = [this] {
        return captureMany(json::array({{{"sessionId", "s1"}}, {{"sessionId", "s2"}}}))["results"];
    };
    int n = 0;
    // Acts on both sessions in one batch with fresh frames. Both keys take the same number, and it
    // rises once per call so that no key meets an old receipt.
    const auto pair = [&](const json& settle1, const json& settle2, bool secondStale) {
        const json f = frames();
        json a = item("a" + std::to_string(n), f[0]["frame"], "s1");
        json b = item("b" + std::to_string(n++), f[1]["frame"], "s2");
        a["settleMs"] = settle1;
        b["settleMs"] = settle2;
        if (secondStale) b["epoch"] = 9;
        sleeps.clear();
        return actMany(json::array({a, b}))["results"];
    };
    // The batch waits once, for the longest settle any item asks for: 2.0 seconds, not the sum of
    // 2.5.
    pair(500, 2000, false);
    EXPECT_EQ(sleeps, std::vector<double>{2.0});
    pair(0, 0, false);
    EXPECT_TRUE(sleeps.empty());
    // The 2000 belongs to the item rejected for its epoch, so it does not count and the applied
    // item's 0 decides.
    const json results = pair(0, 2000, true);
    EXPECT_EQ(results[1]["code"], "frame_stale");
    EXPECT_TRUE(sleeps.empty()) << "only applied items settle";

    // Runs once for each of the two actions, so 9 of the 10 seconds are gone before settling and
    // the wait of 2 is cut to 1.
    backend->duringApply = [this] { skew += 4.5; };
    pair(2000, 2000, false);
    ASSERT_EQ(sleeps.size(), 1U);
    EXPECT_NEAR(sleeps[0], 1.0, 1e-6);
}

TEST_F(AppControlBatchTest, FailedActionsAreRejectedOrUnknownAndStillSpendTheFrame) {
    ASSERT_EQ(begin()["ok"], true);
    json frame = frameOf();
    json one = item("coded", frame);
    one["expect"] = {{"elementId", "E1"}, {"field", "title"}, {"contains", "Saved"}};
    // A failure with a code means a definite rejection: the reply names the code and leaves out
    // the postcondition, although the item had an expectation.
    backend->applyFailure = "element_changed";
    const json coded = actOne(one);
    EXPECT_EQ(coded["result"], "rejected");
    EXPECT_EQ(coded["code"], "element_changed");
    EXPECT_FALSE(coded.contains("postcondition"));
    backend->applyFailure.reset();
    // After a failed action the caller needs a new frame, just as after a successful one.
    EXPECT_EQ(actOne(item("again", frame))["code"], "frame_stale");
    json stored = coded;
    stored.erase("frame");
    stored["duplicate"] = true;
    // Rejections from the backend leave a receipt, unlike those made before acting. The repeat is
    // answered from it and the action is not tried again.
    EXPECT_EQ(actOne(one), stored);

    backend->evaluations = 0;
    sleeps.clear();
    // An exception without a code does not tell whether the action took effect, so the result is
    // unknown and not rejected.
    backend->duringApply = [] { throw std::runtime_error("the reply was lost"); };
    one = item("plain", frameOf());
    one["expect"] = {{"elementId", "E1"}, {"field", "title"}, {"contains", "Saved"}};
    const json unknown = actOne(one);
    EXPECT_EQ(unknown["result"], "unknown");
    EXPECT_EQ(unknown["code"], "result_unknown");
    EXPECT_EQ(unknown["postcondition"], "unknown");
    // The single reading is the one made before acting.
    EXPECT_EQ(backend->evaluations, 1) << "no reading after an action of unknown effect";
    EXPECT_TRUE(sleeps.empty()) << "nothing applied, nothing to settle";
    EXPECT_EQ(receipt("plain")["result"], "unknown");
}

TEST_F(AppControlBatchTest, ASessionHoldsAtMostTheReceiptCapacity) {
    ASSERT_EQ(begin()["ok"], true);
    // Puts the receipts in directly, which spares 1023 actions. The next item takes the 1024th and
    // last place; the one after it is refused before anything is applied.
    for (int i = 0; i < 1023; ++i) {
        Access::putReceipt(*coordinator, main().writer.get(), "s1", "old" + std::to_string(i), json::object());
    }
    const json last = actOne(item("k1024", frameOf()));
    EXPECT_EQ(last["result"], "applied");
    const json full = actOne(item("k1025", last["frame"]));
    EXPECT_EQ(full["code"], "receipt_capacity");
    EXPECT_EQ(backend->applied.size(), 1U);
    EXPECT_EQ(receipt("k1025")["found"], false);
}

TEST_F(AppControlBatchTest, WhatEndsDuringTheWaitGetsNothingOfTheBatch) {
    for (const char* id : {"s1", "s2", "s3"}) ASSERT_EQ(begin(id)["ok"], true);
    const json frames = captureMany(json::array({{{"sessionId", "s1"}}, {{"sessionId", "s2"}}, {{"sessionId", "s3"}}}));
    json items = json::array();
    for (int i = 0; i < 3; ++i) {
        const std::string id = "s" + std::to_string(i + 1);
        json one = item("k" + std::to_string(i + 1), frames["results"][i]["frame"], id);
        one["expect"] = {{"elementId", "E1"}, {"field", "exists"}, {"equals", "true"}};
        items.push_back(std::move(one));
    }
    // Not met while the batch checks its items; met once it has settled.
    backend->reading = [this, before = seconds()](const HostAppExpect&) {
        return seconds() > before ? Reading::met : Reading::notMet;
    };
    auto running = start(batch("app_act_many", items));
    ASSERT_FALSE(running.done());
    // s1 ends for good, while s2 ends and begins again under the same id. The batch must tell the
    // new s2 from the one it acted on.
    EXPECT_EQ(ask(request("app_end", "s1"))["ok"], true);
    EXPECT_EQ(ask(request("app_end", "s2"))["ok"], true);
    ASSERT_EQ(begin("s2")["ok"], true);  // the same id, another session

    advance(0.3);
    ASSERT_TRUE(running.succeeded());
    const json results = json::parse(agenttest::textOf(running.value()))["results"];
    for (int i = 0; i < 2; ++i) {
        // The backend would now answer met, yet these items stay unknown because the sessions they
        // belonged to are gone.
        EXPECT_EQ(results[i]["postcondition"], "unknown") << i;
        EXPECT_FALSE(results[i].contains("state")) << i;
        EXPECT_FALSE(results[i].contains("frame")) << i;
    }
    EXPECT_EQ(results[2]["postcondition"], "met");
    EXPECT_EQ(results[2]["state"], state());
    // The outcome for the old s2 must not appear in the new session. s3, untouched throughout,
    // gets its result and receipt as usual.
    EXPECT_EQ(receipt("k2", "s2")["found"], false);
    EXPECT_EQ(receipt("k3", "s3")["result"], "applied");
}

TEST_F(AppControlBatchTest, ABatchWhoseConnectionClosesStillAnswers) {
    ASSERT_EQ(begin()["ok"], true);
    auto running = start(batch("app_act_many", json::array({item("k", frameOf())})));
    ASSERT_FALSE(running.done());
    main().writer->close();
    // Lets the coordinator handle the close while the batch is still in its settle wait.
    clock.runUntilIdle();
    advance(0.3);
    ASSERT_TRUE(running.succeeded());
    const json reply = json::parse(agenttest::textOf(running.value()));
    EXPECT_EQ(reply["results"][0]["result"], "applied");
    // The action was applied before the close, so its result stands; the session went with the
    // connection, so there is no state to report.
    EXPECT_FALSE(reply["results"][0].contains("state"));
    // The batch that finished late has not left the closed connection registered.
    EXPECT_EQ(Access::connectionCount(*coordinator), 0U);
}

TEST(AppControlItemDigest, EqualItemsDigestAlikeWhateverTheirKeyOrder) {
    const json a = json::parse(R"({"itemKey":"k","action":{"kind":"press","elementId":"E1"},"settleMs":1})");
    // Also writes 1.0 where the first item has 1. The two must digest alike, or a client that
    // formats numbers differently would get a conflict on repeating its item.
    const json b = json::parse(R"({"settleMs":1.0,"action":{"elementId":"E1","kind":"press"},"itemKey":"k"})");
    const json c = json::parse(R"({"itemKey":"k","action":{"kind":"press","elementId":"E2"},"settleMs":1})");
    const std::string digest = HostAppControlCoordinator::digest(a);
    EXPECT_EQ(digest.size(), 64U);
    // 64 lowercase hex digits are the 32 bytes of a SHA-256 value.
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(HostAppControlCoordinator::digest(b), digest);
    EXPECT_NE(HostAppControlCoordinator::digest(c), digest);
    // SHA-256 of {"a":1}.
    EXPECT_EQ(HostAppControlCoordinator::digest(json{{"a", 1}}),
              "015abd7f5cc57a2dd94b7590f04ad8084273905ee33ec5cebeae62276a97f862");
    // A value without JSON text digests as no bytes.
    EXPECT_EQ(HostAppControlCoordinator::digest(json{{"a", "\xff"}}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace lumorra::host::apptest

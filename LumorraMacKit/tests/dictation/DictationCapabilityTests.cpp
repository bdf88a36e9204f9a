/*
 * Runs the dictation capability on scripted ports, a manual clock and a polled io_context, so
 * timing and order are exact. Configure installs the input monitor, whose key events turn into
 * hold events. A start prepares the microphone, plays a cue and begins capture, after which audio
 * buffers become numbered events. While a take is current, a target can be resolved and used for
 * an insertion, whose receipt later allows a revert or a learn within time limits. The tests
 * change flags and gates in the fixture between these steps and then compare the recorded port
 * calls, events and failure codes.
 */
#include "dictation/DictationCapability.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::mackit {
namespace {

namespace asio = core::asio;
using Object = NativeJSON::Object;
using D = MacDictationHoldDetector;
using lumorra::testing::TestTask;

// Take ids must be UUIDs in the hyphenated form; these are already lower case, as the capability
// reports them.
const std::string takeA = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string takeB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

struct Event {
    std::string name;
    NativeJSON data;
};

// Ports that record every call, on a scripted clock whose scheduled actions fire as the test advances it.
class DictationCapabilityTest : public ::testing::Test {
protected:
    // One delayed action. The due time is absolute on the fixture's clock, and the flag is shared
    // with the cancel function handed out, so cancelling works even after the entry has moved or
    // gone.
    struct Scheduled {
        double due;
        std::function<void()> action;
        std::shared_ptr<bool> cancelled;
    };

    DictationCapabilityTest() { capability = make(); }
    // The capability goes first and the queue is drained next, so coroutines that resume still
    // find the fixture's members alive.
    ~DictationCapabilityTest() override {
        capability.reset();
        drain();
    }

    // Builds a capability on recording ports. The ports read the fixture's flags when they are
    // called, so a test may change them after construction. A second capability made here shares
    // the same stored defaults, clock and call log.
    std::shared_ptr<DictationCapability> make() {
        DictationCapability::Ports ports{
            .defaults = defaults,
            .permissions = [this] { return permissions; },
            .requestMicrophone = [this]() -> asio::awaitable<bool> {
                calls.emplace_back("requestMicrophone");
                co_return microphoneGranted;
            },
            .monitor =
                [this](DictationCapability::InputHandler handler) {
                    calls.emplace_back("monitor");
                    monitorHandler = std::move(handler);
                    // Removal is just recorded and the handler stays in the fixture, so a test can
                    // still deliver input after the monitor was removed.
                    return std::function<void()>([this] { calls.emplace_back("removeMonitor"); });
                },
            .prepare =
                [this](DictationCapability::ChunkHandler handler) {
                    calls.emplace_back("prepare");
                    // The throw comes before the handler is stored, so a failed prepare leaves the
                    // previous handler in place.
                    if (prepareFails) throw std::runtime_error("no input");
                    chunks = std::move(handler);
                },
            .start =
                [this] {
                    calls.emplace_back("start");
                    if (startFails) throw std::runtime_error("no capture");
                },
            .stop = [this] { calls.emplace_back("stop"); },
            .playStart = [this]() -> asio::awaitable<void> {
                calls.emplace_back("playStart");
                // Without a gate the cue ends at once. With one, the start stays suspended here
                // until the test sets the promise.
                if (cueGate) co_await cueGate->get();
            },
            .cue = [this](std::string_view name) { calls.push_back("cue:" + std::string(name)); },
            .armFn = [this] { calls.emplace_back("armFn"); },
            .releaseFn = [this] { calls.emplace_back("releaseFn"); },
            .resolve = [this] { return resolveTarget(); },
            .now = [this] { return now; },
            .schedule =
                [this](double delay, std::function<void()> action) {
                    auto cancelled = std::make_shared<bool>(false);
                    // With the clock at 100, a delay of 0.15 is due at 100.15.
                    scheduled.push_back({now + delay, std::move(action), cancelled});
                    return std::function<void()>([cancelled] { *cancelled = true; });
                },
        };
        return DictationCapability::make(std::move(ports), io.get_executor(), random);
    }

    void drain() {
        // An io_context that has run out of work is stopped, and poll would then return without
        // running new handlers; restart clears that state.
        io.restart();
        io.poll();
    }
    // Moves the clock, firing each due action in order of its due time.
    void advance(double seconds) {
        const double target = now + seconds;
        // The list is searched again after each action, because an action may schedule another one
        // that is due within the same advance.
        for (;;) {
            auto next = scheduled.end();
            for (auto it = scheduled.begin(); it != scheduled.end(); ++it) {
                // The strict comparison lets the earlier scheduled action win when two are due at
                // the same time. Cancelled entries are passed over but stay in the list, so
                // pendingActions has to filter them as well.
                if (!*it->cancelled && it->due <= target && (next == scheduled.end() || it->due < next->due)) next = it;
            }
            if (next == scheduled.end()) break;
            // The action sees its own due time as the current time, not the end of the advance.
            now = next->due;
            // The action is moved out and its entry erased before the call, since the action may
            // add to the vector and invalidate the iterator.
            auto action = std::move(next->action);
            scheduled.erase(next);
            action();
            // Coroutines woken by this action finish before the next action fires.
            drain();
        }
        now = target;
    }
    std::size_t pendingActions() const {
        std::size_t count = 0;
        for (const auto& entry : scheduled) count += *entry.cancelled ? 0 : 1;
        return count;
    }

    NativeEvents emitter() {
        return NativeEvents{[this](std::string_view name, const NativeJSON& data) {
            events.push_back({std::string(name), data});
        }};
    }
    NativeJSON configure(Object params) { return capability->configure(NativeJSON(std::move(params)), emitter()); }
    void enable() { configure({{"enabled", true}}); }

    // The task is finished on return unless the cue gate is holding it.
    TestTask<NativeJSON> start(const std::string& id) {
        TestTask<NativeJSON> task(io.get_executor(), capability->start(NativeJSON(Object{{"takeId", id}}), emitter()));
        drain();
        return task;
    }
    // An ASSERT in here returns from this helper alone; the calling test carries on after the
    // recorded failure.
    void startRunning(const std::string& id) {
        const auto task = start(id);
        ASSERT_TRUE(task.succeeded()) << lumorra::testing::errorCode(task.error());
        ASSERT_TRUE(capability->take() && capability->take()->started);
    }
    void stop(const std::string& id, std::optional<bool> cancel = std::nullopt) {
        Object params{{"takeId", id}};
        // The key is left out when no value is given, so a plain stop also covers the form without
        // "cancel".
        if (cancel) params.emplace("cancel", *cancel);
        capability->stop(NativeJSON(std::move(params)));
    }
    // Feeds the most recently prepared handler, then drains so that the resulting events are
    // recorded.
    void chunk(std::size_t bytes, float level = 0.5f) {
        const std::vector<std::uint8_t> pcm(bytes, 0x11);
        chunks(pcm, level);
        drain();
    }
    bool handle(D::Input input) { return monitorHandler(input); }
    std::vector<Event> named(std::string_view name) const {
        std::vector<Event> found;
        for (const auto& event : events) {
            if (event.name == name) found.push_back(event);
        }
        return found;
    }
    // Matches whole entries, so "stop" does not count "cue:stop".
    int count(std::string_view call) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), std::string(call)));
    }

    // The field behind every resolved target: records writes and answers with `insertion`'s flags.
    DictationCapability::ExternalTarget resolveTarget() {
        if (resolveFails) throw NativeFailure("dictation_targetChanged");
        return {"code", [this](std::string text, std::function<bool()> isCurrent) -> asio::awaitable<DictationCapability::Insertion> {
                    // The text is recorded before the gate and before the failure, so it shows
                    // attempts, not completed writes.
                    written.push_back(text);
                    // Kept so that a test can ask, during and after the write, whether the take
                    // still counts as current.
                    writeIsCurrent = isCurrent;
                    if (writeGate) co_await writeGate->get();
                    if (writeFails) throw NativeFailure("dictation_secureInput");
                    co_return DictationCapability::Insertion{
                        canRevert, canLearn,
                        [this](std::string original) -> asio::awaitable<bool> {
                            reverts.push_back(original);
                            co_return true;
                        },
                        [this]() -> std::optional<std::string> {
                            ++learns;
                            return term;
                        }};
                }};
    }
    // A refused resolution throws out of this helper, which is why the tests for stale takes wrap
    // it in failureCode.
    std::string targetFor(const std::string& take) {
        const NativeJSON answer = capability->resolveTarget(NativeJSON(Object{{"takeId", take}}));
        return *answer.find("targetId")->stringValue();
    }
    TestTask<NativeJSON> insert(const std::string& take, const std::string& target, std::string text = "hello") {
        TestTask<NativeJSON> task(io.get_executor(), capability->insert(NativeJSON(Object{
                                                         {"takeId", take}, {"targetId", target}, {"text", text}})));
        drain();
        return task;
    }
    // A receipt for a fresh target of the current take.
    std::string inserted(const std::string& take) {
        auto task = insert(take, targetFor(take));
        // The placeholder lets a test go on to a readable mismatch instead of dereferencing an
        // absent value.
        return task.succeeded() ? *task.value().find("receiptId")->stringValue() : "no receipt";
    }
    std::optional<bool> revert(const std::string& receipt) {
        TestTask<NativeJSON> task(io.get_executor(), capability->revert(NativeJSON(Object{
                                                         {"receiptId", receipt}, {"original", "before"}})));
        drain();
        // An empty result means that the call failed; an answered "reverted": false comes back as
        // false.
        if (!task.succeeded()) return std::nullopt;
        return task.value().find("reverted")->boolValue();
    }
    NativeJSON learn(const std::string& receipt) {
        return *capability->learn(NativeJSON(Object{{"receiptId", receipt}})).find("term");
    }

    // Members are destroyed in reverse order: the capability, declared last, goes first, and the
    // io_context it runs on outlives it and the promises.
    asio::io_context io;
    core::SeededRandom random{5};
    bool resolveFails = false;
    bool writeFails = false;
    std::unique_ptr<core::Promise<std::monostate>> writeGate;
    std::vector<std::string> written;
    std::function<bool()> writeIsCurrent;
    bool canRevert = true;
    bool canLearn = true;
    std::optional<std::string> term = "Kubernetes";
    std::vector<std::string> reverts;
    int learns = 0;
    lumorra::testing::MemoryUserDefaults defaults;
    DictationCapability::Permissions permissions{"authorized", true};
    bool microphoneGranted = true;
    bool prepareFails = false;
    bool startFails = false;
    std::unique_ptr<core::Promise<std::monostate>> cueGate;
    // Tests pass absolute times such as 100.05 with their key events, so they depend on this start
    // value.
    double now = 100;
    std::vector<Scheduled> scheduled;
    std::vector<std::string> calls;
    std::vector<Event> events;
    DictationCapability::InputHandler monitorHandler;
    DictationCapability::ChunkHandler chunks;
    std::shared_ptr<DictationCapability> capability;
};

// Other exception types are not caught, so they fail the test instead of passing for a code.
std::string failureCode(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const NativeFailure& failure) {
        return failure.code();
    }
    return "no failure";
}

TEST_F(DictationCapabilityTest, InvalidConfigurationsStoreNothingAndKeepTheEmitter) {
    // The last case has a valid hotkey before the bad "sounds" value. No hotkey may be stored for
    // it, so all fields have to be checked before the first one is written.
    const std::vector<Object> faults{
        {},
        {{"enabled", "yes"}},
        {{"enabled", true}, {"hotkey", "capsLock"}},
        {{"enabled", true}, {"hotkey", 3}},
        {{"enabled", true}, {"polish", "yes"}},
        {{"enabled", true}, {"hotkey", "rightOption"}, {"sounds", 1}},
    };
    enable();
    std::vector<std::string> foreign;
    const NativeEvents other{[&foreign](std::string_view name, const NativeJSON&) { foreign.emplace_back(name); }};
    for (const auto& params : faults) {
        EXPECT_EQ(failureCode([&] { capability->configure(NativeJSON(params), other); }), "dictation_invalid")
            << NativeJSON(params).toJson().dump();
    }
    EXPECT_EQ(failureCode([&] { capability->configure(NativeJSON("enabled"), other); }), "dictation_invalid");
    // The keys are absent even after the successful enable above, so a configure stores just the
    // settings it was given.
    EXPECT_FALSE(defaults.value(std::string(DictationCapability::hotkeyKey)));
    EXPECT_FALSE(defaults.value(std::string(DictationCapability::soundsKey)));
    EXPECT_FALSE(defaults.value(std::string(DictationCapability::polishKey)));
    EXPECT_EQ(calls, std::vector<std::string>{"monitor"});

    // A hold still reaches the emitter of the last good configure.
    handle(D::FlagsChanged{MacModifierFlags::fn, now});
    advance(0.2);
    EXPECT_EQ(named("dictation.hold").size(), 1u);
    EXPECT_TRUE(foreign.empty());
}

TEST_F(DictationCapabilityTest, ConfigureStoresTheSettingsAndAnswersTheStatus) {
    // With nothing stored, the hotkey reads as fn, and polish and sounds read as on.
    EXPECT_EQ(capability->status(), NativeJSON(Object{{"accessibility", true},
                                                      {"enabled", false},
                                                      {"hotkey", "fn"},
                                                      {"microphone", "authorized"},
                                                      {"polish", true},
                                                      {"sounds", true}}));
    // The permissions are read again for the answer, so this change shows up without a new
    // capability.
    permissions = {"notDetermined", false};
    const NativeJSON answer =
        configure({{"enabled", true}, {"hotkey", "controlOption"}, {"polish", false}, {"sounds", false}});
    EXPECT_EQ(answer, NativeJSON(Object{{"accessibility", false},
                                        {"enabled", true},
                                        {"hotkey", "controlOption"},
                                        {"microphone", "notDetermined"},
                                        {"polish", false},
                                        {"sounds", false}}));
    EXPECT_EQ(defaults.string(std::string(DictationCapability::hotkeyKey)), "controlOption");

    enable();
    // Enabling while already enabled does not install a second monitor.
    EXPECT_EQ(count("monitor"), 1);
    // A new capability reads the stored hotkey; an unknown stored name reads as fn.
    EXPECT_EQ(make()->detector().hotkey, MacDictationHotkey::controlOption);
    defaults.setString(std::string(DictationCapability::hotkeyKey), "globe");
    EXPECT_EQ(make()->detector().hotkey, MacDictationHotkey::fn);
}

TEST_F(DictationCapabilityTest, DisablingWhileOffStillStopsAndReleases) {
    // The capability was never enabled, yet capture is stopped, the fn key released and the
    // generation raised, so disabling does not depend on the current state.
    configure({{"enabled", false}});
    EXPECT_EQ(count("stop"), 1);
    EXPECT_EQ(count("releaseFn"), 1);
    EXPECT_EQ(capability->generation(), 1);

    enable();
    startRunning(takeA);
    configure({{"enabled", false}});
    EXPECT_EQ(count("removeMonitor"), 1);
    EXPECT_FALSE(capability->take());
    EXPECT_EQ(pendingActions(), 0u);  // the cap timer was cancelled
}

TEST_F(DictationCapabilityTest, HoldsBeginEndAndCancelThroughTheMonitor) {
    enable();
    EXPECT_FALSE(handle(D::FlagsChanged{MacModifierFlags::fn, 100}));
    // The threshold lies between 0.149 and 0.151 s of holding: the first advance stays silent and
    // the second gives the begin.
    advance(0.149);
    EXPECT_TRUE(named("dictation.hold").empty());
    advance(0.002);
    auto holds = named("dictation.hold");
    ASSERT_EQ(holds.size(), 1u);
    EXPECT_EQ(*holds[0].data.find("phase"), NativeJSON("begin"));
    const std::string holdId = *holds[0].data.find("holdId")->stringValue();
    EXPECT_TRUE(core::Uuid::fromText(holdId));
    EXPECT_EQ(holdId, core::Uuid::fromText(holdId)->lowerText());
    EXPECT_EQ(count("armFn"), 1);

    // No flags means that fn was released. The end event carries the id announced by the begin, so
    // the two can be paired.
    EXPECT_FALSE(handle(D::FlagsChanged{0, 101}));
    EXPECT_EQ(count("releaseFn"), 1);
    holds = named("dictation.hold");
    ASSERT_EQ(holds.size(), 2u);
    EXPECT_EQ(holds[1].data, NativeJSON(Object{{"holdId", holdId}, {"phase", "end"}}));

    // Escape during a hold cancels it and asks the monitor to consume the key.
    handle(D::FlagsChanged{MacModifierFlags::fn, 102});
    advance(2.15);
    EXPECT_TRUE(handle(D::KeyDown{53, now}));
    EXPECT_EQ(*named("dictation.hold").back().data.find("phase"), NativeJSON("cancel"));
    // The hold is already over, so releasing the key adds nothing. The four events are begin, end,
    // begin and cancel.
    EXPECT_FALSE(handle(D::FlagsChanged{0, now}));
    EXPECT_EQ(named("dictation.hold").size(), 4u);
}

TEST_F(DictationCapabilityTest, AKeyBeforeTheThresholdSpoilsAndAStoppedTakeInterrupts) {
    enable();
    handle(D::FlagsChanged{MacModifierFlags::fn, 100});
    // A key 0.05 s after fn marks a key combination, not a hold. No begin may follow, although fn
    // stays down for another second.
    handle(D::KeyDown{0, 100.05});
    advance(1);
    EXPECT_TRUE(named("dictation.hold").empty());
    handle(D::FlagsChanged{0, now});

    startRunning(takeA);
    handle(D::KeyDown{0, now});
    EXPECT_TRUE(named("dictation.hold").empty());
    stop(takeA);
    // Before the stop, a key press made no event. After it, three presses give two interrupts, and
    // their holdId carries the id of the stopped take.
    handle(D::KeyDown{179, now});
    handle(D::KeyDown{4, now});
    handle(D::KeyDown{5, now});
    const auto interrupts = named("dictation.hold");
    ASSERT_EQ(interrupts.size(), 2u);
    EXPECT_EQ(interrupts[0].data, NativeJSON(Object{{"holdId", takeA}, {"phase", "interrupt"}}));
    startRunning(takeB);
    // A new running take replaces the stopped one, so the count of interrupts stays at two.
    handle(D::KeyDown{4, now});
    EXPECT_EQ(named("dictation.hold").size(), 2u);
}

TEST_F(DictationCapabilityTest, ANewHotkeyResetsTheHoldAndDisabledIgnoresInput) {
    enable();
    handle(D::FlagsChanged{MacModifierFlags::fn, 100});
    // The one pending action is the threshold timer of the fn press. If it outlived the change of
    // hotkey, it would begin a hold for a key no longer in use.
    ASSERT_EQ(pendingActions(), 1u);
    configure({{"enabled", true}, {"hotkey", "rightOption"}});
    EXPECT_EQ(pendingActions(), 0u);
    EXPECT_EQ(capability->detector(), (MacDictationHoldDetector{MacDictationHotkey::rightOption, D::Idle{}}));

    const auto handler = monitorHandler;
    configure({{"enabled", false}});
    // Disabling makes port calls of its own, so the log is cleared afterwards to show that the
    // late input makes none.
    calls.clear();
    EXPECT_FALSE(handler(D::FlagsChanged{0x080040, now}));
    EXPECT_FALSE(handler(D::KeyDown{53, now}));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(pendingActions(), 0u);
}

TEST_F(DictationCapabilityTest, StartRefusals) {
    struct Case {
        std::string name;
        bool enabled;
        std::string microphone;
        bool granted;
        bool prepareFails;
        bool startFails;
        std::string code;
        std::vector<std::string> calls;
    };
    // The leading "stop" shows that an enabled start first ends whatever capture there was. The
    // user is asked just when the permission is undetermined; a denied or restricted one is
    // refused without asking. A failing prepare comes before the cue, a failing start after it,
    // and both are followed by another stop.
    const std::vector<Case> cases{
        {"disabled", false, "authorized", true, false, false, "dictation_disabled", {}},
        {"declined", true, "notDetermined", false, false, false, "dictation_microphoneDenied",
         {"stop", "requestMicrophone"}},
        {"denied", true, "denied", true, false, false, "dictation_microphoneDenied", {"stop"}},
        {"restricted", true, "restricted", true, false, false, "dictation_microphoneDenied", {"stop"}},
        {"noInput", true, "authorized", true, true, false, "dictation_microphoneUnavailable",
         {"stop", "prepare", "stop"}},
        {"noCapture", true, "notDetermined", true, false, true, "dictation_microphoneUnavailable",
         {"stop", "requestMicrophone", "prepare", "playStart", "start", "stop"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new capability, because a take id seen before is not started again and
        // all cases use takeA.
        capability = make();
        if (c.enabled) enable();
        calls.clear();
        permissions.microphone = c.microphone;
        microphoneGranted = c.granted;
        prepareFails = c.prepareFails;
        startFails = c.startFails;
        const auto task = start(takeA);
        ASSERT_TRUE(task.done());
        EXPECT_EQ(lumorra::testing::errorCode(task.error()), c.code);
        EXPECT_EQ(calls, c.calls);
        // A start refused while disabled makes no take. The other refusals leave the take in
        // place, marked as stopped.
        if (c.enabled) {
            ASSERT_TRUE(capability->take());
            EXPECT_TRUE(capability->take()->stopped);
        }
        EXPECT_EQ(pendingActions(), 0u);
    }
}

TEST_F(DictationCapabilityTest, AStopDuringTheStartCueEndsTheStartQuietly) {
    enable();
    cueGate = std::make_unique<core::Promise<std::monostate>>();
    auto task = start(takeA);
    ASSERT_FALSE(task.done());
    // The take is stopped while its start is suspended in the cue. After the gate opens, the start
    // has to notice this: it answers null without an error, does not begin capture and sets no cap
    // timer. No stop cue is played, as nothing was being recorded.
    stop(takeA);
    cueGate->setValue({});
    drain();
    ASSERT_TRUE(task.succeeded());
    EXPECT_TRUE(task.value().isNull());
    EXPECT_EQ(count("start"), 0);
    EXPECT_EQ(count("cue:stop"), 0);
    EXPECT_EQ(pendingActions(), 0u);
}

TEST_F(DictationCapabilityTest, IdentifiersAreLowerCaseAndSeenTakesAreNotStartedAgain) {
    enable();
    std::string upper = takeA;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    startRunning(upper);
    EXPECT_EQ(capability->take()->id, takeA);

    for (const std::string& bad : {std::string("0f8fad5bd9cb469fa16570867728950e"), std::string("take-1")}) {
        const auto task = start(bad);
        EXPECT_EQ(lumorra::testing::errorCode(task.error()), "dictation_invalid");
    }
    // The generation and the empty call log together show that the repeated starts below change
    // nothing, rather than restarting quietly.
    const auto generation = capability->generation();
    calls.clear();
    EXPECT_TRUE(start(takeA).value().isNull());  // the running take
    // The id is remembered although no such take exists, so a stop that arrives before its start
    // still prevents that start.
    stop(takeB);                                  // an id that is not the running take
    EXPECT_TRUE(start(takeB).value().isNull());
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(capability->generation(), generation);
    EXPECT_FALSE(capability->take()->stopped);
}

TEST_F(DictationCapabilityTest, StopPlaysTheCueOnceAndCancelForgetsTheTake) {
    enable();
    startRunning(takeA);
    stop(takeA);
    stop(takeA);
    EXPECT_EQ(count("cue:stop"), 1);
    // A plain stop keeps the take as the current one; it takes a cancel to forget it.
    EXPECT_TRUE(capability->take() && capability->take()->stopped);
    EXPECT_EQ(pendingActions(), 0u);
    stop(takeA, true);  // already stopped: no cue, but forgotten
    EXPECT_EQ(count("cue:cancel"), 0);
    EXPECT_FALSE(capability->take());

    startRunning(takeB);
    stop(takeB, true);
    EXPECT_EQ(count("cue:cancel"), 1);
    EXPECT_FALSE(capability->take());

    // A "cancel" that is not a boolean is refused even though takeA is no longer current.
    EXPECT_EQ(failureCode([&] { capability->stop(NativeJSON(Object{{"takeId", takeA}, {"cancel", "no"}})); }),
              "dictation_invalid");
    configure({{"enabled", false}});
    stop(takeA);  // works while disabled
    EXPECT_EQ(capability->stoppedTakes().size(), 1u);
}

TEST_F(DictationCapabilityTest, TheThirtyThirdStoppedIdEvictsTheOldest) {
    enable();
    std::vector<std::string> ids;
    // No take is running, so each stop is for an unknown id and is remembered. With 33 ids and
    // room for 32, ids[0] falls out and ids[1] becomes the front.
    for (int i = 0; i < 33; ++i) {
        ids.push_back(core::Uuid::random(random).lowerText());
        stop(ids.back());
    }
    ASSERT_EQ(capability->stoppedTakes().size(), 32u);
    EXPECT_EQ(capability->stoppedTakes().front(), ids[1]);
    // The forgotten id can be started again, while ids[1] is still known and its start answers
    // null without replacing the running take.
    startRunning(ids[0]);
    EXPECT_TRUE(start(ids[1]).value().isNull());
    EXPECT_EQ(capability->take()->id, ids[0]);
}

TEST_F(DictationCapabilityTest, CueChecksEnabledFirst) {
    // The name is bad as well, but the disabled state is reported first; the same call fails on
    // the name once enabled.
    EXPECT_EQ(failureCode([&] { capability->cue(NativeJSON(Object{{"cue", "bogus"}})); }), "dictation_disabled");
    enable();
    EXPECT_EQ(failureCode([&] { capability->cue(NativeJSON(Object{{"cue", "bogus"}})); }), "dictation_invalid");
    EXPECT_EQ(failureCode([&] { capability->cue(NativeJSON(Object{})); }), "dictation_invalid");
    EXPECT_TRUE(capability->cue(NativeJSON(Object{{"cue", "inserted"}})).isNull());
    EXPECT_EQ(count("cue:inserted"), 1);
}

TEST_F(DictationCapabilityTest, AudioIsCutIntoEventsOfAtMost12288BytesWithOneClampedLevel) {
    enable();
    startRunning(takeA);
    // 30,000 bytes split into 12,288 + 12,288 + 5,424, and all three events carry the same level,
    // 1.7 clamped to 1.
    chunk(30'000, 1.7f);
    // A single byte makes no event and uses no sequence number. It is not carried over either: the
    // next buffer of 3 bytes yields 2, not 4.
    chunk(1, 0.5f);
    chunk(3, -0.3f);
    // A level that is not a number is reported as 0, like a negative one.
    chunk(4, std::numeric_limits<float>::quiet_NaN());
    const auto audio = named("dictation.audio");
    ASSERT_EQ(audio.size(), 5u);
    const std::vector<std::size_t> sizes{12'288, 12'288, 5'424, 2, 4};
    const std::vector<double> levels{1, 1, 1, 0, 0};
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const auto& data = audio[i].data;
        EXPECT_EQ(*data.find("takeId"), NativeJSON(takeA));
        EXPECT_EQ(*data.find("sequence"), NativeJSON(static_cast<int>(i)));
        EXPECT_EQ(*data.find("level"), NativeJSON(levels[i]));
        const std::vector<std::uint8_t> slice(sizes[i], 0x11);
        EXPECT_EQ(*data.find("pcmBase64"), NativeJSON(core::base64Encode(slice))) << i;
    }
    // Just the emitted bytes count: 30,000 + 0 + 2 + 4.
    EXPECT_EQ(capability->take()->bytes, 30'006);
}

TEST_F(DictationCapabilityTest, TheByteLimitCutsTheTakeOnce) {
    enable();
    startRunning(takeA);
    const auto handler = chunks;
    const std::vector<std::uint8_t> big(DictationCapability::takeByteLimit - 1'000, 0);
    handler(big, 0.2f);
    // There is room for 1,000 of these 3,001 bytes, so the take ends exactly at the limit. The
    // third buffer then arrives after the cut and must add neither bytes nor a second capture
    // event.
    handler(std::vector<std::uint8_t>(3'001, 0), 0.2f);
    handler(std::vector<std::uint8_t>(3'200, 0), 0.2f);
    drain();
    EXPECT_EQ(capability->take()->bytes, DictationCapability::takeByteLimit);
    const auto captures = named("dictation.capture");
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].data, NativeJSON(Object{{"reason", "limit"}, {"state", "stopped"}, {"takeId", takeA}}));
    // The stop notice comes after the last audio event, so a listener has the whole take by then.
    EXPECT_EQ(events.back().name, "dictation.capture");
    EXPECT_EQ(count("cue:stop"), 0);
    // The take was ended by the limit and not by a stop call, so its id is not put on the
    // remembered list.
    EXPECT_TRUE(capability->stoppedTakes().empty());
    EXPECT_EQ(pendingActions(), 0u);
}

TEST_F(DictationCapabilityTest, TheCapTimerStopsTheTakeAfterFiveMinutes) {
    enable();
    startRunning(takeA);
    // The two advances reach 299.9 and 300.1 s, one on each side of the limit of 300 s.
    advance(299.9);
    EXPECT_TRUE(named("dictation.capture").empty());
    advance(0.2);
    EXPECT_EQ(named("dictation.capture").size(), 1u);
    EXPECT_TRUE(capability->take()->stopped);
    EXPECT_EQ(count("cue:stop"), 0);
}

TEST_F(DictationCapabilityTest, BuffersOfAnOlderTakeAreDropped) {
    enable();
    startRunning(takeA);
    const auto older = chunks;
    stop(takeA);
    startRunning(takeB);
    // This handler was handed out for takeA. Its late buffer has to be dropped, or it would appear
    // as audio of takeB.
    older(std::vector<std::uint8_t>(3'200, 0), 0.5f);
    drain();
    EXPECT_TRUE(named("dictation.audio").empty());
    chunk(3'200);
    EXPECT_EQ(named("dictation.audio").size(), 1u);
}

TEST_F(DictationCapabilityTest, CallbacksDoNothingOnceTheCapabilityIsGone) {
    enable();
    startRunning(takeA);
    const auto handler = monitorHandler;
    const auto buffers = chunks;
    // The fixture drops its reference while the handlers live on, so they must not keep the
    // capability alive or reach into it afterwards.
    capability.reset();
    EXPECT_FALSE(handler(D::FlagsChanged{MacModifierFlags::fn, now}));
    buffers(std::vector<std::uint8_t>(3'200, 0), 0.5f);
    drain();
    // 400 s goes past the cap timer of 300 s, so a timer left behind would fire here.
    advance(400);
    EXPECT_TRUE(events.empty());
}

TEST_F(DictationCapabilityTest, BoundedTextRule) {
    EXPECT_EQ(DictationCapability::boundedText(NativeJSON(Object{{"text", "hi"}}), "text"), "hi");
    // 16,384 characters is the longest accepted text; one more is refused, as are an empty text, a
    // number, an absent key and parameters that are not an object.
    const std::string longest(16'384, 'a');
    EXPECT_EQ(DictationCapability::boundedText(NativeJSON(Object{{"text", longest}}), "text"), longest);
    for (const NativeJSON& params : {NativeJSON(Object{{"text", ""}}), NativeJSON(Object{{"text", longest + "a"}}),
                                     NativeJSON(Object{{"text", 1}}), NativeJSON(Object{}), NativeJSON("text")}) {
        EXPECT_EQ(failureCode([&] { DictationCapability::boundedText(params, "text"); }), "dictation_invalid");
    }
}

TEST_F(DictationCapabilityTest, ATargetIsUsedOnceAndEachResolutionReplacesTheLast) {
    enable();
    startRunning(takeA);
    const NativeJSON answer = capability->resolveTarget(NativeJSON(Object{{"takeId", takeA}}));
    EXPECT_EQ(*answer.find("category")->stringValue(), "code");
    EXPECT_EQ(*answer.find("surface")->stringValue(), "mac_global");
    const std::string first = *answer.find("targetId")->stringValue();
    EXPECT_EQ(core::Uuid::fromText(first)->lowerText(), first);

    const std::string second = targetFor(takeA);
    // Resolving again has replaced the first target, although that one was never used.
    EXPECT_EQ(lumorra::testing::errorCode(insert(takeA, first).error()), "dictation_target_stale");
    canLearn = false;
    auto task = insert(takeA, second);
    ASSERT_TRUE(task.succeeded()) << lumorra::testing::errorCode(task.error());
    const NativeJSON receipt = task.value();
    EXPECT_TRUE(*receipt.find("canRevert")->boolValue());
    EXPECT_FALSE(*receipt.find("canLearn")->boolValue());
    EXPECT_TRUE(capability->receipts().contains(*receipt.find("receiptId")->stringValue()));
    EXPECT_EQ(lumorra::testing::errorCode(insert(takeA, second).error()), "dictation_target_stale");
    // The two stale attempts did not reach the field; one successful insertion wrote once.
    EXPECT_EQ(written, std::vector<std::string>{"hello"});

    // A failed resolution keeps the earlier target.
    const std::string kept = targetFor(takeA);
    resolveFails = true;
    EXPECT_EQ(failureCode([&] { targetFor(takeA); }), "dictation_targetChanged");
    EXPECT_TRUE(insert(takeA, kept).succeeded());
}

TEST_F(DictationCapabilityTest, AStoppedTakeStaysCurrentUntilCancelledOrReplaced) {
    enable();
    startRunning(takeA);
    stop(takeA);
    // Text is inserted after recording ends, so a stopped take can still resolve a target.
    const std::string target = targetFor(takeA);
    EXPECT_EQ(failureCode([&] { targetFor(takeB); }), "dictation_take_stale");

    stop(takeA, true);
    EXPECT_EQ(failureCode([&] { targetFor(takeA); }), "dictation_take_stale");
    // The take is checked before the target, so the code names the take even though the target was
    // not used.
    EXPECT_EQ(lumorra::testing::errorCode(insert(takeA, target).error()), "dictation_take_stale");

    startRunning(takeB);
    const std::string beforeStart = targetFor(takeB);
    const std::string takeC = "16fd2706-8baf-433b-82eb-8c7fada847da";
    // takeB is replaced without being stopped first.
    startRunning(takeC);
    EXPECT_EQ(failureCode([&] { targetFor(takeB); }), "dictation_take_stale");
    EXPECT_EQ(lumorra::testing::errorCode(insert(takeB, beforeStart).error()), "dictation_take_stale");
    // The take is current here, but the target was resolved for takeB and does not pass to the
    // next take.
    EXPECT_EQ(lumorra::testing::errorCode(insert(takeC, beforeStart).error()), "dictation_target_stale");
    EXPECT_TRUE(written.empty());
}

TEST_F(DictationCapabilityTest, ATakeReplacedDuringTheWriteKeepsNoReceipt) {
    enable();
    startRunning(takeA);
    writeGate = std::make_unique<core::Promise<std::monostate>>();
    // The insert hangs at the gate, after the field has received the text and the check for being
    // current.
    const auto task = insert(takeA, targetFor(takeA));
    ASSERT_FALSE(task.done());
    EXPECT_TRUE(writeIsCurrent());
    stop(takeA);
    EXPECT_TRUE(writeIsCurrent());  // stopping is the normal order
    startRunning(takeB);
    EXPECT_FALSE(writeIsCurrent());
    writeGate->setValue({});
    drain();
    // The write itself completed, but its take was replaced meanwhile, so the call ends as stale
    // and gives no receipt for a later revert.
    EXPECT_EQ(lumorra::testing::errorCode(task.error()), "dictation_take_stale");
    EXPECT_TRUE(capability->receipts().empty());
}

TEST_F(DictationCapabilityTest, AWriteOutlivingTheCapabilityEndsStale) {
    enable();
    startRunning(takeA);
    writeGate = std::make_unique<core::Promise<std::monostate>>();
    const auto task = insert(takeA, targetFor(takeA));
    capability.reset();
    // The field still holds the check after the capability is gone; it has to answer false without
    // touching the destroyed object.
    EXPECT_FALSE(writeIsCurrent());
    writeGate->setValue({});
    drain();
    EXPECT_EQ(lumorra::testing::errorCode(task.error()), "dictation_take_stale");
}

TEST_F(DictationCapabilityTest, AFailedWritePassesItsCodeAndUsesUpTheTarget) {
    enable();
    startRunning(takeA);
    writeFails = true;
    const std::string target = targetFor(takeA);
    // The field's own code reaches the caller unchanged. The target counts as used from the
    // attempt on, so the retry below is stale although the field would now accept it.
    EXPECT_EQ(lumorra::testing::errorCode(insert(takeA, target).error()), "dictation_secureInput");
    EXPECT_TRUE(capability->receipts().empty());
    writeFails = false;
    EXPECT_EQ(lumorra::testing::errorCode(insert(takeA, target).error()), "dictation_target_stale");
}

TEST_F(DictationCapabilityTest, InsertChecksItsTextBeforeUsingUpTheTarget) {
    enable();
    startRunning(takeA);
    const std::string target = targetFor(takeA);
    for (const std::string& text : {std::string(), std::string(16'385, 'a')}) {
        // Neither bad text uses up the target, which the longest allowed text then takes below.
        EXPECT_EQ(lumorra::testing::errorCode(insert(takeA, target, text).error()), "dictation_invalid");
    }
    const auto task = insert(takeA, target, std::string(16'384, 'a'));
    ASSERT_TRUE(task.succeeded()) << lumorra::testing::errorCode(task.error());
    EXPECT_EQ(written.size(), 1u);
}

TEST_F(DictationCapabilityTest, TheOldestOfThirtyTwoReceiptsMakesRoomAndOldOnesExpire) {
    enable();
    startRunning(takeA);
    // The first receipt dates from 100. The others follow from 105 in steps of 0.5 s, ids[0] at
    // 105, ids[1] at 105.5 and the last at 120.5, when the first is 20.5 s old.
    const std::string first = inserted(takeA);
    advance(5);
    std::vector<std::string> ids;
    for (int i = 0; i < 32; ++i) {
        ids.push_back(inserted(takeA));
        advance(0.5);
    }
    // Though younger than 30 s, the first receipt made room for the 33rd.
    EXPECT_FALSE(capability->receipts().contains(first));
    EXPECT_EQ(capability->receipts().size(), 32u);
    advance(14.2);  // the next receipt is 30.2 s old, the one after 29.7 s
    // A new insertion clears expired receipts. At 135.2 the limit of 30 s removes ids[0] and
    // leaves ids[1].
    const std::string last = inserted(takeA);
    EXPECT_FALSE(capability->receipts().contains(ids[0]));
    EXPECT_TRUE(capability->receipts().contains(ids[1]));
    EXPECT_TRUE(capability->receipts().contains(last));
}

TEST_F(DictationCapabilityTest, RevertWithinFourSecondsOnlyAndOnce) {
    enable();
    startRunning(takeA);
    const std::string onTime = inserted(takeA);
    const std::string late = inserted(takeA);
    canRevert = false;
    const std::string refused = inserted(takeA);
    // Exactly 4 s is still in time.
    advance(4);
    EXPECT_EQ(revert(onTime), true);
    EXPECT_EQ(reverts, std::vector<std::string>{"before"});
    EXPECT_EQ(revert(onTime), false);
    EXPECT_EQ(revert(refused), false);
    advance(0.5);
    // At 4.5 s the answer is false and the receipt is dropped, so asking again finds nothing and
    // is also a plain false, not an error.
    EXPECT_EQ(revert(late), false);
    EXPECT_FALSE(capability->receipts().contains(late));
    EXPECT_EQ(revert(late), false);
    EXPECT_EQ(revert(takeB), false);  // never a receipt
    EXPECT_EQ(reverts.size(), 1u);
}

TEST_F(DictationCapabilityTest, LearnOnlyFromEightToThirtySeconds) {
    enable();
    startRunning(takeA);
    const std::string early = inserted(takeA);
    const std::string expired = inserted(takeA);
    canLearn = false;
    const std::string refused = inserted(takeA);
    canLearn = true;
    const std::string lastChance = inserted(takeA);
    advance(5);
    // Too early answers null but keeps the receipt, so the same one can be tried again at 8 s.
    EXPECT_TRUE(learn(early).isNull());
    EXPECT_TRUE(capability->receipts().contains(early));
    advance(3);
    EXPECT_EQ(*learn(early).stringValue(), "Kubernetes");
    // The second request for the same receipt gets null and does not ask the field again, as the
    // count of learns shows.
    EXPECT_TRUE(learn(early).isNull());
    EXPECT_TRUE(learn(refused).isNull());
    // A receipt that does not allow learning is dropped once the question is asked in time.
    EXPECT_FALSE(capability->receipts().contains(refused));
    EXPECT_EQ(learns, 1);
    advance(22);
    // The clock stands at exactly 30 s, which is still allowed; at 30.5 s the other receipt has
    // expired.
    EXPECT_EQ(*learn(lastChance).stringValue(), "Kubernetes");
    advance(0.5);
    EXPECT_TRUE(learn(expired).isNull());
    EXPECT_EQ(learns, 2);
}

TEST_F(DictationCapabilityTest, RevertAndLearnAnswerNothingWhileDisabled) {
    enable();
    startRunning(takeA);
    const std::string receipt = inserted(takeA);
    configure({{"enabled", false}});
    // The receipt is fresh, so the false comes from being disabled, and the field is not asked.
    EXPECT_EQ(revert(receipt), false);
    EXPECT_TRUE(learn(receipt).isNull());
    EXPECT_TRUE(reverts.empty());
    // The parameters are checked before the disabled state here, the reverse of the order for
    // cues.
    EXPECT_EQ(failureCode([&] { capability->learn(NativeJSON(Object{{"receiptId", "x"}})); }), "dictation_invalid");
}

}  // namespace
}  // namespace lumorra::mackit

/*
 * Runs the dictation method table at three levels: the bare table, the handlers in process over
 * test doubles, and the real server in a child process. The in-process tests share one fixture,
 * which builds a capability from the doubles, puts it in the process-wide slot and empties that
 * slot again afterwards. Handlers are coroutines on the fixture's `io`, and manual time moves only
 * when a test or `call` advances it. Events sent by any handler gather in one list, so the tests
 * check their order by index.
 */
#include "dictation/DictationMethods.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraMacKit/server/NativeServeLifecycle.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/audio/FakeAudioInputs.h"
#include "LumorraPlatform/testing/audio/FakeCuePlayers.h"
#include "LumorraPlatform/testing/audio/ScriptedAudioConverter.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/input/ScriptedGlobeKeyTap.h"
#include "LumorraPlatform/testing/input/ScriptedKeyEventMonitors.h"
#include "dictation/DictationSystemBackend.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using Object = NativeJSON::Object;
using lumorra::testing::ChildProcess;
using lumorra::testing::TestTask;

// Upper case on purpose: the audio event must carry the same id in lower case, so 0F8FAD5B comes
// back as 0f8fad5b.
const std::string takeA = "0F8FAD5B-D9CB-469F-A165-70867728950E";
// No test starts this take, so it stands for an id the engine does not know.
const std::string takeB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Grants access without suspending, so a take is never held up by permission, and status answers
// report "authorized".
class AuthorizedMicrophone final : public platform::MicrophoneAuthorization {
public:
    std::string status() override { return "authorized"; }
    core::asio::awaitable<bool> request() override { co_return true; }
};

// A field that takes every text; the texts written are kept in `into`.
core::asio::awaitable<DictationCapability::Insertion> write(std::vector<std::string>* into, std::string text,
                                                            std::function<bool()> isCurrent) {
    // Recorded before the currency check, so a write that came too late would still show up in the
    // list as well as fail the expectation.
    into->push_back(text);
    EXPECT_TRUE(isCurrent());
    co_return DictationCapability::Insertion{true, false, nullptr, nullptr};
}

// One emitted event. The name is an owned string because the emitter hands over only a view.
struct Event {
    std::string name;
    NativeJSON data;
};

// The production table's entries over the process-wide capability, made here over doubles.
class DictationMethodsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock drives `io`, so it is attached before anything is built that could wait on it.
        clock.attach(io);
        inputs.format = {platform::AudioSampleType::float32, 16000, 1};
        // The source format is ignored; the scripted converter needs only the format it is to
        // produce.
        const auto makeConverter = [](const platform::AudioFormat&, const platform::AudioFormat& to) {
            auto converter = std::make_unique<lumorra::testing::ScriptedAudioConverter>(to);
            return std::unique_ptr<platform::AudioConverter>(std::move(converter));
        };
        auto resolve = [this] {
            ++resolutions;
            DictationCapability::ExternalTarget target;
            target.category = "document";
            // Captures the fixture by pointer, which holds because TearDown shuts the capability
            // down before `inserted` is destroyed.
            target.insert = [this](std::string text, std::function<bool()> isCurrent) {
                return write(&inserted, std::move(text), std::move(isCurrent));
            };
            return target;
        };
        const auto backend = DictationSystemBackend::make(
            defaults, {io.get_executor(), clock, monitors, trust, std::make_shared<AuthorizedMicrophone>(),
                       inputs.maker(), makeConverter, players, taps, resolve});
        // The slot is shared by the whole process. A capability left there by another test stops
        // the setup here instead of being silently replaced.
        ASSERT_FALSE(DictationMethods::live());
        DictationMethods::live() = DictationCapability::make(backend->ports(), io.get_executor());
        table = DictationMethods::handlers();
    }
    void TearDown() override {
        // After the hold test the slot is already empty, so this call relies on a second shutdown
        // being harmless. The clock then runs whatever the shutdown queued while `io` and the
        // doubles still exist.
        DictationMethods::shutdownLive();
        clock.runUntilIdle();
    }

    // The call's result, or its failure code as a string "error:<code>".
    NativeJSON call(const std::string& method, NativeJSON params = Object{}) {
        const auto found = table.find(method);
        EXPECT_NE(found, table.end()) << method;
        if (found == table.end()) return {};
        // The lambda captures only the fixture, not this call's locals, because events also arrive
        // after the call has returned: the hold's begin and end come long after configure has
        // answered.
        NativeEvents emitter{[this](std::string_view name, const NativeJSON& data) {
            events.push_back({std::string(name), data});
        }};
        TestTask<NativeJSON> task(io.get_executor(), found->second(std::move(params), emitter));
        clock.runUntilIdle();
        // Time moves only while the handler is still waiting, by at most 20 steps of 100 ms, or 2
        // s. A handler that never finishes therefore fails the next expectation instead of hanging
        // the test.
        for (int i = 0; i < 20 && !task.done(); ++i) clock.advance(100ms);  // the start cue's wait
        EXPECT_TRUE(task.done()) << method;
        if (!task.done()) return {};
        if (task.error()) {
            try {
                // The task keeps its exception as a pointer, so it is thrown again to be sorted by
                // type. Anything but a NativeFailure becomes "error:other", which matches no
                // expected code.
                std::rethrow_exception(task.error());
            } catch (const NativeFailure& failure) {
                return NativeJSON("error:" + failure.code());
            } catch (...) {
                return NativeJSON("error:other");
            }
        }
        return task.value();
    }

    // Declared first and so destroyed last, after the clock and the doubles that work with it.
    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    // The doubles are held by shared pointer, so the backend can share them while the tests go on
    // steering and inspecting the same objects.
    std::shared_ptr<lumorra::testing::MemoryUserDefaults> defaults = std::make_shared<lumorra::testing::MemoryUserDefaults>();
    std::shared_ptr<lumorra::testing::ScriptedKeyEventMonitors> monitors =
        std::make_shared<lumorra::testing::ScriptedKeyEventMonitors>();
    std::shared_ptr<lumorra::testing::FixedHostPermissions> trust =
        std::make_shared<lumorra::testing::FixedHostPermissions>(platform::HostPermissionSnapshot{false, true});
    lumorra::testing::FakeAudioInputs inputs;
    std::shared_ptr<lumorra::testing::FakeCuePlayers> players = std::make_shared<lumorra::testing::FakeCuePlayers>();
    std::shared_ptr<lumorra::testing::ScriptedGlobeKeyTap> taps = std::make_shared<lumorra::testing::ScriptedGlobeKeyTap>();
    NativeMethodTable table;
    // Never cleared between calls, so an index counts from the start of the test.
    std::vector<Event> events;
    std::vector<std::string> inserted;
    int resolutions = 0;
};

// Uses no fixture, so the slot is empty unless building the table fills it. Comparing whole sets
// catches an extra method as well as a missing one.
TEST(DictationMethodsTable, HoldsTheTenMethodsAndMakesNothing) {
    const auto table = DictationMethods::handlers();
    std::set<std::string> names;
    for (const auto& entry : table) names.insert(entry.first);
    EXPECT_EQ(names, (std::set<std::string>{"dictation.status", "dictation.configure", "dictation.requestMicrophone",
                                            "dictation.start", "dictation.stop", "dictation.cue",
                                            "dictation.resolveTarget", "dictation.insert", "dictation.revert",
                                            "dictation.learn"}));
    EXPECT_FALSE(DictationMethods::live());
}

TEST_F(DictationMethodsTest, AHoldBecomesATakeWhoseTextIsInsertedAndTheEndOfInputShutsItAllDown) {
    const NativeJSON configured = call("dictation.configure", Object{{"enabled", true}, {"hotkey", "rightOption"}});
    ASSERT_NE(configured.find("enabled"), nullptr);
    EXPECT_EQ(configured.find("enabled")->boolValue(), true);
    // Only the total is checked here; the same sum must be back at zero after shutdown.
    EXPECT_EQ(monitors->localCount() + monitors->globalCount(), 2u);

    monitors->deliverGlobal({platform::KeyEvent::Type::flagsChanged, 0, 0x080040});
    // The key event is handled before time moves, so that a wait it begins is counted in the 150
    // ms that follow.
    clock.runUntilIdle();
    clock.advance(150ms);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "dictation.hold");
    EXPECT_EQ(*events[0].data.find("phase")->stringValue(), "begin");

    // Hold events only report the key. The test itself answers begin with start and end with stop,
    // as a client would.
    EXPECT_EQ(call("dictation.start", Object{{"takeId", takeA}}), NativeJSON{});
    ASSERT_EQ(inputs.made().size(), 1u);
    EXPECT_EQ(inputs.made()[0]->starts, 1);
    // 1600 samples at 16000 per second are 100 ms of sound, and exactly one audio event is
    // expected for them.
    const std::vector<float> samples(1600, 0.25f);
    inputs.deliver(platform::AudioInputBuffer{inputs.format, 1600, samples});
    clock.runUntilIdle();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].name, "dictation.audio");
    EXPECT_EQ(*events[1].data.find("takeId")->stringValue(), "0f8fad5b-d9cb-469f-a165-70867728950e");

    // No flags set means the key was released, which ends the hold.
    monitors->deliverGlobal({platform::KeyEvent::Type::flagsChanged, 0, 0});
    clock.runUntilIdle();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(*events[2].data.find("phase")->stringValue(), "end");
    EXPECT_EQ(call("dictation.stop", Object{{"takeId", takeA}}), NativeJSON{});
    EXPECT_EQ(inputs.made()[0]->stops, 1);

    // The take is already stopped but still current, so a target can be resolved for it. The
    // category comes from the fixture's target; the surface is added on the way.
    const NativeJSON target = call("dictation.resolveTarget", Object{{"takeId", takeA}});
    ASSERT_NE(target.find("targetId"), nullptr);
    EXPECT_EQ(*target.find("category")->stringValue(), "document");
    EXPECT_EQ(*target.find("surface")->stringValue(), "mac_global");
    // Insertion needs the target id just issued for this same take, so resolveTarget has to come
    // first.
    const NativeJSON receipt = call(
        "dictation.insert", Object{{"takeId", takeA}, {"targetId", *target.find("targetId")->stringValue()}, {"text", "hello"}});
    // A failed call returns an error string with no receipt, and the dump then shows its code.
    ASSERT_NE(receipt.find("receiptId"), nullptr) << receipt.toJson().dump();
    EXPECT_EQ(receipt.find("canRevert")->boolValue(), true);
    EXPECT_EQ(inserted, std::vector<std::string>{"hello"});
    EXPECT_EQ(call("dictation.cue", Object{{"cue", "inserted"}}), NativeJSON{});

    // Taken before the shutdown so that its `destroyed` flag can be read afterwards.
    const auto capture = inputs.made()[0];
    NativeServeLifecycle lifecycle;
    // The lifecycle gets the same function that TearDown uses, so this follows the server's own
    // way out.
    lifecycle.shutdownDictation = &DictationMethods::shutdownLive;
    EXPECT_EQ(lifecycle.shutdown(), 0);
    EXPECT_FALSE(DictationMethods::live());
    EXPECT_EQ(monitors->localCount() + monitors->globalCount(), 0u);
    EXPECT_TRUE(capture->destroyed);
    for (const auto& player : players->made()) EXPECT_FALSE(player->playing);
}

// Each row runs while dictation is still off, and the rows show which check comes first. Stop,
// configure, insert, revert and learn reject malformed parameters even then, while cue reports
// being disabled before it looks at them. Stopping an unknown take is a success with a null
// result.
TEST_F(DictationMethodsTest, FailuresAreTheEnginesCodesAndStatusNeverFails) {
    const struct {
        const char* method;
        NativeJSON params;
        NativeJSON expected;
    } disabled[] = {
        {"dictation.start", Object{{"takeId", takeA}}, NativeJSON("error:dictation_disabled")},
        {"dictation.stop", Object{{"takeId", takeB}}, NativeJSON{}},
        {"dictation.resolveTarget", Object{{"takeId", takeB}}, NativeJSON("error:dictation_take_stale")},
        {"dictation.cue", NativeJSON("not an object"), NativeJSON("error:dictation_disabled")},
        {"dictation.configure", NativeJSON(3), NativeJSON("error:dictation_invalid")},
        {"dictation.stop", NativeJSON::Array{}, NativeJSON("error:dictation_invalid")},
        {"dictation.insert", NativeJSON(true), NativeJSON("error:dictation_invalid")},
        {"dictation.revert", NativeJSON("x"), NativeJSON("error:dictation_invalid")},
        {"dictation.learn", NativeJSON{}, NativeJSON("error:dictation_invalid")},
        {"dictation.cue", Object{{"cue", "stop"}}, NativeJSON("error:dictation_disabled")},
    };
    for (const auto& c : disabled) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(call(c.method, c.params), c.expected);
    }
    // Both methods ignore their parameters and answer with the same kind of status, even while
    // dictation is disabled.
    for (const char* method : {"dictation.status", "dictation.requestMicrophone"}) {
        SCOPED_TRACE(method);
        const NativeJSON answer = call(method, NativeJSON("ignored"));
        ASSERT_NE(answer.find("enabled"), nullptr);
        EXPECT_EQ(answer.find("enabled")->boolValue(), false);
        EXPECT_EQ(*answer.find("microphone")->stringValue(), "authorized");
    }

    call("dictation.configure", Object{{"enabled", true}});
    // The same parameters gave dictation_disabled in the table above; once dictation is enabled,
    // the check of the parameters is reached.
    EXPECT_EQ(call("dictation.cue", NativeJSON("not an object")), NativeJSON("error:dictation_invalid"));
    // "start" is a string but not a cue a caller may ask for, unlike "inserted" in the hold test.
    // Neither refused cue gets as far as a player.
    EXPECT_EQ(call("dictation.cue", Object{{"cue", "start"}}), NativeJSON("error:dictation_invalid"));
    EXPECT_EQ(players->attempts, 0);
}

// The real server, as the UI shell meets it, with no X server and a fresh home. (The server itself drops a
// request whose parameters are not an object, so those cases are covered in process above.)
TEST(DictationMethodsProcess, AnswersBeforeConfigurationAndShutsDownAtTheEndOfInput) {
    // Declared before the server, so the directory outlives the process that uses it.
    lumorra::testing::TemporaryHome home;
    ChildProcess::Options options;
    options.home = home.path().string();
    // The sound server address names a socket that does not exist, so the result does not depend
    // on the machine's audio.
    options.environment = {{"DISPLAY", ""}, {"PULSE_SERVER", "unix:/nonexistent"}};
    ChildProcess server(LUMORRA_NATIVE_PROGRAM, {"--serve"}, options);
    // Sends one request per line and reads one line back, for example
    // {"id":1,"method":"dictation.status","params":{}}. `params` is pasted in as raw JSON text. A
    // stray line from the server would shift every later answer and show up as a wrong id.
    const auto ask = [&](int id, const std::string& method, const std::string& params) {
        EXPECT_TRUE(server.write("{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" +
                                 params + "}\n"));
        const auto line = server.readLine();
        EXPECT_TRUE(line.has_value()) << method;
        // Parsing without exceptions turns a malformed line into a discarded value, which then
        // fails the caller's comparison.
        return line ? nlohmann::json::parse(*line, nullptr, false) : nlohmann::json{};
    };
    const auto status = ask(1, "dictation.status", "{}");
    ASSERT_TRUE(status.contains("result")) << status.dump();
    // These are the settings with nothing stored, which the fresh home guarantees.
    EXPECT_EQ(status["result"]["enabled"], false);
    EXPECT_EQ(status["result"]["hotkey"], "fn");
    EXPECT_EQ(status["result"]["polish"], true);
    EXPECT_EQ(status["result"]["sounds"], true);

    const std::string take = "{\"takeId\":\"" + takeB + "\"}";
    // The whole reply is compared, so it may hold nothing but the id and the bare code. The
    // "error:" prefix seen in process is added by the fixture's `call`.
    EXPECT_EQ(ask(2, "dictation.start", take), (nlohmann::json{{"id", 2}, {"error", "dictation_disabled"}}));
    // Success without a value is an explicit null under "result", not a missing key.
    EXPECT_EQ(ask(3, "dictation.stop", take), (nlohmann::json{{"id", 3}, {"result", nullptr}}));
    EXPECT_EQ(ask(4, "dictation.resolveTarget", take), (nlohmann::json{{"id", 4}, {"error", "dictation_take_stale"}}));
    EXPECT_EQ(ask(5, "dictation.stop", "{\"takeId\":\"not-a-uuid\"}"), (nlohmann::json{{"id", 5}, {"error", "dictation_invalid"}}));
    EXPECT_EQ(ask(6, "dictation.cue", "{}"), (nlohmann::json{{"id", 6}, {"error", "dictation_disabled"}}));
    const auto enabled = ask(7, "dictation.configure", "{\"enabled\":true}");
    EXPECT_EQ(enabled["result"]["enabled"], true) << enabled.dump();
    // The same request as number 6, now refused for its missing cue because dictation is enabled.
    EXPECT_EQ(ask(8, "dictation.cue", "{}"), (nlohmann::json{{"id", 8}, {"error", "dictation_invalid"}}));

    server.closeInput();
    // Reading to the end shows that nothing was written after the last answer, and it drains the
    // pipe before the wait, so the child cannot block on output.
    EXPECT_EQ(server.readOutputToEnd(), "");
    EXPECT_EQ(server.wait(), 0);
}

}  // namespace
}  // namespace lumorra::mackit

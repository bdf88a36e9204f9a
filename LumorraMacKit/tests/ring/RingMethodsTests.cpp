/*
 * Runs the ring method table behind a NativeServer: a JSON line goes in through `send`, a handler
 * forwards it to the coordinator or to the input capability, and replies and events are collected
 * in `out`. The first fixture puts a recording double in the coordinator's place to check names,
 * parameters, order and error codes. The second one uses a device rig to take a ring from
 * configuration to authorization. Coordinator and capability come from factories that run on first
 * need, so several tests check which of the two exists. Shutdown drops both at once and leaves the
 * coordinator's sign-off to the event loop.
 */
#include "ring/RingMethods.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraMacKit/server/NativeServer.h"
#include "ring/device/RingFailure.h"
#include "ring/testing/device/RingMacDeviceRig.h"
#include "ring/testing/device/RingRecordingFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

using lumorra::core::Runtime;
using lumorra::testing::ManualClock;

// In lower case, the form in which the capability keeps an account whatever case the request used.
const std::string account = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

// The coordinator double: records each command and answers what the test scripted; before answering it
// sends the scripted events through the request's callback.
struct Coordinator {
    struct Call {
        std::string name;
        std::string parameters;
        // Whether the request came with an event callback; the sign-off at shutdown comes without
        // one.
        bool withEvents = false;
    };
    std::vector<Call> calls;
    std::vector<std::pair<std::string, std::string>> events;
    // A test can also throw from here, and the exception then leaves through the awaited command
    // like a coordinator failure.
    std::function<std::string(const std::string& name)> answer = [](const std::string&) { return "{\"ok\":true}"; };
    // What the capability's account was when the coordinator saw each command.
    std::function<std::optional<std::string>()> capabilityAccount;
    // One entry for each command, taken before events and answer, which makes the order of
    // capability and coordinator visible.
    std::vector<std::optional<std::string>> accountsSeen;

    // Takes the double as a shared pointer by value, so the coroutine frame keeps it alive until
    // the command is finished.
    static core::asio::awaitable<std::string> run(std::shared_ptr<Coordinator> self, std::string name,
                                                  std::string parameters, RingMethods::Events callback) {
        self->calls.push_back({name, parameters, static_cast<bool>(callback)});
        if (self->capabilityAccount) self->accountsSeen.push_back(self->capabilityAccount());
        if (callback)
            for (const auto& [event, payload] : self->events) callback(event, payload);
        co_return self->answer(name);
    }
};

struct Field {
    int closes = 0;
};

// A capability whose target is always current, inserts everything and counts its closes.
std::shared_ptr<RingInputCapability> scriptedInput(std::shared_ptr<Field> field) {
    RingInputCapability::Ports ports;
    ports.resolve = [field] {
        RingInputCapability::Target target;
        target.current = [] { return true; };
        target.insert = [](std::string, std::function<bool()>) -> core::asio::awaitable<std::string> {
            co_return "inserted";
        };
        target.close = [field] { ++field->closes; };
        return target;
    };
    // A fixed time, so a lease in these tests does not age.
    ports.now = [] { return 10.0; };
    return RingInputCapability::make(std::move(ports));
}

// The order of the members matters. `factories()` runs while `group` is being initialized and
// reads `runtime` and `field`, and `server` needs the finished group for its handlers.
struct RingMethodsTest : ::testing::Test {
    Runtime runtime{0, 0};
    ManualClock clock{runtime};
    std::shared_ptr<Coordinator> coordinator = std::make_shared<Coordinator>();
    std::shared_ptr<Field> field = std::make_shared<Field>();
    int coordinatorsMade = 0;
    std::shared_ptr<RingMethods> group = RingMethods::make(factories());
    std::vector<std::string> out;
    NativeServer server{runtime.main(), group->handlers(), [this](std::string_view line) { out.emplace_back(line); }};

    RingMethods::Factories factories() {
        RingMethods::Factories made;
        made.main = runtime.main();
        made.device = [this] {
            // Counted inside the factory, so the number tells how often the group asked for a
            // coordinator and not how many commands it sent.
            ++coordinatorsMade;
            return RingMethods::Coordinator([c = coordinator](std::string name, std::string parameters,
                                                              RingMethods::Events events) {
                return Coordinator::run(c, std::move(name), std::move(parameters), std::move(events));
            });
        };
        // Copies the field pointer when the factories are built, so the test and the capability
        // share one close counter.
        made.input = [f = field] { return scriptedInput(f); };
        return made;
    }

    // Returns the lines of this request alone, events included, in the order they were written.
    // Time does not move, so a command has to finish without waiting for a timer.
    std::vector<std::string> send(const std::string& line) {
        out.clear();
        server.submit(line);
        clock.runUntilIdle();
        return out;
    }
};

TEST_F(RingMethodsTest, TheTableHoldsTheNineteenCommandsAndTheFourTargetMethods) {
    std::vector<std::string> names;
    // The names are compared in the table's own order, so the expected list has to stay sorted: 19
    // commands and 4 target methods make 23 entries.
    for (const auto& entry : group->handlers()) names.push_back(entry.first);
    const std::vector<std::string> expected{
        "ring.authorize",        "ring.configure",        "ring.connect",          "ring.delete",
        "ring.deliveryFailed",   "ring.disconnect",       "ring.finishInsertion",  "ring.hapticTest",
        "ring.migrationCancel",  "ring.migrationPrepare", "ring.prepareInsertion", "ring.record",
        "ring.recoverInsertion", "ring.recoveryErase",    "ring.replay",           "ring.retrieve",
        "ring.scan",             "ring.status",           "ring.target.cancel",    "ring.target.capture",
        "ring.target.insert",    "ring.target.release",   "ring.transcript",
    };
    EXPECT_EQ(names, expected);
}

TEST_F(RingMethodsTest, AForwarderSendsTheCanonicalParametersUnderItsCommandAndAnswersTheResult) {
    // The parameters are sent out of order and with a plain slash. The coordinator gets them with
    // sorted keys and the slash escaped, and the name without its "ring." prefix.
    EXPECT_EQ(send(R"({"id":3,"method":"ring.status","params":{"offset":20,"account":"a/b"}})"),
              std::vector<std::string>{"{\"id\":3,\"result\":{\"ok\":true}}\n"});
    EXPECT_EQ(send(R"({"id":4,"method":"ring.hapticTest"})"),
              std::vector<std::string>{"{\"id\":4,\"result\":{\"ok\":true}}\n"});
    ASSERT_EQ(coordinator->calls.size(), 2u);
    EXPECT_EQ(coordinator->calls[0].name, "status");
    EXPECT_EQ(coordinator->calls[0].parameters, R"({"account":"a\/b","offset":20})");
    EXPECT_TRUE(coordinator->calls[0].withEvents);
    EXPECT_EQ(coordinator->calls[1].name, "hapticTest");
    // A request without "params" reaches the coordinator as an empty object.
    EXPECT_EQ(coordinator->calls[1].parameters, "{}");
    EXPECT_EQ(coordinatorsMade, 1);  // made once, kept
    EXPECT_FALSE(group->input());     // only configure and the target methods make the capability
}

TEST_F(RingMethodsTest, ConfigureSetsTheCapabilityAccountFirstAndForwardsTheParametersAsSent) {
    // Read at the moment the coordinator sees the command, which is how the test proves that the
    // capability was set first and not merely by the end.
    coordinator->capabilityAccount = [this] { return group->input() ? group->input()->account() : std::nullopt; };
    // The coordinator refuses in every case, so an account found in the capability cannot depend
    // on the coordinator's consent.
    coordinator->answer = [](const std::string&) -> std::string { throw ring::RingFailure("ring_invalid"); };
    const struct {
        // JSON text, quotes included, so that null and a number fit in the same table as strings.
        std::string account;
        std::optional<std::string> capability;
    } cases[] = {
        {"\"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B\"", account},
        {"\"not-a-uuid\"", std::nullopt},
        {"\"" + account + "\"", account},
        {"null", std::nullopt},
        {"7", std::nullopt},
    };
    // The capability takes a UUID in lower case, and treats a malformed string, null or a number
    // as no account. Because the cases share one group, the second one also shows that such a
    // value clears the account set before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        coordinator->calls.clear();
        coordinator->accountsSeen.clear();
        // Refused by the coordinator, yet the capability has already taken the account.
        EXPECT_EQ(send(R"({"id":1,"method":"ring.configure","params":{"account":)" + c.account + "}}"),
                  std::vector<std::string>{"{\"error\":\"ring_invalid\",\"id\":1}\n"});
        ASSERT_EQ(coordinator->calls.size(), 1u);
        EXPECT_EQ(coordinator->calls[0].name, "configure");
        // The coordinator gets the value as it was sent, upper case and wrong types included; the
        // lower-casing concerns the capability alone.
        EXPECT_EQ(coordinator->calls[0].parameters, "{\"account\":" + c.account + "}");
        EXPECT_EQ(coordinator->accountsSeen, std::vector<std::optional<std::string>>{c.capability});
        EXPECT_EQ(group->input()->account(), c.capability);
    }
}

TEST_F(RingMethodsTest, CoordinatorFailuresBecomeErrorLines) {
    // A RingFailure keeps its code unless that is empty. Other exceptions, and answers that are
    // not exactly one JSON value, become the general code, so the text "parser" does not reach the
    // caller. "{} {}" is refused because something follows the first value.
    const struct {
        std::function<std::string()> answer;
        std::string error;
    } cases[] = {
        {[]() -> std::string { throw ring::RingFailure("ring_stale"); }, "ring_stale"},
        {[]() -> std::string { throw ring::RingFailure(""); }, "ring_operation_failed"},
        {[]() -> std::string { throw std::runtime_error("parser"); }, "ring_operation_failed"},
        {[] { return std::string("{\"open\":"); }, "ring_operation_failed"},
        {[] { return std::string("{} {}"); }, "ring_operation_failed"},
    };
    for (const auto& c : cases) {
        // Capturing the case by reference works because `send` finishes the command before the
        // loop moves on.
        coordinator->answer = [&c](const std::string&) { return c.answer(); };
        EXPECT_EQ(send(R"({"id":9,"method":"ring.retrieve","params":{}})"),
                  std::vector<std::string>{"{\"error\":\"" + c.error + "\",\"id\":9}\n"});
    }
}

TEST_F(RingMethodsTest, EventsPassThroughUnchangedAndUndecodablePayloadsAreDropped) {
    // The first payload is complete JSON and passes. The second breaks off and the third is not
    // JSON, so both disappear without disturbing the reply, which comes after the event.
    coordinator->events = {{"ring.state", R"({"account":null,"connection":null,"epoch":"e","state":"idle"})"},
                           {"ring.begin", "{\"account\":"},
                           {"ring.end", "not json"}};
    EXPECT_EQ(send(R"({"id":2,"method":"ring.scan","params":{"enabled":true}})"),
              (std::vector<std::string>{
                  "{\"data\":{\"account\":null,\"connection\":null,\"epoch\":\"e\",\"state\":\"idle\"},"
                  "\"event\":\"ring.state\"}\n",
                  "{\"id\":2,\"result\":{\"ok\":true}}\n"}));
}

TEST_F(RingMethodsTest, TheFirstTargetCancelMakesTheCapabilityAndIsStaleWithoutAnAccount) {
    // The cancel reaches a new capability that has no account yet, which is enough to make it
    // stale. The device stays unmade because target methods do not go through the coordinator.
    EXPECT_EQ(send(R"({"id":5,"method":"ring.target.cancel","params":{"account":")" + account + "\"}}"),
              std::vector<std::string>{"{\"error\":\"ring_target_stale\",\"id\":5}\n"});
    EXPECT_TRUE(group->input());
    EXPECT_FALSE(group->hasDevice());
}

TEST_F(RingMethodsTest, ShutdownWithNothingMadeDoesNothing) {
    group->shutdown();
    clock.runUntilIdle();
    // The sign-off goes to a coordinator that exists; shutdown does not create one just to sign it
    // off.
    EXPECT_EQ(coordinatorsMade, 0);
    EXPECT_TRUE(coordinator->calls.empty());
}

TEST_F(RingMethodsTest, ShutdownClosesTheLeaseAndSignsTheCoordinatorOffWithoutWaiting) {
    // Creates both halves of the group, so that shutdown has a lease to close and a coordinator to
    // sign off.
    send(R"({"id":1,"method":"ring.configure","params":{"account":")" + account + "\"}}");
    const auto captured = send(R"({"id":2,"method":"ring.target.capture","params":{"account":")" + account +
                               R"(","id":"0123456789abcdef0123456789abcdef","connection":"A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D"}})");
    ASSERT_EQ(captured.size(), 1u);
    // A token in the reply proves that a lease is held; without it the close counted below would
    // mean nothing.
    ASSERT_NE(captured[0].find("\"token\""), std::string::npos) << captured[0];
    coordinator->calls.clear();

    group->shutdown();
    // These checks come before the loop runs again, so closing the lease and dropping both objects
    // happen within the call itself.
    EXPECT_EQ(field->closes, 1);
    EXPECT_FALSE(group->input());
    EXPECT_FALSE(group->hasDevice());
    EXPECT_TRUE(coordinator->calls.empty());  // returned before the sign-off ran

    // Set after shutdown has returned and before the queued command runs. The sign-off fails, and
    // the test still ends normally: its failure reaches nobody.
    coordinator->answer = [](const std::string&) -> std::string { throw ring::RingFailure("ring_busy"); };
    clock.runUntilIdle();
    ASSERT_EQ(coordinator->calls.size(), 1u);
    EXPECT_EQ(coordinator->calls[0].name, "configure");
    // Signing off is a configure with a null account, sent without an event callback because the
    // group no longer has anyone to pass events to.
    EXPECT_EQ(coordinator->calls[0].parameters, R"({"account":null})");
    EXPECT_FALSE(coordinator->calls[0].withEvents);
}

// The group over the real coordinator: a real link on a scripted central with a fake ring, the store in a
// temporary home, every context on the test thread.
struct RingMethodsOverTheCoordinatorTest : ::testing::Test, ring::devicetest::RingMacDeviceRig {
    // Runs after the members below are initialized, so group and server already exist when the rig
    // starts.
    RingMethodsOverTheCoordinatorTest() { start(); }

    RingMethods::Factories factories() {
        RingMethods::Factories made;
        made.main = runtime.main();
        made.device = [this] {
            // Reads `device` when the group first needs a coordinator and not when the factories
            // are built, so the rig has been started by then. The copy keeps the device alive for
            // as long as the group holds the coordinator.
            return RingMethods::Coordinator([d = device](std::string name, std::string parameters,
                                                         RingMethods::Events events) {
                return d->command(std::move(name), std::move(parameters), std::move(events));
            });
        };
        made.input = [f = field] { return scriptedInput(f); };
        return made;
    }

    // The lines the request brought, parsed.
    std::vector<nlohmann::json> send(const nlohmann::json& request) {
        // Cleared first, so the result holds just what this request brought. Callers print `out`
        // on failure to show the raw lines.
        out.clear();
        server.submit(request.dump());
        run();
        std::vector<nlohmann::json> lines;
        for (const auto& line : out) lines.push_back(nlohmann::json::parse(line));
        return lines;
    }
    // A line without an id, such as an event, counts as id 0, so requests have to use ids from 1
    // upwards.
    static std::optional<nlohmann::json> reply(const std::vector<nlohmann::json>& lines, int id) {
        for (const auto& line : lines)
            if (line.value("id", 0) == id) return line;
        return std::nullopt;
    }
    // Gives the data of the events with this name in order of arrival; an empty list means there
    // was none.
    static std::vector<nlohmann::json> eventData(const std::vector<nlohmann::json>& lines, const std::string& name) {
        std::vector<nlohmann::json> found;
        for (const auto& line : lines)
            if (line.value("event", "") == name) found.push_back(line["data"]);
        return found;
    }
    static nlohmann::json request(int id, const std::string& method, nlohmann::json params) {
        return {{"id", id}, {"method", method}, {"params", std::move(params)}};
    }

    // Has to stay above `group`, whose initializer copies this pointer into the input factory.
    std::shared_ptr<Field> field = std::make_shared<Field>();
    std::shared_ptr<RingMethods> group = RingMethods::make(factories());
    std::vector<std::string> out;
    NativeServer server{runtime.main(), group->handlers(), [this](std::string_view line) { out.emplace_back(line); }};
};

TEST_F(RingMethodsOverTheCoordinatorTest, ARingIsConfiguredFoundConnectedAndAuthorizedThroughTheTable) {
    using ring::devicetest::kAccount;
    // Sent in upper case to show that the capability ends up with the lower-case form of the
    // account.
    std::string upper = kAccount;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const auto configured = send(request(1, "ring.configure", {{"account", upper}}));
    const auto configureReply = reply(configured, 1);
    ASSERT_TRUE(configureReply && configureReply->contains("result")) << ::testing::PrintToString(out);
    EXPECT_EQ(group->input()->account(), std::optional<std::string>(kAccount));

    // Scanning: the ring's advertisement reaches the caller as a state event listing it.
    auto fake = addRing();
    const auto scanned = send(request(2, "ring.scan", {{"enabled", true}, {"account", kAccount}}));
    ASSERT_TRUE(reply(scanned, 2) && reply(scanned, 2)->contains("result")) << ::testing::PrintToString(out);
    // The advertisement comes after the scan has been answered, so its event belongs to no
    // request. The lines are therefore cleared and the loop is run directly instead of through
    // `send`.
    central().advertise(fake->peripheral(), "Lumorra Ring");
    out.clear();
    run();
    // Each state event with a non-empty device list overwrites this, so the last such event
    // decides.
    bool listed = false;
    for (const auto& line : out) {
        const auto event = nlohmann::json::parse(line);
        if (event.value("event", "") == "ring.state" && !event["data"]["devices"].empty())
            listed = event["data"]["devices"][0]["name"] == "Lumorra Ring";
    }
    EXPECT_TRUE(listed) << ::testing::PrintToString(out);

    const std::string peripheral = fake->peripheral()->identifier().upperText();
    const auto connected =
        send(request(3, "ring.connect", {{"explicit", true}, {"peripheral", peripheral}, {"account", kAccount}}));
    // Connecting does not finish the job: the coordinator asks the caller for authorization with
    // an event, and the test expects exactly one.
    const auto asked = eventData(connected, "ring.authorize");
    ASSERT_EQ(asked.size(), 1u) << ::testing::PrintToString(out);
    EXPECT_EQ(asked[0]["nonce"], "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf");
    EXPECT_EQ(asked[0]["explicit"], true);

    // Connection and nonce are returned as they came in the event, which ties this answer to that
    // one connection attempt.
    const auto authorized = send(request(4, "ring.authorize", {{"account", kAccount},
                                                               {"connection", asked[0]["connection"]},
                                                               {"nonce", asked[0]["nonce"]}}));
    const auto authorizeReply = reply(authorized, 4);
    ASSERT_TRUE(authorizeReply && authorizeReply->contains("result")) << ::testing::PrintToString(out);
    EXPECT_EQ((*authorizeReply)["result"]["state"], "ready");
    const auto writes = fake->written();
    // Stops the test before the first byte of the first write is read from an empty list.
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0][0], 0x0A) << "bound first";

    // The coordinator's own refusal keeps its code: no transcript waits for this recording.
    const std::string unknown = ring::devicetest::idOf(ring::devicetest::recordingId(9)).hex();
    EXPECT_EQ(send(request(5, "ring.prepareInsertion", {{"account", kAccount}, {"id", unknown}})),
              (std::vector<nlohmann::json>{{{"error", "ring_not_ready"}, {"id", 5}}}));
}

TEST_F(RingMethodsOverTheCoordinatorTest, ShutdownSignsTheCoordinatorOut) {
    using ring::devicetest::kAccount;
    send(request(1, "ring.configure", {{"account", kAccount}}));
    // `call` goes to the rig's coordinator without passing through the table. A success here shows
    // that the account is in force, so the error further down can be put down to the shutdown.
    ASSERT_FALSE(call("status", {{"account", kAccount}}).starts_with("error:"));
    group->shutdown();
    // The sign-off is queued by shutdown and takes effect once the loop runs.
    run();
    EXPECT_FALSE(group->hasDevice());
    // The rig still holds the coordinator after the group has let go of it, so it can be asked
    // directly, and it now refuses the account it accepted before.
    EXPECT_EQ(call("status", {{"account", kAccount}}), "error:ring_account_changed");
}

}  // namespace
}  // namespace lumorra::mackit

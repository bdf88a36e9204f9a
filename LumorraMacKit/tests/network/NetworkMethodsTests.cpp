/*
 * Drives the table of network methods as a caller would, by name and with JSON parameters, against
 * a recording maintainer and a path monitor whose reports the test sends by hand. The table gets
 * its collaborators through callbacks, so each is looked up when a method runs, and the fixture
 * can change the environment between two calls. Sign-in tests read the recorded calls; path tests
 * fire the stored change callback and look at which caller's event list grew.
 */
#include "LumorraMacKit/network/NetworkMethods.h"

#include "LumorraMacKit/network/NetworkAgentMaintainer.h"
#include "tests/support/MethodCalls.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

using lumorra::testing::callMethod;
using lumorra::testing::errorOutcome;
using lumorra::testing::resultOutcome;
using Object = NativeJSON::Object;

struct RecordingMaintainer final : NetworkSignedInMaintaining {
    void setSignedIn(bool signedIn) override { calls.push_back(signedIn); }
    std::vector<bool> calls;
};

// Answers with a fixed snapshot and keeps the callback of the latest caller. A second call
// overwrites the first callback, which is what lets a test see that changes move to the new
// caller.
struct FixedPathMonitor final : NativeNetworkPathObserving {
    core::asio::awaitable<NativeNetworkPathSnapshot> currentStatus(OnChange change) override {
        onChange = std::move(change);
        co_return current;
    }
    NativeNetworkPathSnapshot current{"wifi", false, false};
    OnChange onChange;
};

struct NetworkMethodsTest : ::testing::Test {
    std::shared_ptr<RecordingMaintainer> maintainer = std::make_shared<RecordingMaintainer>();
    std::shared_ptr<FixedPathMonitor> paths = std::make_shared<FixedPathMonitor>();
    std::map<std::string, std::string> environment;
    int maintainerAsks = 0;
    // The app runs outside "/Applications/", as every build here does.
    NativeMethodTable table = NetworkMethods::handlers(
        [this] {
            // Counted apart from the calls made on the maintainer, so a test can tell a maintainer
            // that was never asked for from one that was fetched and left alone.
            ++maintainerAsks;
            return maintainer;
        },
        [this] {
            // The path is outside the applications folder, so the answer depends on the
            // environment lookup. That reads the fixture's map instead of the process environment,
            // and a name missing from the map comes back as nullopt, not as an empty string.
            return NetworkAgentMaintainer::isInstallableBundle("/home/user/Lumorra.app", [this](std::string_view name) {
                const auto found = environment.find(std::string(name));
                return found == environment.end() ? std::nullopt : std::optional<std::string>(found->second);
            });
        },
        [this] { return paths; });

    // Calls "network.pathStatus" with an emitter that records into `events`.
    NativeJSON pathStatus(std::vector<std::pair<std::string, NativeJSON>>& events) {
        boost::asio::io_context io;
        std::optional<NativeJSON> result;
        NativeEvents emitter{[&events](std::string_view name, const NativeJSON& data) { events.emplace_back(name, data); }};
        boost::asio::co_spawn(io, table.at("network.pathStatus")(NativeJSON(nullptr), emitter),
                              [&result](std::exception_ptr error, NativeJSON value) {
                                  // A failed method leaves `result` empty, so the check below
                                  // fails and the caller gets a default NativeJSON instead of an
                                  // exception.
                                  if (!error) result = std::move(value);
                              });
        io.run();
        EXPECT_TRUE(result.has_value());
        return result.value_or(NativeJSON());
    }
};

TEST_F(NetworkMethodsTest, SetSignedInTakesOnlyABooleanSignedIn) {
    // Near misses: text and a number in place of the boolean, null, a missing key, and parameters
    // that are not an object at all. None may be converted to true.
    const NativeJSON refused[] = {Object{{"signedIn", "true"}}, Object{{"signedIn", 1}}, Object{{"signedIn", nullptr}},
                                  Object{}, NativeJSON::Array{true}, NativeJSON(true)};
    for (const NativeJSON& params : refused) {
        EXPECT_EQ(callMethod(table, "network.setSignedIn", params), errorOutcome("network_signed_in_invalid"))
            << params.toJson().dump();
    }
    EXPECT_TRUE(maintainer->calls.empty());
    EXPECT_EQ(maintainerAsks, 0);
}

TEST_F(NetworkMethodsTest, SigningInMaintainsOnlyAnInstallableAppAndSigningOutAlwaysStops) {
    const Object signIn{{"signedIn", true}, {"other", 1}};
    EXPECT_EQ(callMethod(table, "network.setSignedIn", signIn), resultOutcome(Object{{"maintain", false}}));
    EXPECT_EQ(maintainerAsks, 0);  // not even made

    EXPECT_EQ(callMethod(table, "network.setSignedIn", Object{{"signedIn", false}}), resultOutcome(Object{{"maintain", false}}));
    // Only the sign-out is recorded: it reaches the maintainer even though the app is not
    // installable, while the sign-in before it left no call.
    EXPECT_EQ(maintainer->calls, (std::vector<bool>{false}));

    environment["LUMORRA_NETWORK_AGENT_ANY_PATH"] = "1";
    EXPECT_EQ(callMethod(table, "network.setSignedIn", signIn), resultOutcome(Object{{"maintain", true}}));
    EXPECT_EQ(maintainer->calls, (std::vector<bool>{false, true}));
}

TEST_F(NetworkMethodsTest, PathStatusAnswersTheSnapshotAndChangesGoToTheLatestCaller) {
    std::vector<std::pair<std::string, NativeJSON>> first, second;
    EXPECT_EQ(pathStatus(first), NativeJSON(Object{{"kind", "wifi"}, {"expensive", false}, {"constrained", false}}));
    paths->onChange({"cellular", true, false});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].first, "network.pathChanged");
    EXPECT_EQ(first[0].second, NativeJSON(Object{{"kind", "cellular"}, {"expensive", true}, {"constrained", false}}));

    pathStatus(second);
    paths->onChange({"ethernet", false, false});
    // Still one event from the earlier change: the second pathStatus call took the callback over,
    // so the first caller hears nothing more.
    EXPECT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].second.find("kind")->toJson(), "ethernet");
}

}  // namespace
}  // namespace lumorra::mackit

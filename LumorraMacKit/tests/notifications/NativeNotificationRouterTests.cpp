/*
 * Checks how an answer to a notification travels to the app, from category, action, user info and
 * identifier to an event, a hook call or a folder shown. The table covers the translation alone;
 * the two routers are then driven with an io_context as main executor, which has to be run by hand
 * after each answer. A recording workspace and a recording center show what was revealed or
 * installed. Whatever an answer leads to, its completion must run, and the routing tests count
 * this.
 */
#include "notifications/NativeNotificationRouter.h"

#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/desktop/RecordingWorkspace.h"
#include "LumorraPlatform/testing/notifications/RecordingNotificationCenter.h"
#include "LumorraPlatform/testing/system/FixedPreferredLanguages.h"
#include "notifications/MacNotificationActionRouter.h"
#include "notifications/MacNotificationCategories.h"
#include "notifications/NativeNotificationResponse.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

namespace lumorra::mackit {
namespace {

using Object = NativeJSON::Object;
constexpr std::string_view kDefault = platform::NotificationCenter::defaultActionIdentifier;

// Takes the base by value, so the shared sample stays intact for the next row.
nlohmann::json changed(nlohmann::json base, const std::string& key, const std::string& value) {
    base[key] = value;
    return base;
}

TEST(NativeNotificationResponseTest, Table) {
    // A complete set for trusting a key. The rows that spoil one value expect no event at all: the
    // key id k_1 lacks the nk_ prefix, and an empty account is refused too.
    const nlohmann::json trust = {{"networkPeerDeviceId", "p1"},
                                  {"networkPeerKeyId", "nk_1"},
                                  {"networkAccountId", "a1"},
                                  {"networkLocalDeviceId", "l1"}};
    // An empty securityEventId still yields a security event and wins over sourceDeviceId, but the
    // number 5 is no string, so that row falls through to firstUse. The schedule event comes from
    // the default action, no category and an identifier with an @; changing one of these gives no
    // event.
    const struct {
        std::string category;
        std::string action;
        nlohmann::json userInfo;
        std::string identifier;
        std::optional<NativeJSON> event;
    } cases[] = {
        {"lumorra.fileTransfer.finished", std::string(kDefault), {{"directory", "/d"}}, "x", std::nullopt},
        {"lumorra.network.keyChanged",
         std::string(kDefault),
         {{"networkPeerDeviceId", "p1"}},
         "network-key:p1",
         Object{{"kind", "networkKeyChanged"}, {"action", std::string(kDefault)}, {"deviceId", "p1"}}},
        {"lumorra.network.keyChanged", std::string(kDefault), {{"networkPeerDeviceId", ""}}, "n", std::nullopt},
        {"lumorra.network.keyChanged", "lumorra.network.trustKey", trust, "n",
         Object{{"kind", "networkTrust"},
                {"deviceId", "p1"},
                {"keyId", "nk_1"},
                {"accountId", "a1"},
                {"localDeviceId", "l1"}}},
        {"lumorra.network.keyChanged", "lumorra.network.trustKey", changed(trust, "networkPeerKeyId", "k_1"), "n",
         std::nullopt},
        {"lumorra.network.keyChanged", "lumorra.network.trustKey", changed(trust, "networkAccountId", ""), "n",
         std::nullopt},
        {"lumorra.network.keyChanged", "other", trust, "n", std::nullopt},
        {"lumorra.security",
         "lumorra.security.notMe",
         {{"securityEventId", ""}, {"sourceDeviceId", "d"}},
         "s",
         Object{{"kind", "security"}, {"action", "lumorra.security.notMe"}, {"eventId", ""}}},
        {"",
         "x",
         {{"securityEventId", 5}, {"sourceDeviceId", "d"}},
         "s",
         Object{{"kind", "firstUse"}, {"action", "x"}, {"sourceDeviceId", "d"}}},
        {"", std::string(kDefault), nlohmann::json::object(), "sess/s@t",
         Object{{"kind", "schedule"}, {"action", std::string(kDefault)}}},
        {"", "other", nlohmann::json::object(), "sess/s@t", std::nullopt},
        {"lumorra.firstUse", std::string(kDefault), nlohmann::json::object(), "a@b", std::nullopt},
        {"", std::string(kDefault), nlohmann::json::object(), "no-at", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NativeNotificationResponse::event(c.category, c.action, c.userInfo, c.identifier), c.event)
            << c.category << " " << c.action << " " << c.userInfo.dump();
    }
}

TEST(NativeNotificationRouterTest, RevealsFoldersAndEmitsEventsOnTheMainExecutor) {
    boost::asio::io_context main;
    auto workspace = std::make_shared<testing::RecordingWorkspace>();
    auto router = std::make_shared<NativeNotificationRouter>(main.get_executor(), workspace);
    std::vector<NativeJSON> events;
    int completions = 0;
    const auto deliver = [&](platform::NotificationResponse response) {
        router->didReceive(response, [&] { ++completions; });
        // A context that ran out of work stays stopped, and run would return at once without this
        // restart.
        main.restart();
        main.run();
    };

    deliver({"lumorra.security.me", "lumorra.security", {{"securityEventId", "e"}}, "security:e"});  // no callback yet
    router->setOnResponse([&](const NativeJSON& event) { events.push_back(event); });
    // Of these three file answers one reveals a folder: a plain click doesn't, and an empty
    // directory is ignored. None of them becomes an event.
    deliver({"lumorra.fileTransfer.reveal", "lumorra.fileTransfer.finished", {{"directory", "/d"}}, "u"});
    deliver({std::string(kDefault), "lumorra.fileTransfer.finished", {{"directory", "/d"}}, "u"});
    deliver({"lumorra.fileTransfer.reveal", "lumorra.fileTransfer.finished", {{"directory", ""}}, "u"});
    deliver({"lumorra.security.me", "lumorra.security", {{"securityEventId", "e"}}, "security:e"});

    EXPECT_EQ(completions, 5);
    EXPECT_EQ(workspace->revealed(), std::vector<std::filesystem::path>{"/d"});
    const std::vector<NativeJSON> expected{
        Object{{"kind", "security"}, {"action", "lumorra.security.me"}, {"eventId", "e"}}};
    // Just the last answer shows up: the same one sent before setOnResponse was neither kept nor
    // replayed, though its completion ran.
    EXPECT_EQ(events, expected);
    EXPECT_EQ(router->willPresent({}), 7);
}

TEST(MacNotificationActionRouterTest, InstallAtLaunchUnlessUnderTheTestRunner) {
    boost::asio::io_context main;
    testing::RecordingNotificationCenter center;
    testing::MemoryUserDefaults defaults;
    // No language is stored in the defaults, so this list decides: xx-YY is passed over and ja-JP
    // leads to ja.
    const testing::FixedPreferredLanguages languages({"xx-YY", "ja-JP"});
    auto router = std::make_shared<MacNotificationActionRouter>(main.get_executor(),
                                                                std::make_shared<testing::RecordingWorkspace>());

    // While the lookup finds the test runner's variable, neither the categories nor the delegate
    // is set. The refusal isn't remembered, as the same router installs on the second call.
    router->installAtLaunch(center, defaults, languages, [](std::string_view name) {
        return name == "XCTestConfigurationFilePath" ? std::optional<std::string>("") : std::nullopt;
    });
    EXPECT_TRUE(center.categorySets().empty());
    EXPECT_FALSE(center.delegate());

    router->installAtLaunch(center, defaults, languages, [](std::string_view) { return std::nullopt; });
    EXPECT_EQ(center.categorySets(),
              std::vector<std::vector<platform::NotificationCategory>>{MacNotificationCategories::all("ja")});
    EXPECT_EQ(center.delegate(), router);
}

TEST(MacNotificationActionRouterTest, RoutesAnswersToItsHooks) {
    boost::asio::io_context main;
    auto workspace = std::make_shared<testing::RecordingWorkspace>();
    auto router = std::make_shared<MacNotificationActionRouter>(main.get_executor(), workspace);
    // One list shared by the hooks, so their order is checked as well.
    std::vector<std::string> calls;
    router->onSecurity = [&](const std::string& a, const std::string& id) {
        calls.push_back("security " + a + " " + id);
    };
    router->onFirstUse = [&](const std::string& a, const std::string& id) {
        calls.push_back("firstUse " + a + " " + id);
    };
    router->onNetworkTrust = [&](const std::string& d, const std::string& k) {
        calls.push_back("trust " + d + " " + k);
    };
    int completions = 0;
    const auto deliver = [&](platform::NotificationResponse response) {
        router->didReceive(response, [&] { ++completions; });
        main.restart();
        main.run();
    };

    // Carries both ids, so it reaches two hooks, security first and firstUse second, where the
    // event translation above yields just the security event.
    deliver({"b", "lumorra.security", {{"securityEventId", "e"}, {"sourceDeviceId", "d"}}, "i"});
    // Lacks the key id, so the trust hook stays silent; the next answer adds it and gives trust p
    // k.
    deliver({"lumorra.network.trustKey", "lumorra.network.keyChanged", {{"networkPeerDeviceId", "p"}}, "i"});
    deliver({"lumorra.network.trustKey",
             "lumorra.network.keyChanged",
             {{"networkPeerDeviceId", "p"}, {"networkPeerKeyId", "k"}},
             "i"});
    // A plain click on the finished notice completes without showing the folder; the reveal button
    // in the next answer does show it.
    deliver({std::string(kDefault), "lumorra.fileTransfer.finished", {{"directory", "/d"}}, "i"});
    deliver({"lumorra.fileTransfer.reveal", "lumorra.fileTransfer.finished", {{"directory", "/d"}}, "i"});

    EXPECT_EQ(calls, (std::vector<std::string>{"security b e", "firstUse b d", "trust p k"}));
    EXPECT_EQ(workspace->revealed(), std::vector<std::filesystem::path>{"/d"});
    // Five answers, five completions, including those that reached no hook.
    EXPECT_EQ(completions, 5);
}

}  // namespace
}  // namespace lumorra::mackit

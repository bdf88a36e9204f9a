#include "LumorraRemoteProtocol/host/RemoteHostStatus.h"

#include "LumorraRemoteProtocol/text/RemoteL10n.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumorra::protocol {
namespace {

using Status = RemoteHostStatus;
using Key = RemoteL10n::Key;
using Strings = std::optional<std::vector<std::string>>;
using namespace std::chrono_literals;

std::string en(Key key) { return RemoteL10n::text(key, "en"); }

TEST(RemoteHostStatus, ResolveTakesTheFirstMatchingRow) {
    const struct {
        bool online, reachable;
        std::optional<std::string> availability;
        bool current;
        Status status;
    } cases[] = {
        {true, true, "ready", false, Status::unknown},  // "not current" comes first
        {false, false, "needs_permission", false, Status::unknown},
        {false, false, "ready", true, Status::offline},
        {false, false, "needs_permission", true, Status::offline},
        {true, false, "needs_permission", true, Status::needsPermission},
        {false, true, "restart_required", true, Status::restartRequired},
        {true, true, "paused", true, Status::unknown},
        {true, true, "Ready", true, Status::unknown},
        {true, true, "", true, Status::unknown},
        {true, false, "ready", true, Status::ready},
        {true, true, std::nullopt, true, Status::ready},
        {false, true, std::nullopt, true, Status::preparing},
        {false, true, "ready", true, Status::preparing},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolveRemoteHostStatus(c.online, c.reachable, c.availability, c.current), c.status)
            << c.online << c.reachable << c.availability.value_or("<none>") << c.current;
    }
    for (Status status : {Status::ready, Status::preparing, Status::needsPermission, Status::restartRequired,
                          Status::offline, Status::unknown})
        EXPECT_EQ(canConnect(status), status == Status::ready);
}

TEST(RemoteHostStatus, FreshnessEndsAtTheEarlierOfExpiryAndThirtySeconds) {
    const core::WallPoint received{1'700'000'000s};
    const double receivedMs = 1'700'000'000'000.0;
    const auto deadline = [&](std::optional<double> expiryMs) {
        return remoteHostStatusFreshnessDeadline(received, expiryMs);
    };
    EXPECT_EQ(deadline(std::nullopt), received + 30s);
    EXPECT_EQ(deadline(receivedMs + 10'000), received + 10s);
    EXPECT_EQ(deadline(receivedMs + 60'000), received + 30s);
    EXPECT_EQ(deadline(receivedMs - 5'000), received - 5s);  // already expired
    EXPECT_EQ(deadline(1e300), received + 30s);
    EXPECT_EQ(deadline(-1e300), core::WallPoint::min());
    EXPECT_EQ(deadline(std::numeric_limits<double>::infinity()), received);  // stale at once
    EXPECT_EQ(deadline(-std::numeric_limits<double>::infinity()), received);
    EXPECT_EQ(deadline(std::nan("")), received);
}

TEST(RemoteHostStatus, TitlesAndDetailsByStatus) {
    const struct {
        Status status;
        std::optional<bool> computerOnline;
        Key title, discovery, detail;
    } cases[] = {
        {Status::ready, std::nullopt, Key::ready, Key::ready, Key::statusReadyDetail},
        {Status::ready, false, Key::ready, Key::ready, Key::statusReadyDetail},
        {Status::preparing, std::nullopt, Key::remoteStatusPreparing, Key::discoveryPreparing,
         Key::remoteStatusPreparingDetail},
        {Status::needsPermission, true, Key::remoteStatusPermission, Key::discoveryNeedsPermission,
         Key::setupUnknown},
        {Status::restartRequired, std::nullopt, Key::remoteStatusRestart, Key::discoveryRestartRequired,
         Key::remoteStatusRestartDetail},
        {Status::offline, std::nullopt, Key::remoteStatusOffline, Key::remoteStatusOffline, Key::statusOfflineDetail},
        {Status::offline, true, Key::statusOnlineTitle, Key::statusOnlineTitle, Key::statusOnlineDetail},
        {Status::offline, false, Key::statusOfflineTitle, Key::statusOfflineTitle, Key::statusUnreachableDetail},
        {Status::unknown, true, Key::remoteStatusUnknown, Key::remoteStatusUnknown, Key::remoteStatusUnknownDetail},
    };
    for (const auto& c : cases) {
        const std::string where = std::string(RemoteL10n::rawValue(c.title)) + " " +
                                  (c.computerOnline ? std::to_string(*c.computerOnline) : "<none>");
        EXPECT_EQ(title(c.status, "en", c.computerOnline), en(c.title)) << where;
        EXPECT_EQ(discoveryTitle(c.status, "en", c.computerOnline), en(c.discovery)) << where;
        EXPECT_EQ(detail(c.status, "en", c.computerOnline, std::nullopt), en(c.detail)) << where;
    }
    EXPECT_EQ(title(Status::offline, "en", std::nullopt), "Remote control not connected");
    EXPECT_EQ(title(Status::offline, "en", true), "Computer online · Remote control not connected");
    EXPECT_EQ(title(Status::offline, true, true), "电脑在线 · 远程控制未连接");
    EXPECT_EQ(discoveryTitle(Status::preparing, true, std::nullopt), "电脑在线 · 正在准备远程连接");
    EXPECT_EQ(title(Status::ready, "de", std::nullopt), RemoteL10n::text(Key::ready, "de"));
}

TEST(RemoteHostStatus, PermissionDetailFollowsThePlatform) {
    const struct {
        std::optional<std::string> platform;
        Key detail;
    } cases[] = {
        {" MacOS\n", Key::remoteStatusPermissionDetail},
        {"windows", Key::setupWindows},
        {"linux", Key::setupUnknown},
        {"mac", Key::setupUnknown},
        {std::nullopt, Key::setupUnknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail(Status::needsPermission, "en", std::nullopt, c.platform), en(c.detail))
            << c.platform.value_or("<none>");
        EXPECT_EQ(detail(Status::needsPermission, true, false, c.platform), RemoteL10n::text(c.detail, "zh-Hans"));
    }
}

TEST(RemoteHostStatus, MacSetupGuidanceListsTheMissingSteps) {
    const auto paragraphs = [](std::vector<Key> keys, std::string_view locale = "en") {
        std::string text;
        for (Key key : keys) text += (text.empty() ? "" : "\n\n") + RemoteL10n::text(key, locale);
        return text;
    };
    const struct {
        Strings missing;
        std::vector<Key> keys;
    } cases[] = {
        {Strings{{"accessibility"}},
         {Key::setupOpenMac, Key::setupAccessibility, Key::setupOutstanding, Key::setupUpdatesAutomatically}},
        {Strings{{"accessibility", "screenRecording", "other"}},
         {Key::setupOpenMac, Key::setupScreenRecording, Key::setupAccessibility, Key::setupOutstanding,
          Key::setupUpdatesAutomatically}},
        {Strings{{"ScreenRecording"}}, {Key::setupOpenMac, Key::setupOutstanding, Key::setupUpdatesAutomatically}},
        {std::nullopt, {Key::setupOpenMac, Key::setupOutstanding, Key::setupUpdatesAutomatically}},
    };
    for (Status status : {Status::needsPermission, Status::restartRequired}) {
        for (const auto& c : cases)
            EXPECT_EQ(setupGuidance(status, "en", c.missing, std::nullopt, " MacOS "), paragraphs(c.keys));
    }
    EXPECT_EQ(setupGuidance(Status::needsPermission, true, Strings{{"accessibility"}}, std::nullopt, "macos"),
              paragraphs({Key::setupOpenMac, Key::setupAccessibility, Key::setupOutstanding,
                          Key::setupUpdatesAutomatically},
                         "zh-Hans"));
}

TEST(RemoteHostStatus, OtherSetupGuidanceIsTheDetail) {
    const Strings missing{{"accessibility"}};
    const struct {
        Status status;
        std::optional<bool> computerOnline;
        std::optional<std::string> platform;
        Key key;
    } cases[] = {
        {Status::needsPermission, std::nullopt, "windows", Key::setupWindows},
        {Status::needsPermission, std::nullopt, std::nullopt, Key::setupUnknown},
        {Status::restartRequired, std::nullopt, "windows", Key::remoteStatusRestartDetail},
        {Status::ready, std::nullopt, "macos", Key::statusReadyDetail},
        {Status::offline, true, "macos", Key::statusOnlineDetail},
        {Status::unknown, std::nullopt, "macos", Key::remoteStatusUnknownDetail},
    };
    for (const auto& c : cases)
        EXPECT_EQ(setupGuidance(c.status, "en", missing, c.computerOnline, c.platform), en(c.key))
            << RemoteL10n::rawValue(c.key);
}

}  // namespace
}  // namespace lumorra::protocol

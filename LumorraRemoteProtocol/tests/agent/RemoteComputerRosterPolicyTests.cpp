/*
 * Checks how a list of remote computers becomes the roster a person can pick from. Each test
 * builds hosts with one helper, passes them with this device's own host id and controller id to
 * the policy, and compares the kinds that come back. The kind rules form a priority list, so a
 * host that meets several of them gets the kind of the earliest one. A last test ties the kinds to
 * whether an item may be opened.
 */
#include "LumorraRemoteProtocol/agent/RemoteComputerRosterPolicy.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Kind = RemoteComputerRosterKind;
using Policy = RemoteComputerRosterPolicy;

// The defaults describe a macOS host that is online, reachable, free of a controller and without
// an availability state, which the policy rates as ready. A test therefore spells out only what
// makes its host differ.
RemoteComputerRosterHost mac(std::string id, bool online = true, bool reachable = true,
                             std::optional<std::string> availability = std::nullopt,
                             std::optional<std::string> controller = std::nullopt) {
    RemoteComputerRosterHost host;
    host.id = std::move(id);
    host.displayName = "Studio";
    host.platform = "macOS";
    host.online = online;
    host.reachable = reachable;
    host.availabilityState = std::move(availability);
    host.activeControllerDeviceId = std::move(controller);
    return host;
}

std::vector<Kind> kinds(const std::vector<RemoteComputerRosterItem>& items) {
    std::vector<Kind> result;
    for (const auto& item : items) result.push_back(item.kind);
    return result;
}

// Without an own host id the policy cannot tell which entry is this computer, so it drops none and
// rates none. Platform, offline state and a foreign controller, which would decide the kind
// otherwise, have no effect here.
TEST(RemoteComputerRosterPolicy, UnknownOwnHostListsEveryHostAsUnknownUntilEnrolled) {
    auto windows = mac("w", true, true, std::nullopt, "other");
    windows.platform = "windows";
    const std::vector hosts = {mac("self"), mac("a", false, false), windows};
    const auto items = Policy::others(hosts, std::nullopt, "me");
    ASSERT_EQ(items.size(), 3u);
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(items[i], (RemoteComputerRosterItem{hosts[i], Kind::unknownUntilEnrolled}));
}

// Both entries with the own id must go, not just the first, while "b" stays ahead of "a" because
// the policy filters without sorting.
TEST(RemoteComputerRosterPolicy, OwnHostIsLeftOutAndOrderKept) {
    const std::vector hosts = {mac("b"), mac("self"), mac("a", false, false), mac("self")};
    const auto items = Policy::others(hosts, "self", "me");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].host, hosts[0]);
    EXPECT_EQ(items[1].host, hosts[2]);
    EXPECT_EQ(kinds(items), (std::vector{Kind::ready, Kind::offline}));
    EXPECT_EQ(kinds(Policy::others(hosts, "SELF", "me")).size(), 4u);  // ids compare exactly
}

// The order the rows pin down is platform, then controller, then availability. A Windows host
// controlled by "me" is still pictureUnavailable, and a host that needs permission but has a
// foreign controller is busy. Offline requires both flags to be false: reachable alone gives
// preparing, online alone can still be ready.
TEST(RemoteComputerRosterPolicy, KindsTakeTheFirstMatchingRule) {
    const auto on = [](std::string platform, RemoteComputerRosterHost host) {
        host.platform = std::move(platform);
        return host;
    };
    const struct {
        RemoteComputerRosterHost host;
        Kind kind;
    } cases[] = {
        {on("windows", mac("x", true, true, std::nullopt, "me")), Kind::pictureUnavailable},
        {on("linux", mac("x", false, false)), Kind::pictureUnavailable},
        {on("", mac("x")), Kind::pictureUnavailable},
        {on(" macOS", mac("x")), Kind::pictureUnavailable},
        {on("MacOS", mac("x")), Kind::ready},
        {on("MAC", mac("x")), Kind::ready},
        {on("macintosh", mac("x")), Kind::ready},
        {mac("x", false, false, "ready", "me"), Kind::ownedSession},  // beats offline
        {mac("x", true, true, "needs_permission", "phone"), Kind::busy},
        {mac("x", true, true, "ready", "ME"), Kind::busy},
        {mac("x", false, false, std::nullopt, ""), Kind::offline},  // an empty controller is none
        {mac("x", true, true, "ready", ""), Kind::ready},
        {mac("x", false, false, "needs_permission"), Kind::offline},
        {mac("x", false, true), Kind::preparing},
        {mac("x", false, true, "ready"), Kind::preparing},
        {mac("x", true, false, "ready"), Kind::ready},
        {mac("x", true, true, "needs_permission"), Kind::needsPermission},
        {mac("x", false, true, "restart_required"), Kind::restartRequired},
        {mac("x", true, true, "paused"), Kind::statusUnavailable},
        {mac("x", true, true, "Ready"), Kind::statusUnavailable},
    };
    for (const auto& c : cases) {
        // The id "x" differs from "self", so the host stays in the list and exactly one item comes
        // back.
        const auto items = Policy::others({c.host}, "self", "me");
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].kind, c.kind) << c.host.platform << " " << c.host.online << c.host.reachable << " "
                                         << c.host.availabilityState.value_or("<none>") << " "
                                         << c.host.activeControllerDeviceId.value_or("<none>");
    }
}

// Walks through the kinds so that a change in what can be opened shows up here, with the kind's
// number in the failure text.
TEST(RemoteComputerRosterPolicy, OnlyReadyAndOwnedSessionsOpen) {
    for (Kind kind : {Kind::ready, Kind::statusUnavailable, Kind::preparing, Kind::needsPermission,
                      Kind::restartRequired, Kind::offline, Kind::busy, Kind::ownedSession, Kind::pictureUnavailable,
                      Kind::unknownUntilEnrolled}) {
        EXPECT_EQ(Policy::canOpen({mac("x"), kind}), kind == Kind::ready || kind == Kind::ownedSession)
            << static_cast<int>(kind);
    }
}

}  // namespace
}  // namespace lumorra::protocol

/*
 * Checks how route tables and device files become a network path: whether it is satisfied, which
 * interface types it has in order of preference, and whether it is expensive. Most tests write a
 * fake tree with Fixture and call the static read() with the names of the interfaces that have an
 * address. The last two run a monitor on an io_context: start it, drive the context until a path
 * is delivered, then cancel and let the remaining work finish.
 */
#include "LumorraPlatform/network/SystemNetworkPathMonitor.h"

#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

namespace lumorra::platform {
namespace {

namespace fs = std::filesystem;
using Type = NetworkInterfaceType;

const std::string ipv4Header =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// Destination ::/0, flags RTF_REJECT: the kernel's "no route" entry on lo, which is no default route.
const std::string ipv6Unreachable =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";

// Makes the parent folders first, since ofstream does not. The stream closes with the statement,
// so a following read sees the whole text.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A fake /proc and /sys under the temporary home.
class Fixture {
    testing::TemporaryHome home;  // first: the roots below are inside it

public:
    SystemNetworkPathMonitor::Roots roots{home.path() / "proc", home.path() / "sys"};

    // Both files are written even for empty input. The IPv4 table has a heading row and the IPv6
    // one has none.
    void routes(const std::string& ipv4, const std::string& ipv6) {
        write(roots.proc / "net" / "route", ipv4Header + ipv4);
        write(roots.proc / "net" / "ipv6_route", ipv6);
    }
    // One device; `kind` is a file or folder that marks it ("wireless", "phy80211") or empty.
    void device(const std::string& name, int index, int type, std::string flags = "0x1003",
                std::optional<std::string> operstate = "up", const std::string& uevent = "", const std::string& kind = "") {
        const fs::path folder = roots.sys / "class" / "net" / name;
        write(folder / "ifindex", std::to_string(index) + "\n");
        write(folder / "type", std::to_string(type) + "\n");
        write(folder / "flags", flags + "\n");
        // The first two lines are the same for all devices; the extra text adds a DEVTYPE line
        // where a test needs one.
        write(folder / "uevent", "INTERFACE=" + name + "\nIFINDEX=" + std::to_string(index) + "\n" + uevent);
        // nullopt leaves the file out, which is a different case from a file that says "unknown".
        if (operstate) write(folder / "operstate", *operstate + "\n");
        if (!kind.empty()) fs::create_directories(folder / kind);
    }
};

std::string ipv4Default(const std::string& name, int metric, const std::string& flags = "0003") {
    return name + "\t00000000\t010200C0\t" + flags + "\t0\t0\t" + std::to_string(metric) + "\t00000000\t0\t0\t0\n";
}
std::string ipv4Subnet(const std::string& name) { return name + "\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"; }
// Unlike the IPv4 table, this one gives the metric in hex: 00000050 is 80 and 00000400 is 1024.
// Addresses are in plain byte order, so the next hop is fe80::1.
std::string ipv6Default(const std::string& name, const std::string& metricHex) {
    return "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
           "fe800000000000000000000000000001 " + metricHex + " 00000001 00000000 00000003 " + name + "\n";
}

TEST(SystemNetworkPathMonitor, ReadsDefaultRoutesAndTypesInterfacesFromTheFiles) {
    Fixture f;
    // wlan0 has a default in each table, 600 for IPv4 and 80 for IPv6, and the lower one decides
    // its rank.
    f.routes(ipv4Default("wlan0", 600) + ipv4Default("eth0", 100) + ipv4Subnet("eth0"),
             ipv6Default("wwan0", "00000400") + ipv6Default("wlan0", "00000050") + ipv6Unreachable);
    f.device("lo", 1, 772, "0x9", "unknown");
    f.device("eth0", 2, 1);
    // eth0 and wlan0 share type 1, so the type number alone cannot tell them apart; the DEVTYPE
    // line and the marker folder do.
    f.device("wlan0", 3, 1, "0x1003", "up", "DEVTYPE=wlan\n", "wireless");
    f.device("wwan0", 4, 1, "0x1091", "unknown", "DEVTYPE=wwan\n");
    f.device("tun0", 6, 65534, "0x1091", "unknown");
    // Wireless by its phy80211 folder alone. It has no operstate file and still counts, just as
    // the devices reporting "unknown" do.
    f.device("wlp2", 5, 1, "0x1003", std::nullopt, "", "phy80211");
    f.device("eth1", 7, 1, "0x1002");                // administratively down
    f.device("eth2", 8, 1, "0x1003", "down");        // no link
    f.device("eth3", 9, 1, "0x1003", "lowerlayerdown");
    f.device("eth4", 10, 1);                         // up, but no address (not in the set below)

    // gone0 has an address but no device folder, so it is left out of the result without an error.
    const NetworkPath path = SystemNetworkPathMonitor::read(
        f.roots, {"lo", "eth0", "wlan0", "wwan0", "tun0", "wlp2", "eth1", "eth2", "eth3", "gone0"});
    EXPECT_TRUE(path.satisfied);
    // wlan0's best default (IPv6, 80) ranks before eth0's 100; then wwan0 (1024); then by index.
    EXPECT_EQ(path.interfaceTypes, (std::vector<Type>{Type::wifi, Type::wiredEthernet, Type::cellular,
                                                      Type::loopback, Type::wifi, Type::other}));
}

TEST(SystemNetworkPathMonitor, WithoutAUsableDefaultRouteThePathIsNotSatisfied) {
    const struct {
        std::string name, ipv4, ipv6;
    } cases[] = {
        {"subnet routes only", ipv4Subnet("eth0"), ipv6Unreachable},
        {"default route not up", ipv4Default("eth0", 0, "0002"), ""},
        {"rejecting default route", ipv4Default("eth0", 0, "0201"), ""},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.routes(c.ipv4, c.ipv6);
        f.device("lo", 1, 772, "0x9", "unknown");
        f.device("eth0", 2, 1);
        const NetworkPath path = SystemNetworkPathMonitor::read(f.roots, {"lo", "eth0"});
        EXPECT_FALSE(path.satisfied) << c.name;
        // The interfaces are still listed without a default route, here by index alone.
        EXPECT_EQ(path.interfaceTypes, (std::vector<Type>{Type::loopback, Type::wiredEthernet})) << c.name;
    }

    Fixture empty;  // no files at all
    // Missing files give a default path instead of an exception.
    EXPECT_EQ(SystemNetworkPathMonitor::read(empty.roots, {"eth0"}), NetworkPath{});
}

TEST(SystemNetworkPathMonitor, EitherFamilysDefaultRouteSatisfies) {
    Fixture f;
    // The IPv4 table holds only its heading, so the IPv6 route alone must satisfy the path.
    f.routes("", ipv6Default("eth0", "00000400"));
    f.device("eth0", 2, 1);
    EXPECT_EQ(SystemNetworkPathMonitor::read(f.roots, {"eth0"}), (NetworkPath{true, {Type::wiredEthernet}}));
}

TEST(SystemNetworkPathMonitor, OnlyAPreferredCellularInterfaceMakesThePathExpensive) {
    // Against ethernet's metric of 100, cellular wins with 50 and makes the path expensive; with
    // 500 it is only a fallback and does not.
    const struct {
        std::string name;
        int wwanMetric;
        bool expensive;
    } cases[] = {{"cellular preferred", 50, true}, {"cellular behind ethernet", 500, false}};
    for (const auto& c : cases) {
        Fixture f;
        f.routes(ipv4Default("eth0", 100) + ipv4Default("wwan0", c.wwanMetric), "");
        f.device("eth0", 2, 1);
        f.device("wwan0", 3, 1, "0x1091", "unknown", "DEVTYPE=wwan\n");
        const NetworkPath path = SystemNetworkPathMonitor::read(f.roots, {"eth0", "wwan0"});
        EXPECT_EQ(path.expensive, c.expensive) << c.name;
        EXPECT_FALSE(path.constrained) << c.name;
    }
}

// The files describe a path; the monitor adds what the metered source says, only for a satisfied path.
TEST(SystemNetworkPathMonitor, AMeteredConnectionMakesASatisfiedPathExpensive) {
    const struct {
        std::string name, ipv4;
        bool expensive;
        int asked;
    } cases[] = {{"satisfied", ipv4Default("eth0", 100), true, 1}, {"no default route", ipv4Subnet("eth0"), false, 0}};
    for (const auto& c : cases) {
        Fixture f;
        f.routes(c.ipv4, "");
        f.device("eth0", 2, 1);
        int asked = 0;
        core::asio::io_context context;
        // The source says "metered" on each call and counts the calls, so the test sees both its
        // effect and whether it was asked at all.
        SystemNetworkPathMonitor monitor(context.get_executor(), f.roots, [&] { return ++asked > 0; });
        std::optional<NetworkPath> delivered;
        // The handler runs on the context, so nothing is delivered until runUntil drives it.
        monitor.start(context.get_executor(), [&](const NetworkPath& path) { delivered = path; });
        lumorra::testing::runUntil(context, [&] { return delivered.has_value(); });
        ASSERT_TRUE(delivered.has_value()) << c.name;
        EXPECT_EQ(delivered->expensive, c.expensive) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
        // Cancelling ends the pending wait; without that, the run() below would go on waiting.
        // Running the context to its end finishes the leftover handlers while the locals they
        // refer to still exist.
        monitor.cancel();
        context.run();
    }
}

TEST(SystemNetworkPathMonitor, LiveMonitorDeliversTheCurrentPath) {
    core::asio::io_context context;
    // A source that says "not metered" adds nothing to the path, so the delivered one can equal
    // what read() gives from the files alone.
    SystemNetworkPathMonitor monitor(context.get_executor(), {}, [] { return false; });
    std::optional<NetworkPath> delivered;
    monitor.start(context.get_executor(), [&](const NetworkPath& path) { delivered = path; });
    lumorra::testing::runUntil(context, [&] { return delivered.has_value(); });
    ASSERT_TRUE(delivered.has_value());
    // Reads the machine's state a second time, so equality relies on its network staying the same
    // since the delivery.
    EXPECT_EQ(*delivered, SystemNetworkPathMonitor::read({}, SystemNetworkPathMonitor::addressedInterfaces()));
    monitor.cancel();
    context.run();  // the socket closes and its wait ends
}

}  // namespace
}  // namespace lumorra::platform

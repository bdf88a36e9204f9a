/*
 * Checks how the default route is found in the kernel's IPv4 route table, and how an interface's
 * addresses are listed. Most cases pass table text straight to the parser; the last test reads a
 * table file under a temporary proc root and then asks the running machine about its loopback
 * interface.
 */
#include "LumorraPlatform/network/SystemDefaultRouteSource.h"

#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

namespace lumorra::platform {
namespace {

const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Builds one table row. Addresses are hex with the bytes reversed: 0100A8C0 reads backwards as C0
// A8 00 01, which is 192.168.0.1. Flags are hex as well, with 1 for UP and 2 for GATEWAY, while
// the metric is decimal.
std::string line(const std::string& name, const std::string& destination, const std::string& gateway,
                 const std::string& flags, int metric) {
    return name + "\t" + destination + "\t" + gateway + "\t" + flags + "\t0\t0\t" + std::to_string(metric) +
           "\t00000000\t0\t0\t0\n";
}

TEST(SystemDefaultRouteSourceTest, RouteTablesGiveTheUsableDefaultWithTheLowestMetric) {
    struct Case {
        const char* name;
        std::string table;
        std::optional<DefaultRoute> expected;
    };
    // A usable default has destination 0 and both flags, so 0003; 0001 lacks the gateway and 0002
    // is not up. In the two-route case wlan0 comes first but loses with 600 against 100. The row
    // with a gateway that is not hex costs only itself, and the next one still counts.
    const Case cases[] = {
        {"one default route", header + line("eth0", "00000000", "0100A8C0", "0003", 100),
         DefaultRoute{"eth0", "192.168.0.1"}},
        {"two defaults pick the lower metric",
         header + line("wlan0", "00000000", "FE01A8C0", "0003", 600) + line("eth0", "00000000", "0100000A", "0003", 100),
         DefaultRoute{"eth0", "10.0.0.1"}},
        {"equal metrics keep the first",
         header + line("eth0", "00000000", "0100A8C0", "0003", 100) + line("eth1", "00000000", "0200A8C0", "0003", 100),
         DefaultRoute{"eth0", "192.168.0.1"}},
        {"a subnet route is no default", header + line("eth0", "0000A8C0", "00000000", "0001", 0), std::nullopt},
        {"a default without GATEWAY", header + line("tun0", "00000000", "00000000", "0001", 0), std::nullopt},
        {"a default that is not UP", header + line("eth0", "00000000", "0100A8C0", "0002", 0), std::nullopt},
        {"no default route", header + line("eth0", "0000A8C0", "00000000", "0001", 0), std::nullopt},
        {"a malformed line is skipped",
         header + "eth0\t00000000\tnothex\t0003\t0\t0\t1\n" + line("eth1", "00000000", "0100A8C0", "0003", 50),
         DefaultRoute{"eth1", "192.168.0.1"}},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemDefaultRouteSource::parseRouteTable(c.table), c.expected) << c.name;
    }
}

TEST(SystemDefaultRouteSourceTest, ReadsTheTableUnderItsProcRootAndTheLoopbackAddress) {
    testing::TemporaryHome home;
    const auto proc = home.path() / "proc";
    std::filesystem::create_directories(proc / "net");
    // The temporary stream closes at the end of the statement, so the table is complete on disk
    // before it is read.
    std::ofstream(proc / "net" / "route") << header + line("eth0", "00000000", "0100A8C0", "0003", 100);
    EXPECT_EQ(SystemDefaultRouteSource(proc).defaultRoute(), (DefaultRoute{"eth0", "192.168.0.1"}));
    // A missing proc root means no route, not an exception.
    EXPECT_EQ(SystemDefaultRouteSource(home.path() / "absent").defaultRoute(), std::nullopt);

    // These are the machine's real addresses; lo may have others too, so the list is searched
    // rather than compared.
    const auto loopback = SystemDefaultRouteSource::shared().ipv4Addresses("lo");
    EXPECT_NE(std::find(loopback.begin(), loopback.end(), "127.0.0.1"), loopback.end());
    EXPECT_TRUE(SystemDefaultRouteSource::shared().ipv4Addresses("no-such-interface").empty());
}

}  // namespace
}  // namespace lumorra::platform

/*
 * Checks when the evidence about the gateway and plugin ports amounts to a conflict. Each case
 * places listeners on two different ports, with or without a known gateway process, and the last
 * check covers the two ports being equal.
 */
#include "LumorraMacKit/tunnel/VarnicleLocalEvidence.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

VarnicleLocalEvidence ports(int gateway, int plugin) {
    VarnicleLocalEvidence evidence;
    evidence.gatewayPort = gateway;
    evidence.pluginPort = plugin;
    return evidence;
}

// The third field is false throughout, since no case here varies it.
TunnelListenerEvidence listener(std::optional<std::int64_t> pid, std::optional<bool> owned) {
    return {pid, owned, false};
}

TEST(VarnicleLocalEvidence, PortConflicts) {
    struct Case {
        const char* name;
        std::optional<TunnelListenerEvidence> gateway;
        std::optional<TunnelListenerEvidence> plugin;
        std::optional<std::int64_t> gatewayPID;
        bool conflict;
    };
    // A listener of another user conflicts even when no gateway process is known. A different pid
    // conflicts only if there is a gateway pid to compare it with, and an unknown pid or owner is
    // not held against the listener.
    const Case cases[] = {
        {"nothing listens", std::nullopt, std::nullopt, std::nullopt, false},
        {"the gateway itself", listener(7, true), std::nullopt, 7, false},
        {"plugin of another pid", listener(7, true), listener(8, true), 7, true},
        {"gateway of another pid", listener(8, true), std::nullopt, 7, true},
        {"another user", listener(7, false), std::nullopt, 7, true},
        {"another user on the plugin port", std::nullopt, listener(7, false), std::nullopt, true},
        {"no gateway pid", listener(8, true), listener(9, std::nullopt), std::nullopt, false},
        {"listener pid unknown", listener(std::nullopt, true), std::nullopt, 7, false},
    };
    for (const Case& c : cases) {
        VarnicleLocalEvidence evidence = ports(18789, 18790);
        evidence.gatewayListener = c.gateway;
        evidence.pluginListener = c.plugin;
        evidence.gatewayProcessPID = c.gatewayPID;
        EXPECT_EQ(evidence.hasPortConflict(), c.conflict) << c.name;
    }
    // Equal ports conflict by themselves, with no listener on either.
    EXPECT_TRUE(ports(18789, 18789).hasPortConflict());
}

}  // namespace
}  // namespace lumorra::mackit

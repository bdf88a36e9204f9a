/*
 * Checks which connect plan follows from the evidence gathered on this machine: the path of the
 * command-line program, the plugin's installation state, and whether a configured relay's channel
 * answers. The rules are tried in order, so several rows satisfy two rules at once to show which
 * one wins.
 */
#include "LumorraMacKit/tunnel/VarnicleConnectPlan.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

using Plan = VarnicleConnectPlan;
using Installation = VarniclePluginInstallation;

TEST(VarnicleConnectPlan, FirstApplyingRuleWins) {
    VarnicleConfigSummary relay;
    relay.relayConfigured = true;
    struct Case {
        const char* name;
        std::optional<std::string> path;
        std::optional<Installation> installation;
        bool relayConfiguredAndChannelOk;
        Plan plan;
    };
    // The rows bear out this order: no program path means install, a running installation means
    // undetermined, an installed plugin or an answering relay means use it, an unknown state means
    // undetermined, and the rest means install. Moving the answering rule above the installing one
    // would break the second row.
    const Case cases[] = {
        {"no CLI", std::nullopt, Installation::installed, true, Plan::installPlugin},
        {"installing", "/cli", Installation::installing, true, Plan::undetermined},
        {"installed", "/cli", Installation::installed, false, Plan::useInstalledPlugin},
        {"missing but answering", "/cli", Installation::missing, true, Plan::useInstalledPlugin},
        {"unknown", "/cli", Installation::unknown, false, Plan::undetermined},
        {"unknown but answering", "/cli", Installation::unknown, true, Plan::useInstalledPlugin},
        {"missing", "/cli", Installation::missing, false, Plan::installPlugin},
        {"unavailable", "/cli", Installation::unavailable, false, Plan::installPlugin},
        {"no state", "/cli", std::nullopt, false, Plan::installPlugin},
    };
    for (const Case& c : cases) {
        VarnicleLocalEvidence evidence;
        evidence.executablePath = c.path;
        evidence.pluginInstallation = c.installation;
        if (c.relayConfiguredAndChannelOk) {
            evidence.config = VarnicleConfig::Valid{relay};
            evidence.channel = TunnelProbe::Ok{};
        }
        EXPECT_EQ(resolveConnectPlan(evidence), c.plan) << c.name;
    }
    // No evidence at all is treated like a missing program.
    EXPECT_EQ(resolveConnectPlan(std::nullopt), Plan::installPlugin);

    // Both halves of the answering rule are needed.
    VarnicleLocalEvidence halfway;
    halfway.executablePath = "/cli";
    halfway.pluginInstallation = Installation::missing;
    halfway.config = VarnicleConfig::Valid{relay};
    // First the relay is configured but its channel refuses; then the channel answers but the
    // default summary has no relay. Either way the missing plugin leads to an install.
    halfway.channel = TunnelProbe::Refused{503};
    EXPECT_EQ(resolveConnectPlan(halfway), Plan::installPlugin);
    halfway.channel = TunnelProbe::Ok{};
    halfway.config = VarnicleConfig::Valid{};
    EXPECT_EQ(resolveConnectPlan(halfway), Plan::installPlugin);
}

}  // namespace
}  // namespace lumorra::mackit

/*
 * Pins down when a Hermes connection may reuse the installed runtime. A table pairs local evidence
 * with the expected plan, and resolveHermesConnectPlan must return that plan for each row.
 */
#include "LumorraMacKit/tunnel/HermesConnectPlan.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

TEST(HermesConnectPlan, ReusesOnlyAValidConfigurationWithItsRelayCredential) {
    HermesConfigSummary withToken;
    withToken.relayTokenPresent = true;
    // One row reuses: a valid configuration whose summary has relayTokenPresent set. Absent
    // evidence, or a valid configuration with a default summary, still leads to an install.
    const std::pair<std::optional<HermesLocalEvidence>, HermesConnectPlan> cases[] = {
        {std::nullopt, HermesConnectPlan::installRuntime},
        {HermesLocalEvidence{{}, HermesConfig::Valid{withToken}, {}, {}}, HermesConnectPlan::reuseRuntime},
        {HermesLocalEvidence{{}, HermesConfig::Valid{}, {}, {}}, HermesConnectPlan::installRuntime},
        {HermesLocalEvidence{{}, HermesConfig::Missing{}, {}, {}}, HermesConnectPlan::installRuntime},
        {HermesLocalEvidence{{}, HermesConfig::Invalid{}, {}, {}}, HermesConnectPlan::installRuntime},
    };
    for (const auto& [evidence, plan] : cases) EXPECT_EQ(resolveHermesConnectPlan(evidence), plan);
}

}  // namespace
}  // namespace lumorra::mackit

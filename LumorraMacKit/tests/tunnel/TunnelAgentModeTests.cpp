/*
 * Pins the agent modes to an exact list and order, and their text to an exact round trip: wrong
 * case, a leading space, empty text or an unlisted word gives nullopt, not a default.
 */
#include "LumorraMacKit/tunnel/TunnelAgentMode.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

TEST(TunnelAgentMode, RawValuesAreExact) {
    EXPECT_EQ(kAllTunnelAgentModes, (std::array{TunnelAgentMode::varnicle, TunnelAgentMode::hermes}));
    for (const TunnelAgentMode mode : kAllTunnelAgentModes) EXPECT_EQ(tunnelAgentMode(rawValue(mode)), mode);
    EXPECT_EQ(rawValue(TunnelAgentMode::hermes), "hermes");
    EXPECT_EQ(rawValue(TunnelAgentMode::varnicle), "varnicle");
    for (const char* text : {"Hermes", "VARNICLE", " hermes", "", "relay"}) {
        EXPECT_EQ(tunnelAgentMode(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace lumorra::mackit

/*
 * Round-trips five state texts through varniclePluginInstallation and rawValue, and checks that a
 * capital, a leading space or empty text yields no value.
 */
#include "LumorraMacKit/tunnel/VarniclePluginInstallation.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

TEST(VarniclePluginInstallation, RawValuesAreExact) {
    for (const char* text : {"installing", "installed", "missing", "unavailable", "unknown"}) {
        const auto installation = varniclePluginInstallation(text);
        // Stops the test here on failure, because the next line dereferences the optional.
        ASSERT_TRUE(installation) << text;
        EXPECT_EQ(rawValue(*installation), text);
    }
    for (const char* text : {"Installed", "", " missing"}) EXPECT_EQ(varniclePluginInstallation(text), std::nullopt);
}

}  // namespace
}  // namespace lumorra::mackit

/*
 * Checks the path from the command-line program's version output to the plugin tarball that fits
 * it. The version text is first found in free output, then split into numbers, then matched
 * against the rule of each artifact in turn. Selection ends in one of three results: compatible
 * with a file name, unsupported with the version, or unknown.
 */
#include "LumorraMacKit/tunnel/VarnicleBridgeCompatibilityPolicy.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

namespace policy = VarnicleBridgeCompatibilityPolicy;
using policy::HostVersion;
namespace Selection = policy::Selection;

TEST(VarnicleBridgeCompatibilityPolicy, ReadsTheFirstVersionOfTheOutput) {
    // The first number has four digits, and a match may begin inside a longer run, so 12026.7.1
    // yields 2026.7.1. After the third number the text runs on to the next white space, which
    // keeps -beta.1 and the fourth part of 2030.1.2.3.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"varnicle x 2026.7.3-beta.1 y", "2026.7.3-beta.1"},
        {"1.2.3", std::nullopt},
        {"12026.7.1", "2026.7.1"},
        {"2026.7", std::nullopt},
        {"v2026.7.0\n2031.1.1", "2026.7.0"},
        {"2026.7.0\xC2\xA0(build)", "2026.7.0"},  // no-break space ends it too
        {"2026.7.0 2027.1.1", "2026.7.0"},
        {"20a6.7.0 2030.1.2.3", "2030.1.2.3"},
        {"", std::nullopt},
    };
    for (const auto& [output, expected] : cases) {
        EXPECT_EQ(policy::parseHostVersionFromCLIOutput(output), expected) << output;
    }
}

TEST(VarnicleBridgeCompatibilityPolicy, VersionsKeepTheirNumericPieces) {
    // Pieces that are not numbers are dropped and later ones move up, so 2026.x.5 reads as 2026,
    // 5, 0. At least two numbers are needed, and a missing third counts as 0.
    const std::pair<const char*, std::optional<HostVersion>> cases[] = {
        {"2026.7.3-beta.1", HostVersion{2026, 7, 3}},
        {"2026.x.5", HostVersion{2026, 5, 0}},
        {"2026.7", HostVersion{2026, 7, 0}},
        {"-2026.7-x", HostVersion{2026, 7, 0}},
        {"+2026.7.1", HostVersion{2026, 7, 1}},
        {"2026", std::nullopt},
        {"", std::nullopt},
        {"a.b.c", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(policy::parseHostVersion(text), expected) << text;
}

TEST(VarnicleBridgeCompatibilityPolicy, RulesMatchTheirVersions) {
    const HostVersion v2026_7{2026, 7, 0};
    // A rule with >= compares versions, while the bare rule 1 covers 2026.5.99 but no longer
    // 2026.6.0. A rule that cannot be read matches nothing.
    EXPECT_TRUE(policy::matches(v2026_7, ">= 2026.7.0"));
    EXPECT_TRUE(policy::matches(v2026_7, " >=2026.6.9\n"));
    EXPECT_FALSE(policy::matches(v2026_7, ">=2026.7.1"));
    EXPECT_FALSE(policy::matches(v2026_7, ">=abc"));
    EXPECT_FALSE(policy::matches(v2026_7, "2"));
    EXPECT_TRUE(policy::matches({2026, 5, 99}, "1"));
    EXPECT_FALSE(policy::matches({2026, 6, 0}, "1"));
}

TEST(VarnicleBridgeCompatibilityPolicy, SelectsTheFirstFittingTarball) {
    const Selection::Value api1 = Selection::Compatible{"dorvane-api1.tgz"};
    const Selection::Value v2026_7 = Selection::Compatible{"dorvane-2026.7.tgz"};
    const Selection::Value unknown = Selection::UnknownHostVersion{};
    // The two rules leave a gap: 2026.6.9 is too new for rule 1 and below 2026.7.0, so it is
    // unsupported and is reported trimmed. Text without a readable version is unknown instead.
    const std::pair<std::optional<std::string>, Selection::Value> cases[] = {
        {" 2026.5.30\n", api1},
        {"2026.6.9", Selection::Unsupported{"2026.6.9"}},
        {" 2026.6.0 ", Selection::Unsupported{"2026.6.0"}},
        {"2026.7.0", v2026_7},
        {"2031.1.0", v2026_7},
        {"2026.7", v2026_7},
        {std::nullopt, unknown},
        {"", unknown},
        {"   ", unknown},
        {"2026", unknown},
    };
    for (const auto& [version, expected] : cases) {
        EXPECT_EQ(policy::select(version, policy::bundled()), expected) << version.value_or("(none)");
    }
    EXPECT_EQ(policy::select("2026.7.0", {}), Selection::Value(Selection::Unsupported{"2026.7.0"}));
    // The first fitting artifact wins, so the order is part of this expectation.
    EXPECT_EQ(policy::bundled(), (std::vector<policy::Artifact>{{"dorvane-api1.tgz", "1"},
                                                                {"dorvane-2026.7.tgz", ">=2026.7.0"}}));
}

}  // namespace
}  // namespace lumorra::mackit

/*
 * Feeds small JSON texts to the configuration parser and checks the summary and gateway token it
 * returns. Two levels of strictness show in the cases: text that is not a single JSON object with
 * unique keys gives no result at all, while a wrongly typed value inside a good object only leaves
 * its own field unset.
 */
#include "LumorraMacKit/tunnel/VarnicleConfigParser.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

// The span borrows the characters of the text without copying them. The relay cases pass a
// temporary string, so the result must not point back into the input.
std::optional<VarnicleParsedConfig> parse(std::string_view text) {
    return VarnicleConfigParser::parse(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(VarnicleConfigParser, OnlyStrictJSONObjectsParse) {
    const auto empty = parse("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, VarnicleParsedConfig{});
    for (const char* text : {"[]", "x", "", R"({"gateway":{},"gateway":{}})", "{} {}"}) {
        EXPECT_EQ(parse(text), std::nullopt) << text;
    }
}

TEST(VarnicleConfigParser, PortsAreWholeJSONNumbersInRange) {
    // What counts is the value and not the spelling: 18789.0 and 1e3 are whole, 18789.5 is not.
    // The boolean true reads as 1 and is in range, false reads as 0 and is not. The 20-digit row
    // is the largest unsigned 64-bit number and must not wrap.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"18789", 18789}, {"\"18789\"", std::nullopt}, {"18789.5", std::nullopt}, {"18789.0", 18789},
        {"0", std::nullopt}, {"-1", std::nullopt},     {"70000", std::nullopt},  {"65535", 65535},
        {"65536", std::nullopt}, {"true", 1},          {"false", std::nullopt},  {"null", std::nullopt},
        {"18446744073709551615", std::nullopt},        {"1e3", 1000},
    };
    for (const auto& [port, expected] : cases) {
        // The same number goes into both places, so both ports are held to one rule.
        const std::string text = std::string(R"({"gateway":{"port":)") + port + R"(},"channels":{"dorvane":{"wsPort":)" +
                                 port + "}}}";
        const auto config = parse(text);
        ASSERT_TRUE(config) << port;
        EXPECT_EQ(config->summary.gatewayPort, expected) << port;
        EXPECT_EQ(config->summary.pluginPort, expected) << port;
    }
}

TEST(VarnicleConfigParser, RelayTokensAndSubdomain) {
    struct Case {
        const char* relay;
        bool configured;
        std::optional<std::string> subdomain;
    };
    // The relay counts as configured only with a boolean true and a non-empty string token. The
    // token is not trimmed, so a single space is enough, while the subdomain is trimmed and a
    // blank one becomes none.
    const Case cases[] = {
        {R"({"enabled":true,"token":"t","subdomain":"\nabc\n"})", true, "abc"},
        {R"({"enabled":true,"token":""})", false, std::nullopt},
        {R"({"enabled":false,"token":"t"})", false, std::nullopt},
        {R"({"enabled":"true","token":"t"})", false, std::nullopt},
        {R"({"enabled":true,"token":" ","subdomain":"   "})", true, std::nullopt},
        {R"({"enabled":true,"token":1,"subdomain":5})", false, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto config = parse(std::string(R"({"channels":{"dorvane":{"relay":)") + c.relay + "}}}");
        ASSERT_TRUE(config) << c.relay;
        EXPECT_EQ(config->summary.relayConfigured, c.configured) << c.relay;
        EXPECT_EQ(config->summary.subdomain, c.subdomain) << c.relay;
    }

    // The dorvane section is an array here; it is passed over and the gateway values are still
    // read.
    const auto secrets = parse(R"({"gateway":{"port":18789,"auth":{"token":"gw-secret"}},"channels":{"dorvane":[1]}})");
    ASSERT_TRUE(secrets);
    EXPECT_EQ(secrets->gatewayToken, "gw-secret");
    EXPECT_EQ(secrets->summary, (VarnicleConfigSummary{18789, std::nullopt, false, true, std::nullopt}));
    const auto emptyToken = parse(R"({"gateway":{"auth":{"token":""}}})");
    ASSERT_TRUE(emptyToken);
    EXPECT_EQ(emptyToken->gatewayToken, std::nullopt);
    EXPECT_FALSE(emptyToken->summary.gatewayTokenPresent);
}

}  // namespace
}  // namespace lumorra::mackit

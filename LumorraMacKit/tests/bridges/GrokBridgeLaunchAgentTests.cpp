#include "LumorraMacKit/bridges/GrokBridgeLaunchAgent.h"

#include "LumorraCore/text/Base64.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace lumorra::mackit {
namespace {

const std::string kRuntime = "/Applications/Lumorra.app/Contents/Resources/AgentBridgeRuntime";

std::string payloadOf(const std::string& json) {
    return core::base64UrlEncode(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

TEST(GrokBridgeLaunchAgent, TheWrapperRunsTheBundledNodeOrTheSearchPathsOne) {
    EXPECT_EQ(GrokBridgeLaunchAgent::wrapperScript(kRuntime),
              "#!/bin/sh\n"
              "unset GROK_AGENT\n"
              "NODE='" + kRuntime + "/bin/node'\n"
              "CLI='" + kRuntime + "/cc-bridge/dist/cli.js'\n"
              "export PATH='" + kRuntime + "/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin'\n"
              "exec \"$NODE\" \"$CLI\" grok-start");
    EXPECT_EQ(GrokBridgeLaunchAgent::wrapperScript(std::nullopt),
              "#!/bin/sh\nunset GROK_AGENT\nNODE='/usr/bin/env'\nCLI=''\n"
              "export PATH=':/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin'\nexec \"$NODE\" \"$CLI\" grok-start");
    // A quote in a path cannot end the shell word.
    EXPECT_NE(GrokBridgeLaunchAgent::wrapperScript(std::filesystem::path("/a'b")).find("NODE='/a'\\''b/bin/node'"),
              std::string::npos);
}

TEST(GrokBridgeLaunchAgent, OnlyTheExactWrapperOfAnAppBundlesRuntimeIsTheApps) {
    const std::string wrapper = GrokBridgeLaunchAgent::wrapperScript(kRuntime);
    const std::string copies =
        "/Users/a/Library/Application Support/Lumorra/AgentBridge/versions/1.2.3/AgentBridgeRuntime";
    const std::pair<std::string, bool> cases[] = {
        {wrapper, true},
        {GrokBridgeLaunchAgent::wrapperScript(std::filesystem::path("/Users/a/Apps/Other.app/Contents/Resources/AgentBridgeRuntime")), true},
        {wrapper + "\n", false},
        {GrokBridgeLaunchAgent::wrapperScript(std::filesystem::path("/Applications/Lu'morra.app/Contents/Resources/AgentBridgeRuntime")), false},
        {GrokBridgeLaunchAgent::wrapperScript(std::filesystem::path(copies)), false},
        {GrokBridgeLaunchAgent::wrapperScript(std::filesystem::path("Lumorra.app/Contents/Resources/AgentBridgeRuntime")), false},
        {GrokBridgeLaunchAgent::wrapperScript(std::nullopt), false},
        {"#!/bin/sh\nunset GROK_AGENT\nNODE='" + kRuntime + "/bin/node'\nCLI=''\nexport PATH=''\nexec node", false},
        {"NODE='/bin/node'", false},
        {"", false},
    };
    for (const auto& [script, expected] : cases) {
        SCOPED_TRACE(script);
        EXPECT_EQ(GrokBridgeLaunchAgent::isAppWrapper(script), expected);
    }
}

TEST(GrokBridgeLaunchAgent, TheTokenOwnerIsTheUidOfABridgeToken) {
    const std::string owned = payloadOf(R"({"uid":"account-1","targetDeviceId":"computer-x"})");
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"lpt." + owned + ".signature", "account-1"},
        {"lpt." + owned + ".", "account-1"},
        {"lpt." + owned + ".a.b", std::nullopt},
        {"xyz." + owned + ".signature", std::nullopt},
        {"lpt." + payloadOf(R"({"uid":""})") + ".s", std::nullopt},
        {"lpt." + payloadOf(R"({"uid":7})") + ".s", std::nullopt},
        {"lpt." + payloadOf(R"(["uid"])") + ".s", std::nullopt},
        {"lpt.%%%.s", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [token, owner] : cases) {
        SCOPED_TRACE(token.value_or("(none)"));
        EXPECT_EQ(GrokBridgeLaunchAgent::tokenOwner(token), owner);
    }
}

TEST(GrokBridgeLaunchAgent, SameAccountIgnoresCaseAndSurroundingWhiteSpace) {
    EXPECT_TRUE(GrokBridgeLaunchAgent::sameAccount("Account-1", " account-1\n"));
    EXPECT_TRUE(GrokBridgeLaunchAgent::sameAccount("\tÉlan\r\n", "élan"));
    EXPECT_FALSE(GrokBridgeLaunchAgent::sameAccount("account-1", "account-2"));
    EXPECT_FALSE(GrokBridgeLaunchAgent::sameAccount(" \n", ""));
    EXPECT_FALSE(GrokBridgeLaunchAgent::sameAccount("", "account-1"));
    EXPECT_FALSE(GrokBridgeLaunchAgent::sameAccount("account-1", ""));
}

}  // namespace
}  // namespace lumorra::mackit

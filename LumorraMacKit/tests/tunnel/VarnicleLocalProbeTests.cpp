#include "LumorraMacKit/tunnel/VarnicleLocalProbe.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

using Process = VarnicleLocalProbe::GatewayProcess;
using Installation = VarniclePluginInstallation;

constexpr const char* kNode = "/opt/homebrew/opt/node@24/bin/node";

TEST(VarnicleLocalProbe, FindsTheGatewayProcessAndItsPort) {
    const std::string node = kNode;
    const std::string script = " /opt/homebrew/lib/node_modules/varnicle/dist/index.js gateway";
    const std::pair<std::string, std::optional<Process>> cases[] = {
        {"  41 " + node + script + " --port=18789\n", Process{41, 18789, node}},
        {"41 " + node + script + " --port 18789", Process{41, 18789, node}},
        {"41 " + node + script + " --port", Process{41, std::nullopt, node}},
        {"41 " + node + script + " --port=0 --port=70000 --port 18790", Process{41, 18790, node}},
        {"41 /usr/local/bin/varnicle gateway\n42 /usr/local/bin/varnicle gateway --port=18801",
         Process{42, 18801, std::nullopt}},
        {"41 /usr/local/bin/varnicle gateway\n42 /usr/local/bin/varnicle gateway", Process{41, std::nullopt, std::nullopt}},
        {"7 /opt/homebrew/bin/varnicle-gateway gateway --port=1", Process{7, 1, std::nullopt}},
        {"7 gateway /usr/local/bin/varnicle", std::nullopt},  // the first word is the program
        {"7 /usr/local/bin/varnicle status --port=1", std::nullopt},
        {"7 /usr/local/bin/varnicle", std::nullopt},
        {"x /usr/local/bin/varnicle gateway --port=1", std::nullopt},
        {"7 /bin/sh /usr/lib/varnicle/run gateway --port=1", std::nullopt},
        {"7\t/usr/local/bin/varnicle gateway --port=1", std::nullopt},  // a tab does not split
        {"7 /usr/local/bin/varnicle gateway --port\t18789", Process{7, std::nullopt, std::nullopt}},
        {"", std::nullopt},
    };
    for (const auto& [list, expected] : cases) EXPECT_EQ(VarnicleLocalProbe::parseGatewayProcess(list), expected) << list;
}

TEST(VarnicleLocalProbe, GatewayCommandsAndNodePaths) {
    using Words = std::vector<std::string>;
    EXPECT_TRUE(VarnicleLocalProbe::isVarnicleGatewayCommand(Words{"/usr/local/bin/varnicle", "gateway"}));
    EXPECT_TRUE(VarnicleLocalProbe::isVarnicleGatewayCommand(Words{"nodejs", "/x/varnicle", "gateway"}));
    EXPECT_FALSE(VarnicleLocalProbe::isVarnicleGatewayCommand(Words{"node", "/x/varnicle.js", "gateway"}));
    EXPECT_FALSE(VarnicleLocalProbe::isVarnicleGatewayCommand(Words{"node", "gateway"}));
    EXPECT_FALSE(VarnicleLocalProbe::isVarnicleGatewayCommand(Words{"/usr/bin/varnicle2", "gateway"}));
    EXPECT_FALSE(VarnicleLocalProbe::isVarnicleGatewayCommand(Words{}));
    EXPECT_EQ(VarnicleLocalProbe::nodePath(Words{kNode, "x"}), kNode);
    EXPECT_EQ(VarnicleLocalProbe::nodePath(Words{"/usr/local/bin/varnicle", "gateway"}), std::nullopt);
    EXPECT_EQ(VarnicleLocalProbe::nodePath(Words{}), std::nullopt);
}

TEST(VarnicleLocalProbe, RecognisesOnlyThisUsersBundledPluginInstall) {
    const std::string install = " plugins install npm-pack:/Applications/Lumorra.app/Contents/Resources/varnicle-plugin/";
    const std::pair<std::string, bool> cases[] = {
        {"501 /usr/local/bin/varnicle" + install + "dorvane-api1.tgz --force", true},
        {"   501 /opt/homebrew/bin/node /opt/homebrew/bin/varnicle" + install + "dorvane-2026.7.tgz --force", true},
        {"501 node /x/varnicle/dist/index.js" + install + "dorvane-2026.7.tgz --force", true},
        {"501 /x/varnicle.mjs" + install + "dorvane-api1.tgz --force", true},
        {"502 /usr/local/bin/varnicle" + install + "dorvane-api1.tgz --force", false},
        {"501 /usr/local/bin/varnicle" + install + "dorvane-api1.tgz", false},
        {"501 /usr/local/bin/varnicle" + install + "dorvane-api1.tgz --force --verbose", false},
        {"501 /usr/local/bin/varnicle" + install + "dorvane-2026.6.tgz --force", false},
        {"501 node --inspect /x/varnicle" + install + "dorvane-api1.tgz --force", false},
        {"501 /bin/sh /x/varnicle" + install + "dorvane-api1.tgz --force", false},
        {"501 /usr/local/bin/varnicle plugins install /tmp/varnicle-plugin/dorvane-api1.tgz --force", false},
        {"+501 /usr/local/bin/varnicle" + install + "dorvane-api1.tgz --force", false},
        {"501", false},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(VarnicleLocalProbe::isDorvaneInstallRunning("0 /sbin/launchd\n\n" + line + "\n", 501), expected)
            << line;
    }
}

TEST(VarnicleLocalProbe, ReadsThePluginListing) {
    const std::pair<const char*, Installation> cases[] = {
        {R"({"plugins":[]})", Installation::missing},
        {R"({"plugins":[{"id":"other","enabled":true,"status":"loaded"}]})", Installation::missing},
        {R"({"plugins":[{"id":"dorvane","enabled":true,"status":"loaded"}]})", Installation::installed},
        {R"({"plugins":[{"id":"dorvane","enabled":true,"status":"loaded","error":null,"x":1}]})", Installation::installed},
        {R"({"plugins":[{"id":"dorvane","enabled":true,"status":"loaded","error":"boom"}]})", Installation::unavailable},
        {R"({"plugins":[{"id":"dorvane","enabled":true,"status":"loaded","error":""}]})", Installation::installed},
        {R"({"plugins":[{"id":"dorvane","enabled":true,"status":"loading"}]})", Installation::unknown},
        {R"({"plugins":[{"id":"dorvane","enabled":false,"status":"loaded"}]})", Installation::unavailable},
        {R"({"plugins":[{"id":"dorvane","enabled":true,"status":"disabled"}]})", Installation::unavailable},
        {R"({"plugins":[{"id":"dorvane","status":"error"}]})", Installation::unknown},
        {R"({"plugins":[{"id":"dorvane","enabled":true,"status":"loaded"},{"id":"dorvane"}]})", Installation::unknown},
        {R"({"plugins":[{"id":"dorvane","enabled":"yes","status":"loaded"}]})", Installation::unknown},
        {R"({"plugins":[{"enabled":true}]})", Installation::unknown},
        {R"({"plugins":{}})", Installation::unknown},
        {R"({"plugins":[],"plugins":[]})", Installation::unknown},
        {R"(warning {"plugins":[]})", Installation::unknown},
        {R"({})", Installation::unknown},
    };
    for (const auto& [listing, expected] : cases) {
        EXPECT_EQ(VarnicleLocalProbe::parsePluginInstallation(listing), expected) << listing;
    }
}

}  // namespace
}  // namespace lumorra::mackit

#include "LumorraMacKit/engines/AgentBridgeInstallFailure.h"
#include "LumorraMacKit/bridges/AgentProgramRecipe.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraCore/text/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

AgentProgramRecipe testRecipe() {
    return {"https://Install.Example.test/tools/install.sh", "/bin/bash", "MARKER", std::nullopt, {}};
}

bool accepts(const AgentProgramRecipe& recipe, std::string_view body, AgentProgramResponse response) {
    try {
        recipe.validate(bytes(body), response);
        return true;
    } catch (const AgentBridgeInstallFailure& failure) {
        EXPECT_EQ(failure.which(), AgentBridgeInstallFailure::Case::invalidInstallerResponse);
        return false;
    }
}

TEST(AgentProgramRecipe, OfficialTableHasFourEnginesOverHttps) {
    for (const AgentEngine engine : kAllAgentEngines) {
        SCOPED_TRACE(std::string(rawValue(engine)));
        const auto recipe = AgentProgramRecipe::official(engine);
        const bool scripted = engine == AgentEngine::claude || engine == AgentEngine::codex ||
                              engine == AgentEngine::grok || engine == AgentEngine::kimi;
        ASSERT_EQ(recipe.has_value(), scripted);
        if (!recipe) continue;
        EXPECT_TRUE(recipe->url.starts_with("https://"));
        EXPECT_FALSE(recipe->expectedSHA256);
    }
    const auto kimi = *AgentProgramRecipe::official(AgentEngine::kimi);
    EXPECT_EQ(kimi.shell, "/bin/bash");
    EXPECT_EQ(kimi.marker, "KIMI_NO_MODIFY_PATH");
    EXPECT_EQ(kimi.arguments, (std::vector<std::string>{"--version", "2.5.0"}));
    const auto codex = *AgentProgramRecipe::official(AgentEngine::codex);
    EXPECT_EQ(codex.shell, "/bin/sh");
    EXPECT_EQ(codex.marker, "CODEX_NON_INTERACTIVE");
    EXPECT_TRUE(codex.arguments.empty());
    EXPECT_EQ(AgentProgramRecipe::official(AgentEngine::claude)->marker, "claude");
    EXPECT_EQ(AgentProgramRecipe::official(AgentEngine::grok)->marker, "GROK_BIN_DIR");
}

TEST(AgentProgramRecipe, ValidateChecksResponseAndUrlInOrder) {
    const std::string good = "#!/bin/bash\necho MARKER\n";
    const std::string url = "https://Install.Example.test/tools/install.sh";
    struct Case {
        const char* name;
        AgentProgramResponse response;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"plain", {200, url}, true},
        {"host in other case", {200, "https://install.EXAMPLE.test/tools/install.sh"}, true},
        {"port 443", {200, "https://install.example.test:443/tools/install.sh"}, true},
        {"status 201", {201, url}, false},
        {"redirect status", {302, url}, false},
        {"not http", {std::nullopt, url}, false},
        {"no final url", {200, std::nullopt}, false},
        {"plain http", {200, "http://install.example.test/tools/install.sh"}, false},
        {"scheme in upper case", {200, "HTTPS://install.example.test/tools/install.sh"}, false},
        {"other host", {200, "https://mirror.example.test/tools/install.sh"}, false},
        {"path in other case", {200, "https://install.example.test/Tools/install.sh"}, false},
        {"other path", {200, "https://install.example.test/tools/install.sh/"}, false},
        {"user name", {200, "https://me@install.example.test/tools/install.sh"}, false},
        {"user and password", {200, "https://me:pw@install.example.test/tools/install.sh"}, false},
        {"port 8443", {200, "https://install.example.test:8443/tools/install.sh"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(accepts(testRecipe(), good, c.response), c.accepted);
    }
}

TEST(AgentProgramRecipe, ValidateChecksTheScriptText) {
    const AgentProgramResponse ok{200, "https://install.example.test/tools/install.sh"};
    struct Case {
        const char* name;
        std::string body;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"script", "#!/bin/bash\nMARKER=1\n", true},
        {"marker in other case", "#!/bin/bash\nmarker=1\n", false},
        {"no shebang", "echo MARKER\n", false},
        {"leading space", " #!/bin/bash\nMARKER\n", false},
        {"byte-order mark", "\xEF\xBB\xBF#!/bin/bash\nMARKER\n", false},
        {"invalid utf-8", "#!/bin/bash\nMARKER \xC3\x28\n", false},
        {"html lower", "#!/bin/bash\nMARKER <html>\n", false},
        {"html mixed", "#!/bin/bash\nMARKER <HtMl lang=en>\n", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(accepts(testRecipe(), c.body, ok), c.accepted);
    }
}

TEST(AgentProgramRecipe, PinnedDigestMatchesOnlyTheExactBytesInLowerCase) {
    const AgentProgramResponse ok{200, "https://install.example.test/tools/install.sh"};
    const std::string body = "#!/bin/sh\nMARKER\n";
    auto recipe = testRecipe();
    recipe.expectedSHA256 = core::hexEncode(core::Sha256::hash(bytes(body)));
    EXPECT_TRUE(accepts(recipe, body, ok));
    EXPECT_FALSE(accepts(recipe, "#!/bin/sh\nMARKER!\n", ok));
    std::string upper = *recipe.expectedSHA256;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(upper, *recipe.expectedSHA256);
    recipe.expectedSHA256 = upper;
    EXPECT_FALSE(accepts(recipe, body, ok));
}

TEST(AgentProgramRecipe, EnvironmentSetsPathShellAndSwitches) {
    const auto withPath = AgentProgramRecipe::environment(
        "/home/u", {{"PATH", "/opt/bin"}, {"SHELL", "/bin/zsh"}, {"NO_COLOR", "0"}, {"LANG", "C.UTF-8"}});
    EXPECT_EQ(withPath.at("PATH"), "/home/u/.local/bin:/home/u/.grok/bin:/usr/bin:/bin:/usr/sbin:/sbin:/opt/bin");
    EXPECT_EQ(withPath.at("SHELL"), "/bin/sh");
    EXPECT_EQ(withPath.at("LANG"), "C.UTF-8");
    for (const char* name : {"CODEX_NON_INTERACTIVE", "NO_COLOR", "CI", "KIMI_NO_MODIFY_PATH"}) {
        EXPECT_EQ(withPath.at(name), "1") << name;
    }
    EXPECT_EQ(withPath.size(), 7u);

    const auto withoutPath = AgentProgramRecipe::environment("/home/u", {});
    EXPECT_EQ(withoutPath.at("PATH"), "/home/u/.local/bin:/home/u/.grok/bin:/usr/bin:/bin:/usr/sbin:/sbin:");
}

}  // namespace
}  // namespace lumorra::mackit

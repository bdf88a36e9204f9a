/*
 * Checks, as a table, which launch agent lists count as official for an engine. Each row holds raw
 * property list bytes, the engine asked about and the expected verdict, and one loop hands them to
 * isOfficial with the same home. Many refused rows differ from an accepted one in a single detail,
 * so a failing row points at the rule that broke.
 */
#include "LumorraMacKit/bridgeservice/AgentBridgeLegacyProvenance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;

// Texts go into the XML unescaped: a label or argument holding & or < would make the list
// malformed, and its row would be refused for the wrong reason.
std::vector<std::uint8_t> listOf(const std::string& label, const std::vector<std::string>& arguments) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Label</key><string>" +
                      label + "</string><key>ProgramArguments</key><array>";
    for (const auto& argument : arguments) xml += "<string>" + argument + "</string>";
    xml += "</array></dict></plist>\n";
    return {xml.begin(), xml.end()};
}

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST(AgentBridgeLegacyProvenance, OnlyTheHubOfThisHomeOrTheGlobalPackageOfClaudeAndCodexIsOfficial) {
    // The hub rows turn on this value: the script under /Users/ada is accepted, the same one under
    // /Users/eve is not.
    const fs::path home = "/Users/ada";
    const std::string node = "/usr/local/bin/node";
    const std::string cli = "/usr/local/lib/node_modules/lumorra-cc-bridge/dist/cli.js";
    struct Row {
        const char* what;
        AgentEngine engine;
        std::vector<std::uint8_t> list;
        bool official;
    };
    // Three rows are accepted: claude with the shell and its hub script, claude with node, the
    // package script and "hub", and codex with node, the package script and "codex-start".
    // Swapping the last argument between the two engines is refused, and so is adding one. Cursor
    // and grok are refused even with the arguments that claude may use. The malformed lists have
    // to give false and not an exception, since the loop catches none.
    const Row rows[] = {
        {"claude hub of this home", AgentEngine::claude, listOf("ai.lumorra.cc-bridge", {"/bin/sh", "/Users/ada/.lumorra/bin/cc-bridge-hub"}), true},
        {"claude hub of another home", AgentEngine::claude, listOf("ai.lumorra.cc-bridge", {"/bin/sh", "/Users/eve/.lumorra/bin/cc-bridge-hub"}), false},
        {"claude hub with an extra argument", AgentEngine::claude,
         listOf("ai.lumorra.cc-bridge", {"/bin/sh", "/Users/ada/.lumorra/bin/cc-bridge-hub", "x"}), false},
        {"claude package hub", AgentEngine::claude, listOf("ai.lumorra.cc-bridge", {node, cli, "hub"}), true},
        {"claude package codex-start", AgentEngine::claude, listOf("ai.lumorra.cc-bridge", {node, cli, "codex-start"}), false},
        {"codex package codex-start", AgentEngine::codex, listOf("ai.lumorra.codex-bridge", {node, cli, "codex-start"}), true},
        {"codex package hub", AgentEngine::codex, listOf("ai.lumorra.codex-bridge", {node, cli, "hub"}), false},
        {"codex under claude's label", AgentEngine::codex, listOf("ai.lumorra.cc-bridge", {node, cli, "codex-start"}), false},
        {"codex hub script", AgentEngine::codex, listOf("ai.lumorra.codex-bridge", {"/bin/sh", "/Users/ada/.lumorra/bin/cc-bridge-hub"}), false},
        {"relative node", AgentEngine::codex, listOf("ai.lumorra.codex-bridge", {"node", cli, "codex-start"}), false},
        {"not node", AgentEngine::codex, listOf("ai.lumorra.codex-bridge", {"/usr/local/bin/nodejs", cli, "codex-start"}), false},
        {"relative script", AgentEngine::codex,
         listOf("ai.lumorra.codex-bridge", {node, "node_modules/lumorra-cc-bridge/dist/cli.js", "codex-start"}), false},
        {"another package", AgentEngine::codex,
         listOf("ai.lumorra.codex-bridge", {node, "/usr/lib/node_modules/other-bridge/dist/cli.js", "codex-start"}), false},
        {"cursor, whatever it runs", AgentEngine::cursor, listOf("ai.lumorra.cursor-bridge", {node, cli, "hub"}), false},
        {"an engine with its own job", AgentEngine::grok, listOf("ai.lumorra.grok-bridge", {node, cli, "hub"}), false},
        {"arguments that are not texts", AgentEngine::codex,
         bytesOf("<plist version=\"1.0\"><dict><key>Label</key><string>ai.lumorra.codex-bridge</string><key>ProgramArguments</key>"
                 "<array><string>/usr/local/bin/node</string><integer>1</integer><string>codex-start</string></array></dict></plist>"),
         false},
        {"no label", AgentEngine::codex,
         bytesOf("<plist version=\"1.0\"><dict><key>ProgramArguments</key><array><string>/bin/sh</string></array></dict></plist>"),
         false},
        {"an array", AgentEngine::claude, bytesOf("<plist version=\"1.0\"><array/></plist>"), false},
        {"not a property list", AgentEngine::claude, bytesOf("garbage"), false},
        {"nothing", AgentEngine::claude, {}, false},
    };
    for (const Row& row : rows) {
        // An expectation, not an assertion, so one wrong row does not hide the rows after it.
        EXPECT_EQ(AgentBridgeLegacyProvenance::isOfficial(row.list, row.engine, home), row.official) << row.what;
    }
}

}  // namespace
}  // namespace lumorra::mackit

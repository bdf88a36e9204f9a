/*
 * Checks how a Node runtime is chosen and when the command-line program is started through it.
 * Selection takes its version lookup as a callback, so no process runs here. The other functions
 * form a chain: shebangLine takes the first line from raw bytes, shebangUsesEnvNode judges it, and
 * invocation combines it with the chosen node path into the command to start.
 */
#include "LumorraMacKit/tunnel/VarnicleHostNode.h"

#include <gtest/gtest.h>

#include <map>

namespace lumorra::mackit {
namespace {

namespace node = VarnicleHostNode;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(VarnicleHostNode, AcceptsOnlySupportedRuntimes) {
    const auto& candidates = node::defaultCandidates();
    ASSERT_EQ(candidates.size(), 8u);
    EXPECT_EQ(candidates.front(), "/opt/homebrew/opt/node@24/bin/node");
    EXPECT_EQ(candidates.back(), "/usr/local/bin/node");
    // This is not a plain minimum: 23.11.0 is above 22.22.3 and still refused, as is 26.0.0. A
    // leading v in either case, a trailing newline and a missing patch number are accepted.
    const std::pair<const char*, bool> cases[] = {
        {"22.22.2", false}, {"23.11.0", false}, {"24.14.9", false}, {"26.0.0", false}, {"garbage", false},
        {"22.22.3", true},  {"22.23.0", true},  {"24.15.0", true},  {"25.9.0", true},  {"v24.15.0\n", true},
        {"V25.9", true},
    };
    for (const auto& [version, accepted] : cases) {
        const std::string text = version;
        // The lookup gives the same version for each path, so an accepted version must select the
        // first candidate.
        const auto chosen = node::select(std::nullopt, candidates, [&](const std::string&) { return text; });
        EXPECT_EQ(chosen, accepted ? std::optional(candidates.front()) : std::nullopt) << version;
    }
}

TEST(VarnicleHostNode, AsksEachPathOncePreferredFirst) {
    const std::vector<std::string> candidates{"/a/node", "/b/node", "/c/node"};
    std::map<std::string, std::string> versions{{"/a/node", "24.14.0"}, {"/b/node", "24.15.0"}, {"/c/node", "25.9.0"}};
    std::vector<std::string> asked;
    // The lookup records each path it is asked about. Its empty answer for /c/node stands for a
    // runtime that gives no version, which selection has to pass over.
    const auto lookup = [&](const std::string& path) -> std::optional<std::string> {
        asked.push_back(path);
        if (path == "/c/node") return std::nullopt;
        return versions.at(path);
    };
    EXPECT_EQ(node::select(std::string("/b/node"), candidates, lookup), "/b/node");
    EXPECT_EQ(asked, (std::vector<std::string>{"/b/node"}));
    asked.clear();
    versions["/b/node"] = "23.0.0";
    EXPECT_EQ(node::select(std::string("/b/node"), candidates, lookup), std::nullopt);
    // The preferred /b/node is also a candidate, yet it appears once. None is chosen, since 23.0.0
    // and 24.14.0 are refused and /c/node gives no version.
    EXPECT_EQ(asked, (std::vector<std::string>{"/b/node", "/a/node", "/c/node"}));
}

TEST(VarnicleHostNode, StartsThroughNodeOnlyForAnEnvNodeScript) {
    // The program after env must be exactly node once options such as -S are skipped. A direct
    // path to node does not count, because such a script does not look node up through env.
    const std::pair<std::optional<std::string>, bool> lines[] = {
        {"#!/usr/bin/env node", true},
        {"  #!/usr/bin/env -S node --no-warnings", true},
        {"#! /usr/bin/env node", true},
        {"#!/usr/bin/env", false},
        {"#!/usr/bin/env nodejs", false},
        {"#!/usr/local/bin/node", false},
        {"/usr/bin/env node", false},
        {"#!/usr/bin/envy node", false},
        {std::nullopt, false},
    };
    for (const auto& [line, expected] : lines) EXPECT_EQ(node::shebangUsesEnvNode(line), expected) << line.value_or("-");

    EXPECT_EQ(node::shebangLine(bytes("#!/usr/bin/env node\nrequire('x')")), "#!/usr/bin/env node");
    EXPECT_EQ(node::shebangLine(bytes("")), "");
    // The last byte starts a two-byte UTF-8 character that never ends, so there is no readable
    // line. Empty input differs: it gives an empty line.
    EXPECT_EQ(node::shebangLine(bytes("#!/usr/bin/env node\xC3")), std::nullopt);

    const std::vector<std::string> arguments{"gateway", "--port", "1"};
    const auto script = node::shebangLine(bytes("#!/usr/bin/env node\n"));
    EXPECT_EQ(node::invocation("/cli", arguments, script, std::string("/node")),
              (node::Invocation{"/node", {"/cli", "gateway", "--port", "1"}}));
    const node::Invocation direct{"/cli", arguments};
    // An empty node path counts as none, and the program is then started directly with its
    // arguments unchanged.
    EXPECT_EQ(node::invocation("/cli", arguments, script, std::string()), direct);
    EXPECT_EQ(node::invocation("/cli", arguments, script, std::nullopt), direct);
    EXPECT_EQ(node::invocation("/cli", arguments, node::shebangLine(bytes("\xFF#!/usr/bin/env node")),
                               std::string("/node")),
              direct);
}

TEST(VarnicleHostNode, RecognisesTheRuntimeComplaint) {
    // Case is ignored, but both the name Node.js and the words "is required" are needed.
    EXPECT_TRUE(node::stderrIndicatesIncompatibleRuntime("ERROR: NODE.JS v22.22.3 IS REQUIRED"));
    EXPECT_TRUE(node::stderrIndicatesIncompatibleRuntime("Node.js >=24.15 is required (found 20.1)"));
    EXPECT_FALSE(node::stderrIndicatesIncompatibleRuntime("node is required"));
    EXPECT_FALSE(node::stderrIndicatesIncompatibleRuntime("Node.js crashed"));
}

}  // namespace
}  // namespace lumorra::mackit

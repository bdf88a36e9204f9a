#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// How the gateway CLI is started: directly, or through a supported Node runtime when it is a script
// that starts node through env.
namespace VarnicleHostNode {

// Tried in this order after a preferred runtime.
const std::vector<std::string>& defaultCandidates();

struct Invocation {
    std::string executablePath;
    std::vector<std::string> arguments;
    bool operator==(const Invocation&) const = default;
};

// The first line of the CLI file's first bytes; none when they are not UTF-8.
std::optional<std::string> shebangLine(std::span<const std::uint8_t> bytes);
// "#!" then a program ending "/env" and, among the pieces, "node".
bool shebangUsesEnvNode(const std::optional<std::string>& line);
Invocation invocation(const std::string& executablePath, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& shebangLine, const std::optional<std::string>& nodePath);

using VersionLookup = std::function<std::optional<std::string>(const std::string& path)>;
// The first runtime, preferred first, each asked once, whose version is supported: 22 from 22.22.3,
// 24 from 24.15, 25 from 25.9.
std::optional<std::string> select(const std::optional<std::string>& preferred,
                                  const std::vector<std::string>& candidates, const VersionLookup& versionOf);

// The CLI's complaint that it needs another Node.js.
bool stderrIndicatesIncompatibleRuntime(std::string_view standardError);

}  // namespace VarnicleHostNode
}  // namespace lumorra::mackit

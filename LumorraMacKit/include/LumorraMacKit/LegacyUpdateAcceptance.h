#pragma once

#include "LumorraRemoteMac/HostAgentPeerPolicy.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// Whether an update package on disk (a zip of the app or an app bundle folder) is a genuine,
// complete release of the desktop app.
class LegacyUpdateAcceptance {
public:
    struct Verdict {
        bool accepted = false;
        std::string reason;
        std::optional<std::string> identifier;
        std::optional<std::string> teamID;
        bool developerID = false;
        std::optional<std::string> version;
        std::optional<std::string> build;
        bool operator==(const Verdict&) const = default;
    };

    struct ToolResult {
        std::int32_t status = 0;
        std::string standardError;  // UTF-8, ill-formed bytes replaced
    };
    // Runs an executable with its arguments (argv, never a shell line).
    using ProcessTool = std::function<ToolResult(const std::string& executable, const std::vector<std::string>& arguments)>;

    struct Limits {
        std::int64_t maximumBytes = 1'500'000'000;  // of the archive file itself
        std::uint64_t maximumUnpackedBytes = std::uint64_t{4} << 30;
        std::uint64_t maximumEntries = 100'000;
    };

    static constexpr std::string_view signatureTool = "/usr/bin/codesign";
    // The values the app itself is signed with.
    static constexpr std::string_view expectedIdentifier = host::HostAgentPeerPolicy::appIdentifier;
    static constexpr std::string_view expectedTeamID = host::HostAgentPeerPolicy::teamId;
    static constexpr std::size_t maximumInfoPlistBytes = 1u << 20;

    // Never fails: every problem is a verdict. Blocking (child processes, file reads). Unpacks a zip
    // into `<temporaryRoot>/lumorra-legacy-accept-<UUID>`, which is removed before it returns.
    static Verdict check(const std::filesystem::path& path, const ProcessTool& tool,
                         const std::filesystem::path& temporaryRoot, const Limits& limits);
    static Verdict check(const std::filesystem::path& path, const ProcessTool& tool,
                         const std::filesystem::path& temporaryRoot);

    // "accepted=... reason=... identifier=... team=... developerID=... version=... build=...", "-"
    // for each absent field.
    static std::string report(const Verdict& verdict);

    // The launch mode: checks with the live tool, prints the line on standard output; 0 only when
    // accepted, else 1.
    static int run(const std::string& path);

    // The live tool: standard output to the null device, standard error read to its end before the
    // exit is awaited; 127 when the program cannot start.
    static ToolResult systemTool(const std::string& executable, const std::vector<std::string>& arguments);
};

}  // namespace lumorra::mackit

#pragma once

#include "LumorraMacKit/engines/AgentEngine.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::mackit {

// What a finished script download answered: the HTTP status (absent when the answer was not HTTP) and
// the URL last requested (absent when there is none).
struct AgentProgramResponse {
    std::optional<int> httpStatus;
    std::optional<std::string> finalURL;
};

// How one publisher's install script is fetched, checked and run.
struct AgentProgramRecipe {
    std::string url;     // HTTPS address of the install script
    std::string shell;   // absolute path of the interpreter
    std::string marker;  // text a genuine script contains, case-sensitive
    std::optional<std::string> expectedSHA256;  // 64 lowercase hex digits; absent: not pinned
    std::vector<std::string> arguments;         // passed after the script's path

    // The publisher's recipe of claude, codex, grok and kimi; nothing for the other engines.
    static std::optional<AgentProgramRecipe> official(AgentEngine engine);

    // Accepts a finished download or throws AgentBridgeInstallFailure(invalidInstallerResponse).
    void validate(std::span<const std::uint8_t> body, const AgentProgramResponse& response) const;

    // The environment of one script run: `inherited` with PATH, SHELL and the four quiet-install switches set.
    static std::map<std::string, std::string> environment(const std::filesystem::path& home,
                                                          const std::map<std::string, std::string>& inherited);
};

}  // namespace lumorra::mackit

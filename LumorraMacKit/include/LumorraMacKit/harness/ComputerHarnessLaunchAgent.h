#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// The computer runtime's launch agent job and what launchd shows of it: the pure rules the runtime
// installer and the other job owners use around the job "ai.lumorra.computer-harness".
struct ComputerHarnessLaunchAgent {
    ComputerHarnessLaunchAgent() = delete;

    static constexpr std::string_view label = "ai.lumorra.computer-harness";

    // An app may register jobs only from where it stays: an absolute path, no "/AppTranslocation/"
    // anywhere, not under "/Volumes/".
    static bool executableIsInstallable(std::string_view path);

    // The runtime's configuration: "url", "machineId", and "accountId" only when given and not empty.
    static std::map<std::string, std::string> config(const std::string& url, const std::string& machineId,
                                                     const std::optional<std::string>& accountId);
    // Whether a stored configuration object is that one: never with a "token" key; "accountId" absent or
    // not a text counts as none, and an empty wanted account id as none too.
    static bool configMatches(const nlohmann::json& object, const std::string& url, const std::string& machineId,
                              const std::optional<std::string>& accountId);

    // The job's property list, exactly the 13 lines the installer compares byte for byte (no final line
    // feed): the executable run with "--exec-agent computer-harness", restarted only after a failed exit,
    // at most every 10 s. "&", "<" and ">" of the arguments and paths are escaped, quotes are not.
    static std::string plist(const std::string& executable, const std::string& standardOutPath,
                             const std::string& standardErrorPath);

    // Whether the loaded job, by its print, is of the older form that does not go through the exec
    // agent: its arguments block (else its "program = " line) lacks "--exec-agent". None when the print
    // shows neither.
    static std::optional<bool> loadedJobIsLegacy(std::string_view launchctlPrint);
    // The same of a property list (any format): a dictionary whose "ProgramArguments" (absent or not all
    // texts counting as empty) lacks "--exec-agent". No data, or bytes that are no dictionary: false.
    static bool isLegacyLauncher(const std::optional<std::vector<std::uint8_t>>& plistData);
};

}  // namespace lumorra::mackit

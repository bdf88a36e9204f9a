#include "LumorraMacKit/harness/ComputerHarnessLaunchAgent.h"

#include "jobs/LaunchdPrintLines.h"

#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/PlistParse.h"
#include "LumorraCore/text/PlistText.h"

#include <nlohmann/json.hpp>
#include <plist/plist.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace lumorra::mackit {

bool ComputerHarnessLaunchAgent::executableIsInstallable(std::string_view path) {
    return path.starts_with("/") && path.find("/AppTranslocation/") == std::string_view::npos &&
           !path.starts_with("/Volumes/");
}

std::map<std::string, std::string> ComputerHarnessLaunchAgent::config(const std::string& url,
                                                                     const std::string& machineId,
                                                                     const std::optional<std::string>& accountId) {
    std::map<std::string, std::string> config{{"url", url}, {"machineId", machineId}};
    if (accountId && !accountId->empty()) config.emplace("accountId", *accountId);
    return config;
}

bool ComputerHarnessLaunchAgent::configMatches(const nlohmann::json& object, const std::string& url,
                                               const std::string& machineId,
                                               const std::optional<std::string>& accountId) {
    if (!object.is_object() || object.contains("token")) return false;
    const auto textAt = [&object](const char* key) -> std::optional<std::string> {
        const auto found = object.find(key);
        if (found == object.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    const std::optional<std::string> wanted = accountId && !accountId->empty() ? accountId : std::nullopt;
    return textAt("url") == url && textAt("machineId") == machineId && textAt("accountId") == wanted;
}

std::string ComputerHarnessLaunchAgent::plist(const std::string& executable, const std::string& standardOutPath,
                                              const std::string& standardErrorPath) {
    std::string arguments;
    for (const std::string_view argument : {std::string_view(executable), std::string_view("--exec-agent"),
                                            std::string_view("computer-harness")}) {
        arguments += "<string>" + core::xmlEscaped(argument) + "</string>";
    }
    const std::vector<std::string> lines = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">",
        "<plist version=\"1.0\">",
        "<dict>",
        "  <key>Label</key><string>" + std::string(label) + "</string>",
        "  <key>ProgramArguments</key><array>" + arguments + "</array>",
        "  <key>RunAtLoad</key><true/>",
        "  <key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>",
        "  <key>ThrottleInterval</key><integer>10</integer>",
        "  <key>StandardOutPath</key><string>" + core::xmlEscaped(standardOutPath) + "</string>",
        "  <key>StandardErrorPath</key><string>" + core::xmlEscaped(standardErrorPath) + "</string>",
        "</dict>",
        "</plist>",
    };
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

std::optional<bool> ComputerHarnessLaunchAgent::loadedJobIsLegacy(std::string_view launchctlPrint) {
    const std::vector<std::string_view> lines = launchdPrintLines(launchctlPrint);
    std::vector<std::string_view> arguments;
    const auto block = std::find(lines.begin(), lines.end(), "arguments = {");
    if (block != lines.end()) {
        for (auto line = block + 1; line != lines.end() && *line != "}"; ++line) arguments.push_back(*line);
    }
    if (arguments.empty()) {
        constexpr std::string_view prefix = "program = ";
        const auto program = std::find_if(lines.begin(), lines.end(),
                                          [&](std::string_view line) { return line.starts_with(prefix); });
        if (program != lines.end()) arguments.push_back(program->substr(prefix.size()));
    }
    if (arguments.empty()) return std::nullopt;
    return std::find(arguments.begin(), arguments.end(), "--exec-agent") == arguments.end();
}

bool ComputerHarnessLaunchAgent::isLegacyLauncher(const std::optional<std::vector<std::uint8_t>>& plistData) {
    if (!plistData || plistData->empty() || plistData->size() > std::numeric_limits<std::uint32_t>::max()) return false;
    plist_t root = core::parsePlist(*plistData);
    if (!root) return false;
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) return false;
    std::vector<std::string> arguments;
    if (plist_t array = plist_dict_get_item(root, "ProgramArguments"); array && plist_get_node_type(array) == PLIST_ARRAY) {
        const std::uint32_t count = plist_array_get_size(array);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::optional<std::string> text = core::plistText(plist_array_get_item(array, i));
            if (!text) {
                // Not a list of texts: taken as no arguments at all.
                arguments.clear();
                break;
            }
            arguments.push_back(std::move(*text));
        }
    }
    return std::find(arguments.begin(), arguments.end(), "--exec-agent") == arguments.end();
}

}  // namespace lumorra::mackit

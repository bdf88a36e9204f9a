#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// The fixed lists of the terminal-automation mode.
class GhosttyAutomationPolicy {
public:
    // Applications a script may address, in this order.
    static constexpr std::string_view allowedApplications[] = {"Ghostty", "Terminal", "iTerm2", "iTerm", "Codex"};

    // True when an argument is exactly "--ghostty-ctl".
    static bool isCtlProcess(std::span<const std::string> arguments);
    static std::vector<std::string> preflightBundleIdentifiers(bool ghosttyInstalled, bool itermInstalled,
                                                               bool codexInstalled);
    // Whether `script` of `kind` ("jxa" or AppleScript) addresses an allowed application: plain,
    // case-sensitive text tests.
    static bool allowsHostScript(std::string_view script, std::string_view kind);
    // Whether it addresses `application` as `kind` would.
    static bool addresses(std::string_view script, std::string_view kind, std::string_view application);
};

}  // namespace lumorra::mackit

/*
 * Decides by plain text search which scripts and processes may automate other applications, and
 * which applications a preflight asks about. GhosttyAutomation uses it to refuse scripts with no
 * allowed target and to pick out those that address Ghostty.
 */
#include "LumorraMacKit/automation/GhosttyAutomationPolicy.h"

#include "LumorraRemoteMac/automation/GhosttyAutomationAdmission.h"

#include <algorithm>

namespace lumorra::mackit {

bool GhosttyAutomationPolicy::isCtlProcess(std::span<const std::string> arguments) {
    return std::find(arguments.begin(), arguments.end(), "--ghostty-ctl") != arguments.end();
}

std::vector<std::string> GhosttyAutomationPolicy::preflightBundleIdentifiers(bool ghosttyInstalled,
                                                                             bool itermInstalled,
                                                                             bool codexInstalled) {
    std::vector<std::string> identifiers{"com.apple.Terminal"};
    if (ghosttyInstalled) identifiers.emplace_back(host::GhosttyAutomationAdmission::ghosttyBundleIdentifier);
    if (itermInstalled) identifiers.emplace_back("com.googlecode.iterm2");
    // System Events is asked about only together with Codex. Terminal is in the list whatever is
    // installed, so the list is not empty.
    if (codexInstalled) {
        identifiers.emplace_back("com.openai.codex");
        identifiers.emplace_back("com.apple.systemevents");
    }
    return identifiers;
}

bool GhosttyAutomationPolicy::addresses(std::string_view script, std::string_view kind,
                                        std::string_view application) {
    const std::string name(application);
    const auto contains = [script](const std::string& text) { return script.find(text) != std::string_view::npos; };
    // The quoted name must match in full and in this spelling, in either quote style for jxa.
    // Every other kind is matched in its AppleScript form, with double quotes only.
    if (kind == "jxa") return contains("Application(\"" + name + "\")") || contains("Application('" + name + "')");
    return contains("tell application \"" + name + "\"");
}

// One allowed application is enough; the script may address others besides it.
bool GhosttyAutomationPolicy::allowsHostScript(std::string_view script, std::string_view kind) {
    return std::any_of(std::begin(allowedApplications), std::end(allowedApplications),
                       [&](std::string_view name) { return addresses(script, kind, name); });
}

}  // namespace lumorra::mackit

#include "LumorraMacKit/entry/NativeLaunchMode.h"

#include <algorithm>
#include <string_view>

namespace lumorra::mackit {

namespace {

bool contains(std::span<const std::string> arguments, std::string_view flag) {
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

bool isExactly(std::span<const std::string> rest, std::string_view flag) {
    return rest.size() == 1 && rest.front() == flag;
}

}  // namespace

NativeLaunchMode NativeLaunchModeParser::parse(std::span<const std::string> arguments) {
    const std::span<const std::string> rest = arguments.empty() ? arguments : arguments.subspan(1);
    if (isExactly(rest, "--help") || isExactly(rest, "-h")) return {NativeLaunchMode::Help{}};
    if (isExactly(rest, "--terminal-host")) return {NativeLaunchMode::TerminalHost{}};
    if (isExactly(rest, "--serve")) return {NativeLaunchMode::Serve{}};
    if (rest.size() == 2 && rest[0] == "--legacy-update-acceptance") {
        return {NativeLaunchMode::LegacyUpdateAcceptance{rest[1]}};
    }
    // The exec agent's own request parse only refines what follows the flag (a malformed request is
    // still its to refuse), so the flag alone decides the mode.
    if (contains(arguments, "--exec-agent")) return {NativeLaunchMode::ExecAgent{}};
    if (contains(arguments, "--ghostty-ctl")) return {NativeLaunchMode::GhosttyControl{}};
    if (contains(arguments, "--remote-host")) return {NativeLaunchMode::RemoteHost{}};
    if (contains(arguments, "--network-agent")) return {NativeLaunchMode::NetworkAgent{}};
    if (contains(arguments, "--remote-agent")) return {NativeLaunchMode::RemoteAgent{}};
    return {NativeLaunchMode::Unsupported{}};
}

}  // namespace lumorra::mackit

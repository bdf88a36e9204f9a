#include "LumorraRemoteMac/control/HostAgentPeerPolicy.h"

namespace lumorra::host {

const std::vector<std::string>& HostAgentPeerPolicy::identifiers() {
    static const std::vector<std::string> list{std::string(appIdentifier), "node"};
    return list;
}

std::string HostAgentPeerPolicy::requirement(std::string_view teamId, const std::vector<std::string>& identifiers) {
    std::string text = "anchor apple generic and certificate leaf[subject.OU] = \"";
    text.append(teamId).append("\" and (");
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
        if (i > 0) text.append(" or ");
        text.append("identifier \"").append(identifiers[i]).append("\"");
    }
    text.append(")");
    return text;
}

std::optional<std::filesystem::path> HostAgentPeerPolicy::socketPath(const std::filesystem::path& home) {
    return fittingSocketPath(home / ".lumorra" / "remote-host" / "agent-control.sock");
}

std::optional<std::filesystem::path> HostAgentPeerPolicy::fittingSocketPath(std::filesystem::path path) {
    // Paths hold bytes on Linux; native() is the UTF-8 form.
    if (path.native().size() > maximumPathBytes) return std::nullopt;
    return path;
}

}  // namespace lumorra::host

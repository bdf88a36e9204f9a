#include "LumorraMacKit/network/NetworkAgentLaunchAgent.h"

#include "LumorraCore/errors/Error.h"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <sstream>

namespace lumorra::mackit {

std::string NetworkAgentLaunchAgent::encoded(const std::string& executable, const std::string& standardOutPath,
                                             const std::string& standardErrorPath) {
    const std::unique_ptr<void, void (*)(plist_t)> root(plist_new_dict(), plist_free);
    const std::string name(label);
    const std::string mode(argument);
    plist_dict_set_item(root.get(), "Label", plist_new_string(name.c_str()));
    plist_t arguments = plist_new_array();
    plist_array_append_item(arguments, plist_new_string(executable.c_str()));
    plist_array_append_item(arguments, plist_new_string(mode.c_str()));
    plist_dict_set_item(root.get(), "ProgramArguments", arguments);
    plist_dict_set_item(root.get(), "RunAtLoad", plist_new_bool(1));
    plist_t keepAlive = plist_new_dict();
    plist_dict_set_item(keepAlive, "SuccessfulExit", plist_new_bool(0));
    plist_dict_set_item(root.get(), "KeepAlive", keepAlive);
    plist_dict_set_item(root.get(), "ThrottleInterval", plist_new_uint(throttleIntervalSeconds));
    plist_dict_set_item(root.get(), "LimitLoadToSessionType", plist_new_string("Aqua"));
    plist_dict_set_item(root.get(), "ProcessType", plist_new_string("Interactive"));
    plist_dict_set_item(root.get(), "StandardOutPath", plist_new_string(standardOutPath.c_str()));
    plist_dict_set_item(root.get(), "StandardErrorPath", plist_new_string(standardErrorPath.c_str()));
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (xml == nullptr) throw core::Error("network_agent_plist_failed");
    std::string text(xml, length);
    std::free(xml);
    return text;
}

NetworkAgentLaunchAgent::LaunchdState NetworkAgentLaunchAgent::launchdState(const std::optional<std::string>& printOutput) {
    LaunchdState state;
    if (!printOutput || printOutput->empty()) return state;
    state.loaded = true;
    std::istringstream lines(*printOutput);
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        const auto last = line.find_last_not_of(" \t");
        if (std::string_view(line).substr(first, last - first + 1) == "state = running") state.running = true;
    }
    return state;
}

}  // namespace lumorra::mackit

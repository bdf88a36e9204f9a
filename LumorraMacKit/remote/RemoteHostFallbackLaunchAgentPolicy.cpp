#include "LumorraMacKit/remote/RemoteHostFallbackLaunchAgentPolicy.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraRemoteProtocol/host/RemoteHostAgentPolicy.h"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

namespace lumorra::mackit {

std::string RemoteHostFallbackLaunchAgentPolicy::propertyList(const std::filesystem::path& program) {
    using Policy = protocol::RemoteHostAgentPolicy;
    const std::unique_ptr<void, void (*)(plist_t)> root(plist_new_dict(), plist_free);
    const std::string label(Policy::label);
    const std::string argument(Policy::argument);
    plist_dict_set_item(root.get(), "Label", plist_new_string(label.c_str()));
    plist_dict_set_item(root.get(), "Program", plist_new_string(program.c_str()));
    plist_t arguments = plist_new_array();
    plist_array_append_item(arguments, plist_new_string(program.c_str()));
    plist_array_append_item(arguments, plist_new_string(argument.c_str()));
    plist_dict_set_item(root.get(), "ProgramArguments", arguments);
    plist_dict_set_item(root.get(), "KeepAlive", plist_new_bool(1));
    plist_dict_set_item(root.get(), "RunAtLoad", plist_new_bool(1));
    plist_dict_set_item(root.get(), "ThrottleInterval", plist_new_uint(throttleIntervalSeconds));
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (xml == nullptr) {
        throw core::Error("remote_host_fallback_plist_failed");
    }
    std::string text(xml, length);
    std::free(xml);
    return text;
}

std::filesystem::path RemoteHostFallbackLaunchAgentPolicy::file(const platform::PlatformPaths& paths) {
    return paths.launchAgents() / protocol::RemoteHostAgentPolicy::plistName;
}

}  // namespace lumorra::mackit

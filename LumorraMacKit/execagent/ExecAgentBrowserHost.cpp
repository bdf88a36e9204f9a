#include "LumorraMacKit/execagent/ExecAgentBrowserHost.h"

#include "LumorraMacKit/execagent/ExecAgentComputerRuntime.h"
#include "LumorraMacKit/execagent/ExecAgentDependencies.h"

namespace lumorra::mackit {

ExecAgentFailure ExecAgentBrowserHost::launch(const std::string& origin, const std::filesystem::path& home,
                                              const std::filesystem::path& root, const ExecAgentAccount&,
                                              const Environment& sanitized, const ExecAgentDependencies& dependencies) {
    const auto resolved = dependencies.resolveRuntime(root);
    if (!resolved || !dependencies.browserHostEntryIsUsable(resolved->first))
        return {"browser-host: Lumorra computer runtime missing; open Lumorra to reinstall it.", 78};
    // Only a stored token: the browser must never be the one that creates the computer's credential.
    const auto localToken = dependencies.storedLocalToken(home);
    if (!localToken) return {"browser-host: credential unavailable; open Lumorra.", 75};
    const auto secrets = ExecAgentHandOver::secretsPayload(token(*localToken), std::nullopt);
    if (!secrets) return {"browser-host: could not hand over secrets", 75};
    Environment environment = sanitized;
    environment["PATH"] = ExecAgentComputerRuntime::path(resolved->first);
    environment[std::string(ExecAgentHandOver::secretsDescriptorVariable)] = "3";
    return dependencies.exec("browser-host", resolved->second, arguments(resolved->first, origin), environment, *secrets);
}

std::string ExecAgentBrowserHost::token(const std::string& localToken) {
    return ExecAgentHandOver::derivedToken(localToken, tokenLabel);
}

std::vector<std::string> ExecAgentBrowserHost::arguments(const HarnessRuntimePaths& paths, const std::string& origin) {
    return {paths.node, "--disable-sigusr1", paths.browserHost, origin};
}

bool ExecAgentBrowserHost::installedEntryIsUsable(const HarnessRuntimePaths& paths, const ExecAgentFiles& files) {
    return ExecAgentComputerRuntime::entryIsUsable(paths.browserHost, paths, files);
}

}  // namespace lumorra::mackit

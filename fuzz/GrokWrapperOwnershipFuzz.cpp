// Wrapper recognition on arbitrary scripts, with the same text as the environment file: no crash; a
// recognised proxy is an accepted URL with a bypass list free of the legacy token.
#include "LumorraMacKit/jobs/GrokBridgeWrapper.h"

#include <cstdlib>
#include <string>

using lumorra::mackit::GrokBridgeWrapper;
using lumorra::mackit::GrokEgressProxy;
using lumorra::mackit::GrokWrapperOwnership;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const GrokBridgeWrapper::EnvFileReader envFile = [&] { return std::optional(std::vector<std::uint8_t>(data, data + size)); };
    const std::string runtime = "/Applications/Lumorra.app/Contents/Resources/AgentBridgeRuntime";
    const std::string core = "NODE='" + runtime + "/bin/node'\nCLI='" + runtime + "/cc-bridge/dist/cli.js'\nexport PATH='" +
                             runtime + "/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin'\nexec \"$NODE\" \"$CLI\" grok-start";
    for (const std::string& script : {text, "#!/bin/sh\nunset GROK_AGENT\n" + text + "\n" + core}) {
        const GrokWrapperOwnership owner = GrokBridgeWrapper::ownership(script, "/home/a", "secret", envFile);
        if (owner.kind == GrokWrapperOwnership::Kind::notAppWrapper && owner.egress) std::abort();
        if (owner.egress) {
            if (!GrokEgressProxy::endpoint(owner.egress->url)) std::abort();
            if (owner.egress->noProxy.find("secret") != std::string::npos) std::abort();
        }
    }
    GrokBridgeWrapper::envFileAssignments(envFile);
    return 0;
}

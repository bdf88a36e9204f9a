// The gateway CLI's configuration, ps lines and plugin listing on arbitrary bytes: no crash; a port
// read from either is in range, and a gateway process always has its pid.
#include "LumorraMacKit/tunnel/VarnicleConfigParser.h"
#include "LumorraMacKit/tunnel/VarnicleLocalProbe.h"

#include <cstdlib>
#include <span>
#include <string>

using lumorra::mackit::VarnicleLocalProbe;

namespace {
bool outOfRange(const std::optional<int>& port) { return port && (*port < 1 || *port > 65535); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto config = lumorra::mackit::VarnicleConfigParser::parse(std::span<const std::uint8_t>(data, size))) {
        if (outOfRange(config->summary.gatewayPort) || outOfRange(config->summary.pluginPort)) std::abort();
        if (config->summary.gatewayTokenPresent != config->gatewayToken.has_value()) std::abort();
    }
    if (const auto process = VarnicleLocalProbe::parseGatewayProcess(text)) {
        if (!process->pid || outOfRange(process->port)) std::abort();
    }
    (void)VarnicleLocalProbe::isDorvaneInstallRunning(text, 501);
    (void)VarnicleLocalProbe::parsePluginInstallation(text);
    return 0;
}

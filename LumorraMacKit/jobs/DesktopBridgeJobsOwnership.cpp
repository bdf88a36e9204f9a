#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"

#include "LumorraMacKit/engines/AgentBridgeServiceError.h"
#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"
#include "LumorraMacKit/engines/BridgeExecAgent.h"
#include "LumorraMacKit/jobs/GrokBridgeWrapper.h"
#include "LumorraMacKit/jobs/LaunchdProgramArguments.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraCore/text/Utf8.h"

#include "jobs/DesktopJobPlist.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <system_error>

namespace lumorra::mackit {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kComputerHarness = "ai.lumorra.computer-harness";
constexpr std::string_view kHermesBridge = "ai.lumorra.hermes-bridge";
constexpr std::string_view kNetwork = "ai.lumorra.network";
constexpr std::string_view kCoordinator = "ai.lumorra.desktop-bridge";

[[noreturn]] void notOwned() { throw AgentBridgeServiceError(AgentBridgeServiceError::Case::lifecycleNotOwned); }

bool isKnownExecutable(const std::string& path) {
    return std::find(DesktopBridgeJobs::knownAppExecutables.begin(), DesktopBridgeJobs::knownAppExecutables.end(),
                     path) != DesktopBridgeJobs::knownAppExecutables.end();
}

bool isExecAgentForm(const std::vector<std::string>& arguments, bool known, std::string_view name) {
    return known && arguments.size() == 3 && arguments[1] == "--exec-agent" && arguments[2] == name;
}

// x in POSIX single quotes.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Links resolved as far as the path exists, then normalised.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::weakly_canonical(path, error);
    if (error) result = path;
    return result.lexically_normal();
}

}  // namespace

std::string DesktopBridgeJobs::legacyHarnessScript(const fs::path& root, const fs::path& home) {
    const std::string r = root.string();
    const std::vector<std::string> lines{
        "#!/bin/sh",
        "NODE=" + quoted(r + "/bin/node"),
        "CLI=" + quoted(r + "/computer-harness/dist/cli.js"),
        "QVT=" + quoted(r + "/computer-harness/qvt/lib/bin.js"),
        "export LUMORRA_QVT_BIN=\"$QVT\"",
        "export LUMORRA_QVT_NODE=\"$NODE\"",
        "export LUMORRA_RUNTIME_BIN=" + quoted(r + "/bin"),
        "export LUMORRA_RUNTIME_NODE=\"$NODE\"",
        "export LUMORRA_HARNESS_PACKAGE=" + quoted(r + "/computer-harness"),
        "export LUMORRA_HARNESS_ROOT=" + quoted((home / ".lumorra/computer-harness").string()),
        "export PATH=" + quoted(r + "/bin:/usr/bin:/bin"),
        "if [ ! -x \"$NODE\" ] || [ ! -f \"$CLI\" ] || [ ! -f \"$QVT\" ]; then",
        "  echo \"computer-harness: bundled v2 runtime missing; reinstall Lumorra computer runtime. Logs were kept.\" >&2",
        "  exit 1",
        "fi",
        "exec \"$NODE\" \"$CLI\" start",
    };
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

bool DesktopBridgeJobs::ownsLegacyHarness(const std::vector<std::string>& arguments, const fs::path& home) {
    const fs::path wrapper = home / ".lumorra/bin/computer-harness";
    if (arguments != std::vector<std::string>{"/bin/sh", wrapper.string()}) return false;
    const auto data = BridgeCredentialFileIO::readRegularFile(wrapper);
    if (!data || !core::isValidUtf8(*data)) return false;
    const std::string text(data->begin(), data->end());

    // In listing order; a folder that cannot be listed offers no root.
    const fs::path versions = home / ".lumorra/computer-harness/runtime/versions";
    std::error_code error;
    for (fs::directory_iterator it(versions, error), end; !error && it != end; it.increment(error)) {
        if (legacyHarnessScript(it->path(), home) == text) return true;
    }
    return false;
}

bool DesktopBridgeJobs::ownsRuntimeArguments(const std::vector<std::string>& arguments, const fs::path& home) {
    if (arguments.size() < 3 || !arguments[0].ends_with("/bin/node")) return false;
    const fs::path root = fs::path(arguments[0]).parent_path().parent_path();
    if (arguments[1] != (root / "desktop-bridge/dist/main.js").string()) return false;
    const fs::path versions = resolved(home / "Library/Application Support/Lumorra/AgentBridge/versions");
    return resolved(root).parent_path() == versions;
}

std::optional<std::vector<std::string>> DesktopBridgeJobs::ownedArguments(std::string_view label, const fs::path& source,
                                                                         const fs::path& home) {
    const auto data = BridgeCredentialFileIO::readRegularFile(source);
    if (!data) return std::nullopt;
    const DesktopJobPlist job = DesktopJobPlist::parse(*data, source);
    if (job.label != label || !job.arguments) return std::nullopt;
    const std::vector<std::string>& arguments = *job.arguments;
    const bool known = isKnownExecutable(arguments[0]);

    if (label == kComputerHarness) {
        if (known && arguments == std::vector<std::string>{arguments[0], "--exec-agent", "computer-harness"})
            return arguments;
        if (ownsLegacyHarness(arguments, home)) return arguments;
    }
    if (label == kHermesBridge) {
        if (isExecAgentForm(arguments, known, "hermes-bridge")) return arguments;
        const fs::path current = home / "Library/Application Support/Lumorra/HermesBridge/current";
        const std::vector<std::string> direct{(current / "bin/node").string(),
                                              (current / "hermes-bridge/dist/main.js").string()};
        if (arguments == direct && job.environment) {
            const auto config = job.environment->find("HERMES_BRIDGE_CONFIG");
            if (config != job.environment->end() && config->second == (home / ".lumorra/hermes-bridge.json").string())
                return arguments;
        }
    }
    if (label == kNetwork && known && arguments == std::vector<std::string>{arguments[0], "--network-agent"})
        return arguments;

    const auto& agents = BridgeExecAgent::all();
    const auto agent = std::find_if(agents.begin(), agents.end(), [label](const auto& a) { return a.label == label; });
    if (agent != agents.end() && isExecAgentForm(arguments, known, agent->name)) return arguments;

    if (label == BridgeExecAgent::grok().label) {
        const fs::path wrapper = home / ".lumorra/bin/grok-bridge";
        if (arguments == std::vector<std::string>{"/bin/sh", wrapper.string()}) {
            const auto script = BridgeCredentialFileIO::readRegularFile(wrapper);
            if (script && core::isValidUtf8(*script) &&
                GrokBridgeWrapper::isAppWrapper(std::string(script->begin(), script->end())))
                return arguments;
        }
    }
    if ((label == kCoordinator || (agent != agents.end() && agent->isSupervisor())) &&
        ownsRuntimeArguments(arguments, home))
        return arguments;
    return std::nullopt;
}

bool DesktopBridgeJobs::hasOwnedJob(std::string_view label, const std::vector<std::string>& arguments,
                                    const fs::path& home, const std::optional<fs::path>& source, const Inspect& inspect) {
    const std::optional<LaunchctlPrint> print = inspect(std::string(label));
    if (!print) notOwned();
    if (print->status == 113) return false;
    if (source && print->sourcePlist() != std::optional<std::string>(source->string())) notOwned();
    if (print->status != 0) notOwned();
    const auto loaded = LaunchdProgramArguments::loaded(print->output);
    if (!loaded) notOwned();
    if (*loaded == arguments) return true;
    if (label == kComputerHarness && ownsLegacyHarness(*loaded, home)) return true;
    notOwned();
}

}  // namespace lumorra::mackit

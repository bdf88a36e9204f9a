#include "LumorraMacKit/execagent/ExecAgentLauncher.h"

#include "LumorraMacKit/execagent/ExecAgentBridgeJob.h"
#include "LumorraMacKit/execagent/ExecAgentBrowserHost.h"
#include "LumorraMacKit/execagent/ExecAgentComputerRuntime.h"
#include "LumorraMacKit/execagent/ExecAgentDependencies.h"
#include "LumorraMacKit/execagent/ExecAgentHermesBridge.h"
#include "LumorraMacKit/execagent/ExecAgentTerminalClient.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace lumorra::mackit {

namespace {

const ExecAgentFailure unsupportedAgent{"exec-agent: unsupported agent", 0};

ExecAgentFailure refusal(ExecAgentRequest::Kind kind) {
    using K = ExecAgentRequest::Kind;
    switch (kind) {
    case K::hermesBridge: return {"hermes-bridge: refusing a redirected or unknown home", 0};
    case K::bridge: return {"bridge: refusing a redirected or unknown home", 0};
    case K::browserHost: return {"browser-host: refusing a redirected or unknown home", 78};
    case K::tui: return {"lumorra: refusing a redirected or unknown home", 0};
    default: return {"computer-harness: refusing a redirected or unknown home", 0};
    }
}

}  // namespace

ExecAgentRequest ExecAgentLauncher::request(const std::vector<std::string>& arguments) {
    using Kind = ExecAgentRequest::Kind;
    const auto flag = std::find(arguments.begin(), arguments.end(), "--exec-agent");
    if (flag == arguments.end()) return {};
    const std::vector<std::string> words(flag + 1, arguments.end());
    const ExecAgentRequest unsupported{Kind::unsupported, {}, {}, std::nullopt};
    if (words.empty()) return unsupported;
    const std::string& mode = words.front();
    if (mode == "computer-harness") return words.size() == 1 ? ExecAgentRequest{Kind::computerHarness, {}, {}, std::nullopt} : unsupported;
    if (mode == "hermes-bridge") return words.size() == 1 ? ExecAgentRequest{Kind::hermesBridge, {}, {}, std::nullopt} : unsupported;
    if (mode == "lumorra-tui") {
        std::vector<std::string> rest(words.begin() + 1, words.end());
        if (!tuiArgumentsAreAllowed(rest)) return unsupported;
        return {Kind::tui, std::move(rest), {}, std::nullopt};
    }
    if (mode == "browser-host") {
        const auto& origins = browserExtensionOrigins();
        if (words.size() != 2 || std::find(origins.begin(), origins.end(), words[1]) == origins.end()) return unsupported;
        return {Kind::browserHost, {}, words[1], std::nullopt};
    }
    if (words.size() != 1) return unsupported;
    for (const BridgeExecAgent& agent : BridgeExecAgent::all()) {
        if (agent.name == mode) return {Kind::bridge, {}, {}, agent};
    }
    return unsupported;
}

bool ExecAgentLauncher::tuiArgumentsAreAllowed(const std::vector<std::string>& arguments) {
    if (arguments.size() > maximumTuiArguments) return false;
    int permissions = 0;
    for (const std::string& argument : arguments) {
        if (argument.size() > maximumTuiArgumentBytes) return false;
        // UTF-8 continuation and lead bytes are all above U+007F, so a byte test finds every control scalar.
        for (const char c : argument) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) return false;
        }
        if (argument == "--socket" || argument.starts_with("--socket=")) return false;
        if (argument == "--permission" || argument.starts_with("--permission=")) ++permissions;
    }
    return permissions <= 1;
}

const std::vector<std::string>& ExecAgentLauncher::browserExtensionOrigins() {
    static const std::vector<std::string> origins{"chrome-extension://" + std::string(browserExtensionIdentifier) + "/"};
    return origins;
}

ExecAgentFailure ExecAgentLauncher::launch(const std::vector<std::string>& arguments, const Environment& inherited,
                                           const ExecAgentDependencies& dependencies) {
    using K = ExecAgentRequest::Kind;
    const ExecAgentRequest wanted = request(arguments);
    if (wanted.kind == K::notRequested || wanted.kind == K::unsupported) return unsupportedAgent;
    const ExecAgentFailure refused = refusal(wanted.kind);
    if (inherited.contains(std::string(ExecAgentHandOver::redirectedHomeVariable))) return refused;
    const auto account = dependencies.account();
    if (!account) return refused;
    const Environment sanitized = ExecAgentHandOver::sanitizedEnvironment(inherited, *account);
    dependencies.sanitizer->replaceProcessEnvironment(sanitized);
    const auto ready = ExecAgentHandOver::preflight(inherited, account);
    if (!ready) return refused;

    switch (wanted.kind) {
    case K::browserHost:
        return ExecAgentBrowserHost::launch(wanted.origin, ready->homeDirectory, ready->harnessRoot, *account, sanitized,
                                            dependencies);
    case K::bridge: return ExecAgentBridgeJob::launch(*wanted.agent, ready->homeDirectory, *account, inherited, dependencies);
    case K::hermesBridge: return ExecAgentHermesBridge::launch(ready->homeDirectory, *account, sanitized, dependencies);
    case K::tui: return ExecAgentTerminalClient::launch(wanted.arguments, *ready, *account, inherited, dependencies);
    default: return ExecAgentComputerRuntime::launch(*ready, *account, sanitized, dependencies);
    }
}

void ExecAgentLauncher::run() {
    std::vector<std::string> arguments;
    if (auto file = std::fopen("/proc/self/cmdline", "rb")) {
        std::string all;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) all.append(buffer, n);
        std::fclose(file);
        for (std::size_t start = 0; start < all.size();) {
            const std::size_t end = all.find('\0', start);
            arguments.push_back(all.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    Environment inherited;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        inherited.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    const ExecAgentFailure failure = launch(arguments, inherited, ExecAgentDependencies::live());
    const std::string line = failure.message + "\n";
    for (std::size_t written = 0; written < line.size();) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    std::_Exit(failure.code);
}

}  // namespace lumorra::mackit

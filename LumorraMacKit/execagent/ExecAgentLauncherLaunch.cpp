#include "LumorraMacKit/execagent/ExecAgentLauncher.h"

#include "LumorraMacKit/execagent/ExecAgentDependencies.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <string_view>

extern char** environ;

namespace lumorra::mackit {

namespace {

// The names the launches' failures start with.
constexpr std::string_view computerHarness = "computer-harness";
constexpr std::string_view terminalClient = "lumorra";

const ExecAgentFailure unsupportedAgent{"exec-agent: unsupported agent", 0};
const ExecAgentFailure secretsNotHandedOver{"computer-harness: could not hand over secrets", 75};
const ExecAgentFailure localTokenUnavailable{"computer-harness: local token unavailable", 75};
const ExecAgentFailure tuiSecretsNotHandedOver{"lumorra: could not hand over secrets", 75};
const ExecAgentFailure tuiLocalTokenUnavailable{"lumorra: local token unavailable", 75};
const ExecAgentFailure notStartedByJob{"computer-harness: not started by its launchd job", 0};
const ExecAgentFailure runtimeMissing{
    "computer-harness: bundled v2 runtime missing; reinstall Lumorra computer runtime. Logs were kept.", 0};
const ExecAgentFailure tuiRuntimeMissing{"lumorra: Lumorra computer runtime missing; open Lumorra to reinstall it.", 78};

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

ExecAgentFailure consentFailure(ExecAgentConsent consent) {
    switch (consent) {
    case ExecAgentConsent::denied: return {"lumorra: connection refused in Lumorra.", 77};
    case ExecAgentConsent::recentRequest:
        return {"lumorra: another connection request was just made. Answer it, or try again in a minute.", 77};
    case ExecAgentConsent::abandoned: return {"lumorra: the confirmation closed without an answer.", 77};
    default:
        return {"lumorra: connection not authorized. This command needs confirmation in Lumorra, which is only offered "
                "to a foreground interactive terminal; scripts and agents cannot request it. Do not retry automatically.",
                77};
    }
}

bool isMachineFingerprint(const std::optional<std::string>& text) {
    static const std::regex pattern("^[a-f0-9]{64}$");
    return text && std::regex_match(*text, pattern);
}

ExecAgentFailure launchComputerHarness(const ExecAgentPreflight& ready, const ExecAgentAccount& account,
                                       const ExecAgentLauncher::Environment& sanitized, const ExecAgentDependencies& deps) {
    const LaunchdJobPid job = deps.launchdJobPid(std::string(ExecAgentLauncher::computerHarnessLabel));
    if (std::holds_alternative<LaunchdJobPid::Unavailable>(job.state))
        return {"computer-harness: launchd state unavailable", 75};
    const auto* pid = std::get_if<LaunchdJobPid::Pid>(&job.state);
    if (pid == nullptr || pid->value != deps.processIdentifier()) return notStartedByJob;

    const auto resolved = deps.resolveRuntime(ready.harnessRoot);
    if (!resolved || !deps.runtimeMatchesApp(resolved->first)) return runtimeMissing;
    const auto localToken = deps.localToken(ready.homeDirectory, ready.legacyLocalTokenFile);
    if (!localToken) return localTokenUnavailable;
    const std::string accessToken = deps.accessToken(ready.homeDirectory);
    const auto engineChannelSecret = deps.engineChannelSecret(ready.homeDirectory);
    const auto secrets = ExecAgentLauncher::harnessSecretsPayload(*localToken, accessToken, engineChannelSecret);
    if (!secrets) return secretsNotHandedOver;

    auto environment = ExecAgentLauncher::environment(sanitized, account, resolved->first);
    const std::string fingerprintVariable(ExecAgentLauncher::machineFingerprintVariable);
    if (const auto fingerprint = deps.machineFingerprint(ready.homeDirectory); isMachineFingerprint(fingerprint))
        environment[fingerprintVariable] = *fingerprint;
    else
        environment.erase(fingerprintVariable);
    return deps.exec(computerHarness, resolved->second, ExecAgentLauncher::arguments(resolved->first), environment,
                     *secrets);
}

ExecAgentFailure launchTui(const std::vector<std::string>& words, const ExecAgentPreflight& ready,
                           const ExecAgentAccount& account, const ExecAgentLauncher::Environment& inherited,
                           const ExecAgentDependencies& deps) {
    const auto resolved = deps.resolveRuntime(ready.harnessRoot);
    if (!resolved || !deps.tuiEntryIsUsable(resolved->first)) return tuiRuntimeMissing;

    std::optional<std::vector<std::uint8_t>> secrets;
    const TerminalCommandAccess access = ExecAgentLauncher::terminalAccess(words);
    if (access == TerminalCommandAccess::unscoped) {
        secrets = std::vector<std::uint8_t>{'{', '}'};
    } else {
        if (access == TerminalCommandAccess::consented) {
            const ExecAgentConsent consent = deps.confirmTerminal(words);
            if (consent != ExecAgentConsent::allowed) return consentFailure(consent);
        }
        // The terminal client only reads the stored token: it never mints or rotates one.
        auto token = deps.storedLocalToken(ready.homeDirectory);
        if (!token) return tuiLocalTokenUnavailable;
        if (access == TerminalCommandAccess::deviceScoped) token = ExecAgentLauncher::deviceMcpToken(*token);
        secrets = ExecAgentLauncher::secretsPayload(*token, std::nullopt);
        if (!secrets) return tuiSecretsNotHandedOver;
    }
    return deps.exec(terminalClient, resolved->second, ExecAgentLauncher::tuiArguments(resolved->first, words),
                     ExecAgentLauncher::tuiEnvironment(inherited, account, resolved->first), *secrets);
}

}  // namespace

ExecAgentFailure ExecAgentLauncher::launch(const std::vector<std::string>& arguments, const Environment& inherited,
                                           const ExecAgentDependencies& dependencies) {
    using K = ExecAgentRequest::Kind;
    const ExecAgentRequest wanted = request(arguments);
    if (wanted.kind == K::notRequested || wanted.kind == K::unsupported) return unsupportedAgent;
    const ExecAgentFailure refused = refusal(wanted.kind);
    if (inherited.contains(std::string(redirectedHomeVariable))) return refused;
    const auto account = dependencies.account();
    if (!account) return refused;
    const Environment sanitized = sanitizedEnvironment(inherited, *account);
    dependencies.sanitizer->replaceProcessEnvironment(sanitized);
    const auto ready = preflight(inherited, account);
    if (!ready) return refused;

    switch (wanted.kind) {
    case K::browserHost:
        return launchBrowserHost(wanted.origin, ready->homeDirectory, ready->harnessRoot, *account, sanitized, dependencies);
    case K::bridge: return launchBridge(*wanted.agent, ready->homeDirectory, *account, inherited, dependencies);
    case K::hermesBridge: return launchHermesBridge(ready->homeDirectory, *account, sanitized, dependencies);
    case K::tui: return launchTui(wanted.arguments, *ready, *account, inherited, dependencies);
    default: return launchComputerHarness(*ready, *account, sanitized, dependencies);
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

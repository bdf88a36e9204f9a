#include "LumorraMacKit/execagent/ExecAgentComputerRuntime.h"

#include "LumorraMacKit/execagent/ExecAgentDependencies.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view launchName = "computer-harness";

bool isLowerHexDigest(const std::optional<std::string>& text) {
    return text && text->size() == 64 &&
           std::all_of(text->begin(), text->end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

ExecAgentFailure ExecAgentComputerRuntime::launch(const ExecAgentPreflight& ready, const ExecAgentAccount& account,
                                                  const Environment& sanitized, const ExecAgentDependencies& deps) {
    if (const auto refused = ExecAgentHandOver::notStartedByJob(launchName, std::string(label), deps)) return *refused;

    const auto resolved = deps.resolveRuntime(ready.harnessRoot);
    if (!resolved || !deps.runtimeMatchesApp(resolved->first))
        return {"computer-harness: bundled v2 runtime missing; reinstall Lumorra computer runtime. Logs were kept.", 0};
    const auto localToken = deps.localToken(ready.homeDirectory, ready.legacyLocalTokenFile);
    if (!localToken) return {"computer-harness: local token unavailable", 75};
    const std::string accessToken = deps.accessToken(ready.homeDirectory);
    const auto engineChannelSecret = deps.engineChannelSecret(ready.homeDirectory);
    const auto secrets = secretsPayload(*localToken, accessToken, engineChannelSecret);
    if (!secrets) return {"computer-harness: could not hand over secrets", 75};

    auto environment = ExecAgentComputerRuntime::environment(sanitized, account, resolved->first);
    ExecAgentHandOver::setMachineFingerprint(environment, deps.machineFingerprint(ready.homeDirectory));
    return deps.exec(launchName, resolved->second, arguments(resolved->first), environment, *secrets);
}

std::optional<std::vector<std::uint8_t>> ExecAgentComputerRuntime::secretsPayload(
    const std::string& localToken, const std::optional<std::string>& accessToken,
    const std::optional<std::string>& engineChannelSecret) {
    nlohmann::json fullest{{"localToken", localToken}};
    if (accessToken) fullest["accessToken"] = *accessToken;
    const nlohmann::json withoutAccess{{"localToken", localToken}, {"accessToken", ""}};
    std::vector<nlohmann::json> candidates;
    if (isLowerHexDigest(engineChannelSecret)) {
        fullest["engineChannelSecret"] = *engineChannelSecret;
        nlohmann::json secretOnly = withoutAccess;
        secretOnly["engineChannelSecret"] = *engineChannelSecret;
        candidates = {fullest, secretOnly, withoutAccess};
    } else {
        candidates = {fullest, withoutAccess};
    }
    return ExecAgentHandOver::firstFittingSecrets(candidates);
}

ExecAgentComputerRuntime::Environment ExecAgentComputerRuntime::environment(const Environment& inherited,
                                                                            const ExecAgentAccount& account,
                                                                            const HarnessRuntimePaths& paths) {
    Environment result = ExecAgentHandOver::sanitizedEnvironment(inherited, account);
    result["PATH"] = path(paths);
    result["LUMORRA_QVT_BIN"] = paths.qvtBin;
    result["LUMORRA_QVT_NODE"] = paths.node;
    result["LUMORRA_RUNTIME_BIN"] = paths.runtimeBin;
    result["LUMORRA_RUNTIME_NODE"] = paths.node;
    result["LUMORRA_HARNESS_PACKAGE"] = paths.harnessPackage;
    result["LUMORRA_HARNESS_ROOT"] = paths.harnessRoot;
    result[std::string(ExecAgentHandOver::secretsDescriptorVariable)] = "3";
    return result;
}

std::vector<std::string> ExecAgentComputerRuntime::arguments(const HarnessRuntimePaths& paths) {
    return {paths.node, "--disable-sigusr1", paths.cli, "start"};
}

std::string ExecAgentComputerRuntime::path(const HarnessRuntimePaths& paths) {
    return paths.runtimeBin + ":/usr/bin:/bin";
}

std::optional<std::pair<HarnessRuntimePaths, std::string>> ExecAgentComputerRuntime::resolveInstalled(
    const fs::path& harnessRoot, const ExecAgentFiles& files) {
    const std::optional<fs::path> version = HarnessRuntimePaths::activeVersionDirectory(
        harnessRoot, files.readLink((harnessRoot / "runtime" / "active").string()));
    if (!version) return std::nullopt;
    HarnessRuntimePaths paths(*version, harnessRoot);
    if (!isUsable(paths, files)) return std::nullopt;
    std::string executable = files.resolve(paths.node);
    return std::pair{std::move(paths), std::move(executable)};
}

bool ExecAgentComputerRuntime::isUsable(const HarnessRuntimePaths& paths, const ExecAgentFiles& files) {
    if (!files.isExecutable(paths.node) || !files.isFile(paths.cli) || !files.isFile(paths.qvtBin)) return false;
    const std::string realVersion = files.resolve(paths.versionDirectory);
    const std::string realVersions = files.resolve(fs::path(paths.versionDirectory).parent_path().string());
    return ExecAgentFiles::isInside(realVersion, realVersions) &&
           ExecAgentFiles::isInside(files.resolve(paths.node), realVersion) &&
           ExecAgentFiles::isInside(files.resolve(paths.cli), realVersion);
}

bool ExecAgentComputerRuntime::entryIsUsable(const std::string& entry, const HarnessRuntimePaths& paths,
                                             const ExecAgentFiles& files) {
    const std::string realVersion = files.resolve(paths.versionDirectory);
    if (!files.isFile(entry) || realVersion.empty()) return false;
    return files.resolve(entry).starts_with(realVersion + "/");
}

}  // namespace lumorra::mackit

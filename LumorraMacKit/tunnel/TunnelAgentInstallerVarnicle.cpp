// The installer's gateway operations: the CLI from its vendor's script, the plugin catalogue, and the
// install transaction of the plugin, the provision and the gateway restart.
#include "LumorraMacKit/tunnel/TunnelAgentInstaller.h"

#include "bridges/TemporaryInstallFolder.h"
#include "LumorraMacKit/tunnel/TunnelAgentInstallFailure.h"
#include "LumorraMacKit/tunnel/VarnicleBridgeCompatibilityPolicy.h"
#include "LumorraMacKit/tunnel/VarnicleConfigParser.h"
#include "LumorraMacKit/tunnel/VarnicleLocalProbe.h"

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/text/StandardizedPath.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <utility>

namespace lumorra::mackit {

namespace {

using Failure = TunnelAgentInstallFailure;
using Step = TunnelAgentTransactionStep;

constexpr std::int64_t kMaximumTarballBytes = 33'554'432;
constexpr std::int64_t kMaximumConfigurationBytes = 65'536;
constexpr std::int64_t kShebangBytes = 256;

// Cancellation is read from the coroutine's own state: once cancelled, awaiting a nested coroutine would
// throw the bare cancellation error instead.
bool stopped(const core::asio::cancellation_state& state) {
    return state.cancelled() != core::asio::cancellation_type::none;
}

void throwIfStopped(const core::asio::cancellation_state& state) {
    if (stopped(state)) throw Failure(Failure::Case::cancelled);
}

// Whether anything is at the path, a link followed to what it names.
bool exists(core::FileSystem& files, const std::filesystem::path& path) {
    struct ::stat status {};
    return files.fstatAt(AT_FDCWD, path, status, 0) == 0;
}

bool isPluginTarball(std::string_view name) { return name.starts_with("dorvane-") && name.ends_with(".tgz"); }

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The provisioning file holds two secrets: it goes with the install, whatever the outcome, and its
// removal is flushed so that a power loss does not bring it back.
class RemovedOnExit {
public:
    RemovedOnExit(const TunnelAgentInstaller& installer, std::filesystem::path path)
        : installer_(installer), path_(std::move(path)) {}
    RemovedOnExit(const RemovedOnExit&) = delete;
    RemovedOnExit& operator=(const RemovedOnExit&) = delete;
    ~RemovedOnExit() {
        try {
            installer_.removePrivateFile(path_);
        } catch (...) {
            // A destructor cannot report; a file that could not be removed is all that is lost.
        }
    }

private:
    const TunnelAgentInstaller& installer_;
    std::filesystem::path path_;
};

}  // namespace

AgentProgramRecipe TunnelAgentInstaller::varnicleRecipe(const std::filesystem::path& home) {
    AgentProgramRecipe recipe;
    recipe.url = std::string(kVarnicleInstallerURL);
    recipe.shell = "/bin/bash";
    recipe.marker = "VARNICLE_NO_ONBOARD";
    recipe.arguments = {"--prefix", (home / ".varnicle").string(), "--no-onboard"};
    return recipe;
}

core::asio::awaitable<void> TunnelAgentInstaller::prepareVarnicle() {
    requirePluginCatalogPresent();
    const AgentProgramRecipe recipe = varnicleRecipe(layout_.homeDirectory);
    auto download = downloadProgram_(recipe);
    const std::vector<std::uint8_t> script = co_await std::move(download);
    throwIfStopped(co_await core::asio::this_coro::cancellation_state);
    if (exists(*fileManager_, layout_.varnicleConfiguration())) throw Failure(Failure::Case::executableNotFound);
    for (const std::string& path : VarnicleLocalProbe::defaultExecutableSearchPaths(layout_.homeDirectory.string())) {
        if (fileSystem_->resolvedRegularFilePath(path)) co_return;
    }
    const TemporaryInstallFolder folder(temporaryDirectory_, "lumorra-varnicle-");
    const std::filesystem::path scriptPath = folder.path() / "install.sh";
    writePrivateData(script, scriptPath);
    const AgentProgramInstaller::Environment environment =
        AgentProgramRecipe::environment(layout_.homeDirectory, surroundings_.inherited);
    auto run = runProgram_(scriptPath, recipe, environment);
    const std::int32_t status = co_await std::move(run);
    if (status != 0) throw Failure(Failure::Case::processFailed);
}

namespace {

std::vector<std::string> pluginTarballs(core::FileSystem& files, const std::filesystem::path& folder) {
    std::vector<std::string> names;
    if (files.listDirectory(folder, names) < 0) throw Failure(Failure::Case::bundledArtifactMissing);
    std::erase_if(names, [](const std::string& name) { return !isPluginTarball(name); });
    return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

void TunnelAgentInstaller::requirePluginCatalogPresent() const {
    const std::vector<std::string> found = pluginTarballs(*fileManager_, layout_.pluginFolder());
    for (const auto& artifact : VarnicleBridgeCompatibilityPolicy::bundled()) {
        if (!contains(found, artifact.fileName)) throw Failure(Failure::Case::bundledArtifactMissing);
    }
}

std::filesystem::path TunnelAgentInstaller::locatePluginBundle(const std::optional<std::string>& hostVersion) const {
    namespace Selection = VarnicleBridgeCompatibilityPolicy::Selection;
    const std::filesystem::path folder = layout_.pluginFolder();
    const std::vector<std::string> found = pluginTarballs(*fileManager_, folder);
    if (found.empty()) throw Failure(Failure::Case::bundledArtifactMissing);
    const Selection::Value selection =
        VarnicleBridgeCompatibilityPolicy::select(hostVersion, VarnicleBridgeCompatibilityPolicy::bundled());
    if (std::holds_alternative<Selection::Unsupported>(selection)) throw Failure(Failure::Case::pluginUnsupported);
    const auto* compatible = std::get_if<Selection::Compatible>(&selection);
    if (compatible == nullptr || !contains(found, compatible->fileName)) {
        throw Failure(Failure::Case::bundledArtifactMissing);
    }
    const std::filesystem::path tarball = folder / compatible->fileName;
    const std::optional<TunnelFileInfo> info = fileSystem_->info(tarball.string());
    if (!info || info->isSymbolicLink || !info->isRegularFile || info->size < 1 || info->size > kMaximumTarballBytes) {
        throw Failure(Failure::Case::bundledArtifactMissing);
    }
    return tarball;
}

core::asio::awaitable<void> TunnelAgentInstaller::installVarnicle(TunnelProvision provision,
                                                                  std::optional<std::string> executablePath,
                                                                  std::optional<std::string> hostVersion,
                                                                  std::int64_t generation, bool installPlugin,
                                                                  Progress progress) {
    throwIfStopped(co_await core::asio::this_coro::cancellation_state);
    co_await report(progress, Step::verifyingExecutable);
    const std::optional<std::string> resolved =
        executablePath ? fileSystem_->resolvedRegularFilePath(*executablePath) : std::nullopt;
    if (!resolved) throw Failure(Failure::Case::executableNotFound);
    const std::string cli = *resolved;
    std::optional<std::filesystem::path> tarball;
    if (installPlugin) tarball = locatePluginBundle(hostVersion);
    const std::optional<std::string> relayOrigin = provision.relayOrigin();
    if (!relayOrigin) throw Failure(Failure::Case::provisioningFileFailed);

    // The app-managed CLI without a configuration gets its gateway set up first; nothing undoes this.
    bool freshSetup = false;
    if (core::standardizedPath(cli) == core::standardizedPath(layout_.varnicleExecutable()) &&
        !exists(*fileManager_, layout_.varnicleConfiguration())) {
        std::vector<std::string> setup{"setup", "--baseline", "--mode", "local", "--gateway-bind", "loopback"};
        const TunnelProcessOutput ran = co_await runVarnicle(cli, std::move(setup), 60);
        if (ran.status != 0) throw Failure(Failure::Case::configWriteFailed);
        freshSetup = true;
    }

    bool removeIncompletePlugin = false;
    if (installPlugin) {
        std::vector<std::string> list{"plugins", "list"};
        try {
            const TunnelProcessOutput listed = co_await runVarnicle(cli, std::move(list), 15);
            removeIncompletePlugin = listed.status == 0 && !pluginListIncludesDorvane(listed.standardOutput);
        } catch (...) {
            // A cancellation ends the install as cancelled at its next run.
            // Without a listing nothing is known to undo; the install goes on.
        }
    }

    storeVarnicleTransaction({generation, currentVarnicleRelayConfigured(), removeIncompletePlugin, false, cli});

    const std::filesystem::path provisioningFile = writeProvisioningFile(provision, *relayOrigin);
    const RemovedOnExit removal(*this, provisioningFile);

    throwIfStopped(co_await core::asio::this_coro::cancellation_state);
    if (installPlugin) {
        co_await report(progress, Step::installingPlugin);
        std::vector<std::string> install{"plugins", "install", "npm-pack:" + tarball->string(), "--force"};
        const TunnelProcessOutput installed = co_await runVarnicle(cli, std::move(install), 120);
        if (installed.status != 0) throw Failure::pluginInstallFailed(installed.status);
        setRemoveIncompletePlugin(generation, false);
        throwIfStopped(co_await core::asio::this_coro::cancellation_state);
    }

    co_await report(progress, Step::writingConfiguration);
    markProvisioningStarted(generation);
    std::vector<std::string> provisionCommand{"dorvane", "provision", "--file", provisioningFile.string()};
    const TunnelProcessOutput provisioned = co_await runVarnicle(cli, std::move(provisionCommand), 60);
    if (provisioned.status != 0) throw Failure::provisionCommandFailed(provisioned.status);
    if (provisioned.standardOutput.find("Provisioning failed") != std::string::npos) {
        throw Failure(Failure::Case::provisioningRejected);
    }

    throwIfStopped(co_await core::asio::this_coro::cancellation_state);
    if (freshSetup) {
        co_await report(progress, Step::writingService);
        std::vector<std::string> service{"gateway", "install"};
        const TunnelProcessOutput serviceInstalled = co_await runVarnicle(cli, std::move(service), 60);
        if (serviceInstalled.status != 0) throw Failure(Failure::Case::processFailed);
    }

    co_await report(progress, Step::restartingGateway);
    std::vector<std::string> restart{"gateway", "restart"};
    const TunnelProcessOutput restarted = co_await runVarnicle(cli, std::move(restart), 30);
    if (restarted.status != 0) {
        std::vector<std::string> install{"gateway", "install"};
        const TunnelProcessOutput installed = co_await runVarnicle(cli, std::move(install), 60);
        if (installed.status != 0) throw Failure(Failure::Case::processFailed);
        std::vector<std::string> start{"gateway", "start"};
        const TunnelProcessOutput started = co_await runVarnicle(cli, std::move(start), 30);
        if (started.status != 0) throw Failure(Failure::Case::processFailed);
    }
}

core::asio::awaitable<void> TunnelAgentInstaller::rollbackVarnicle(std::int64_t generation) {
    std::optional<VarnicleTransaction> record;
    {
        const std::scoped_lock hold(stateLock_);
        if (!varnicleTransaction_ || varnicleTransaction_->generation != generation) co_return;
        record = std::exchange(varnicleTransaction_, std::nullopt);
    }
    std::vector<std::pair<std::vector<std::string>, double>> commands;
    if (record->removeIncompletePlugin) commands.push_back({{"plugins", "uninstall", "dorvane"}, 60});
    // A relay this install configured is unset again; one that was there before stays.
    if (record->provisioningStarted && !record->relayWasConfigured) commands.push_back({{"dorvane", "logout"}, 30});
    if (!commands.empty()) commands.push_back({{"gateway", "restart"}, 30});
    for (auto& command : commands) {
        std::vector<std::string> arguments = std::move(command.first);
        std::string cli = record->executablePath;
        try {
            co_await runVarnicle(std::move(cli), std::move(arguments), command.second);
        } catch (...) {
            // Every step is tried whatever the one before did.
        }
    }
}

core::asio::awaitable<TunnelProcessOutput> TunnelAgentInstaller::runVarnicle(std::string executablePath,
                                                                             std::vector<std::string> arguments,
                                                                             double timeoutSeconds) const {
    VarnicleHostNode::Invocation invocation = co_await varnicleInvocation(std::move(executablePath), std::move(arguments));
    std::optional<TunnelProcessOutput> output;
    try {
        output = co_await processRunner_->run(std::move(invocation.executablePath), std::move(invocation.arguments),
                                              timeoutSeconds);
    } catch (...) {
        output.reset();
    }
    if (!output) {
        const core::asio::cancellation_state state = co_await core::asio::this_coro::cancellation_state;
        throw Failure(stopped(state) ? Failure::Case::cancelled : Failure::Case::processFailed);
    }
    if (output->status != 0 && VarnicleHostNode::stderrIndicatesIncompatibleRuntime(output->standardError)) {
        throw Failure(Failure::Case::incompatibleRuntime);
    }
    co_return std::move(*output);
}

core::asio::awaitable<VarnicleHostNode::Invocation> TunnelAgentInstaller::varnicleInvocation(
    std::string executablePath, std::vector<std::string> arguments) const {
    std::optional<std::string> line;
    try {
        const std::vector<std::uint8_t> head = fileSystem_->readRegularFile(executablePath, kShebangBytes);
        line = VarnicleHostNode::shebangLine(head);
    } catch (...) {
        // Unreadable or longer than its first bytes: started directly.
    }
    if (VarnicleHostNode::shebangUsesEnvNode(line)) {
        const std::optional<std::string> node = co_await resolveVarnicleNode();
        if (!node) {
            // Version runs that a cancellation cut short found no node; that is the cancellation's doing.
            const core::asio::cancellation_state state = co_await core::asio::this_coro::cancellation_state;
            throw Failure(stopped(state) ? Failure::Case::cancelled : Failure::Case::incompatibleRuntime);
        }
        co_return VarnicleHostNode::invocation(executablePath, arguments, line, node);
    }
    co_return VarnicleHostNode::Invocation{std::move(executablePath), std::move(arguments)};
}

core::asio::awaitable<std::optional<std::string>> TunnelAgentInstaller::resolveVarnicleNode() const {
    std::map<std::string, std::string> versions;
    const std::vector<std::string>& candidates = VarnicleHostNode::defaultCandidates();
    for (const std::string& candidate : candidates) {
        if (!fileSystem_->resolvedRegularFilePath(candidate)) continue;
        std::vector<std::string> arguments{"-p", "process.versions.node"};
        try {
            const TunnelProcessOutput ran = co_await processRunner_->run(candidate, std::move(arguments), 5);
            if (ran.status == 0) versions[candidate] = std::string(trimmed(ran.standardOutput));
        } catch (...) {
            // A cancellation ends as cancelled at the run that follows.
            // A runtime that cannot say its version is not chosen.
        }
    }
    const VarnicleHostNode::VersionLookup versionOf = [&versions](const std::string& path) -> std::optional<std::string> {
        const auto found = versions.find(path);
        if (found == versions.end()) return std::nullopt;
        return found->second;
    };
    co_return VarnicleHostNode::select(std::nullopt, candidates, versionOf);
}

bool TunnelAgentInstaller::currentVarnicleRelayConfigured() const {
    try {
        const std::vector<std::uint8_t> bytes =
            fileSystem_->readRegularFile(layout_.varnicleConfiguration().string(), kMaximumConfigurationBytes);
        const std::optional<VarnicleParsedConfig> parsed = VarnicleConfigParser::parse(bytes);
        return parsed && parsed->summary.relayConfigured;
    } catch (...) {
        // Unreadable: not known to be configured.
        return false;
    }
}

std::filesystem::path TunnelAgentInstaller::writeProvisioningFile(const TunnelProvision& provision,
                                                                  const std::string& relayOrigin) const {
    std::string text;
    try {
        // An object's members are kept sorted by key.
        const nlohmann::json body = {{"dorvaneToken", provision.token},
                                     {"relayToken", provision.relayToken},
                                     {"relayUrl", relayOrigin},
                                     {"subdomain", provision.subdomain}};
        text = body.dump();
    } catch (...) {
        throw Failure(Failure::Case::provisioningFileFailed);
    }
    const std::filesystem::path path =
        TunnelAgentInstallLayout::provisioningFile(temporaryDirectory_, core::Uuid::random().upperText());
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    try {
        writeNewPrivateFile(bytes, path);
    } catch (...) {
        fileManager_->unlink(path);
        throw Failure(Failure::Case::provisioningFileFailed);
    }
    return path;
}

bool TunnelAgentInstaller::pluginListIncludesDorvane(std::string_view text) {
    constexpr std::string_view name = "dorvane";
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        if (line.find("\"dorvane\"") != std::string_view::npos) return true;
        std::size_t at = 0;
        while (at < line.size()) {
            const std::size_t wordStart = line.find_first_not_of(" \t", at);
            if (wordStart == std::string_view::npos) break;
            const std::size_t wordEnd = std::min(line.find_first_of(" \t", wordStart), line.size());
            const std::string_view word = line.substr(wordStart, wordEnd - wordStart);
            if (word == name || word.starts_with("dorvane@")) return true;
            at = wordEnd;
        }
    }
    return false;
}

}  // namespace lumorra::mackit

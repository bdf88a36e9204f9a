// The worker's preparation: install the bundle's runtime as a version, write its files and job, and
// restart the job only when the running runtime has no live work.
#include "LumorraMacKit/harness/ComputerHarnessInstallerWorker.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraMacKit/engines/AgentBridgeRuntimeProbe.h"
#include "LumorraMacKit/harness/ComputerHarnessLaunchAgent.h"
#include "LumorraMacKit/harness/ComputerHarnessLaunchPolicy.h"
#include "LumorraMacKit/harness/ComputerHarnessRuntimeError.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"
#include "LumorraMacKit/harness/HarnessRuntimePaths.h"
#include "LumorraMacKit/harness/LumorraComputerUnixHTTP.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <sstream>
#include <system_error>

namespace lumorra::mackit {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t maximumSmallFile = 1u << 20;

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

bool exists(core::FileSystem& files, const fs::path& path) {
    struct ::stat status {};
    return files.lstat(path, status) == 0;
}

std::optional<std::vector<std::uint8_t>> readIfPresent(core::FileSystem& files, const fs::path& path,
                                                       std::size_t maximum = maximumSmallFile) {
    try {
        return core::readRegularFile(path, maximum, files);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Flushed with its folder: a removal lost to a power loss would bring the file back.
void removeIfPresent(core::FileSystem& files, const fs::path& path) {
    const int removed = core::removeDurably(files, path);
    if (removed == 0 || removed == -ENOENT) return;
    throw std::system_error(-removed, std::generic_category(), "unlink " + path.string());
}

// Each folder made flushed into its parent, as the files kept in them are.
void makeFolders(core::FileSystem& files, const fs::path& folder) {
    if (const int made = core::makeFoldersDurably(files, folder, 0777); made < 0)
        throw std::system_error(-made, std::generic_category(), "mkdir " + folder.string());
}

std::string jobTarget() { return "gui/" + std::to_string(::getuid()) + "/" + std::string(ComputerHarnessLaunchAgent::label); }

}  // namespace

std::string ComputerHarnessInstallerWorker::preparationKey(const std::optional<std::string>& accountId,
                                                           const std::string& cloudURL, const std::string& executable,
                                                           const std::optional<std::vector<std::uint8_t>>& manifest) {
    core::Sha256 hash;
    hash.update(bytesOf(accountId.value_or("") + "\n" + cloudURL + "\n" + executable));
    if (manifest) hash.update(*manifest);
    return core::hexEncode(hash.finish());
}

fs::path ComputerHarnessInstallerWorker::jobPlist() const {
    return DesktopBridgeJobs::plist(ComputerHarnessLaunchAgent::label, basis_.homeDirectory);
}

void ComputerHarnessInstallerWorker::fenceCheck(std::uint64_t generation) {
    fence_.run(generation, [] {});
}

bool ComputerHarnessInstallerWorker::prepare(const std::string& token, const std::string& cloudURL,
                                             std::uint64_t generation) {
    const std::scoped_lock serial(serial_);
    core::FileSystem& files = *basis_.fileSystem;
    const fs::path home = basis_.homeDirectory;
    const fs::path harness = harnessDirectory();
    const fs::path configPath = harness / "config.json";
    const fs::path marker = harness / "runtime" / "restart-required";
    const std::vector<std::string> printJob{"print", jobTarget()};

    fenceCheck(generation);
    if (!basis_.managesLaunchAgent) return runtimeReady(token);
    if (!ComputerHarnessLaunchPolicy::releaseID(basis_.runtimeDirectory) ||
        !ComputerHarnessLaunchPolicy::isInstalledAppExecutable(
            basis_.appExecutable, operations_.installedAppExecutable.value_or(
                                      std::string(ComputerHarnessLaunchPolicy::installedAppExecutable)))) {
        throw ComputerHarnessRuntimeError::missingBundledRuntime();
    }
    const std::optional<std::string> account = accountId(token);
    deliverAccessToken(token);

    const std::string key = preparationKey(account, cloudURL, basis_.appExecutable,
                                           readIfPresent(files, *basis_.runtimeDirectory / "manifest.json",
                                                         ComputerHarnessLaunchPolicy::maximumManifestBytes));

    // The quick path: nothing changed since the last full preparation and the runtime answers for the account.
    if (verifiedKey_ == key && !exists(files, marker) &&
        verifiedVersion_ == ComputerHarnessVersionStore::computerHarnessLinkedVersion(harness / "runtime" / "active")) {
        const std::optional<std::vector<std::uint8_t>> stored = readIfPresent(files, configPath);
        const std::optional<nlohmann::json> object =
            stored ? core::parseStrictJsonObject(*stored) : std::optional<nlohmann::json>();
        if (object && ComputerHarnessLaunchAgent::configMatches(*object, cloudURL, basis_.machineId, account) &&
            runtimeReady(token)) {
            fenceCheck(generation);
            return true;
        }
    }

    makeFolders(files, harness);
    const std::map<std::string, std::string> config =
        ComputerHarnessLaunchAgent::config(cloudURL, basis_.machineId, account);
    const std::string plistText = ComputerHarnessLaunchAgent::plist(
        basis_.appExecutable, (home / ".lumorra" / "computer-harness.log").string(),
        (home / ".lumorra" / "computer-harness.err.log").string());
    const fs::path plistPath = jobPlist();
    const std::optional<std::vector<std::uint8_t>> existingPlist = readIfPresent(files, plistPath);
    const bool plistUnchanged = existingPlist && *existingPlist == bytesOf(plistText);

    const auto jobAnswers = [this, &printJob] {
        try {
            return runLaunchctl(printJob) == 0;
        } catch (const std::exception&) {
            return false;
        }
    };

    // An older job ran a wrapper script that read the account token from the configuration.
    const std::optional<std::string> print = computerHarnessLaunchdOutput();
    const std::optional<bool> legacyByPrint =
        print ? ComputerHarnessLaunchAgent::loadedJobIsLegacy(*print) : std::optional<bool>();
    if (legacyByPrint) {
        legacyLauncherLoaded_ = *legacyByPrint;
    } else if (ComputerHarnessLaunchAgent::isLegacyLauncher(existingPlist)) {
        legacyLauncherLoaded_ = jobAnswers();
    } else {
        legacyLauncherLoaded_ = false;
    }
    const std::optional<std::string> legacyToken =
        legacyLauncherLoaded_ && !token.empty() ? std::optional<std::string>(token) : std::nullopt;

    fence_.run(generation, [&] {
        std::map<std::string, std::string> written = config;
        if (legacyToken) written["token"] = *legacyToken;
        writeComputerHarnessConfig(written, configPath);
    });

    const fs::path grants = harness / "grants.json";
    if (!exists(files, grants)) {
        const nlohmann::json roots{{"roots", nlohmann::json::array({(home / "Desktop").string()})}};
        core::writeFileAtomically(grants, bytesOf(core::writeIndentedCanonicalJson(roots) + "\n"), {}, files);
    }

    ComputerHarnessVersionStore store(home, files, operations_.selfCheck);
    const ComputerHarnessVersionStore::Install install = store.installComputerHarnessRuntime(basis_.runtimeDirectory);

    const bool labelLoaded = jobAnswers();
    const bool exited = install.existingActive || legacyComputerPapersPermitUpgrade()
                            ? ComputerHarnessLaunchPolicy::launchdKnownExited(computerHarnessLaunchdOutput())
                            : false;
    const LiveWorkProbe probe = probeComputerHarnessLiveWork(install.existingActive);
    const std::string plan = ComputerHarnessLaunchPolicy::planInstall(
        install.existingActive, install.preparedVersion, install.selfCheckOK, probe.liveTurn, probe.liveInteraction,
        probe.liveJob, probe.verdict, labelLoaded && !exited);

    if (plan == "defer") return false;
    if (plan == "abort") throw ComputerHarnessRuntimeError::selfCheckFailure();
    const std::optional<std::string> chosen =
        plan == "switch" && install.preparedVersion ? install.preparedVersion : install.existingActive;

    if (!chosen) throw ComputerHarnessRuntimeError::incompleteRuntime();
    const fs::path chosenDirectory = ComputerHarnessLaunchPolicy::versionDirectory(home, *chosen);
    const HarnessRuntimePaths paths(chosenDirectory, harness);
    const bool complete = !paths.node.empty() && !ComputerHarnessLaunchPolicy::productPathIsForbidden(paths.node) &&
                          AgentBridgeRuntimeProbe::isRunnableFile(paths.node) && exists(files, paths.cli) &&
                          !ComputerHarnessLaunchPolicy::productPathIsForbidden(paths.cli) && !paths.qvtBin.empty() &&
                          exists(files, paths.qvtBin) && !paths.runtimeBin.empty() && !paths.harnessPackage.empty() &&
                          store.computerHarnessKoffiSelfCheck(chosenDirectory);
    if (!complete) throw ComputerHarnessRuntimeError::incompleteRuntime();
    if (!ComputerHarnessLaunchAgent::executableIsInstallable(basis_.appExecutable)) {
        throw ComputerHarnessRuntimeError::notInstallable();
    }
    const std::optional<std::string> localToken = operations_.localToken();
    if (!localToken || localToken->empty()) throw ComputerHarnessRuntimeError::credentialMissing();

    // A restart waits until the runtime has no live work.
    bool launch = false;
    bool gate = false;
    std::optional<std::string> gateExisting;
    bool gateAsksExited = true;
    if (chosen == install.existingActive) {
        gate = exists(files, marker) || (labelLoaded && !plistUnchanged) || legacyLauncherLoaded_;
        gateExisting = install.existingActive;
    } else {
        gate = true;
        gateExisting = install.existingActive;
        gateAsksExited = install.existingActive || legacyComputerPapersPermitUpgrade();
    }
    if (gate) {
        const LiveWorkProbe again = probeComputerHarnessLiveWork(gateExisting);
        const bool exitedAgain =
            gateAsksExited && ComputerHarnessLaunchPolicy::launchdKnownExited(computerHarnessLaunchdOutput());
        const bool passes = again.verdict == "idle" || (again.verdict == "offline" && (!labelLoaded || exitedAgain));
        if (!passes) return false;
        if (!operations_.launchPermitted()) throw ComputerHarnessRuntimeError::launchRefused();
        launch = true;
    }

    makeFolders(files, plistPath.parent_path());
    fence_.run(generation, [&] {
        if (launch) {
            makeFolders(files, harness / "runtime");
            core::writeFileAtomically(marker, bytesOf(chosen.value_or("pending")), {}, files);
        }
        if (plan == "switch" && chosen != install.existingActive) store.switchComputerHarnessActive(*chosen);
        core::writeFileAtomically(plistPath, bytesOf(plistText), {.mode = 0644}, files);
    });

    fenceCheck(generation);
    const auto bootstrap = [&] {
        rotateLocalTokenBeforeLaunch();
        requireLaunchctl({"bootstrap", "gui/" + std::to_string(::getuid()), plistPath.string()});
        delivered_.reset();
    };
    if (launch && labelLoaded) {
        requireLaunchctl({"bootout", jobTarget()});
        fenceCheck(generation);
        bootstrap();
    } else if (launch || !labelLoaded) {
        bootstrap();
    } else if (ComputerHarnessLaunchPolicy::launchdKnownExited(computerHarnessLaunchdOutput())) {
        rotateLocalTokenBeforeLaunch();
        requireLaunchctl({"kickstart", jobTarget()});
        delivered_.reset();
    }

    fenceCheck(generation);
    fence_.run(generation, [&] {
        removeIfPresent(files, marker);
        if (legacyToken) writeComputerHarnessConfig(config, configPath);
        removeIfPresent(files, *operations_.legacyLocalTokenFile);
        removeIfPresent(files, home / ".lumorra" / "bin" / "computer-harness");
    });

    legacyLauncherLoaded_ = false;
    store.pruneComputerHarnessVersions(*chosen);
    verifiedKey_ = key;
    verifiedVersion_ = chosen;

    const bool ready = runtimeReady(token);
    fenceCheck(generation);
    return ready;
}

ComputerHarnessInstallerWorker::LocalResult ComputerHarnessInstallerWorker::probeGet(const std::string& target) {
    if (operations_.getJSON) {
        return operations_.getJSON("http://" + std::string(LumorraComputerUnixHTTP::localHost) + target);
    }
    return computerHarnessRequestJSON(target, "GET", std::nullopt, legacyLauncherLoaded_);
}

ComputerHarnessInstallerWorker::LiveWorkProbe ComputerHarnessInstallerWorker::probeComputerHarnessLiveWork(
    const std::optional<std::string>& existingActive) {
    const std::scoped_lock serial(serial_);
    const LocalResult runtime = probeGet("/v2/runtime");
    const std::string verdict =
        ComputerHarnessLaunchPolicy::drainProbeSequence({{"/v2/runtime", runtime.first, runtime.second}});
    if (verdict == "idle" || verdict == "busy") {
        if (!runtime.second) {
            const bool all = verdict == "busy";
            return {all, all, all, verdict};
        }
        const ComputerHarnessLaunchPolicy::LiveWork work = ComputerHarnessLaunchPolicy::liveWork(*runtime.second);
        return {work.liveTurn, work.liveInteraction, work.liveJob, verdict};
    }
    if (verdict != "unknown") return {false, false, false, "offline"};
    const LiveWorkProbe unknown{true, true, true, "unknown"};
    if (existingActive || runtime.first != 404) return unknown;

    // A runtime older than the versioned interface.
    const LocalResult capabilities = probeGet("/v2/capabilities");
    if (capabilities.first != 404) return unknown;
    const LocalResult state = probeGet("/state");
    const std::string legacy = ComputerHarnessLaunchPolicy::legacyDrainVerdict(std::nullopt, 404, 404, state.first,
                                                                               state.second, basis_.machineId);
    if (legacy == "idle" && legacyComputerWorkerCanStop()) return {false, false, false, "idle"};
    if (legacy == "busy") return {true, false, false, "busy"};
    return unknown;
}

bool ComputerHarnessInstallerWorker::legacyComputerPapersPermitUpgrade() {
    core::FileSystem& files = *basis_.fileSystem;
    const fs::path sessions = harnessDirectory() / "sessions";
    if (!exists(files, sessions)) return true;
    std::vector<std::string> names;
    if (files.listDirectory(sessions, names) != 0) return false;
    for (const std::string& name : names) {
        if (fs::path(name).extension() != ".json") continue;
        const std::optional<std::vector<std::uint8_t>> bytes = readIfPresent(files, sessions / name);
        const std::optional<nlohmann::json> object =
            bytes ? core::parseStrictJsonObject(*bytes) : std::optional<nlohmann::json>();
        if (!object) return false;
        const auto pending = object->find("pendingApproval");
        if (pending != object->end() && !pending->is_null()) return false;
    }
    return true;
}

bool ComputerHarnessInstallerWorker::legacyComputerWorkerCanStop() {
    if (!legacyComputerPapersPermitUpgrade()) return false;
    const std::optional<std::string> print = computerHarnessLaunchdOutput();
    if (!print) return false;
    std::istringstream lines(*print);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line.compare(first, 6, "pid = ") != 0) continue;
        std::string digits = line.substr(first + 6);
        digits.erase(digits.find_last_not_of(" \t\r") + 1);
        std::int32_t pid = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        if (error != std::errc() || end != digits.data() + digits.size() || pid < 2) return false;
        // No child process: a readable table always lists this process, so an empty one says nothing.
        const std::vector<std::int32_t> pids = operations_.processTable->processIDs(std::nullopt, 1u << 20);
        if (pids.empty()) return false;
        for (const std::int32_t candidate : pids) {
            const std::optional<platform::ProcessRecord> record = operations_.processTable->record(candidate);
            if (record && record->parentPid == pid) return false;
        }
        return true;
    }
    return false;
}

}  // namespace lumorra::mackit

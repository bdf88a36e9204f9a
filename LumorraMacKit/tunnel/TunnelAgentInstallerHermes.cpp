#include "LumorraMacKit/tunnel/TunnelAgentInstaller.h"

#include "LumorraMacKit/tunnel/HermesBridgeLaunchAgent.h"
#include "LumorraMacKit/tunnel/HermesBridgeSecrets.h"
#include "LumorraMacKit/bridgeservice/RuntimeManifest.h"
#include "LumorraMacKit/tunnel/TunnelAgentInstallFailure.h"
#include "LumorraMacKit/tunnel/TunnelNetworkParsing.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/errors/PosixError.h"
#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraCore/text/StandardizedPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

namespace lumorra::mackit {

namespace {

using Failure = TunnelAgentInstallFailure;

// The app's own manifest is small; anything near this is not one.
constexpr std::int64_t kManifestBytes = 16 * 1024 * 1024;
constexpr std::size_t kCopyChunk = 1024 * 1024;
constexpr std::int64_t kConfigurationBytes = 65'536;
constexpr std::int64_t kPropertyListBytes = 1'048'576;

bool stopped(const core::asio::cancellation_state& state) {
    return state.cancelled() != core::asio::cancellation_type::none;
}

// Cancellation is read from the coroutine's own state: once cancelled, awaiting a nested coroutine would
// throw the bare cancellation error instead.
void throwIfStopped(const core::asio::cancellation_state& state) {
    if (stopped(state)) throw TunnelAgentInstallFailure(TunnelAgentInstallFailure::Case::cancelled);
}

std::optional<std::string> textMember(const std::optional<nlohmann::json>& object, const char* key) {
    if (!object) return std::nullopt;
    const auto found = object->find(key);
    if (found == object->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The installer's launchctl as the job's rollback takes it: the exit status, or -1 for a run that failed.
core::asio::awaitable<std::int32_t> launchctlStatus(const TunnelAgentInstaller& installer,
                                                    std::vector<std::string> arguments) {
    std::int32_t status = -1;
    try {
        const AgentBridgeCommandResult result = co_await installer.launchctl(std::move(arguments));
        status = result.status;
    } catch (...) {
        // A cancellation too: the rollback reads a run that failed as -1 and goes on.
        status = -1;
    }
    co_return status;
}

bool isInstalledEntry(std::string_view path) { return path == "bin/node" || path.starts_with("hermes-bridge/"); }

// Closes the descriptor on every way out.
struct Descriptor {
    core::FileSystem& files;
    int fd;
    ~Descriptor() {
        if (fd >= 0) files.close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// Copies `source` to the new file `destination` with `mode`, returning the lower-case hex SHA-256 of the
// bytes copied. Hashing what is copied means the digest checked is the digest of the installed file.
std::string copyHashing(core::FileSystem& files, const std::filesystem::path& source,
                        const std::filesystem::path& destination, mode_t mode) {
    Descriptor in{files, files.open(source, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0)};
    if (in.fd < 0) throw Failure(Failure::Case::invalidRuntimePath);
    struct ::stat status {};
    if (files.fstat(in.fd, status) != 0 || !S_ISREG(status.st_mode)) throw Failure(Failure::Case::invalidRuntimePath);
    Descriptor out{files, files.open(destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (out.fd < 0) throw core::PosixError(-out.fd, "create failed for " + destination.filename().string());
    core::Sha256 digest;
    std::vector<std::uint8_t> buffer(kCopyChunk);
    for (;;) {
        const ssize_t got = files.read(in.fd, buffer);
        if (got < 0) throw core::PosixError(static_cast<int>(-got), "read failed for " + source.filename().string());
        if (got == 0) break;
        const std::span<const std::uint8_t> chunk(buffer.data(), static_cast<std::size_t>(got));
        digest.update(chunk);
        std::size_t written = 0;
        while (written < chunk.size()) {
            const ssize_t wrote = files.write(out.fd, chunk.subspan(written));
            if (wrote <= 0) {
                throw core::PosixError(wrote < 0 ? static_cast<int>(-wrote) : EIO,
                                       "write failed for " + destination.filename().string());
            }
            written += static_cast<std::size_t>(wrote);
        }
    }
    // The creation mode went through the umask; the runtime file's own bits (node's execute bit) stay.
    // The bytes are on disk before the copy can be named.
    if (files.fchmod(out.fd, mode) != 0 || files.fsync(out.fd) != 0 || files.close(out.release()) != 0) {
        throw core::PosixError(EIO, "write failed for " + destination.filename().string());
    }
    const std::vector<std::uint8_t> sum = digest.finish();
    return core::hexEncode(sum);
}

}  // namespace

void TunnelAgentInstaller::requireInstallableAppLocation() const {
    if (!hermesExecAgentExecutable_) return;
    const std::string path = hermesExecAgentExecutable_->string();
    if (!path.starts_with("/") || path.find("/AppTranslocation/") != std::string::npos || path.starts_with("/Volumes/")) {
        throw Failure(Failure::Case::appLocationNotInstallable);
    }
}

TunnelAgentInstaller::HermesConfigValues TunnelAgentInstaller::hermesConfigValues(
    const TunnelProvision& provision, const HermesProviderEvidence& provider,
    const std::optional<nlohmann::json>& previousConfig, const std::optional<HermesBridgeSecretValue>& previousStore,
    bool legacyLauncherLoaded) {
    const bool sameProvider = textMember(previousConfig, "providerBaseURL") == provider.baseURL;
    std::optional<std::string> apiKey;
    if (sameProvider) {
        apiKey = legacyLauncherLoaded ? textMember(previousConfig, "apiKey")
                                      : (previousStore ? previousStore->apiKey : std::nullopt);
        apiKey = HermesBridgeSecretValue::normalized(apiKey);
    }
    std::optional<std::string> model;
    const std::optional<std::string> previousModel = textMember(previousConfig, "model");
    const auto& listed = provider.models;
    if (sameProvider && previousModel &&
        (listed.empty() || std::find(listed.begin(), listed.end(), *previousModel) != listed.end())) {
        model = previousModel;
    } else if (!listed.empty()) {
        model = listed.front();
    }
    std::optional<std::string> relayUrl = provision.relayOrigin();
    if (relayUrl == kProductionRelayOrigin) relayUrl.reset();
    const std::optional<std::string> relayToken = HermesBridgeSecretValue::normalized(provision.relayToken);
    if (!relayToken) throw Failure(Failure::Case::configWriteFailed);
    return {HermesBridgeSecretValue{*relayToken, apiKey},
            HermesJobConfigFields{provision.subdomain, provider.baseURL, model, relayUrl}};
}

core::asio::awaitable<void> TunnelAgentInstaller::installHermes(TunnelProvision provision,
                                                                std::optional<HermesProviderEvidence> provider,
                                                                std::int64_t generation, bool installRuntime,
                                                                Progress progress) {
    throwIfStopped(co_await core::asio::this_coro::cancellation_state);
    const HermesRun run = hermesRun();
    if (!hermesJobWriter_) throw Failure(Failure::Case::configWriteFailed);
    co_await report(progress, TunnelAgentTransactionStep::selectingProvider);
    const HermesProviderEvidence chosen = provider.value_or(defaultHermesProvider());
    if (!TunnelNetworkParsing::isLoopbackHTTPBaseURL(chosen.baseURL)) throw Failure(Failure::Case::nonLoopbackProvider);

    // The snapshot, all of it before the first change.
    const std::filesystem::path configuration = layout_.hermesConfiguration();
    const std::filesystem::path propertyList = layout_.hermesPropertyList(surroundings_.environment);
    std::optional<std::vector<std::uint8_t>> previousConfig = readOptionalPrivateFile(configuration, kConfigurationBytes);
    std::optional<std::vector<std::uint8_t>> previousPlist = readOptionalPrivateFile(propertyList, kPropertyListBytes);
    std::optional<nlohmann::json> previousObject;
    if (previousConfig) {
        nlohmann::json parsed = nlohmann::json::parse(previousConfig->begin(), previousConfig->end());
        if (parsed.is_object()) previousObject = std::move(parsed);
    }
    std::optional<HermesBridgeSecretValue> previousStore;
    HermesBridgeSecrets& secrets = *hermesSecrets_;
    try {
        const std::scoped_lock hold(secrets.lock());
        previousStore = secrets.readLocked();
    } catch (...) {
        throw Failure(Failure::Case::configWriteFailed);
    }
    requireInstallableAppLocation();
    const bool serviceWasLoaded = co_await isLoaded(std::string(HermesBridgeLaunchAgent::label));
    // A print that a cancellation cut short reads as "not loaded"; recorded, it would have the rollback
    // boot out a job that ran before the install.
    throwIfStopped(co_await core::asio::this_coro::cancellation_state);
    std::optional<std::string> previousCurrentTarget;
    std::error_code linkError;
    const std::filesystem::path target = std::filesystem::read_symlink(layout_.hermesRoot() / "current", linkError);
    if (!linkError) previousCurrentTarget = target.string();
    storeHermesTransaction(HermesTransaction{generation, std::move(previousConfig), std::move(previousPlist),
                                             previousStore, std::move(previousCurrentTarget), serviceWasLoaded, false});

    // The job's legacy test prints the job, which blocks.
    auto legacyTest = [job = hermesJobWriter_] { return job->legacyLauncherLoaded(); };
    const bool legacyLoaded = co_await core::blockingCall(surroundings_.blocking, std::move(legacyTest));
    HermesConfigValues values = hermesConfigValues(provision, chosen, previousObject, previousStore, legacyLoaded);
    const std::optional<std::filesystem::path> execAgent = hermesExecAgentExecutable_;
    HermesJobInstalling::BeforeFiles beforeFiles = [this, installRuntime, progress, propertyList] {
        return hermesBeforeFiles(installRuntime, progress, propertyList);
    };
    HermesJobInstalling::WriteFile writeFile = [this](std::span<const std::uint8_t> data,
                                                      const std::filesystem::path& path) {
        try {
            writePrivateData(data, path);
        } catch (const std::exception& error) {
            throw HermesJobWriteError(error.what());
        }
    };
    bool writeFailed = false;
    try {
        co_await hermesJobWriter_->install(std::move(values.secret), std::move(values.fields), execAgent,
                                           std::move(beforeFiles), std::move(writeFile));
    } catch (const HermesJobWriteError&) {
        writeFailed = true;
    }
    if (writeFailed) throw Failure(Failure::Case::configWriteFailed);

    throwIfStopped(co_await core::asio::this_coro::cancellation_state);
    co_await report(progress, TunnelAgentTransactionStep::startingService);
    const HermesJobStartPlan plan = co_await hermesJobWriter_->startSteps(execAgent, serviceWasLoaded);
    if (plan.reload) markHermesReloaded(generation);
    for (const HermesJobStartStep& step : plan.steps) {
        std::vector<std::string> arguments = step.arguments;
        if (!step.required) {
            try {
                co_await launchctl(std::move(arguments));
            } catch (...) {
                if (core::isCancellation(std::current_exception())) throw;
                // An optional step's failure does not stop the install.
            }
            continue;
        }
        const AgentBridgeCommandResult result = co_await launchctl(std::move(arguments));
        if (result.status != 0) throw Failure::launchctlFailed(result.status);
    }
    if (execAgent) {
        // The job's print blocks, so the strip runs on the blocking pool.
        auto strip = [job = hermesJobWriter_] { return job->stripAfterExecAgentLoaded(); };
        try {
            co_await core::blockingCall(surroundings_.blocking, std::move(strip));
        } catch (...) {
            if (core::isCancellation(std::current_exception())) throw;
            // Best effort: a later refresh strips the file secrets again.
        }
    }
}

core::asio::awaitable<void> TunnelAgentInstaller::rollbackHermes(std::int64_t generation) {
    // Raised for the whole rollback, so the job's own reconciliation keeps off until the old state is back.
    const HermesRun run = hermesRun();
    const std::optional<HermesTransaction> record = takeHermesTransaction(generation);
    if (!record) co_return;
    if (!hermesJobWriter_) {
        // Without a job no install recorded anything; the files are all there is to put back.
        restoreHermesFiles(*record);
        co_return;
    }
    HermesJobInstalling::RestoreFiles restoreFiles = [this, snapshot = *record] { restoreHermesFiles(snapshot); };
    HermesJobInstalling::IsLoaded loaded = [this] { return isLoaded(std::string(HermesBridgeLaunchAgent::label)); };
    HermesJobInstalling::LaunchctlStatus statusOf = [this](std::vector<std::string> arguments) {
        return launchctlStatus(*this, std::move(arguments));
    };
    try {
        co_await hermesJobWriter_->rollback(record->previousStore, std::move(restoreFiles), record->serviceWasLoaded,
                                            record->reloaded, std::move(loaded), std::move(statusOf));
    } catch (...) {
        // A rollback has no one to report to: what could not be undone stays as the install left it.
    }
}

void TunnelAgentInstaller::restoreHermesFiles(const HermesTransaction& record) const {
    // Each step is put back durably on its own; one that fails is skipped, as a rollback reports nothing.
    // A folder is never removed: a rollback must not delete what the install did not make.
    try {
        if (record.previousCurrentTarget) {
            replaceCurrentLink(*record.previousCurrentTarget);
        } else {
            removePrivateFile(layout_.hermesRoot() / "current");
        }
    } catch (...) {
        // Skipped: a rollback reports nothing.
    }
    const auto restore = [&](const std::optional<std::vector<std::uint8_t>>& previous, const std::filesystem::path& path) {
        try {
            if (previous) {
                writePrivateData(*previous, path);
            } else {
                removePrivateFile(path);
            }
        } catch (...) {
            // Skipped: a rollback reports nothing.
        }
    };
    restore(record.previousPlist, layout_.hermesPropertyList(surroundings_.environment));
    restore(record.previousConfig, layout_.hermesConfiguration());
}

core::asio::awaitable<void> TunnelAgentInstaller::hermesBeforeFiles(bool installRuntime, Progress progress,
                                                                    std::filesystem::path propertyList) const {
    if (installRuntime) {
        throwIfStopped(co_await core::asio::this_coro::cancellation_state);
        co_await report(progress, TunnelAgentTransactionStep::installingRuntime);
        co_await installHermesRuntime();
        throwIfStopped(co_await core::asio::this_coro::cancellation_state);
    }
    co_await report(progress, TunnelAgentTransactionStep::writingService);
    createPrivateDirectory(propertyList.parent_path());
    createPrivateDirectory(layout_.hermesRoot() / "logs");
}

void TunnelAgentInstaller::verifyHermes(const std::optional<HermesProviderEvidence>& provider,
                                        bool requireRuntime) const {
    requireInstallableAppLocation();
    const HermesProviderEvidence chosen = provider.value_or(defaultHermesProvider());
    if (!TunnelNetworkParsing::isLoopbackHTTPBaseURL(chosen.baseURL)) throw Failure(Failure::Case::nonLoopbackProvider);
    if (requireRuntime) {
        const std::optional<TunnelFileInfo> manifest = fileSystem_->info(layout_.runtimeManifest().string());
        if (!manifest || !manifest->isRegularFile) throw Failure(Failure::Case::bundledArtifactMissing);
    }
}

core::asio::awaitable<void> TunnelAgentInstaller::installHermesRuntime() const {
    auto copy = [this] { copyHermesRuntime(); };
    co_await core::blockingCall(surroundings_.blocking, std::move(copy));
}

void TunnelAgentInstaller::copyHermesRuntime() const {
    core::FileSystem& files = *fileManager_;
    std::vector<std::uint8_t> manifestBytes;
    try {
        manifestBytes = fileSystem_->readRegularFile(layout_.runtimeManifest().string(), kManifestBytes);
    } catch (...) {
        throw Failure(Failure::Case::bundledArtifactMissing);
    }
    RuntimeManifest manifest;
    try {
        manifest = RuntimeManifest::decode(manifestBytes);
    } catch (...) {
        throw Failure(Failure::Case::invalidBundledManifest);
    }
    std::vector<std::pair<std::string, std::string>> installed;  // ascending: the map's order
    for (const auto& entry : manifest.files) {
        if (isInstalledEntry(entry.first)) installed.emplace_back(entry.first, entry.second);
    }
    if (manifest.version.empty() || installed.size() < 2 || !manifest.files.contains("bin/node")) {
        throw Failure(Failure::Case::invalidBundledManifest);
    }

    const std::string id = RuntimeManifest::versionID(manifestBytes);
    const std::filesystem::path versions = layout_.hermesRoot() / "versions";
    createPrivateDirectory(versions);
    const std::filesystem::path version = versions / id;
    struct ::stat status {};
    if (files.lstat(version, status) != 0) {
        const std::string stagingName = ".staging-" + core::Uuid::random().upperText();
        const std::filesystem::path staging = versions / stagingName;
        createPrivateDirectory(staging);
        try {
            // Every folder of the copy, deepest first, is flushed before the copy gets its name.
            std::set<std::filesystem::path, std::greater<>> folders;
            for (const auto& [path, expected] : installed) {
                const std::filesystem::path source = validatedRuntimeFile(path, layout_.bundledRuntime);
                const std::filesystem::path destination = staging / path;
                createPrivateDirectory(destination.parent_path());
                for (std::filesystem::path folder = destination.parent_path(); folder != staging;
                     folder = folder.parent_path()) {
                    folders.insert(folder);
                }
                const std::optional<TunnelFileInfo> info = fileSystem_->info(source.string());
                const mode_t mode = info ? static_cast<mode_t>(info->permissions & 0777U) : 0600;
                if (copyHashing(files, source, destination, mode) != expected) {
                    throw Failure(Failure::Case::runtimeHashMismatch);
                }
            }
            // Flushes the staging folder itself after its last entry.
            writePrivateData(manifestBytes, staging / "manifest.json");
            for (const std::filesystem::path& folder : folders) syncFolder(folder);
            const core::FileDescriptor parent(files, files.open(versions, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
            if (!parent) throw core::PosixError(-parent.get(), "rename failed for " + id);
            const int moved = files.renameAt(parent.get(), stagingName, parent.get(), id, core::RenameMode::noReplace);
            if (moved < 0) throw core::PosixError(-moved, "rename failed for " + id);
            // On disk before anything names it: after a power loss "current" must not name a copy that
            // never got there. The root holds "versions", which may be new.
            if (const int synced = core::syncFolder(files, parent.get()); synced < 0) {
                throw core::PosixError(-synced, "rename failed for " + id);
            }
            syncFolder(layout_.hermesRoot());
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove_all(staging, ignored);
            throw;
        }
    }
    replaceCurrentLink("versions/" + id);
}

std::filesystem::path TunnelAgentInstaller::validatedRuntimeFile(const std::string& path,
                                                                 const std::filesystem::path& root) const {
    const Failure invalid(Failure::Case::invalidRuntimePath);
    if (path.empty() || path.starts_with("/")) throw invalid;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0) throw invalid;
        start = end + 1;
    }
    const std::string base = core::standardizedPath(root).string();
    const std::filesystem::path candidate = core::standardizedPath(root / path);
    if (!candidate.string().starts_with(base + "/")) throw invalid;
    const std::optional<TunnelFileInfo> info = fileSystem_->info(candidate.string());
    if (!info || !info->isRegularFile || info->isSymbolicLink) throw invalid;
    return candidate;
}

void TunnelAgentInstaller::replaceCurrentLink(const std::string& destination) const {
    core::FileSystem& files = *fileManager_;
    const std::filesystem::path root = layout_.hermesRoot();
    createPrivateDirectory(root);
    const std::string link = ".current-" + core::Uuid::random().upperText();
    const core::FileDescriptor folder(files, files.open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!folder) throw core::PosixError(-folder.get(), "create failed for " + link);
    if (::symlinkat(destination.c_str(), folder.get(), link.c_str()) != 0) {
        throw core::PosixError(errno, "create failed for " + link);
    }
    // The new link is on disk before it moves, and its move before anyone is told: a power loss leaves
    // the old "current" or the new one, never a name without its link.
    if (core::syncFolder(files, folder.get()) < 0 ||
        files.renameAt(folder.get(), link, folder.get(), "current", core::RenameMode::replace) < 0) {
        files.unlinkAt(folder.get(), link, 0);
        throw Failure(Failure::Case::invalidRuntimePath);
    }
    if (core::syncFolder(files, folder.get()) < 0) throw Failure(Failure::Case::invalidRuntimePath);
}

}  // namespace lumorra::mackit

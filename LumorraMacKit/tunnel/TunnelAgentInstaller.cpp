#include "LumorraMacKit/tunnel/TunnelAgentInstaller.h"

#include "LumorraMacKit/tunnel/HermesBridgeLaunchAgent.h"
#include "LumorraMacKit/tunnel/HermesBridgeSecrets.h"
#include "LumorraMacKit/tunnel/HermesTransactionGate.h"
#include "LumorraMacKit/tunnel/SystemTunnelProcessRunner.h"
#include "LumorraMacKit/tunnel/TunnelProbeFileError.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/errors/PosixError.h"
#include "LumorraCore/files/DurableFiles.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace lumorra::mackit {

namespace {

constexpr std::size_t kLaunchctlOutputBytes = 16'384;
constexpr double kLaunchctlSeconds = 15;
constexpr auto kLaunchctlTimeout = std::chrono::seconds(15);
constexpr auto kHermesPrintTimeout = std::chrono::seconds(5);
constexpr core::Duration kBootoutPoll = std::chrono::milliseconds(50);
constexpr core::Duration kBootoutWait = std::chrono::seconds(30);

std::string nameOf(const std::filesystem::path& path) { return path.filename().string(); }

// launchd lists a booted-out job until its process has ended and refuses to load it again meanwhile, so a
// bootout is over once "print" of its target no longer succeeds (or after kBootoutWait).
core::asio::awaitable<void> untilUnlisted(const SystemTunnelProcessRunner& runner, std::string program,
                                          std::string target, core::Clock& clock) {
    const core::Duration started = clock.now(core::TimeBase::uptime);
    for (;;) {
        bool listed = false;
        try {
            std::vector<std::string> print{"print", target};
            std::string launcher = program;
            const TunnelProcessOutput printed = co_await runner.run(std::move(launcher), std::move(print), kLaunchctlSeconds);
            listed = printed.status == 0;
        } catch (const std::exception&) {
            listed = false;
        }
        if (!listed || clock.now(core::TimeBase::uptime) - started >= kBootoutWait) co_return;
        co_await core::sleep(clock, kBootoutPoll, core::TimeBase::uptime);
    }
}

}  // namespace

TunnelAgentInstaller::TunnelAgentInstaller(Arguments arguments, Surroundings surroundings)
    : fileManager_(arguments.fileManager != nullptr ? arguments.fileManager : &core::FileSystem::system()),
      fileSystem_(std::move(arguments.fileSystem)),
      processRunner_(std::move(arguments.processRunner)),
      layout_(std::move(arguments.layout)),
      launchctl_(std::move(arguments.launchctl)),
      userID_(0),
      temporaryDirectory_(arguments.temporaryDirectory ? std::move(*arguments.temporaryDirectory)
                                                       : platform::PlatformPaths::fromEnvironment().temporaryRoot()),
      downloadProgram_(std::move(arguments.downloadProgram)),
      runProgram_(std::move(arguments.runProgram)),
      hermesGate_(std::make_shared<HermesTransactionGate>()),
      hermesJobWriter_(std::move(arguments.hermesJobWriter)),
      surroundings_(std::move(surroundings)) {
    if (!fileSystem_ || !processRunner_) throw std::invalid_argument("a tunnel installer needs its file system and runner");
    userID_ = arguments.userID.value_or(fileSystem_->currentUserID());
    if (!launchctl_) {
        launchctl_ = [this](std::vector<std::string> command) { return runLaunchctl(std::move(command)); };
    }
    if (!downloadProgram_) {
        downloadProgram_ = [](const AgentProgramRecipe& recipe) { return AgentProgramInstaller::downloadOfficial(recipe); };
    }
    if (!runProgram_) {
        runProgram_ = [](const std::filesystem::path& script, const AgentProgramRecipe& recipe,
                         const AgentProgramInstaller::Environment& environment) {
            return AgentProgramInstaller::runOfficial(script, recipe, environment);
        };
    }
    HermesPrint print = std::move(arguments.hermesLaunchctlPrint);
    if (!print) {
        print = [](const std::string& label) { return LaunchctlPrint::runBlocking(label, kHermesPrintTimeout); };
    }
    hermesSecrets_ = std::move(arguments.hermesSecrets);
    if (!hermesSecrets_) hermesSecrets_ = std::make_shared<HermesBridgeSecrets>(layout_.homeDirectory);
    hermesExecAgentExecutable_ = std::move(arguments.hermesExecAgentExecutable);
    if (!hermesExecAgentExecutable_) {
        if (std::optional<std::string> standard = HermesBridgeLaunchAgent::defaultExecAgentExecutable()) {
            hermesExecAgentExecutable_ = std::move(*standard);
        }
    }
    HermesBridgeLaunchAgent::Record job;
    job.homeDirectory = layout_.homeDirectory;
    job.hermesRoot = layout_.hermesRoot();
    if (hermesExecAgentExecutable_) job.execAgentExecutable = hermesExecAgentExecutable_->string();
    job.secrets = hermesSecrets_;
    job.uid = userID_;
    job.launchctlPrint = std::move(print);
    job.transactionGate = hermesGate_;
    job.blocking = surroundings_.blocking;
    job.environment = surroundings_.environment;
    hermesJob_ = std::make_shared<HermesBridgeLaunchAgent>(std::move(job));
    if (!hermesJobWriter_) hermesJobWriter_ = hermesJob_;
}

HermesProviderEvidence TunnelAgentInstaller::defaultHermesProvider() {
    return HermesProviderEvidence{"http://127.0.0.1:11434", 11434, TunnelProbe::Ok{}, {}, false};
}

core::asio::awaitable<AgentBridgeCommandResult> TunnelAgentInstaller::launchctl(std::vector<std::string> arguments) const {
    auto run = launchctl_(std::move(arguments));
    co_return co_await std::move(run);
}

core::asio::awaitable<AgentBridgeCommandResult> TunnelAgentInstaller::runLaunchctl(
    std::vector<std::string> arguments) const {
    const bool jobStart = !arguments.empty() && (arguments.front() == "bootstrap" || arguments.front() == "kickstart");
    if (jobStart && DesktopBridgeJobs::enabled(surroundings_.environment)) {
        // The gated entry blocks on its process-wide lock, so it runs on the blocking pool.
        auto start = [arguments, execution = surroundings_.launchControl, environment = surroundings_.environment] {
            return DesktopBridgeJobs::run(arguments, kLaunchctlTimeout, execution, environment);
        };
        const std::int32_t status = co_await core::blockingCall(surroundings_.blocking, std::move(start));
        co_return AgentBridgeCommandResult{status};
    }
    const SystemTunnelProcessRunner runner(kLaunchctlOutputBytes, surroundings_.launchControl.clock);
    const std::optional<std::string> bootout =
        arguments.size() == 2 && arguments.front() == "bootout" ? std::optional(arguments[1]) : std::nullopt;
    std::string program = surroundings_.launchControl.program.string();
    const TunnelProcessOutput output = co_await runner.run(program, std::move(arguments), kLaunchctlSeconds);
    if (bootout && output.status == 0) {
        core::Clock& clock =
            surroundings_.launchControl.clock ? *surroundings_.launchControl.clock : core::defaultClock();
        co_await untilUnlisted(runner, std::move(program), *bootout, clock);
    }
    co_return AgentBridgeCommandResult{output.status};
}

core::asio::awaitable<bool> TunnelAgentInstaller::isLoaded(std::string label) const {
    std::vector<std::string> arguments{"print", "gui/" + std::to_string(userID_) + "/" + label};
    bool loaded = false;
    try {
        const AgentBridgeCommandResult result = co_await launchctl(std::move(arguments));
        loaded = result.status == 0;
    } catch (...) {
        // A cancellation too reads as not loaded: the install checks its own stop right after.
        loaded = false;
    }
    co_return loaded;
}

void TunnelAgentInstaller::createPrivateDirectory(const std::filesystem::path& path) const {
    core::FileSystem& files = *fileManager_;
    struct ::stat status {};
    if (files.lstat(path, status) == 0) return;
    std::filesystem::path current;
    for (const std::filesystem::path& part : path) {
        if (part.empty()) continue;
        current /= part;
        if (files.lstat(current, status) == 0) continue;
        // Flushed into its parent: a job file or configuration must not outlive the folder it names.
        const int made = core::makeFolderDurably(files, current, 0700);
        if (made < 0 && made != -EEXIST) throw core::PosixError(-made, "create failed for " + nameOf(current));
    }
}

namespace {

// A folder opened for the *at calls and for its flush; a link to a folder is followed, as a path is.
core::FileDescriptor openFolder(core::FileSystem& files, const std::filesystem::path& folder) {
    const std::filesystem::path at = folder.empty() ? std::filesystem::path(".") : folder;
    return core::FileDescriptor(files, files.open(at, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
}

// A new 0600 file `name` in the open folder, all of `data` in it and flushed to disk before it is closed.
// On a failure after the creation the file is removed again.
void writeNewFlushed(core::FileSystem& files, int folder, const std::string& name, std::span<const std::uint8_t> data) {
    const int fd = files.openAt(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw core::PosixError(-fd, "create failed for " + name);
    int result = core::writeAll(files, fd, data);
    if (result == 0) result = files.fsync(fd);
    const int closed = files.close(fd);
    if (result == 0 && closed == 0) return;
    files.unlinkAt(folder, name, 0);
    throw core::PosixError(result < 0 ? -result : (closed < 0 ? -closed : EIO), "write failed for " + name);
}

}  // namespace

void TunnelAgentInstaller::writeNewPrivateFile(std::span<const std::uint8_t> data,
                                               const std::filesystem::path& path) const {
    core::FileSystem& files = *fileManager_;
    const std::string name = nameOf(path);
    const core::FileDescriptor folder = openFolder(files, path.parent_path());
    if (!folder) throw core::PosixError(-folder.get(), "create failed for " + name);
    writeNewFlushed(files, folder.get(), name, data);
    // The file's name is on disk only once its folder is.
    if (const int synced = core::syncFolder(files, folder.get()); synced < 0) {
        files.unlinkAt(folder.get(), name, 0);
        throw core::PosixError(-synced, "create failed for " + name);
    }
}

void TunnelAgentInstaller::writePrivateData(std::span<const std::uint8_t> data,
                                            const std::filesystem::path& path) const {
    core::FileSystem& files = *fileManager_;
    createPrivateDirectory(path.parent_path());
    const std::string name = nameOf(path);
    const std::string sibling = "." + name + "-" + core::Uuid::random().upperText() + ".tmp";
    const core::FileDescriptor folder = openFolder(files, path.parent_path());
    if (!folder) throw core::PosixError(-folder.get(), "create failed for " + sibling);
    // A sibling that failed is gone already; the old file is untouched until the rename.
    writeNewFlushed(files, folder.get(), sibling, data);
    if (const int renamed = files.renameAt(folder.get(), sibling, folder.get(), name, core::RenameMode::replace);
        renamed < 0) {
        files.unlinkAt(folder.get(), sibling, 0);
        throw core::PosixError(-renamed, "rename failed for " + name);
    }
    // Without this the rename itself may not survive a power loss.
    if (const int synced = core::syncFolder(files, folder.get()); synced < 0) {
        throw core::PosixError(-synced, "rename failed for " + name);
    }
}

bool TunnelAgentInstaller::removePrivateFile(const std::filesystem::path& path) const {
    core::FileSystem& files = *fileManager_;
    const core::FileDescriptor folder = openFolder(files, path.parent_path());
    if (!folder) return false;
    const std::string name = nameOf(path);
    struct ::stat status {};
    if (files.fstatAt(folder.get(), name, status, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(status.st_mode)) return false;
    if (files.unlinkAt(folder.get(), name, 0) != 0) return false;
    // A removal that never reached the disk would bring the file back after a power loss.
    core::syncFolder(files, folder.get());
    return true;
}

void TunnelAgentInstaller::syncFolder(const std::filesystem::path& folder) const {
    core::FileSystem& files = *fileManager_;
    const core::FileDescriptor open = openFolder(files, folder);
    if (!open) throw core::PosixError(-open.get(), "flush failed for " + nameOf(folder));
    if (const int synced = core::syncFolder(files, open.get()); synced < 0) {
        throw core::PosixError(-synced, "flush failed for " + nameOf(folder));
    }
}

std::optional<std::vector<std::uint8_t>> TunnelAgentInstaller::readOptionalPrivateFile(
    const std::filesystem::path& path, std::int64_t maximumBytes) const {
    try {
        return fileSystem_->readRegularFile(path.string(), maximumBytes);
    } catch (const TunnelProbeFileError& error) {
        if (error.kind() == TunnelProbeFileErrorKind::missing) return std::nullopt;
        throw;
    }
}

core::asio::awaitable<void> TunnelAgentInstaller::report(Progress progress, TunnelAgentTransactionStep step) const {
    if (!progress) co_return;
    auto call = [progress = std::move(progress), step]() -> core::asio::awaitable<void> {
        progress(step);
        co_return;
    };
    co_await core::call(surroundings_.main, std::move(call));
}

void TunnelAgentInstaller::storeVarnicleTransaction(VarnicleTransaction transaction) {
    const std::scoped_lock hold(stateLock_);
    varnicleTransaction_ = std::move(transaction);
}

std::optional<TunnelAgentInstaller::VarnicleTransaction> TunnelAgentInstaller::varnicleTransaction() const {
    const std::scoped_lock hold(stateLock_);
    return varnicleTransaction_;
}

void TunnelAgentInstaller::setRemoveIncompletePlugin(std::int64_t generation, bool remove) {
    const std::scoped_lock hold(stateLock_);
    if (varnicleTransaction_ && varnicleTransaction_->generation == generation) {
        varnicleTransaction_->removeIncompletePlugin = remove;
    }
}

void TunnelAgentInstaller::markProvisioningStarted(std::int64_t generation) {
    const std::scoped_lock hold(stateLock_);
    if (varnicleTransaction_ && varnicleTransaction_->generation == generation) {
        varnicleTransaction_->provisioningStarted = true;
    }
}

void TunnelAgentInstaller::storeHermesTransaction(HermesTransaction transaction) {
    // The gate's lock is taken inside the installer's, never the other way round.
    const std::scoped_lock hold(stateLock_);
    hermesTransaction_ = std::move(transaction);
    hermesGate_->setPending(true);
}

std::optional<TunnelAgentInstaller::HermesTransaction> TunnelAgentInstaller::hermesTransaction() const {
    const std::scoped_lock hold(stateLock_);
    return hermesTransaction_;
}

void TunnelAgentInstaller::markHermesReloaded(std::int64_t generation) {
    const std::scoped_lock hold(stateLock_);
    if (hermesTransaction_ && hermesTransaction_->generation == generation) hermesTransaction_->reloaded = true;
}

void TunnelAgentInstaller::commit(TunnelAgentMode mode) {
    const std::scoped_lock hold(stateLock_);
    switch (mode) {
    case TunnelAgentMode::varnicle:
        varnicleTransaction_.reset();
        break;
    case TunnelAgentMode::hermes:
        hermesTransaction_.reset();
        hermesGate_->setPending(false);
        break;
    }
}

std::optional<TunnelAgentInstaller::HermesTransaction> TunnelAgentInstaller::takeHermesTransaction(
    std::int64_t generation) {
    const std::scoped_lock hold(stateLock_);
    if (!hermesTransaction_ || hermesTransaction_->generation != generation) return std::nullopt;
    std::optional<HermesTransaction> taken = std::exchange(hermesTransaction_, std::nullopt);
    hermesGate_->setPending(false);
    return taken;
}

TunnelAgentInstaller::HermesRun::HermesRun(std::shared_ptr<HermesTransactionGate> gate) : gate_(std::move(gate)) {
    gate_->begin();
}

TunnelAgentInstaller::HermesRun::~HermesRun() {
    if (gate_) gate_->end();
}

}  // namespace lumorra::mackit

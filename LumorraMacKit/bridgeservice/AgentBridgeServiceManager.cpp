#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraMacKit/jobs/MacAppExecutable.h"
#include "LumorraMacKit/secrets/AppMintedSecret.h"
#include "LumorraMacKit/secrets/AppMintedSecretOwner.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"
#include "LumorraMacKit/secrets/E2EStorageSecrets.h"
#include "LumorraMacKit/jobs/LaunchctlPrint.h"

#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraPlatform/app/SystemLaunchdJobDictionary.h"
#include "LumorraPlatform/app/SystemMainBundle.h"
#include "LumorraPlatform/auth/MacAuthStoragePolicy.h"
#include "LumorraPlatform/files/SystemVolumeCapacity.h"
#include "LumorraPlatform/system/SyslogSystemLog.h"

#include "LumorraPlatform/app/ProcProcessTable.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace lumorra::mackit {

namespace {

constexpr core::Duration kJobPrintLimit = std::chrono::seconds(5);

std::optional<std::string> printedJob(const std::string& label) {
    const std::optional<LaunchctlPrint> printed = LaunchctlPrint::runBlocking(label, kJobPrintLimit);
    if (!printed || printed->status != 0) return std::nullopt;
    return printed->output;
}

// Reads (create false) or mints (create true) the adoption journal's recovery secret.
AgentBridgeServiceManager::AdoptionSecret adoptionSecretOver(const AgentBridgeServiceLayout& layout) {
    AppMintedSecretOptions options;
    options.lockDirectory = layout.applicationSupportDirectory / "Lumorra" / "Locks";
    const auto secret = std::make_shared<AppMintedSecret>(
        AppMintedSecretKind::bridgeAdoption(), AppMintedSecretOwner::bridgeAdoption().developmentDirectory(layout.homeDirectory),
        std::move(options));
    return [secret](bool create) -> std::optional<std::string> {
        if (create) return secret->ensure();
        AppMintedSecretRead read = secret->read();
        if (read.which != AppMintedSecretRead::Case::secret) return std::nullopt;
        return std::move(read.value);
    };
}

const platform::ProcessTable& systemProcessTable() {
    static const auto* table = new platform::ProcProcessTable();
    return *table;
}

// The identity launchd's dictionary of a label gives, its list taken in `home`.
AgentBridgeServiceManager::JobIdentity registeredJobs(const std::filesystem::path& home) {
    return [home](const std::string& label) {
        return AgentBridgeServiceManager::registeredAdoptionJob(label, *platform::SystemLaunchdJobDictionary::standard(),
                                                                home);
    };
}

}  // namespace

AgentBridgeServiceManager::AgentBridgeServiceManager(Options options)
    : log_(options.log ? platform::SystemLogger(options.log, logger().category()) : logger()) {
    // 1. The state starts empty; the operations that need nothing else are kept.
    fileSystem_ = options.fileSystem ? options.fileSystem : &core::FileSystem::system();
    ensureE2EStorageKey_ = options.ensureE2EStorageKey ? std::move(options.ensureE2EStorageKey)
                                                       : std::function<void()>(&E2EStorageSecrets::bridgeLaunchEnsure);
    execAgentExecutable_ =
        options.execAgentExecutable ? *options.execAgentExecutable : defaultExecAgentExecutable();
    launchdJobPrint_ = options.launchdJobPrint ? std::move(options.launchdJobPrint) : JobText(&printedJob);
    launchdJobProgram_ = options.launchdJobProgram
                             ? std::move(options.launchdJobProgram)
                             : JobText([](const std::string& label) { return runningProgram(label); });

    // 2. The layout and the launchd and volume operations.
    layout_ = options.layout ? *options.layout
                             : AgentBridgeServiceLayout::standard(platform::PlatformPaths::fromEnvironment(),
                                                                  platform::SystemMainBundle());
    availableCapacity_ = options.availableCapacity ? std::move(options.availableCapacity)
                                                   : AvailableCapacity(&platform::SystemVolumeCapacity::userWritableBytes);
    userID_ = options.userID ? *options.userID : static_cast<std::uint32_t>(::getuid());
    launchctl_ = options.launchctl ? std::move(options.launchctl)
                                   : Launchctl([](const std::vector<std::string>& arguments) {
                                         return AgentBridgeCommandResult{DesktopBridgeJobs::run(arguments, std::nullopt)};
                                     });
    launchdServiceIdentity_ = options.launchdServiceIdentity
                                  ? std::move(options.launchdServiceIdentity)
                                  : JobIdentity([](const std::string& label) { return inspectLaunchdServiceIdentity(label); });

    // 3.-5. What is built over the layout's home.
    credentials_ = options.credentials ? std::move(options.credentials)
                                       : BridgeCredentialSecrets::standard(layout_.homeDirectory);
    adoptionJobIdentity_ = options.adoptionJobIdentity ? std::move(options.adoptionJobIdentity)
                                                       : registeredJobs(layout_.homeDirectory);
    adoptionSecret_ = options.adoptionSecret ? std::move(options.adoptionSecret) : adoptionSecretOver(layout_);

    // The waits after a bootout.
    clock_ = options.clock ? options.clock : &core::defaultClock();
    sleep_ = options.sleep ? std::move(options.sleep)
                           : std::function<void(core::Duration)>([](core::Duration d) { std::this_thread::sleep_for(d); });
    signalProcess_ = options.signalProcess ? std::move(options.signalProcess)
                                           : std::function<int(std::int32_t)>([](std::int32_t pid) {
                                                 return ::kill(pid, 0) == 0 ? 0 : errno;
                                             });
    processes_ = options.processes ? options.processes : &systemProcessTable();
}

AgentBridgeServiceManager::AgentBridgeServiceManager() : AgentBridgeServiceManager(Options()) {}

AgentBridgeServiceManager::~AgentBridgeServiceManager() {
    if (state_.adoptionLock >= 0) fileSystem_->close(state_.adoptionLock);
}

std::optional<std::filesystem::path> AgentBridgeServiceManager::defaultExecAgentExecutable() {
    if (!platform::MacAuthStoragePolicy::usesProductionKeychain()) return std::nullopt;
    return std::filesystem::path(MacAppExecutable::path());
}

const platform::SystemLogger& AgentBridgeServiceManager::logger() {
    static const auto* logger = new platform::SystemLogger(platform::SyslogSystemLog::shared(), "agent-bridge");
    return *logger;
}

void AgentBridgeServiceManager::createPrivateDirectory(const std::filesystem::path& directory) const {
    core::createPrivateDirectory(directory, {.createParents = true, .resetMode = true, .durable = true}, *fileSystem_);
}

}  // namespace lumorra::mackit

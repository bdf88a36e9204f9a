/*
 * Puts together the parts an agent bridge installer works with and turns errors into
 * AgentBridgeInstallFailure. The constructor takes each part from its options or makes a default,
 * in an order where later parts use earlier ones: home and credentials, then the launch agents on
 * one shared basis, then installers, device id, inspector, worker and service coordinator.
 * serviceFailure() classifies an error first by its type and then by its platform code. The
 * default worker may be shared for the whole process, and the default coordinator is shared per
 * executor context.
 */
#include "LumorraMacKit/bridges/AgentBridgeInstaller.h"

#include "LumorraMacKit/secrets/BridgeCredentialSecrets.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/ContextValue.h"
#include "LumorraCore/errors/PosixError.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraMacKit/jobs/MacAppExecutable.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeLegacyProvenance.h"
#include "LumorraMacKit/engines/AgentBridgeServiceLayout.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"
#include "LumorraMacKit/engines/AgentBridgeServiceError.h"
#include "LumorraMacKit/bridges/AgentProgramInstaller.h"
#include "LumorraMacKit/bridges/CursorAgentCLIInstaller.h"
#include "LumorraMacKit/bridges/GrokBridgeLaunchAgent.h"
#include "LumorraMacKit/bridges/KimiBridgeLaunchAgent.h"
#include "LumorraMacKit/bridges/ManagedRpcBridgeLaunchAgent.h"
#include "LumorraMacKit/bridges/QvtBridgeLaunchAgent.h"
#include "LumorraMacKit/bridges/UnbuiltBridgeOwners.h"
#include "LumorraMacKit/harness/ComputerHarnessInstallerWorker.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"
#include "LumorraMacKit/secrets/E2EStorageSecrets.h"
#include "LumorraMacKit/identity/MacThisComputerDeviceId.h"
#include "LumorraPlatform/app/SystemMainBundle.h"
#include "LumorraPlatform/app/SystemRunningApplications.h"
#include "LumorraPlatform/auth/MacAuthStoragePolicy.h"
#include "LumorraPlatform/files/PlatformFileError.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

namespace lumorra::mackit {

namespace {

using Failure = AgentBridgeInstallFailure;
using platform::FileErrorCode;
using platform::FileErrorDomain;

// An error's platform form: its domain and code, with the underlying error a Cocoa error may carry.
struct PlatformForm {
    // The underlying error is filled in only from a PlatformFileError; the other error types leave
    // it empty.
    FileErrorCode error;
    std::optional<FileErrorCode> underlying;
};

// The error's own number wins; without one, its kind is put into errno terms. Kinds with no match
// become EIO, which fromPosix() reports as a failed config write.
int errnoOf(const core::FileError& error) {
    if (error.errorNumber() != 0) return error.errorNumber();
    switch (error.kind()) {
        case core::FileError::Kind::notFound: return ENOENT;
        case core::FileError::Kind::permissionDenied: return EACCES;
        case core::FileError::Kind::alreadyExists: return EEXIST;
        case core::FileError::Kind::isLink: return ELOOP;
        case core::FileError::Kind::notDirectory: return ENOTDIR;
        default: return EIO;
    }
}

FileErrorCode posix(int number) { return FileErrorCode{FileErrorDomain::posix, number}; }

// Rethrows the error to find its type and brings it into one form for fromPlatform(). An empty
// result means that the error carries no code that can be read this way.
std::optional<PlatformForm> platformForm(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::PlatformFileError& e) {
        return PlatformForm{e.error(), e.underlying()};
    } catch (const core::FileError& e) {
        return PlatformForm{posix(errnoOf(e)), std::nullopt};
    } catch (const core::PosixError& e) {
        return PlatformForm{posix(e.number()), std::nullopt};
    } catch (const std::system_error& e) {
        const auto& category = e.code().category();
        // Only these two categories hold errno values here. Another category's number would be
        // misread as an errno, so it falls through to the empty result.
        if (category == std::generic_category() || category == std::system_category())
            return PlatformForm{posix(e.code().value()), std::nullopt};
    } catch (...) {
        // Not a platform error: the caller falls back to its generic failure.
    }
    return std::nullopt;
}

// The cases are grouped by what the installer can tell its user: five different causes end as a
// missing runtime or a failed config write, for instance.
std::optional<Failure> fromServiceError(const AgentBridgeServiceError& error) {
    using Case = AgentBridgeServiceError::Case;
    switch (error.which()) {
        case Case::launchctlFailed: return Failure(Failure::Case::backgroundNotAllowed);
        case Case::bundledRuntimeMissing:
        case Case::invalidManifest:
        case Case::invalidRuntimePath:
        case Case::runtimeHashMismatch: return Failure(Failure::Case::runtimeMissing);
        case Case::insufficientDiskSpace: return Failure(Failure::Case::diskFull);
        case Case::invalidLocalConfig: return Failure(Failure::Case::configWriteFailed);
        // These have no failure case of their own and end as a generic process failure with status
        // -1 and no output.
        case Case::lifecycleNotOwned:
        case Case::transactionMissing:
        case Case::legacyShutdownTimeout: return Failure::processFailed(-1, "");
    }
    // Reached only for a value that no case above handles; serviceFailure() then tries the
    // platform form.
    return std::nullopt;
}

// A read-only volume counts as denied and an exceeded quota as a full disk, since they stop the
// write in the same way. Any number not listed is a failed config write.
Failure fromPosix(std::int64_t code) {
    switch (code) {
        case EPERM:
        case EACCES:
        case EROFS: return Failure(Failure::Case::configWriteDenied);
        case ENOSPC:
        case EDQUOT: return Failure(Failure::Case::diskFull);
        default: return Failure(Failure::Case::configWriteFailed);
    }
}

// Cocoa file codes.
constexpr std::int64_t kCocoaNoSuchFile = 4;
constexpr std::int64_t kCocoaWriteUnknown = 512;
constexpr std::int64_t kCocoaWriteNoPermission = 513;
constexpr std::int64_t kCocoaWriteInvalidFileName = 514;
constexpr std::int64_t kCocoaWriteOutOfSpace = 640;
constexpr std::int64_t kCocoaWriteVolumeReadOnly = 642;

// Takes at most two passes, the error and then its underlying one. A Cocoa code not listed here
// with an underlying posix ENOSPC leaves the inner switch on the first pass and gives diskFull on
// the second. With no underlying error the loop ends and the generic failure is returned.
Failure fromPlatform(const PlatformForm& form) {
    std::optional<FileErrorCode> current = form.error;
    std::optional<FileErrorCode> underlying = form.underlying;
    while (current) {
        switch (current->domain) {
            case FileErrorDomain::posix: return fromPosix(current->code);
            case FileErrorDomain::other: return Failure::processFailed(-1, "");
            case FileErrorDomain::cocoa:
                switch (current->code) {
                    case kCocoaWriteOutOfSpace: return Failure(Failure::Case::diskFull);
                    case kCocoaWriteNoPermission:
                    case kCocoaWriteVolumeReadOnly: return Failure(Failure::Case::configWriteDenied);
                    case kCocoaWriteUnknown:
                    case kCocoaWriteInvalidFileName:
                    case kCocoaNoSuchFile: return Failure(Failure::Case::configWriteFailed);
                    // Leaves the inner switch only. Cocoa is the last domain in the outer one, so
                    // control goes on to the underlying error.
                    default: break;
                }
        }
        // Another Cocoa code: its underlying error decides, and it carries none of its own.
        current = underlying;
        // Cleared so that the next pass ends the loop if it decides nothing; otherwise the same
        // error would be tried again and again.
        underlying.reset();
    }
    return Failure::processFailed(-1, "");
}

// A print that hangs would block the launch agent waiting for it, so it gets five seconds.
constexpr core::Duration kLaunchctlPrintLimit = std::chrono::milliseconds(5000);

// The job as launchctl prints it, only when it ends with status 0.
core::asio::awaitable<std::optional<std::string>> printedJob(AgentBridgeInstaller::LaunchctlPrintRun run,
                                                             std::string label) {
    // The run function and the label are parameters taken by value, so they live in the
    // coroutine's frame while it is suspended.
    auto printing = run(std::move(label), kLaunchctlPrintLimit);
    const std::optional<LaunchctlPrint> printed = co_await std::move(printing);
    // No result and a failed launchctl look the same to callers: there is no job text to use.
    if (!printed || printed->status != 0) co_return std::nullopt;
    co_return printed->output;
}

// Gathers what all launch agents need in one value. Functions given in the options are used first,
// otherwise the real launchctl ones. The lambdas hold copies of them, so the basis does not depend
// on the options staying alive.
AgentBridgeInstaller::LaunchAgentBasis launchAgentBasis(const std::filesystem::path& home,
                                                        const AgentBridgeInstaller::Options& options,
                                                        std::shared_ptr<BridgeCredentialStoring> credentials) {
    AgentBridgeInstaller::LaunchctlRun run = options.desktopBridgeJobsRun;
    if (!run) {
        run = [](const std::vector<std::string>& arguments, std::optional<core::Duration> timeout) {
            return DesktopBridgeJobs::run(arguments, timeout);
        };
    }
    AgentBridgeInstaller::LaunchctlPrintRun print = options.launchctlPrint;
    if (!print) {
        print = [](std::string label, core::Duration timeout) { return LaunchctlPrint::run(std::move(label), timeout); };
    }
    AgentBridgeInstaller::LaunchAgentBasis basis;
    basis.homeDirectory = home;
    basis.execAgentExecutable = options.grokExecAgentExecutable;
    basis.credentials = std::move(credentials);
    basis.userId = static_cast<std::uint32_t>(getuid());
    // Launchctl commands from the launch agents carry no time limit; only the prints have one, set
    // in printedJob().
    basis.launchctl = [run](const std::vector<std::string>& arguments) { return run(arguments, std::nullopt); };
    basis.launchctlPrint = [print](std::string label) { return printedJob(print, std::move(label)); };
    // Only the function's address is stored; no storage secret is created while the basis is
    // built.
    basis.ensureStorageSecret = &E2EStorageSecrets::bridgeLaunchEnsure;
    return basis;
}

// The launch agents' operations block; the print runs on a context of its own.
std::optional<std::string> printedJobBlocking(
    const std::function<core::asio::awaitable<std::optional<std::string>>(std::string label)>& print,
    const std::string& label) {
    // Nothing else runs this context, so run() drives the print on the calling thread and returns
    // when it has ended. The locals that the handler refers to are still alive then.
    core::asio::io_context context;
    std::optional<std::string> printed;
    std::exception_ptr failure;
    core::asio::co_spawn(context, print(label), [&](std::exception_ptr error, std::optional<std::string> result) {
        failure = error;
        printed = std::move(result);
    });
    context.run();
    // Rethrown here so that a failed print reaches the launch agent as an ordinary exception and
    // not as a missing job.
    if (failure) std::rethrow_exception(failure);
    return printed;
}

std::function<std::optional<std::string>(const std::string&)> blockingPrint(
    const AgentBridgeInstaller::LaunchAgentBasis& basis) {
    // Copies only the print function, so the result may outlive the basis it was made from.
    return [print = basis.launchctlPrint](const std::string& label) { return printedJobBlocking(print, label); };
}

// What every exec-agent launch agent's record takes from the basis.
template <class Record>
Record execAgentRecord(const AgentBridgeInstaller::LaunchAgentBasis& basis, std::shared_ptr<BridgeCredentialSecrets> secrets) {
    // Works for a Record type with these field names. Grok's record names its executable
    // differently and also takes the bundled runtime, so it is filled in by hand in
    // withStandIns(). Fields special to one agent, such as the engine, are set by the caller
    // afterwards.
    Record record;
    record.homeDirectory = basis.homeDirectory;
    // Without a configured executable, the record keeps its own default.
    if (basis.execAgentExecutable) record.executable = basis.execAgentExecutable->string();
    record.credentials = std::move(secrets);
    record.launchctl = basis.launchctl;
    record.launchctlPrint = blockingPrint(basis);
    record.uid = basis.userId;
    record.ensureE2EStorageKey = basis.ensureStorageSecret;
    return record;
}

// Fills in only the makers that were not given. Each default maker builds the real launch agent
// when the credential store is a BridgeCredentialSecrets, and otherwise an owner from
// UnbuiltBridgeOwners, so the installer gets an object to hold in either case.
AgentBridgeInstaller::LaunchAgentMakers withStandIns(AgentBridgeInstaller::LaunchAgentMakers makers) {
    using Basis = AgentBridgeInstaller::LaunchAgentBasis;
    if (!makers.grok) {
        makers.grok = [](const Basis& basis, const std::optional<std::filesystem::path>& runtimeDirectory)
            -> std::shared_ptr<GrokBridgeLaunchAgentOperations> {
            // The launch agent works on the store itself; a store of another kind cannot back it.
            auto secrets = std::dynamic_pointer_cast<BridgeCredentialSecrets>(basis.credentials);
            // The cast gives null both for a store of another kind and for no store at all.
            if (!secrets) return UnbuiltBridgeOwners::grokLaunchAgent();
            GrokBridgeLaunchAgent::Record record;
            record.homeDirectory = basis.homeDirectory;
            if (basis.execAgentExecutable) record.execAgentExecutable = basis.execAgentExecutable->string();
            record.bundledRuntime = runtimeDirectory;
            record.credentials = std::move(secrets);
            record.launchctl = basis.launchctl;
            record.launchctlPrint = blockingPrint(basis);
            record.uid = basis.userId;
            record.ensureE2EStorageKey = basis.ensureStorageSecret;
            return std::make_shared<GrokBridgeLaunchAgent>(std::move(record));
        };
    }
    if (!makers.kimiStyle) {
        makers.kimiStyle = [](const Basis& basis, AgentEngine engine,
                              bool releaseAdmission) -> std::shared_ptr<BridgeLaunchAgentOperations> {
            auto secrets = std::dynamic_pointer_cast<BridgeCredentialSecrets>(basis.credentials);
            if (!secrets) return UnbuiltBridgeOwners::launchAgent(std::string(rawValue(engine)) + " launch agent");
            auto record = execAgentRecord<KimiBridgeLaunchAgent::Record>(basis, std::move(secrets));
            // One maker serves several engines, so the engine and the admission flag come from the
            // arguments and not from the basis.
            record.engine = engine;
            record.releaseAdmission = releaseAdmission;
            return std::make_shared<KimiBridgeLaunchAgent>(std::move(record));
        };
    }
    if (!makers.qvt) {
        makers.qvt = [](const Basis& basis) -> std::shared_ptr<BridgeLaunchAgentOperations> {
            auto secrets = std::dynamic_pointer_cast<BridgeCredentialSecrets>(basis.credentials);
            if (!secrets) return UnbuiltBridgeOwners::launchAgent("qvt launch agent");
            auto record = execAgentRecord<QvtBridgeLaunchAgent::Record>(basis, std::move(secrets));
            return std::make_shared<QvtBridgeLaunchAgent>(std::move(record));
        };
    }
    if (!makers.managedRpc) {
        makers.managedRpc = [](const Basis& basis,
                               const BridgeExecAgent& agent) -> std::shared_ptr<BridgeLaunchAgentOperations> {
            auto secrets = std::dynamic_pointer_cast<BridgeCredentialSecrets>(basis.credentials);
            const std::optional<AgentEngine> engine = agentEngineFromRawValue(agent.engine.id);
            // Only pi is built here. An unknown id leaves the engine empty, which also differs
            // from pi, so the dereference below is reached only with a value.
            if (!secrets || engine != AgentEngine::pi)
                return UnbuiltBridgeOwners::launchAgent(agent.engine.id + " launch agent");
            auto record = execAgentRecord<ManagedRpcBridgeLaunchAgent::Record>(basis, std::move(secrets));
            record.engine = *engine;
            return std::make_shared<ManagedRpcBridgeLaunchAgent>(std::move(record));
        };
    }
    return makers;
}

// A given maker is returned unchanged; an empty one is replaced by a maker of the real worker.
// Passing {} therefore always gives the real one.
AgentBridgeInstaller::WorkerMaker withStandIn(AgentBridgeInstaller::WorkerMaker maker) {
    if (maker) return maker;
    return [](const AgentBridgeInstaller::WorkerBasis& basis) {
        return std::make_shared<ComputerHarnessInstallerWorker>(basis);
    };
}

}  // namespace

// The options are the constructor's own copy, and some of them are moved from on the way. A step
// added later must not read launchAgents or makeWorker after they have been handed over.
AgentBridgeInstaller::AgentBridgeInstaller(core::asio::any_io_executor blocking, Options options)
    : fileSystem_(options.fileSystem ? options.fileSystem : &core::FileSystem::system()),
      workerStrand_(core::asio::make_strand(blocking)),
      blocking_(blocking),
      clock_(options.clock ? options.clock : &core::defaultClock()),
      startIndependentJobs_(options.startIndependentJobs) {
    // The default passes the credentials on by reference, so a caller must hand in a store that is
    // not null.
    if (!startIndependentJobs_) {
        startIndependentJobs_ = [](const std::filesystem::path& home, const std::string& account,
                                   const std::shared_ptr<BridgeCredentialStoring>& credentials) {
            DesktopBridgeJobs::startIndependent(home, account, *credentials);
        };
    }
    // Compares addresses, so passing the system file system explicitly counts as the default too.
    // The choice of worker below depends on it.
    const bool defaultFileSystem = fileSystem_ == &core::FileSystem::system();
    const std::shared_ptr<const platform::MainBundle> bundle =
        options.bundle ? options.bundle : std::make_shared<const platform::SystemMainBundle>();

    // Home, credentials and the bundle's runtime directory.
    const std::filesystem::path home =
        options.layout ? options.layout->homeDirectory : platform::PlatformPaths::fromEnvironment().home();
    // The home comes from the given layout or from the environment. Credentials, launch agents and
    // installers all take the same one, so a layout for another home moves them together.
    layout_ = options.layout.value_or(AgentBridgeFileLayout{home});
    credentials_ = options.credentials ? options.credentials : BridgeCredentialSecrets::standard(home);
    runtimeDirectory_ = AgentBridgeServiceLayout::bundleRuntime(*bundle);

    // The six launch agents, all on one basis.
    const LaunchAgentBasis basis = launchAgentBasis(home, options, credentials_);
    // Depends on credentials_ being set above: the makers look at the store's type to decide what
    // they can build.
    const LaunchAgentMakers makers = withStandIns(std::move(options.launchAgents));
    grokLaunchAgent_ = makers.grok(basis, runtimeDirectory_);
    // These three engines share one launch agent type and differ only in the engine they are
    // given; all are made with release admission on.
    kimiLaunchAgent_ = makers.kimiStyle(basis, AgentEngine::kimi, true);
    opencodeLaunchAgent_ = makers.kimiStyle(basis, AgentEngine::opencode, true);
    antigravityLaunchAgent_ = makers.kimiStyle(basis, AgentEngine::antigravity, true);
    qvtLaunchAgent_ = makers.qvt(basis);
    // Kept in a map by engine, which accountAgents() walks, so an engine added here is suspended
    // and resumed with the rest.
    rpcLaunchAgents_.emplace(AgentEngine::pi, makers.managedRpc(basis, BridgeExecAgent::pi()));

    // The program installers; one Cursor installer serves both when none is given.
    cursorAgentInstaller_ = options.cursorAgentInstaller;
    // Made before the program installer, which receives it below. Both then work through the same
    // Cursor installer object.
    if (!cursorAgentInstaller_) {
        CursorAgentCLIInstaller::Options cursor;
        cursor.homeDirectory = home;
        cursorAgentInstaller_ = std::make_shared<CursorAgentCLIInstaller>(std::move(cursor));
    }
    programInstaller_ = options.programInstaller
                            ? options.programInstaller
                            : std::make_shared<AgentProgramInstaller>(home, options.runtimeProbe, cursorAgentInstaller_);

    // A device id given comes with its previous id; else both are this computer's.
    if (options.accountDeviceId) {
        accountDeviceId_ = *options.accountDeviceId;
        keychainPreviousAccountDeviceId_ = options.keychainPreviousAccountDeviceId;
    } else {
        accountDeviceId_ = MacThisComputerDeviceId::current();
        keychainPreviousAccountDeviceId_ = MacThisComputerDeviceId::keychainPreviousId();
    }

    // Emplaced in the body because it needs the layout, device id and credentials, which are
    // settled only by now.
    inspector_.emplace(*fileSystem_, layout_, accountDeviceId_, *credentials_, &AgentBridgeLegacyProvenance::isOfficial);

    runtimeProbe_ = options.runtimeProbe;
    if (!runtimeProbe_) {
        // DISPLAY may be unset, and a string cannot be built from a null pointer, so an empty name
        // is passed instead. This default probe looks in the environment's home, even when a
        // layout names another.
        const char* display = std::getenv("DISPLAY");
        runtimeProbe_ = std::make_shared<const AgentBridgeRuntimeProbe>(
            platform::PlatformPaths::fromEnvironment().home(), AgentBridgeRuntimeProbe::isRunnableFile,
            AgentBridgeRuntimeProbe::listDirectory,
            AgentBridgeRuntimeProbe::bundleIdentifiersOf(
                std::make_shared<const platform::SystemRunningApplications>(display ? display : "")));
    }

    // A given worker comes first. The shared one is used only without a layout and on the system
    // file system, because it is itself built on the environment's home and that file system.
    // Otherwise this installer gets its own worker on its own basis.
    if (options.computerHarnessWorker) {
        computerHarnessWorker_ = options.computerHarnessWorker;
    } else if (!options.layout && defaultFileSystem) {
        computerHarnessWorker_ = sharedComputerHarnessWorker();
    } else {
        computerHarnessWorker_ = withStandIn(std::move(options.makeWorker))(
            WorkerBasis{layout_.homeDirectory, fileSystem_, runtimeDirectory_, accountDeviceId_,
                        MacAppExecutable::path(*bundle, platform::SystemMainBundle::runningProgram().parent_path()),
                        managesLaunchAgent()});
    }

    // A given service manager gets a coordinator of its own, so it is not mixed up with the shared
    // one, which keeps the manager it was first made with.
    serviceCoordinator_ = options.serviceManager
                              ? std::make_shared<AgentBridgeServiceCoordinator>(blocking, options.serviceManager)
                              : sharedServiceCoordinator(blocking);
}

// Leaves each option empty, so every part is the default one and the worker is the shared one.
AgentBridgeInstaller::AgentBridgeInstaller(core::asio::any_io_executor blocking)
    : AgentBridgeInstaller(std::move(blocking), Options()) {}

std::shared_ptr<AgentBridgeServiceCoordinator> AgentBridgeInstaller::sharedServiceCoordinator(
    core::asio::any_io_executor pool) {
    // Kept by the pool's context: its strand and its manager end with that runtime.
    return core::ContextValue<AgentBridgeServiceCoordinator>::get(pool, [&pool] {
        // Installers on the same pool get the same coordinator and so the same manager; a pool of
        // another context gets a new pair.
        return std::make_shared<AgentBridgeServiceCoordinator>(pool, std::make_shared<AgentBridgeServiceManager>());
    });
}

std::shared_ptr<ComputerHarnessInstallerWorking> AgentBridgeInstaller::sharedComputerHarnessWorker() {
    // Built on the first call, once even if several threads call together, and kept until the
    // process ends. Later changes to the environment's home do not reach it.
    static const std::shared_ptr<ComputerHarnessInstallerWorking> worker = [] {
        const platform::SystemMainBundle bundle;
        // The empty maker selects the real worker, so makeWorker in the options has no effect on
        // the shared one.
        return withStandIn({})(WorkerBasis{platform::PlatformPaths::fromEnvironment().home(),
                                           &core::FileSystem::system(), AgentBridgeServiceLayout::bundleRuntime(bundle),
                                           MacThisComputerDeviceId::current(), MacAppExecutable::path(),
                                           managesLaunchAgent()});
    }();
    return worker;
}

// The launch agent is managed only where the production keychain is used. Both the shared worker
// and an installer's own take this answer when they are built and keep it.
bool AgentBridgeInstaller::managesLaunchAgent() { return platform::MacAuthStoragePolicy::usesProductionKeychain(); }

std::optional<std::filesystem::path> AgentBridgeInstaller::defaultExecAgentExecutable() {
    return AgentBridgeServiceManager::defaultExecAgentExecutable();
}

void AgentBridgeInstaller::releaseComputerHarnessIdentityAndSignOut() {
    computerHarnessWorker_->releaseIdentityAndSignOut();
}

// Lists each launch agent with its suspend and resume. The functions hold the agents themselves
// and not this installer, so the list stays usable after the installer is gone.
std::vector<AgentBridgeInstaller::AccountAgent> AgentBridgeInstaller::accountAgents() const {
    std::vector<AccountAgent> agents;
    const auto grok = grokLaunchAgent_;
    // Grok's operations are a type of their own, which add() below does not take, so its entry is
    // written out.
    agents.push_back({AgentEngine::grok, [grok](const std::string& account) { return grok->suspend(account); },
                      [grok](const std::string& account) { return grok->resume(account); }});
    const auto add = [&agents](AgentEngine engine, std::shared_ptr<BridgeLaunchAgentOperations> agent) {
        agents.push_back({engine, [agent](const std::string& account) { return agent->suspend(account); },
                          [agent](const std::string& account) { return agent->resume(account); }});
    };
    add(AgentEngine::kimi, kimiLaunchAgent_);
    add(AgentEngine::opencode, opencodeLaunchAgent_);
    add(AgentEngine::antigravity, antigravityLaunchAgent_);
    add(AgentEngine::qvt, qvtLaunchAgent_);
    // Follows the fixed entries in the map's own order.
    for (const auto& [engine, agent] : rpcLaunchAgents_) add(engine, agent);
    return agents;
}

// Turns any error into a failure that can be reported, trying the most exact reading first. An
// ENOSPC system error matches no typed handler, gets a posix form and comes out as diskFull.
AgentBridgeInstallFailure AgentBridgeInstaller::serviceFailure(const std::exception_ptr& error) {
    // Rethrowing an empty pointer is undefined, so no error is answered before the try.
    if (!error) return Failure::processFailed(-1, "");
    try {
        std::rethrow_exception(error);
    } catch (const AgentBridgeInstallFailure& failure) {
        // A failure that was classified earlier passes through as it is, so calling this at
        // several levels does not blur it.
        return failure;
    } catch (const AgentBridgeServiceError& serviceError) {
        // A service error without a mapping leaves the handler and goes on to the platform form,
        // not out of the method.
        if (auto failure = fromServiceError(serviceError)) return *failure;
    } catch (...) {
        // Any other error is classified by its platform form below.
    }
    // Rethrows the same error a second time, which an exception pointer allows; it keeps the error
    // alive between the two.
    if (const auto form = platformForm(error)) return fromPlatform(*form);
    return Failure::processFailed(-1, "");
}

}  // namespace lumorra::mackit

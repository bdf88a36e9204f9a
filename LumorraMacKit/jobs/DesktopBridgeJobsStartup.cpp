/*
 * Moves the app's launchd property lists from their legacy place into the app-owned folder and
 * starts owned jobs that launchd does not list. migrate handles each label's plain and parked
 * list, stopping some jobs through bootout first, and then sets migrated in the shared state.
 * resumeHermes does nothing until that flag is set, nor while closing is set, so migrate has to
 * run before it. startIndependent and resumeHermes both check configuration and list ownership
 * first, and bootstrap only after a print with status 113.
 */
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"

#include "LumorraMacKit/engines/AgentBridgeBindingPaths.h"
#include "LumorraMacKit/engines/AgentBridgeServiceError.h"
#include "LumorraMacKit/engines/AgentEngine.h"
#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"
#include "LumorraMacKit/engines/BridgeCredentialStoring.h"
#include "LumorraMacKit/engines/BridgeExecAgent.h"
#include "LumorraMacKit/engines/ComputerIdentityProvenance.h"

#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/StrictJson.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <exception>
#include <system_error>

namespace lumorra::mackit {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHermesBridge = "ai.lumorra.hermes-bridge";
// Appended to the whole file name, so a list x.plist has the parked form
// x.plist.lumorra-signed-out, in both folders.
constexpr const char* kParked = ".lumorra-signed-out";
// Their jobs keep running while their lists move: nothing in them depends on where the list lives.
constexpr std::array<std::string_view, 3> kLeftRunning = {"ai.lumorra.computer-harness", kHermesBridge,
                                                          "ai.lumorra.network"};

std::string domain() { return "gui/" + std::to_string(getuid()); }

// lstat: a link counts as a file that exists.
bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

void check(int result, const fs::path& path) {
    // The durable file calls report failure as a negative errno: -13 is thrown as errno 13. Zero
    // and above pass.
    if (result < 0) throw core::FileError::fromErrno(-result, path);
}

// The first failure of the migration; later ones are dropped.
struct FirstFailure {
    std::exception_ptr error;

    void keep(std::exception_ptr failure) {
        if (!error) error = std::move(failure);
    }
};

// Chosen by what is at the target: move when nothing is there, keep when a different list of ours
// is there and the legacy one is dropped, replace when the target is not ours or cannot be read.
enum class FileStep { move, keep, replace };

// One variant of a label: its legacy list and its place in the app-owned folder.
void migrateVariant(const std::string& label, const fs::path& legacy, const fs::path& target, bool plain,
                    const fs::path& home, const DesktopBridgeJobs::Inspect& inspect,
                    const DesktopBridgeJobs::Run& run) {
    const std::optional<std::vector<std::string>> arguments = DesktopBridgeJobs::ownedArguments(label, legacy, home);
    // Not ours: neither moved nor stopped.
    if (!arguments) return;
    // The rename below needs the folder to exist; it is created only once there is a list of ours
    // to put in it.
    core::createPrivateDirectory(target.parent_path(), {.durable = true});

    FileStep step = FileStep::move;
    if (present(target)) {
        std::optional<std::vector<std::string>> targetArguments;
        try {
            targetArguments = DesktopBridgeJobs::ownedArguments(label, target, home);
        } catch (...) {
            // Unreadable counts as not ours: the target is replaced below.
        }
        if (!targetArguments) {
            step = FileStep::replace;
        } else {
            // Equal arguments are not enough, since other keys of the list may differ; only
            // identical bytes let the job go on without a stop.
            const auto legacyBytes = BridgeCredentialFileIO::readRegularFile(legacy);
            const auto targetBytes = BridgeCredentialFileIO::readRegularFile(target);
            if (legacyBytes && targetBytes && *legacyBytes == *targetBytes) {
                // The same list twice: its job may run on as it is.
                check(core::removeDurably(core::FileSystem::system(), legacy), legacy);
                return;
            }
            // Both lists are ours but differ: the one already in the app-owned folder wins.
            step = FileStep::keep;
        }
    }

    // The stop comes before the files change. If it throws, the legacy list is still in place and
    // a later migration can try again. A parked list never stops the job, which belongs to the
    // plain one.
    if (plain && std::find(kLeftRunning.begin(), kLeftRunning.end(), label) == kLeftRunning.end())
        DesktopBridgeJobs::bootout(label, *arguments, home, inspect, run);

    // Each step flushed with its folders: a power loss must not leave the job in both places or in neither.
    core::FileSystem& files = core::FileSystem::system();
    switch (step) {
    case FileStep::move:
        // noReplace makes the rename fail if a target has appeared since the check above, instead
        // of overwriting a list that nobody compared.
        check(core::renameDurably(files, legacy, target, core::RenameMode::noReplace), target);
        break;
    case FileStep::keep:
        check(core::removeDurably(files, legacy), legacy);
        break;
    case FileStep::replace:
        // The rename puts the legacy list in place of the old target in one step, with no separate
        // removal that could leave the label without a list.
        check(core::renameDurably(files, legacy, target, core::RenameMode::replace), target);
        break;
    }
}

// The engine has been signed out or disconnected on purpose: nothing starts its job.
bool engineLeft(AgentEngine engine, const fs::path& home) {
    return present(AgentBridgeBindingPaths::signedOutMarker(home, engine)) ||
           present(AgentBridgeBindingPaths::disconnectMarker(home, engine));
}

// A configuration that is no JSON object counts as none.
std::optional<nlohmann::json> looseObject(const std::optional<std::vector<std::uint8_t>>& data) {
    // No file gives no object, so callers treat a missing configuration like an unusable one.
    if (!data) return std::nullopt;
    return core::parseStrictJsonObject(*data);
}

// One engine's job, when it is ours to start: false when it could not be checked or started.
bool startIndependentAgent(const BridgeExecAgent& agent, const fs::path& home, const std::string& account,
                           BridgeCredentialStoring& credentials, const DesktopBridgeJobs::Inspect& inspect,
                           const DesktopBridgeJobs::Run& start, const platform::EnvironmentLookup& environment) {
    const std::optional<AgentEngine> engine = agentEngineFromRawValue(agent.engine.id);
    // True means no failure, not that a job was started: an unknown engine or one that was left on
    // purpose is simply passed over.
    if (!engine || engineLeft(*engine, home)) return true;

    std::optional<nlohmann::json> config;
    try {
        config = looseObject(
            BridgeCredentialFileIO::readRegularFile(home / agent.engine.configRelativePath));
    } catch (...) {
        return false;
    }

    std::optional<BridgeCredential> credential;
    try {
        // The credential store is itself the lockable object, and readLocked expects its lock to
        // be held. The guard ends with this block, before any launchctl call.
        std::scoped_lock guard(credentials);
        credential = credentials.readLocked(agent.engine);
    } catch (...) {
        return false;
    }
    // Without a credential the engine is not bound, so its job has no reason to run.
    if (!credential) return true;

    const std::optional<std::string> owner = DesktopBridgeJobs::independentOwner(agent.engine, config, credential->token);
    // A job whose owner is unknown or is another account is left down, so that signing in to one
    // account does not start the engine of another.
    if (!owner || !ComputerIdentityProvenance::sameAccount(*owner, account)) return true;

    const fs::path url = DesktopBridgeJobs::plist(agent.label, home, environment);
    try {
        // No owned list means there is nothing of ours to start. A list that could not be checked
        // is different and counts as a failure.
        if (!DesktopBridgeJobs::ownedArguments(agent.label, url, home)) return true;
    } catch (...) {
        return false;
    }

    // Loaded, or its state unknown: left as it is.
    const std::optional<LaunchctlPrint> print = inspect(agent.label);
    if (!print || print->status != 113) return true;

    try {
        return start({"bootstrap", domain(), url.string()}) == 0;
    } catch (...) {
        return false;
    }
}

}  // namespace

DesktopBridgeJobs::Inspect DesktopBridgeJobs::printFor(core::Duration timeout) {
    return [timeout](const std::string& label) -> std::optional<LaunchctlPrint> {
        try {
            return LaunchctlPrint::runBlocking(label, timeout);
        } catch (...) {
            // A print that fails is no print: the job's state is unknown.
            return std::nullopt;
        }
    };
}

// Passes no timeout, unlike executeWithin, which the quit path uses to stay inside its deadline.
DesktopBridgeJobs::Run DesktopBridgeJobs::executeUntimed(Execution execution) {
    return [execution = std::move(execution)](const std::vector<std::string>& arguments) {
        return execute(arguments, std::nullopt, execution);
    };
}

DesktopBridgeJobs::Run DesktopBridgeJobs::runUntimed(Execution execution, platform::EnvironmentLookup environment) {
    return [execution = std::move(execution), environment = std::move(environment)](
               const std::vector<std::string>& arguments) { return run(arguments, std::nullopt, execution, environment); };
}

// A failure for one variant does not keep the others from moving. The first one is thrown at the
// end, when migrated is already set, so an exception here does not mean that job starts are still
// shut.
void DesktopBridgeJobs::migrate(const fs::path& home, const Inspect& inspect, const Run& run,
                                const platform::EnvironmentLookup& environment) {
    if (!enabled(environment)) return;
    FirstFailure failure;
    for (const std::string& label : labels()) {
        const fs::path legacy = legacyPlist(label, home);
        const fs::path target = plist(label, home, environment);
        // The plain list goes first, then the parked one. Each has its own try, so a label whose
        // plain list fails still gets its parked list moved.
        for (const bool plain : {true, false}) {
            try {
                if (plain) migrateVariant(label, legacy, target, true, home, inspect, run);
                else migrateVariant(label, legacy.string() + kParked, target.string() + kParked, false, home, inspect, run);
            } catch (...) {
                failure.keep(std::current_exception());
            }
        }
    }
    {
        // Job starts open even after a failure: a stuck migration must not keep every job down.
        std::scoped_lock guard(lock());
        state().migrated = true;
    }
    if (failure.error) std::rethrow_exception(failure.error);
}

// False means there was no owned job to stop and true that it is gone; a job that is still listed,
// or whose state is unknown afterwards, throws.
bool DesktopBridgeJobs::bootout(const std::string& label, const std::vector<std::string>& arguments,
                                const fs::path& home, const Inspect& inspect, const Run& run) {
    if (!hasOwnedJob(label, arguments, home, std::nullopt, inspect)) return false;
    const std::int32_t status = run({"bootout", domain() + "/" + label});
    // The print decides, not the exit status: a bootout that returned an error still succeeds if
    // the label is gone, and one that returned 0 throws if it is still listed.
    const std::optional<LaunchctlPrint> print = inspect(label);
    if (print && print->status == 113) return true;
    throw AgentBridgeServiceError::launchctlFailed(status);
}

std::optional<std::string> DesktopBridgeJobs::independentOwner(const BridgeCredentialEngine& engine,
                                                               const std::optional<nlohmann::json>& config,
                                                               const std::string& token) {
    if (config && config->is_object()) {
        const auto account = config->find("accountIdentifier");
        // A missing, non-string or empty account is no owner and falls through to the token,
        // rather than being compared as a name.
        if (account != config->end() && account->is_string() && !account->get_ref<const std::string&>().empty())
            return account->get<std::string>();
    }
    // For this one engine the token can name its owner. For the others a configuration without an
    // account leaves the owner unknown, and the job is not started.
    if (engine == BridgeCredentialEngine::grok()) return ComputerIdentityProvenance::tokenOwner(token);
    return std::nullopt;
}

void DesktopBridgeJobs::startIndependent(const fs::path& home, const std::string& account,
                                         BridgeCredentialStoring& credentials, const Inspect& inspect,
                                         const Run& start, const platform::EnvironmentLookup& environment) {
    if (!enabled(environment)) return;
    bool failed = false;
    for (const BridgeExecAgent& agent : BridgeExecAgent::all()) {
        // Supervisor agents are not started by this path.
        if (agent.isSupervisor()) continue;
        // The loop goes on after a failure so that one broken engine does not keep the rest down;
        // a single error is thrown after the last.
        if (!startIndependentAgent(agent, home, account, credentials, inspect, start, environment)) failed = true;
    }
    if (failed) throw AgentBridgeServiceError(AgentBridgeServiceError::Case::lifecycleNotOwned);
}

void DesktopBridgeJobs::resumeHermes(const std::set<std::string>& verifiedSubdomains, const fs::path& home,
                                     const Inspect& inspect, const Run& start,
                                     const platform::EnvironmentLookup& environment) {
    if (!enabled(environment)) return;
    {
        std::scoped_lock guard(lock());
        // Quiet return, not an error: before the migration the list may still be about to move,
        // and during a stop a new job would work against it.
        if (!state().migrated || state().closing) return;
    }
    // Unlike in startIndependentAgent, a read that throws is passed on to the caller.
    const std::optional<nlohmann::json> config =
        looseObject(BridgeCredentialFileIO::readRegularFile(home / ".lumorra/hermes-bridge.json"));
    if (!config) return;
    const auto subdomain = config->find("subdomain");
    // The subdomain has to be text and among the verified ones, so a leftover configuration for
    // another subdomain does not bring the bridge up.
    if (subdomain == config->end() || !subdomain->is_string() ||
        !verifiedSubdomains.contains(subdomain->get<std::string>()))
        return;

    const std::string label(kHermesBridge);
    fs::path source = plist(label, home, environment);
    // The app-owned folder is tried first. The legacy list serves as a fallback when the migration
    // failed to move it, since migrated is set even then.
    if (!ownedArguments(label, source, home)) {
        source = legacyPlist(label, home);
        if (!ownedArguments(label, source, home)) return;
    }
    const std::optional<LaunchctlPrint> print = inspect(label);
    // Bootstrap is for a label launchd does not list; a loaded job or a failed print leaves things
    // as they are.
    if (!print || print->status != 113) return;
    const std::int32_t status = start({"bootstrap", domain(), source.string()});
    // A start that was tried and refused is reported with its status, whereas the checks above
    // return without a word.
    if (status != 0) throw AgentBridgeServiceError::launchctlFailed(status);
}

}  // namespace lumorra::mackit

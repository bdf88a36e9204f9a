#include "LumorraMacKit/bridges/KimiBridgeLaunchAgent.h"

#include "BridgeJobControl.h"

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/files/DurableFiles.h"
#include "LumorraMacKit/engines/AgentBridgeInstallFailure.h"
#include "LumorraMacKit/engines/AgentBridgeServiceError.h"
#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"
#include "LumorraMacKit/secrets/BridgeCredentialSecrets.h"
#include "LumorraMacKit/engines/BridgeExecAgent.h"
#include "LumorraMacKit/jobs/BridgeLauncherDetection.h"
#include "LumorraMacKit/engines/ComputerIdentityProvenance.h"
#include "LumorraMacKit/jobs/LaunchdProgramArguments.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"
#include "LumorraMacKit/origin/LumorraOriginPolicy.h"

#include <plist/plist.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <span>
#include <stdexcept>

namespace lumorra::mackit {

namespace {

using Failure = AgentBridgeInstallFailure;
using Job = BridgeJobControl;

bool hasOwnJob(AgentEngine engine) {
    return engine == AgentEngine::kimi || engine == AgentEngine::opencode || engine == AgentEngine::antigravity ||
           engine == AgentEngine::pi;
}

BridgeExecAgent execAgentOf(AgentEngine engine) { return BridgeExecAgent::forEngine(credentialEngine(engine)); }

Job jobOf(const KimiBridgeLaunchAgent::Record& record) {
    return {execAgentOf(record.engine).label, record.homeDirectory, record.uid, record.launchctl,
            record.launchctlPrint};
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

[[noreturn]] void throwNotOwned() { throw AgentBridgeServiceError(AgentBridgeServiceError::Case::lifecycleNotOwned); }

// The previous configuration object; none when it is missing, unreadable or not an object.
std::optional<nlohmann::json> previousConfiguration(const std::filesystem::path& path) {
    try {
        const auto data = BridgeCredentialFileIO::readRegularFile(path);
        if (!data) return std::nullopt;
        nlohmann::json object = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
        if (!object.is_object()) return std::nullopt;
        return object;
    } catch (...) {
        return std::nullopt;
    }
}

bool textEquals(const nlohmann::json& object, const char* key, const std::string& expected) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() && found->get<std::string>() == expected;
}

bool holdsText(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string();
}

// The previous "bridgeId" when the same account and device held it.
std::optional<std::string> keptBridgeId(const std::optional<nlohmann::json>& previous,
                                        const std::string& accountDeviceId,
                                        const std::optional<std::string>& accountIdentifier) {
    if (!previous || previous->empty()) return std::nullopt;
    if (accountIdentifier) {
        if (!textEquals(*previous, "accountIdentifier", *accountIdentifier)) return std::nullopt;
    } else if (holdsText(*previous, "accountIdentifier")) {
        return std::nullopt;
    }
    if (!textEquals(*previous, "accountDeviceId", accountDeviceId)) return std::nullopt;
    if (!holdsText(*previous, "bridgeId")) return std::nullopt;
    return previous->at("bridgeId").get<std::string>();
}

}  // namespace

KimiBridgeLaunchAgent::KimiBridgeLaunchAgent(Record record) : record_(std::move(record)) {
    if (!hasOwnJob(record_.engine))
        throw std::invalid_argument("no bridge launch agent for " + std::string(rawValue(record_.engine)));
}

KimiBridgeLaunchAgent::KimiBridgeLaunchAgent(Record record, QvtForm) : record_(std::move(record)) {
    if (record_.engine != AgentEngine::qvt) throw std::invalid_argument("not the qvt bridge");
}

std::string KimiBridgeLaunchAgent::label() const { return execAgentOf(record_.engine).label; }
std::string KimiBridgeLaunchAgent::execAgentName() const { return execAgentOf(record_.engine).name; }
std::string KimiBridgeLaunchAgent::target() const { return jobOf(record_).target(); }
std::filesystem::path KimiBridgeLaunchAgent::plistPath() const { return jobOf(record_).plistPath(); }
std::filesystem::path KimiBridgeLaunchAgent::parkedPlistPath() const { return jobOf(record_).parkedPlistPath(); }

std::filesystem::path KimiBridgeLaunchAgent::configPath() const {
    return record_.homeDirectory / credentialEngine(record_.engine).configRelativePath;
}

std::filesystem::path KimiBridgeLaunchAgent::signedOutMarkerPath() const {
    return record_.homeDirectory / ".lumorra" / (std::string(rawValue(record_.engine)) + "-signed-out");
}

std::filesystem::path KimiBridgeLaunchAgent::disconnectedMarkerPath() const {
    return record_.homeDirectory / ".lumorra" / (std::string(rawValue(record_.engine)) + "-explicitly-disconnected");
}

std::filesystem::path KimiBridgeLaunchAgent::standardOutPath() const {
    return record_.homeDirectory / ".lumorra" / (std::string(rawValue(record_.engine)) + "-bridge.log");
}

std::filesystem::path KimiBridgeLaunchAgent::standardErrorPath() const {
    return record_.homeDirectory / ".lumorra" / (std::string(rawValue(record_.engine)) + "-bridge.err.log");
}

std::string KimiBridgeLaunchAgent::relayURL() const {
    return "wss://" + LumorraOriginPolicy::apiHost() + relayPath(record_.engine);
}

std::optional<std::string> KimiBridgeLaunchAgent::ownerAccount() const {
    const auto previous = previousConfiguration(configPath());
    if (!previous || !holdsText(*previous, "accountIdentifier")) return std::nullopt;
    return previous->at("accountIdentifier").get<std::string>();
}

void KimiBridgeLaunchAgent::assertOwned() const {
    const Job job = jobOf(record_);
    const std::string name = execAgentName();
    const auto passes = [&](const std::optional<std::vector<std::string>>& arguments) {
        return record_.executable && arguments && arguments->size() == 3 && (*arguments)[0] == *record_.executable &&
               (*arguments)[1] == "--exec-agent" && (*arguments)[2] == name;
    };
    if (const std::optional<std::string> printed = job.printedJob()) {
        if (!passes(LaunchdProgramArguments::loaded(*printed))) throwNotOwned();
    }
    for (const std::filesystem::path& path : {job.plistPath(), job.parkedPlistPath()}) {
        if (!Job::isPresent(path)) continue;
        if (!passes(LaunchdProgramArguments::plist(BridgeCredentialFileIO::readRegularFile(path)))) throwNotOwned();
    }
}

std::string KimiBridgeLaunchAgent::plistBody(const std::string& label, const std::vector<std::string>& arguments,
                                             const std::string& standardOutPath,
                                             const std::string& standardErrorPath) {
    const std::unique_ptr<void, void (*)(plist_t)> root(plist_new_dict(), plist_free);
    plist_dict_set_item(root.get(), "Label", plist_new_string(label.c_str()));
    plist_t programArguments = plist_new_array();
    for (const std::string& argument : arguments) plist_array_append_item(programArguments, plist_new_string(argument.c_str()));
    plist_dict_set_item(root.get(), "ProgramArguments", programArguments);
    plist_dict_set_item(root.get(), "RunAtLoad", plist_new_bool(1));
    plist_t keepAlive = plist_new_dict();
    plist_dict_set_item(keepAlive, "SuccessfulExit", plist_new_bool(0));
    plist_dict_set_item(root.get(), "KeepAlive", keepAlive);
    plist_dict_set_item(root.get(), "ThrottleInterval", plist_new_uint(10));
    plist_dict_set_item(root.get(), "StandardOutPath", plist_new_string(standardOutPath.c_str()));
    plist_dict_set_item(root.get(), "StandardErrorPath", plist_new_string(standardErrorPath.c_str()));
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (!xml) throw core::Error("bridge_plist_failed");
    std::string text(xml, length);
    std::free(xml);
    return text;
}

bool KimiBridgeLaunchAgent::admitted() const {
    return record_.engine != AgentEngine::kimi || record_.releaseAdmission;
}

// A bootout that did not succeed is fine as long as the job is gone.
void KimiBridgeLaunchAgent::bootoutConfirmed() const {
    const Job job = jobOf(record_);
    if (job.bootout() != 0 && job.printedJob()) throw Failure(Failure::Case::restartNotConfirmed);
}

void KimiBridgeLaunchAgent::bootstrapOrFail() const {
    if (jobOf(record_).bootstrap() != 0) throw Failure(Failure::Case::backgroundNotAllowed);
}

BridgeLaunchAgentOperations::Snapshot KimiBridgeLaunchAgent::install(
    const std::string& token, const std::string& accountDeviceId, const std::optional<std::string>& accountIdentifier) {
    if (!admitted()) throw ReleaseHeld();
    if (!Job::isInstallable(record_.executable)) throw Failure(Failure::Case::runtimeMissing);
    assertOwned();
    Snapshot snapshot = takeSnapshot();

    const std::optional<nlohmann::json> previous = previousConfiguration(configPath());
    const std::optional<std::string> kept = keptBridgeId(previous, accountDeviceId, accountIdentifier);
    nlohmann::json config{{"url", relayURL()},
                          {"bridgeId", kept ? *kept : core::Uuid::random().upperText()},
                          {"accountDeviceId", accountDeviceId}};
    if (accountIdentifier) config["accountIdentifier"] = *accountIdentifier;
    if (previous) {
        if (holdsText(*previous, "cwd")) config["cwd"] = previous->at("cwd");
        if (record_.engine == AgentEngine::opencode && holdsText(*previous, "serviceFile"))
            config["serviceFile"] = previous->at("serviceFile");
        if (previous->contains("engineEgress")) config["engineEgress"] = previous->at("engineEgress");
        if (record_.engine == AgentEngine::kimi && kept && previous->contains("kap")) config["kap"] = previous->at("kap");
    }
    installTaken(snapshot, token, config);
    return snapshot;
}

BridgeLaunchAgentOperations::Snapshot KimiBridgeLaunchAgent::takeSnapshot() const {
    Snapshot snapshot;
    snapshot.paths = {configPath(), plistPath(), parkedPlistPath(), signedOutMarkerPath(), disconnectedMarkerPath()};
    for (const std::filesystem::path& path : snapshot.paths) {
        if (!Job::isPresent(path)) continue;
        if (auto bytes = BridgeCredentialFileIO::readRegularFile(path)) snapshot.files.emplace(path, std::move(*bytes));
    }
    {
        const std::scoped_lock hold(*record_.credentials);
        snapshot.credential = record_.credentials->readLocked(credentialEngine(record_.engine));
    }
    snapshot.wasRunning = jobOf(record_).printedJob().has_value();
    return snapshot;
}

void KimiBridgeLaunchAgent::installTaken(const Snapshot& snapshot, const std::string& token,
                                         const nlohmann::json& config) {
    try {
        if (!BridgeCredential::isValidToken(token))
            throw BridgeCredentialSecretError(BridgeCredentialSecretError::Case::invalidStoredValue);
        {
            const std::scoped_lock hold(*record_.credentials);
            record_.credentials->writeLocked(BridgeCredential{token, config.at("bridgeId").get<std::string>()},
                                             credentialEngine(record_.engine));
        }
        BridgeCredentialFileIO::writePrivate(BridgeCredentialFileIO::encode(config), configPath(), false);
        const std::string plist = plistBody(label(), {*record_.executable, "--exec-agent", execAgentName()},
                                            standardOutPath().string(), standardErrorPath().string());
        BridgeCredentialFileIO::writePrivate(bytesOf(plist), plistPath(), false);
        if (record_.ensureE2EStorageKey) record_.ensureE2EStorageKey();
        Job::removeQuietly(signedOutMarkerPath());
        Job::removeQuietly(disconnectedMarkerPath());
        Job::removeQuietly(parkedPlistPath());
        restart();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        try {
            rollback(snapshot);
        } catch (...) {
            throw RecoveryRequired(snapshot);
        }
        std::rethrow_exception(failure);
    }
}

void KimiBridgeLaunchAgent::rollback(const Snapshot& snapshot) {
    assertOwned();
    const Job job = jobOf(record_);
    job.bootoutIgnoringFailure();
    // Checks the token before anything is written; none deletes the stored value.
    record_.credentials->restore(snapshot.credential, credentialEngine(record_.engine));
    for (const std::filesystem::path& path : snapshot.paths) {
        if (const auto found = snapshot.files.find(path); found != snapshot.files.end()) {
            BridgeCredentialFileIO::writePrivate(found->second, path, false);
        } else if (const int removed = core::removeDurably(core::FileSystem::system(), path);
                   removed < 0 && removed != -ENOENT) {
            throw std::filesystem::filesystem_error("cannot remove", path,
                                                    std::error_code(-removed, std::generic_category()));
        }
    }
    BridgeLauncherDetection::invalidate(job.label);
    if (snapshot.wasRunning) bootstrapOrFail();
}

void KimiBridgeLaunchAgent::disconnect() {
    assertOwned();
    const Job job = jobOf(record_);
    BridgeCredentialFileIO::writePrivate(bytesOf("disconnected\n"), disconnectedMarkerPath(), false);
    bootoutConfirmed();
    record_.credentials->restore(std::nullopt, credentialEngine(record_.engine));
    record_.credentials->stripFileTokens(credentialEngine(record_.engine));
    Job::removeQuietly(job.plistPath());
    Job::removeQuietly(job.parkedPlistPath());
    Job::removeQuietly(signedOutMarkerPath());
    BridgeLauncherDetection::invalidate(job.label);
}

bool KimiBridgeLaunchAgent::suspend(const std::string& accountIdentifier) {
    const std::optional<std::string> owner = ownerAccount();
    if (!owner || !ComputerIdentityProvenance::sameAccount(*owner, accountIdentifier)) return false;
    const Job job = jobOf(record_);
    if (!Job::isPresent(job.plistPath())) return false;
    assertOwned();
    const std::string marker = accountIdentifier + "\n";
    BridgeCredentialFileIO::writePrivate(bytesOf(marker), signedOutMarkerPath(), false);
    bootoutConfirmed();
    Job::removeQuietly(job.parkedPlistPath());
    Job::moveKept(job.plistPath(), job.parkedPlistPath());
    BridgeLauncherDetection::invalidate(job.label);
    return true;
}

bool KimiBridgeLaunchAgent::resume(const std::string& accountIdentifier) {
    if (!admitted()) return false;
    if (!Job::markerNames(signedOutMarkerPath(), accountIdentifier)) return false;
    const std::optional<std::string> owner = ownerAccount();
    if (!owner || !ComputerIdentityProvenance::sameAccount(*owner, accountIdentifier)) return false;
    const Job job = jobOf(record_);
    assertOwned();
    if (Job::isPresent(job.parkedPlistPath()) && !Job::isPresent(job.plistPath()))
        Job::moveKept(job.parkedPlistPath(), job.plistPath());
    assertOwned();
    bootstrapOrFail();
    Job::removeQuietly(signedOutMarkerPath());
    BridgeLauncherDetection::invalidate(job.label);
    return true;
}

void KimiBridgeLaunchAgent::restart() {
    if (!admitted()) throw ReleaseHeld();
    const Job job = jobOf(record_);
    if (!Job::isPresent(job.plistPath())) throw Failure(Failure::Case::runtimeMissing);
    assertOwned();
    job.bootoutIgnoringFailure();
    BridgeLauncherDetection::invalidate(job.label);
    bootstrapOrFail();
}

}  // namespace lumorra::mackit

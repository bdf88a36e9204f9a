// The sealed adoption journal: its key and sealing, the recorded paths, opening, persisting and closing it,
// the hooks every journaled change calls first, reading it back, and the check that the system still
// matches it.
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraMacKit/engines/AgentBridgeBindingPaths.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"

#include "bridgeservice/adoption/AdoptionJobPlist.h"

#include "LumorraCore/crypto/Aead.h"
#include "LumorraCore/crypto/CryptoError.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/StandardizedPath.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Case = AgentBridgeServiceError::Case;

[[noreturn]] void fail(Case which) { throw AgentBridgeServiceError(which); }

bool isLowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The last non-empty "/"-separated part of a service target.
std::optional<std::string> targetLabel(std::string_view target) {
    while (!target.empty() && target.back() == '/') target.remove_suffix(1);
    if (target.empty()) return std::nullopt;
    const std::size_t slash = target.rfind('/');
    return std::string(slash == std::string_view::npos ? target : target.substr(slash + 1));
}

bool holdsSameJob(const std::vector<AgentBridgeLaunchdServiceIdentity>& recorded,
                  const AgentBridgeLaunchdServiceIdentity& identity) {
    return std::any_of(recorded.begin(), recorded.end(),
                       [&](const AgentBridgeLaunchdServiceIdentity& entry) { return entry.sameJob(identity); });
}


// The two coordinators, in the order they are checked.
const std::array<std::string_view, 2> kBaseLabels = {AgentBridgeServiceManager::serviceLabel,
                                                     AgentBridgeServiceManager::debugServiceLabel};

}  // namespace

std::vector<std::uint8_t> AgentBridgeServiceManager::adoptionKey(bool create) const {
    const std::optional<std::string> secret = adoptionSecret_(create);
    if (!secret || secret->size() != 64 || !isLowerHex(*secret)) fail(Case::invalidLocalConfig);
    // The digest of the text, not of the bytes it spells: the key every earlier journal was sealed with.
    return core::Sha256::hash(bytesOf(*secret));
}

std::vector<std::uint8_t> AgentBridgeServiceManager::adoptionAAD() const {
    const std::string folder = core::standardizedPath(layout_.root()).string();
    Bytes aad(adoptionAADLabel.begin(), adoptionAADLabel.end());
    aad.insert(aad.end(), folder.begin(), folder.end());
    return aad;
}

std::vector<std::string> AgentBridgeServiceManager::adoptionPaths() const {
    const fs::path& home = layout_.homeDirectory;
    std::vector<std::string> paths;
    const auto add = [&paths](const fs::path& path) {
        std::string text = path.string();
        if (std::find(paths.begin(), paths.end(), text) == paths.end()) paths.push_back(std::move(text));
    };
    add(managedEnginesFile());
    add(DesktopBridgeJobs::plist(serviceLabel, home));
    add(claudeIdentityFile());
    add(DesktopBridgeJobs::plist(debugServiceLabel, home));
    for (const AgentEngine engine : supervisedEngines) {
        add(layout_.config(engine));
        add(DesktopBridgeJobs::plist(engineServiceLabel(engine), home));
        add(DesktopBridgeJobs::plist(engineServiceLabel(engine, debugServiceLabel), home));
        for (const std::string& identity : credentialEngine(engine).identityRelativePaths) add(home / identity);
    }
    return paths;
}

void AgentBridgeServiceManager::beginAdoptionJournal(AgentEngine engine) {
    // 1.
    acquireAdoptionLock();
    // 2. Whatever fails below leaves the journal as it was.
    std::optional<AdoptionJournal> previousJournal = state_.adoptionJournal;
    std::optional<Bytes> previousBytes = state_.adoptionJournalBytes;
    const bool previousHydrated = state_.adoptionHydrated;
    try {
        // 3. A new journal is bound to this computer and to a secret minted now if need be.
        if (!state_.adoptionJournal) {
            const std::optional<std::string> computer = credentials_->thisComputerDeviceId();
            if (!computer || computer->empty()) fail(Case::invalidLocalConfig);
            (void)adoptionKey(true);
            AdoptionJournal created;
            created.computer = *computer;
            created.generation = core::Uuid::random().upperText();
            state_.adoptionJournal = std::move(created);
        }
        AdoptionJournal& journal = *state_.adoptionJournal;

        // 4.
        const auto transaction = state_.transactions.find(engine);
        if (transaction == state_.transactions.end()) fail(Case::transactionMissing);
        journal.transactions[engine] = transaction->second;

        // 5. The legacy list as it is now, or the copy an earlier disable set aside.
        const fs::path legacyPath = layout_.legacyLaunchAgent(engine);
        std::optional<Bytes> legacy = readOptionalRegularFile(legacyPath, adoptionFileLimit);
        const bool plainThere = legacy.has_value();
        if (!legacy) legacy = readOptionalRegularFile(AgentBridgeServiceLayout::disabledCopy(legacyPath), adoptionFileLimit);
        if (!legacy) fail(Case::invalidLocalConfig);
        if (plainThere) {
            journal.legacyWasDisabled.erase(engine);
        } else {
            journal.legacyWasDisabled.insert(engine);
        }
        journal.legacy[engine] = std::move(*legacy);

        // 6.
        if (const std::optional<ExistingCredential> existing = existingCredential(engine)) {
            journal.credentials[engine] = {BridgeCredential{existing->token, existing->bridgeId}};
        }

        // 7. A path an earlier engine recorded keeps its first record: the state before any adoption.
        for (const std::string& path : adoptionPaths()) {
            if (journal.files.contains(path)) continue;
            struct ::stat status {};
            const int looked = fileSystem_->lstat(path, status);
            if (looked == -ENOENT) {
                journal.files[path] = AdoptionFile{true, {}};
                continue;
            }
            if (looked != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
                static_cast<std::uint64_t>(status.st_size) > adoptionFileLimit) {
                fail(Case::invalidLocalConfig);
            }
            std::optional<Bytes> content;
            try {
                content = readOptionalRegularFile(path, adoptionFileLimit);
            } catch (const std::exception&) {
                fail(Case::invalidLocalConfig);
            }
            if (!content) fail(Case::invalidLocalConfig);
            journal.files[path] = AdoptionFile{false, {std::move(*content)}};
        }

        // 8. Every job that is loaded now must be the one its user list describes.
        const std::string domain = "gui/" + std::to_string(userID_) + "/";
        std::vector<std::string> labels(kBaseLabels.begin(), kBaseLabels.end());
        labels.push_back(engineServiceLabel(engine));
        labels.push_back(engineServiceLabel(engine, debugServiceLabel));
        labels.push_back(legacyServiceLabel(engine));
        for (const std::string& label : labels) {
            try {
                if (launchctl_({"print", domain + label}).status != 0) continue;
            } catch (const std::exception&) {
                continue;
            }
            const std::optional<AgentBridgeLaunchdServiceIdentity> loaded = adoptionJobIdentity_(label);
            if (!loaded) fail(Case::lifecycleNotOwned);
            const fs::path listPath = jobPropertyList(label, layout_.homeDirectory);
            const std::optional<Bytes> list = readOptionalRegularFile(listPath, adoptionFileLimit);
            if (!list) fail(Case::lifecycleNotOwned);
            const nlohmann::json dictionary = adoptionJobPlist(*list, listPath);
            if (!dictionary.is_object()) fail(Case::lifecycleNotOwned);
            const std::optional<AgentBridgeLaunchdServiceIdentity> described =
                registeredAdoptionJob(label, layout_.homeDirectory, dictionary);
            if (!described || !described->sameJob(*loaded)) fail(Case::lifecycleNotOwned);
            std::vector<AgentBridgeLaunchdServiceIdentity>& recorded = journal.jobs[label];
            if (std::find(recorded.begin(), recorded.end(), *loaded) == recorded.end()) recorded.push_back(*loaded);
        }

        // 9.-10.
        persistAdoptionJournal();
        state_.adoptionHydrated = true;
    } catch (...) {
        state_.adoptionJournal = std::move(previousJournal);
        state_.adoptionJournalBytes = std::move(previousBytes);
        state_.adoptionHydrated = previousHydrated;
        throw;
    }
}

void AgentBridgeServiceManager::persistAdoptionJournal() {
    // 1.
    if (!state_.adoptionJournal) return;
    // 2. Someone else wrote the journal: writing over it would lose what they recorded.
    const fs::path sealedFile = sealedAdoptionJournalFile();
    if (readOptionalRegularFile(sealedFile, adoptionJournalLimit) != state_.adoptionJournalBytes) {
        fail(Case::invalidLocalConfig);
    }
    // 3.
    const std::string json = core::writeCanonicalJson(state_.adoptionJournal->toJson());
    if (json.size() > adoptionJournalLimit) fail(Case::invalidLocalConfig);
    // 4.-5.
    const Bytes key = adoptionKey(false);
    Bytes sealed;
    try {
        sealed = core::Aead(core::AeadCipher::aes256Gcm, key).seal(bytesOf(json), adoptionAAD());
    } catch (const core::CryptoError&) {
        fail(Case::invalidLocalConfig);
    }
    // 6.-8.
    const fs::path folder = layout_.root();
    createPrivateDirectory(folder);
    core::writeFileAtomically(sealedFile, sealed, {.mode = 0600}, *fileSystem_);
    const int fd = fileSystem_->open(sealedFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) throw core::FileError::fromErrno(-fd, sealedFile);
    const int changed = fileSystem_->fchmod(fd, 0600);
    fileSystem_->close(fd);
    if (changed < 0) throw core::FileError::fromErrno(-changed, sealedFile);
    // 9.-10. On disk before anything relies on it.
    try {
        synchronizeAdoptionDirectory(sealedFile);
    } catch (const core::FileError&) {
        fail(Case::invalidRuntimePath);
    }
    try {
        synchronizeAdoptionDirectory(folder);
    } catch (const core::FileError&) {
        fail(Case::invalidLocalConfig);
    }
    // 11.
    state_.adoptionJournalBytes = std::move(sealed);
}

void AgentBridgeServiceManager::finishAdoptionJournal(AgentEngine engine) {
    // 1.
    if (!state_.adoptionJournal || !state_.adoptionJournal->transactions.contains(engine)) return;
    // 2. The files and jobs are shared by every engine of the journal.
    AdoptionJournal& journal = *state_.adoptionJournal;
    journal.transactions.erase(engine);
    journal.legacy.erase(engine);
    journal.legacyWasDisabled.erase(engine);
    journal.credentials.erase(engine);
    journal.committing.erase(engine);
    journal.started.erase(engine);
    journal.rollingBack.erase(engine);
    // 3.
    if (!journal.transactions.empty()) {
        persistAdoptionJournal();
        return;
    }
    // 4.
    const fs::path sealedFile = sealedAdoptionJournalFile();
    if (readOptionalRegularFile(sealedFile, adoptionJournalLimit) != state_.adoptionJournalBytes) {
        fail(Case::invalidLocalConfig);
    }
    if (const int removed = fileSystem_->unlink(sealedFile); removed < 0) {
        throw core::FileError::fromErrno(-removed, sealedFile);
    }
    try {
        synchronizeAdoptionDirectory(layout_.root());
    } catch (const core::FileError&) {
        fail(Case::invalidLocalConfig);
    }
    state_.adoptionJournal.reset();
    state_.adoptionJournalBytes.reset();
    state_.adoptionHydrated = false;
}

void AgentBridgeServiceManager::recordAdoptionWrite(std::span<const std::uint8_t> data, const fs::path& url) {
    // 1.
    if (!state_.adoptionJournal) return;
    const std::vector<std::string> paths = adoptionPaths();
    const std::string path = url.string();
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) return;
    // 2.
    validateAdoptionOwnership(false);
    // 3.-4.
    const Bytes content(data.begin(), data.end());
    const auto file = state_.adoptionJournal->files.find(path);
    if (file != state_.adoptionJournal->files.end()) {
        std::vector<Bytes>& values = file->second.values;
        if (std::find(values.begin(), values.end(), content) != values.end()) return;
        values.push_back(content);
    }
    persistAdoptionJournal();
}

void AgentBridgeServiceManager::recordAdoptionCredential(const BridgeCredential& credential, AgentEngine engine) {
    // 1.
    if (!state_.adoptionJournal || !state_.adoptionJournal->transactions.contains(engine)) return;
    // 2.
    validateAdoptionOwnership(false);
    // 3.-4.
    std::vector<BridgeCredential>& recorded = state_.adoptionJournal->credentials[engine];
    if (std::find(recorded.begin(), recorded.end(), credential) != recorded.end()) return;
    recorded.push_back(credential);
    persistAdoptionJournal();
}

void AgentBridgeServiceManager::recordAdoptionJob(const std::vector<std::string>& arguments) {
    if (!state_.adoptionJournal || arguments.empty()) return;
    // 1. What a bootstrap loads is recorded before it is loaded.
    if (arguments.front() == "bootstrap") {
        const fs::path list = arguments.back();
        if (const std::optional<Bytes> bytes = readOptionalRegularFile(list, adoptionFileLimit)) {
            const nlohmann::json plist = adoptionJobPlist(*bytes, list);
            if (const std::optional<AgentBridgeLaunchdServiceIdentity> job = bootstrappedAdoptionJob(plist, list.string())) {
                std::vector<AgentBridgeLaunchdServiceIdentity>& recorded = state_.adoptionJournal->jobs[job->label];
                if (std::find(recorded.begin(), recorded.end(), *job) != recorded.end()) return;
                recorded.push_back(*job);
                persistAdoptionJournal();
                return;
            }
        }
    }
    // 2. Any other command may touch only a loaded job the journal knows exactly.
    const std::optional<std::string> label = targetLabel(arguments.back());
    if (!label || !isLoaded(*label)) return;
    const std::optional<AgentBridgeLaunchdServiceIdentity> loaded = launchdServiceIdentity_(*label);
    const auto recorded = state_.adoptionJournal->jobs.find(*label);
    if (!loaded || recorded == state_.adoptionJournal->jobs.end() || !holdsSameJob(recorded->second, *loaded)) {
        fail(Case::lifecycleNotOwned);
    }
}

std::optional<AgentBridgeServiceManager::SealedAdoptionJournal> AgentBridgeServiceManager::readAdoptionJournal() const {
    // 1.
    std::optional<Bytes> bytes = readOptionalRegularFile(sealedAdoptionJournalFile(), adoptionJournalLimit);
    if (!bytes) return std::nullopt;
    // 2. Too short to hold a nonce and a tag, whatever the key.
    if (bytes->size() < core::Aead::overhead) throw core::CryptoError(core::CryptoError::Kind::incorrectParameterSize);
    // 3.-4.
    const Bytes key = adoptionKey(false);
    const Bytes json = core::Aead(core::AeadCipher::aes256Gcm, key).open(*bytes, adoptionAAD());
    // 5.
    AdoptionJournal journal = AdoptionJournal::fromJson(core::parseStrictJson(std::span<const std::uint8_t>(json)));
    // 6.
    if (!journal.isAcceptable(credentials_->thisComputerDeviceId(), layout_.homeDirectory)) fail(Case::invalidLocalConfig);
    return SealedAdoptionJournal{std::move(journal), std::move(*bytes)};
}

std::optional<AgentBridgeLaunchdServiceIdentity> AgentBridgeServiceManager::registeredAdoptionJob(
    const std::string& label, const fs::path& home, const nlohmann::json& job) {
    if (!job.is_object()) return std::nullopt;
    // 1.
    const auto jobLabel = job.find("Label");
    if (jobLabel == job.end() || !jobLabel->is_string() || jobLabel->get<std::string>() != label) return std::nullopt;
    // 2.
    const auto list = job.find("ProgramArguments");
    if (list == job.end() || !list->is_array() || list->empty()) return std::nullopt;
    AgentBridgeLaunchdServiceIdentity identity;
    for (const nlohmann::json& argument : *list) {
        if (!argument.is_string()) return std::nullopt;
        identity.arguments.push_back(argument.get<std::string>());
    }
    if (identity.arguments.front().empty()) return std::nullopt;
    // 3.
    if (const auto environment = job.find("EnvironmentVariables"); environment != job.end()) {
        if (!environment->is_object()) return std::nullopt;
        for (const auto& [name, value] : environment->items()) {
            if (!value.is_string()) return std::nullopt;
            identity.environment[name] = value.get<std::string>();
        }
    }
    // 4.-5.
    const auto program = job.find("Program");
    identity.program = program != job.end() && program->is_string() ? program->get<std::string>() : identity.arguments.front();
    identity.label = label;
    identity.sourcePlist = jobPropertyList(label, home).string();
    return identity;
}

std::optional<AgentBridgeLaunchdServiceIdentity> AgentBridgeServiceManager::registeredAdoptionJob(
    const std::string& label, platform::LaunchdJobDictionary& jobs, const fs::path& home) {
    const std::optional<nlohmann::json> job = jobs.copy(label);
    if (!job || !job->is_object()) return std::nullopt;
    return registeredAdoptionJob(label, home, *job);
}

void AgentBridgeServiceManager::validateAdoptionOwnership(bool checkJobs) {
    if (!state_.adoptionJournal) return;
    const AdoptionJournal& journal = *state_.adoptionJournal;
    const auto invalid = [] { fail(Case::invalidLocalConfig); };

    // 1.
    if (readOptionalRegularFile(sealedAdoptionJournalFile(), adoptionJournalLimit) != state_.adoptionJournalBytes) {
        invalid();
    }

    // 2. Each recorded file holds its first content or one the adoption wrote.
    const std::vector<std::string> paths = adoptionPaths();
    for (const auto& [path, file] : journal.files) {
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) invalid();
        const std::optional<Bytes> content = readOptionalRegularFile(path, adoptionFileLimit);
        if (content ? std::find(file.values.begin(), file.values.end(), *content) == file.values.end() : !file.absent) {
            invalid();
        }
    }

    // 3. The legacy lists and the credentials.
    for (const auto& [engine, recorded] : journal.legacy) {
        struct ::stat status {};
        if (fileSystem_->lstat(AgentBridgeBindingPaths::disconnectMarker(layout_.homeDirectory, engine), status) != -ENOENT) {
            invalid();
        }
        const fs::path legacyPath = layout_.legacyLaunchAgent(engine);
        const std::optional<Bytes> live = readOptionalRegularFile(legacyPath, adoptionFileLimit);
        const std::optional<Bytes> setAside = readOptionalRegularFile(AgentBridgeServiceLayout::disabledCopy(legacyPath), adoptionFileLimit);
        const bool legacyHolds = journal.legacyWasDisabled.contains(engine)
                                     ? !live && setAside == recorded
                                     : live == recorded || (journal.committing.contains(engine) && !live && setAside == recorded);
        if (!legacyHolds) invalid();

        std::optional<BridgeCredential> stored;
        {
            const std::scoped_lock guard(*credentials_);
            stored = credentials_->readLocked(credentialEngine(engine));
        }
        const auto transaction = journal.transactions.find(engine);
        const std::optional<BridgeCredential> previous =
            transaction == journal.transactions.end() ? std::nullopt : transaction->second.previousCredential;
        const auto written = journal.credentials.find(engine);
        const bool credentialHolds =
            stored == previous ||
            (stored && written != journal.credentials.end() &&
             std::find(written->second.begin(), written->second.end(), *stored) != written->second.end());
        if (!credentialHolds) invalid();
    }

    // 4.
    if (!checkJobs) return;
    const auto recordedJob = [&journal](const std::string& label) { return journal.jobs.contains(label); };

    // 5. Every loaded job of a journaled engine was seen by the adoption.
    for (const auto& entry : journal.transactions) {
        const AgentEngine engine = entry.first;
        const std::string legacyLabel = legacyServiceLabel(engine);
        if (isLoaded(legacyLabel) && !recordedJob(legacyLabel)) fail(Case::lifecycleNotOwned);
        for (const std::string_view base : kBaseLabels) {
            const std::string label = engineServiceLabel(engine, base);
            if (isLoaded(label) && !recordedJob(label)) fail(Case::lifecycleNotOwned);
        }
    }
    // 6.
    for (const std::string_view base : kBaseLabels) {
        const std::string label(base);
        if (isLoaded(label) && !recordedJob(label)) fail(Case::lifecycleNotOwned);
    }
    // 7. And is still exactly the job it saw.
    for (const auto& [label, identities] : journal.jobs) {
        if (!isLoaded(label)) continue;
        const std::optional<AgentBridgeLaunchdServiceIdentity> registered = adoptionJobIdentity_(label);
        if (!registered || !holdsSameJob(identities, *registered)) fail(Case::lifecycleNotOwned);
    }
}

}  // namespace lumorra::mackit

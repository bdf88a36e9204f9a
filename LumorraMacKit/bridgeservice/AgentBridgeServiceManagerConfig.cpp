// The bridge configuration merge, the credential it reuses or reads, and the account rules around it.
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"
#include "LumorraMacKit/bridgeservice/BridgeBusToken.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"
#include "LumorraMacKit/engines/ComputerIdentityProvenance.h"
#include "LumorraMacKit/origin/LumorraOriginPolicy.h"

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Text.h"

#include <nlohmann/json.hpp>
#include <unicode/stringoptions.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <exception>
#include <mutex>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void invalidLocalConfig() { throw AgentBridgeServiceError(AgentBridgeServiceError::Case::invalidLocalConfig); }

// A fresh random UUID as 32 lower-case hex digits.
std::string bareUuid() {
    std::string text = core::Uuid::random().lowerText();
    std::erase(text, '-');
    return text;
}

const std::string* textMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

bool isGivenText(const std::optional<std::string>& text) { return text && !text->empty(); }

icu::UnicodeString unicodeOf(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

}  // namespace

std::string AgentBridgeServiceManager::configRelayURL(AgentEngine engine) {
    std::string url("wss://");
    url.append(LumorraOriginPolicy::apiHost()).append(relayPath(engine));
    return url;
}

fs::path AgentBridgeServiceManager::accountDeviceFile() const {
    return layout_.homeDirectory / ".lumorra" / "account-device.json";
}

void AgentBridgeServiceManager::mergeConfig(AgentEngine engine, const std::string& token,
                                            const std::string& accountDeviceId,
                                            const std::optional<std::string>& accountIdentifier,
                                            const std::optional<fs::path>& cursorAgentCommand) {
    if (!usesSupervisor(engine)) throw AgentBridgeServiceError(AgentBridgeServiceError::Case::lifecycleNotOwned);
    const fs::path file = layout_.config(engine);

    // 1. What the file holds now: nothing, or an object.
    nlohmann::json config = nlohmann::json::object();
    if (const auto bytes = readOptionalRegularFile(file, configReadLimit)) {
        try {
            config = core::parseStrictJson(std::span<const std::uint8_t>(*bytes));
        } catch (const core::StrictJsonError&) {
            invalidLocalConfig();
        }
        if (!config.is_object()) invalidLocalConfig();
    }

    // 2. A configuration made on another computer keeps neither its bridge nor its token.
    if (const std::string* fileDevice = textMember(config, "accountDeviceId");
        fileDevice && ComputerIdentityProvenance::claimsAnotherComputer(*fileDevice, accountDeviceId)) {
        config.erase("bridgeId");
        config.erase("token");
    }
    // 3. Nor does one of another account, which also loses that account.
    if (const std::string* fileAccount = textMember(config, "accountIdentifier");
        fileAccount && !fileAccount->empty() && isGivenText(accountIdentifier) &&
        !accountIdentifiersMatch(*fileAccount, *accountIdentifier)) {
        config.erase("bridgeId");
        config.erase("token");
        config.erase("accountIdentifier");
    }

    // 4. The bridge id: the file's, else the stored one of the same token, else a new one.
    const std::string* fileBridge = textMember(config, "bridgeId");
    if (!fileBridge || fileBridge->empty()) {
        const std::optional<ExistingCredential> existing = existingCredential(engine);
        config["bridgeId"] = existing && existing->token == token ? existing->bridgeId : bareUuid();
    }
    const std::string bridgeId = config["bridgeId"].get<std::string>();

    // 5. The install's device and account.
    config["accountDeviceId"] = accountDeviceId;
    if (isGivenText(accountIdentifier)) config["accountIdentifier"] = *accountIdentifier;

    // 6.-8. The journal learns of the credential before the token is judged and stored.
    const BridgeCredential credential{token, bridgeId};
    recordAdoptionCredential(credential, engine);
    if (!BridgeCredential::isValidToken(token))
        throw BridgeCredentialSecretError(BridgeCredentialSecretError::Case::invalidStoredValue);
    const BridgeCredentialEngine storeEngine = credentialEngine(engine);
    {
        const std::scoped_lock guard(*credentials_);
        credentials_->writeLocked(credential, storeEngine);
    }

    // 9. The token stays in the file only while a launcher reads it there.
    const bool tokenInFile = credentials_->legacyLauncherLoaded(storeEngine);
    if (tokenInFile) config["token"] = token;
    else config.erase("token");

    // 10. Cursor's agent program, when one is given.
    if (engine == AgentEngine::cursor && cursorAgentCommand && !cursorAgentCommand->empty()) {
        config["cursorAgentCommand"] = cursorAgentCommand->string();
        config["cursorAgentArgs"] = nlohmann::json::array({"acp"});
    }
    // 11. A relay URL already there is never replaced.
    if (!config.contains("url")) config["url"] = configRelayURL(engine);

    // 12.-14.
    writePrivateData(BridgeCredentialFileIO::encode(config), file);
    writePrivateData(BridgeCredentialFileIO::encode(nlohmann::json{{"accountDeviceId", accountDeviceId}}),
                     accountDeviceFile());
    if (engine == AgentEngine::claude)
        writeClaudeIdentity(bridgeId, tokenInFile ? std::optional<std::string>(token) : std::nullopt);
}

std::optional<AgentBridgeServiceManager::ExistingCredential> AgentBridgeServiceManager::existingCredential(
    AgentEngine engine) {
    // 1. A cleared Claude identity means the user let go of that bridge.
    if (engine == AgentEngine::claude) {
        const auto bytes = readOptionalRegularFile(claudeIdentityFile(), configReadLimit);
        if (bytes) {
            const std::optional<ClaudeIdentity> identity = ClaudeIdentity::decoded(*bytes);
            if (identity && identity->clearedAt) return std::nullopt;
        }
    }
    // 2. Read only to refuse a configuration that is not a small regular file.
    (void)readOptionalRegularFile(layout_.config(engine), configReadLimit);
    // 3.-4.
    const std::optional<BridgeCredential> current = credentials_->current(credentialEngine(engine));
    if (!current || current->bridgeId.empty()) return std::nullopt;
    return ExistingCredential{current->bridgeId, current->token};
}

std::optional<std::string> AgentBridgeServiceManager::credentialToken(AgentEngine engine, const nlohmann::json& config) {
    const BridgeCredentialEngine storeEngine = credentialEngine(engine);
    if (credentials_->legacyLauncherLoaded(storeEngine) && config.is_object()) {
        const std::string* token = textMember(config, "token");
        if (token && BridgeCredential::isValidToken(*token)) return *token;
    }
    const std::scoped_lock guard(*credentials_);
    const std::optional<BridgeCredential> stored = credentials_->readLocked(storeEngine);
    if (!stored) return std::nullopt;
    return stored->token;
}

bool AgentBridgeServiceManager::configBelongs(AgentEngine engine, const std::string& accountIdentifier) noexcept {
    try {
        // 1. An unreadable configuration counts as none.
        std::optional<nlohmann::json> config;
        try {
            if (const auto bytes = readOptionalRegularFile(layout_.config(engine), configReadLimit))
                config = core::parseStrictJsonObject(*bytes);
        } catch (const std::exception&) {
            config.reset();
        }
        // 2. Its own account decides.
        if (config) {
            const std::string* account = textMember(*config, "accountIdentifier");
            if (account && !account->empty()) return accountIdentifiersMatch(*account, accountIdentifier);
        }
        // 3. Else the account the stored token was issued to.
        const std::optional<ExistingCredential> existing = existingCredential(engine);
        if (!existing) return false;
        const std::optional<std::string> owner = busTokenAccountIdentifier(existing->token);
        return owner && accountIdentifiersMatch(*owner, accountIdentifier);
    } catch (...) {
        // A config that cannot be checked is not taken as ours.
        return false;
    }
}

bool AgentBridgeServiceManager::accountIdentifiersMatch(std::string_view a, std::string_view b) {
    const std::optional<core::Uuid> first = core::Uuid::fromText(a);
    const std::optional<core::Uuid> second = core::Uuid::fromText(b);
    if (first && second) return *first == *second;
    const std::string_view trimmedA = core::trimmedWhiteSpaceByCodePoint(a);
    if (trimmedA.empty()) return false;
    return unicodeOf(trimmedA).caseCompare(unicodeOf(core::trimmedWhiteSpaceByCodePoint(b)), U_FOLD_CASE_DEFAULT) == 0;
}

std::string AgentBridgeServiceManager::loadOrCreateLayoutAccountDeviceId() const {
    try {
        if (const auto bytes = readOptionalRegularFile(accountDeviceFile(), configReadLimit)) {
            const std::optional<nlohmann::json> object = core::parseStrictJsonObject(*bytes);
            // Only an object of texts is the mirror's form.
            if (object && std::all_of(object->begin(), object->end(), [](const nlohmann::json& v) { return v.is_string(); })) {
                const std::string* id = textMember(*object, "accountDeviceId");
                if (id && !id->empty()) return *id;
            }
        }
    } catch (const std::exception&) {
        // An unreadable mirror is no mirror.
    }
    return "computer-" + bareUuid();
}

}  // namespace lumorra::mackit

#include "LumorraMacKit/bridges/AgentBridgeLocalInspector.h"

#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Text.h"
#include "LumorraMacKit/engines/AgentBridgeBindingPaths.h"
#include "LumorraMacKit/engines/BridgeCredential.h"
#include "LumorraMacKit/engines/ComputerIdentityProvenance.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

namespace lumorra::mackit {

namespace {

using ConfigPayload = AgentBridgeLocalInspector::ConfigPayload;
using ClaudeIdentityPayload = AgentBridgeLocalInspector::ClaudeIdentityPayload;

// A JSON object; any other value, or a member of the wrong type, is a decode failure (it throws).
core::JsonReader objectOf(const nlohmann::json& json) { return core::JsonReader(json).object(); }

ConfigPayload decodeConfig(const nlohmann::json& json) {
    const auto reader = objectOf(json);
    return {reader.optional<std::string>("bridgeId"), reader.optional<std::string>("token"),
            reader.optional<std::string>("accountDeviceId")};
}

ClaudeIdentityPayload decodeIdentity(const nlohmann::json& json) {
    const auto reader = objectOf(json);
    return {reader.required<std::string>("bridgeId"), reader.optional<std::string>("token"),
            reader.optional<std::string>("clearedAt").has_value()};
}

bool isValidToken(const std::optional<std::string>& token) { return token && BridgeCredential::isValidToken(*token); }

bool isPresent(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

AgentBridgeLocalInspector::AgentBridgeLocalInspector(core::FileSystem& fileSystem, AgentBridgeFileLayout layout,
                                                     std::string accountDeviceId, BridgeCredentialStoring& credentials,
                                                     IsOfficial isOfficial)
    : fileSystem_(fileSystem),
      layout_(std::move(layout)),
      accountDeviceId_(std::move(accountDeviceId)),
      credentials_(credentials),
      isOfficial_(std::move(isOfficial)) {}

AgentBridgeLocalStatus AgentBridgeLocalInspector::inspect(AgentEngine engine, bool allowExplicitReconnect) const {
    const std::filesystem::path configPath = layout_.configURL(engine);
    const bool configPresent = exists(configPath);
    const bool managed = managedLauncherContains(engine);
    const auto [legacyExists, legacyOfficial] = legacyLauncherState(engine);

    std::optional<ClaudeIdentityPayload> identity;
    if (engine == AgentEngine::claude) identity = claudeIdentity();
    // A cleared identity decides for claude; the marker is not looked at then.
    const bool disconnected = identity && identity->cleared
                                  ? true
                                  : exists(AgentBridgeBindingPaths::disconnectMarker(layout_.homeDirectory, engine));

    AgentBridgeLocalStatus status;
    status.launcherExists = managed || legacyExists;
    status.lifecycleOwned = managed || legacyOfficial;
    status.explicitlyDisconnected = disconnected;
    if (!configPresent) return status;

    std::optional<ConfigPayload> decoded;
    try {
        // Gone since the existence test: as unreadable.
        if (const auto bytes = BridgeCredentialFileIO::readRegularFile(configPath, fileSystem_))
            decoded = decodeConfig(core::parseStrictJson(std::span<const std::uint8_t>(*bytes)));
    } catch (...) {
        // Unreadable or malformed: reported below as a configuration that exists but is unusable.
    }
    if (!decoded) {
        status.configExists = true;
        return status;
    }
    const ConfigPayload& config = *decoded;
    status.configReadable = true;

    const std::optional<std::string> token = credentialToken(engine, config, identity);
    std::optional<std::string> bridgeId;
    if (isPresent(config.bridgeId)) bridgeId = config.bridgeId;
    else if (engine == AgentEngine::grok && token) bridgeId = "grok";

    if (disconnected && !allowExplicitReconnect) {
        status.lifecycleOwned = false;
        return status;
    }
    if (!bridgeId && identity && !identity->bridgeId.empty()) {
        const bool usable = credentials_.legacyLauncherLoaded(credentialEngine(engine)) ? isValidToken(identity->token)
                                                                                         : token.has_value();
        if (usable) bridgeId = identity->bridgeId;
    }
    if (!bridgeId) {
        status.lifecycleOwned = false;
        return status;
    }

    const std::string configDevice(
        config.accountDeviceId ? core::trimmedWhiteSpaceByCodePoint(*config.accountDeviceId) : std::string_view());
    const std::optional<std::string> target = ComputerIdentityProvenance::tokenTargetDeviceId(token);
    // A config device that differs decides; otherwise (absent, blank or equal) the token's target does.
    const bool directMismatch =
        (!configDevice.empty() && configDevice != accountDeviceId_) || (target && *target != accountDeviceId_);
    const bool foreignClaim = ComputerIdentityProvenance::claimsAnotherComputer(target, accountDeviceId_) ||
                              ComputerIdentityProvenance::claimsAnotherComputer(config.accountDeviceId, accountDeviceId_);

    status.configExists = true;
    status.bridgeId = std::move(bridgeId);
    status.credentialDeviceMismatch = directMismatch || foreignClaim;
    return status;
}

bool AgentBridgeLocalInspector::exists(const std::filesystem::path& path) const {
    struct ::stat status {};
    return fileSystem_.fstatAt(AT_FDCWD, path, status, 0) == 0;
}

bool AgentBridgeLocalInspector::managedLauncherContains(AgentEngine engine) const {
    const auto& home = layout_.homeDirectory;
    if (!exists(home / "Library" / "LaunchAgents" / "ai.lumorra.desktop-bridge.plist")) return false;
    try {
        const auto bytes = readRegularFile(home / ".lumorra" / "desktop-managed-engines.json", maximumManagedEnginesBytes);
        if (!bytes) return false;
        const auto json = core::parseStrictJson(std::span<const std::uint8_t>(*bytes));
        const auto engines = objectOf(json).field("engines").elements();
        std::vector<std::string> names;
        for (const auto& element : engines) names.push_back(element.read<std::string>());
        return std::find(names.begin(), names.end(), rawValue(engine)) != names.end();
    } catch (...) {
        // Unreadable or malformed: the engine is not known to be listed.
        return false;
    }
}

std::pair<bool, bool> AgentBridgeLocalInspector::legacyLauncherState(AgentEngine engine) const {
    const std::filesystem::path path = layout_.launcherURL(engine);
    if (!exists(path)) return {false, false};
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        bytes = readRegularFile(path, maximumLauncherBytes);
    } catch (...) {
        // Unreadable: present, but not known to be official.
        return {true, false};
    }
    if (!bytes || !isOfficial_) return {true, false};
    try {
        return {true, isOfficial_(*bytes, engine, layout_.homeDirectory)};
    } catch (...) {
        // A check that fails cannot vouch for the launcher.
        return {true, false};
    }
}

std::optional<ClaudeIdentityPayload> AgentBridgeLocalInspector::claudeIdentity() const {
    try {
        const auto bytes =
            BridgeCredentialFileIO::readRegularFile(layout_.homeDirectory / ".lumorra" / "cc-identity.json", fileSystem_);
        if (!bytes) return std::nullopt;
        return decodeIdentity(core::parseStrictJson(std::span<const std::uint8_t>(*bytes)));
    } catch (...) {
        // Unreadable or malformed: no identity.
        return std::nullopt;
    }
}

std::optional<std::string> AgentBridgeLocalInspector::credentialToken(
    AgentEngine engine, const ConfigPayload& config, const std::optional<ClaudeIdentityPayload>& identity) const {
    const BridgeCredentialEngine credential = credentialEngine(engine);
    if (credentials_.legacyLauncherLoaded(credential)) {
        if (isValidToken(config.token)) return config.token;
        if (identity && isValidToken(identity->token)) return identity->token;
    }
    try {
        const std::scoped_lock hold(credentials_);
        const auto stored = credentials_.readLocked(credential);
        if (stored) return stored->token;
    } catch (...) {
        // An unreadable store has no token to give.
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> AgentBridgeLocalInspector::readRegularFile(const std::filesystem::path& path,
                                                                                    std::size_t maximum) const {
    return core::readRegularFile(path, maximum, fileSystem_);
}

}  // namespace lumorra::mackit

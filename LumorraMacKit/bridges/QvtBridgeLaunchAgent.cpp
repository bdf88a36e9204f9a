#include "LumorraMacKit/bridges/QvtBridgeLaunchAgent.h"

#include "BridgeJobControl.h"

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/net/UrlParse.h"
#include "LumorraMacKit/engines/AgentBridgeInstallFailure.h"
#include "LumorraMacKit/engines/AgentBridgeServiceError.h"
#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace lumorra::mackit {

namespace {

[[noreturn]] void throwInvalidConfig() {
    throw AgentBridgeServiceError(AgentBridgeServiceError::Case::invalidLocalConfig);
}

std::string lowerCased(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

// The parts of `text` between `separator`s, empty ones left out.
std::vector<std::string_view> partsOf(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t begin = 0; begin <= text.size();) {
        std::size_t end = text.find(separator, begin);
        if (end == std::string_view::npos) end = text.size();
        if (end > begin) parts.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return parts;
}

bool isLoopbackHost(std::string_view host) {
    const std::string lower = lowerCased(host);
    if (lower == "localhost" || lower == "::1" || lower == "[::1]") return true;
    const std::vector<std::string_view> parts = partsOf(lower, '.');
    if (parts.size() != 4 || parts[0] != "127") return false;
    return std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
        if (part.size() > 3 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        return std::stoi(std::string(part)) <= 255;
    });
}

bool isLoopbackBaseURL(const std::string& text) {
    const auto parsed = core::parseURI(text);
    if (!parsed) return false;
    const boost::urls::url_view& url = *parsed;
    if (url.scheme() != "http" && url.scheme() != "https") return false;
    if (url.has_userinfo() || url.has_query() || url.has_fragment() || !url.encoded_path().empty()) return false;
    const std::string host(url.encoded_host_address());
    return !host.empty() && isLoopbackHost(host);
}

bool isPrivateTokenFile(const std::string& path, const std::filesystem::path& folder) {
    if (!path.starts_with(folder.string() + "/")) return false;
    for (const std::string_view part : partsOf(path, '/')) {
        if (part == "." || part == "..") return false;
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return false;
    return S_ISREG(status.st_mode) && status.st_uid == ::getuid() && (status.st_mode & 077) == 0 &&
           status.st_size >= 1 && status.st_size <= 8192;
}

// The configuration the qvt program wrote: an object for exactly this account and device whose
// "nativeHost" holds only texts and passes the check.
nlohmann::json checkedConfiguration(const std::filesystem::path& path, const std::filesystem::path& home,
                                    const std::string& accountDeviceId,
                                    const std::optional<std::string>& accountIdentifier) {
    std::optional<std::vector<std::uint8_t>> data;
    try {
        data = BridgeCredentialFileIO::readRegularFile(path);
    } catch (...) {
        // Unreadable is treated as missing: both are an invalid configuration below.
    }
    if (!data) throwInvalidConfig();
    nlohmann::json object = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
    if (!object.is_object() || !accountIdentifier || accountIdentifier->empty()) throwInvalidConfig();
    const auto textIs = [&object](const char* key, const std::string& expected) {
        const auto found = object.find(key);
        return found != object.end() && found->is_string() && found->get<std::string>() == expected;
    };
    if (!textIs("accountIdentifier", *accountIdentifier) || !textIs("accountDeviceId", accountDeviceId))
        throwInvalidConfig();
    const auto host = object.find("nativeHost");
    if (host == object.end() || !host->is_object()) throwInvalidConfig();
    std::map<std::string, std::string> entry;
    for (const auto& [key, value] : host->items()) {
        if (!value.is_string()) throwInvalidConfig();
        entry.emplace(key, value.get<std::string>());
    }
    if (!QvtBridgeLaunchAgent::validNativeHost(entry, home)) throwInvalidConfig();
    return object;
}

}  // namespace

KimiBridgeLaunchAgent::Record QvtBridgeLaunchAgent::kimiRecord(Record record) {
    KimiBridgeLaunchAgent::Record kimi;
    kimi.engine = AgentEngine::qvt;
    static_cast<ExecAgentJobRecord&>(kimi) = std::move(record);
    return kimi;
}

QvtBridgeLaunchAgent::QvtBridgeLaunchAgent(Record record)
    : homeDirectory_(record.homeDirectory), job_(kimiRecord(std::move(record)), KimiBridgeLaunchAgent::QvtForm{}) {}

std::filesystem::path QvtBridgeLaunchAgent::nativeHostFolder() const {
    return homeDirectory_ / ".lumorra" / "qvt-host";
}

bool QvtBridgeLaunchAgent::validNativeHost(const std::map<std::string, std::string>& entry,
                                           const std::filesystem::path& homeDirectory) {
    if (entry.size() != 2 || !entry.contains("baseUrl") || !entry.contains("tokenFile")) return false;
    return isLoopbackBaseURL(entry.at("baseUrl")) &&
           isPrivateTokenFile(entry.at("tokenFile"), homeDirectory / ".lumorra" / "qvt-host");
}

BridgeLaunchAgentOperations::Snapshot QvtBridgeLaunchAgent::install(
    const std::string& token, const std::string& accountDeviceId, const std::optional<std::string>& accountIdentifier) {
    if (!BridgeJobControl::isInstallable(job_.record_.executable))
        throw AgentBridgeInstallFailure(AgentBridgeInstallFailure::Case::runtimeMissing);
    job_.assertOwned();
    const nlohmann::json previous =
        checkedConfiguration(job_.configPath(), homeDirectory_, accountDeviceId, accountIdentifier);
    Snapshot snapshot = job_.takeSnapshot();

    const auto bridgeId = previous.find("bridgeId");
    nlohmann::json config{
        {"url", job_.relayURL()},
        {"bridgeId", bridgeId != previous.end() && bridgeId->is_string() ? bridgeId->get<std::string>()
                                                                          : core::Uuid::random().upperText()},
        {"accountDeviceId", accountDeviceId},
        {"accountIdentifier", *accountIdentifier},
        {"nativeHost", previous.at("nativeHost")}};
    if (const auto cwd = previous.find("cwd"); cwd != previous.end() && cwd->is_string()) config["cwd"] = *cwd;
    if (const auto egress = previous.find("engineEgress"); egress != previous.end()) config["engineEgress"] = *egress;
    job_.installTaken(snapshot, token, config);
    return snapshot;
}

}  // namespace lumorra::mackit

/*
 * Takes a snapshot of the local bridge: its configuration file, its launchd job and the model
 * provider behind it. The configuration is read first because it steers the last step: a valid one
 * names the provider to ask, and without it a list of known ports is tried. Failed checks mostly
 * end up as states in the evidence, while a cancellation during the service or provider step is
 * thrown on.
 */
#include "LumorraMacKit/tunnel/HermesLocalProbe.h"

#include "LumorraMacKit/tunnel/HermesConfigParser.h"
#include "LumorraMacKit/tunnel/TunnelHTTPError.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/net/UrlParse.h"

#include <charconv>

namespace lumorra::mackit {
namespace {

constexpr std::int64_t kConfigMaximumBytes = 65'536;
constexpr double kLaunchctlSeconds = 5;
constexpr double kProviderSeconds = 4;
// The one nonzero status that probeService reads as not loaded; the others leave the service
// unknown.
constexpr int kNotLoadedStatus = 113;

}  // namespace

HermesLocalProbe::HermesLocalProbe(std::shared_ptr<const TunnelProbeFileSystem> fileSystem,
                                   std::shared_ptr<const TunnelProcessRunning> processRunner,
                                   std::shared_ptr<const TunnelHTTPProbing> httpProbe, std::string launchctlPath,
                                   std::function<core::WallPoint()> now,
                                   std::shared_ptr<HermesBridgeSecretsProbing> secrets)
    : fileSystem_(std::move(fileSystem)),
      processRunner_(std::move(processRunner)),
      httpProbe_(std::move(httpProbe)),
      launchctlPath_(std::move(launchctlPath)),
      now_(std::move(now)),
      secrets_(std::move(secrets)) {}

core::asio::awaitable<HermesLocalEvidence> HermesLocalProbe::probe() const {
    HermesLocalEvidence evidence;
    // Taken before the checks, so it marks the start of the snapshot, which may take several
    // seconds to complete.
    evidence.checkedAt = now_ ? now_() : core::systemClock().wall();
    evidence.config = probeConfig();
    evidence.service = co_await probeService();
    if (const auto* valid = std::get_if<HermesConfig::Valid>(&evidence.config)) {
        const std::string baseURL = valid->summary.providerBaseURL;
        const int port = valid->summary.providerPort;
        evidence.provider = co_await probeProvider(baseURL, port, false);
    } else {
        evidence.provider = co_await discoverProvider();
    }
    co_return evidence;
}

HermesConfigState HermesLocalProbe::probeConfig() const {
    const std::string path = fileSystem_->homeDirectoryPath() + "/.lumorra/hermes-bridge.json";
    // With no file the secrets are not asked, so their store is neither read nor changed.
    if (!fileSystem_->info(path)) return HermesConfig::Missing{};
    std::optional<HermesSecretsPresence> presence;
    // Without secrets_ the presence stays empty, and the parser then demands a token in the file
    // itself.
    if (secrets_) presence = secrets_->refreshPresence();
    // Asked again: the store's reconciliation may have rewritten the file.
    const std::optional<TunnelFileInfo> info = fileSystem_->info(path);
    if (!info) return HermesConfig::Missing{};
    // The file must be private to the current user. The mask 0077 keeps the group and other bits:
    // mode 0600 leaves 0 and passes, 0644 leaves 0044 and is invalid. A size of exactly 65,536
    // bytes still passes.
    if (!info->isRegularFile || info->isSymbolicLink || info->size > kConfigMaximumBytes ||
        info->ownerID != fileSystem_->currentUserID() || (info->permissions & 0077) != 0)
        return HermesConfig::Invalid{};
    try {
        // The limit is given again, since the file may have grown after info looked at it.
        const std::vector<std::uint8_t> bytes = fileSystem_->readRegularFile(path, kConfigMaximumBytes);
        if (std::optional<HermesConfigSummary> summary = HermesConfigParser::parse(bytes, presence))
            return HermesConfig::Valid{std::move(*summary)};
    } catch (...) {
        // Unreadable counts as invalid, as below.
    }
    return HermesConfig::Invalid{};
}

core::asio::awaitable<HermesServiceState> HermesLocalProbe::probeService() const {
    std::optional<TunnelProcessOutput> output;
    try {
        std::vector<std::string> arguments{
            "print", "gui/" + std::to_string(fileSystem_->currentUserID()) + "/ai.lumorra.hermes-bridge"};
        output = co_await processRunner_->run(launchctlPath_, std::move(arguments), kLaunchctlSeconds);
    } catch (...) {
        // Only a cancellation goes on to the caller; swallowing it would let probe carry on with
        // the provider step.
        if (core::isCancellation(std::current_exception())) throw;
        // No answer from launchctl: the service state is unknown.
    }
    if (!output) co_return HermesService::Unknown{};
    // A loaded job need not be running, so the PID may be empty here.
    if (output->status == 0) co_return HermesService::Loaded{parseLaunchctlPID(output->standardOutput)};
    if (output->status == kNotLoadedStatus) co_return HermesService::NotLoaded{};
    co_return HermesService::Unknown{};
}

core::asio::awaitable<HermesProviderEvidence> HermesLocalProbe::probeProvider(std::string baseURL, int port,
                                                                              bool discovered) const {
    // Starts as unreachable, so a URL that does not parse and any failure not singled out below
    // keep that state.
    HermesProviderEvidence evidence{baseURL, port, TunnelProbe::Unreachable{}, {}, discovered};
    std::string url = baseURL + "/v1/models";
    if (!core::parseAbsoluteURI(url)) co_return evidence;
    try {
        const TunnelHTTPResponse response = co_await httpProbe_->get(std::move(url), std::nullopt, kProviderSeconds);
        if (response.statusCode != 200) {
            evidence.probe = TunnelProbe::Refused{response.statusCode};
        } else {
            std::vector<std::string> models = parseModelIDs(response.body);
            // A 200 answer without a model name counts as refused. That keeps discoverProvider
            // from settling on some other web server that happens to listen on the port.
            if (models.empty()) {
                evidence.probe = TunnelProbe::Refused{200};
            } else {
                evidence.probe = TunnelProbe::Ok{};
                evidence.models = std::move(models);
            }
        }
    } catch (const TunnelHTTPError& error) {
        // Other kinds of this error leave the probe unreachable.
        if (error.kind() == TunnelHTTPErrorKind::timedOut) evidence.probe = TunnelProbe::TimedOut{};
    } catch (...) {
        if (core::isCancellation(std::current_exception())) throw;
        // Any other failure leaves the provider unreachable.
    }
    co_return evidence;
}

// Tries the ports one after another in list order, and the first with a usable model list wins.
// Each silent port can use up the 4-second limit, so two of them may delay the result by about 8
// seconds.
core::asio::awaitable<std::optional<HermesProviderEvidence>> HermesLocalProbe::discoverProvider() const {
    for (const int port : kDiscoveryPorts) {
        std::string baseURL = "http://127.0.0.1:" + std::to_string(port);
        HermesProviderEvidence evidence = co_await probeProvider(std::move(baseURL), port, true);
        if (std::holds_alternative<TunnelProbe::Ok>(evidence.probe)) co_return evidence;
    }
    co_return std::nullopt;
}

// The first line starting with the prefix decides: "\tpid = 412" gives 412, and "pid = 412x" ends
// the search with no PID instead of trying later lines.
std::optional<std::int64_t> HermesLocalProbe::parseLaunchctlPID(std::string_view output) {
    constexpr std::string_view kPrefix = "pid = ";
    while (!output.empty()) {
        const std::size_t newline = output.find('\n');
        std::string_view line = output.substr(0, newline);
        // Advanced before the tests below, so that continue always moves on. A last line without a
        // line break empties the view.
        output.remove_prefix(newline == std::string_view::npos ? output.size() : newline + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (!line.starts_with(kPrefix)) continue;
        const std::string_view rest = line.substr(kPrefix.size());
        std::int64_t pid = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
        if (rest.empty() || error != std::errc{} || end != rest.data() + rest.size()) return std::nullopt;
        return pid;
    }
    return std::nullopt;
}

std::vector<std::string> HermesLocalProbe::parseModelIDs(std::span<const std::uint8_t> body) {
    std::optional<nlohmann::json> object;
    try {
        object = core::parseStrictJsonObject(body);
    } catch (...) {
        // Malformed: no models.
        return {};
    }
    if (!object) return {};
    const auto data = object->find("data");
    if (data == object->end() || !data->is_array()) return {};
    std::vector<std::string> ids;
    for (const nlohmann::json& entry : *data) {
        // One entry that is not an object voids the list, while an object without a usable id is
        // merely skipped: [{"id":"a"},{}] gives "a", but [{"id":"a"},3] gives nothing.
        if (!entry.is_object()) return {};
        const auto id = entry.find("id");
        if (id != entry.end() && id->is_string() && !id->get_ref<const std::string&>().empty())
            ids.push_back(id->get<std::string>());
    }
    return ids;
}

}  // namespace lumorra::mackit

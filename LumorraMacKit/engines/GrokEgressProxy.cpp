#include "LumorraMacKit/engines/GrokEgressProxy.h"

#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/net/UrlParse.h"
#include "LumorraCore/text/Text.h"
#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"
#include "LumorraMacKit/engines/ComputerIdentityProvenance.h"
#include "LumorraPlatform/network/GnomeSystemProxySource.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace lumorra::mackit {

namespace {

struct ProxyRow {
    std::string_view prefix;
    std::string_view scheme;
};
constexpr ProxyRow kSystemRows[] = {{"HTTPS", "http"}, {"HTTP", "http"}, {"SOCKS", "socks5h"}};

bool isAsciiAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string_view withoutBrackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

std::vector<std::string> bypassEntries(const std::optional<std::string>& value) {
    std::vector<std::string> entries;
    const std::string_view text = value ? std::string_view(*value) : std::string_view();
    for (std::size_t begin = 0; begin <= text.size();) {
        std::size_t end = text.find(',', begin);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = trimmedSpacesAndTabs(text.substr(begin, end - begin));
        if (!piece.empty()) entries.emplace_back(piece);
        begin = end + 1;
    }
    return entries;
}

bool acceptableBypassEntry(std::string_view entry) {
    if (entry.size() > GrokEgressProxy::maximumBypassEntryBytes) return false;
    for (const char c : entry) {
        if (!isAsciiAlphanumeric(c) && std::string_view(".-:*/[]_").find(c) == std::string_view::npos) return false;
    }
    // Never a bridge token, whatever place it was pasted into.
    const std::string tokenStart = std::string(ComputerIdentityProvenance::personalAccessTokenPrefix) + ".";
    return !core::asciiLowercased(entry).starts_with(tokenStart);
}

const nlohmann::json* member(const nlohmann::json& object, const std::string& key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const std::string* textMember(const nlohmann::json& object, const std::string& key) {
    const nlohmann::json* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<std::vector<std::uint8_t>> readQuietly(const std::filesystem::path& file) {
    try {
        return BridgeCredentialFileIO::readRegularFile(file);
    } catch (...) {
        // Unreadable reads as missing.
        return std::nullopt;
    }
}

}  // namespace

const std::vector<std::string>& GrokEgressProxy::baseBypassList() {
    static const std::vector<std::string> list{"localhost", "127.0.0.1", "::1", "." + std::string(cloudDomain),
                                               std::string(cloudDomain)};
    return list;
}

std::optional<GrokEgressProxy::Endpoint> GrokEgressProxy::endpoint(std::string_view url) {
    if (url.empty() || url.size() > maximumURLBytes || url.find('@') != std::string_view::npos) return std::nullopt;
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte == 0x7F) return std::nullopt;
    }
    const auto parsed = core::parseURI(url);
    if (!parsed) return std::nullopt;
    const boost::urls::url_view& components = *parsed;
    const std::string scheme = core::asciiLowercased(components.scheme());
    if (std::find(allowedSchemes.begin(), allowedSchemes.end(), scheme) == allowedSchemes.end()) return std::nullopt;
    if (components.has_userinfo() || components.has_query() || components.has_fragment()) return std::nullopt;
    const std::string_view path = components.encoded_path();
    if (!path.empty() && path != "/") return std::nullopt;
    if (!components.has_authority()) return std::nullopt;
    const std::string_view host = withoutBrackets(components.encoded_host());
    if (host.empty()) return std::nullopt;
    for (const char c : host) {
        if (!isAsciiAlphanumeric(c) && c != '.' && c != '-' && c != ':') return std::nullopt;
    }
    int port = scheme.starts_with("socks") ? 1080 : scheme == "https" ? 443 : 80;
    if (components.has_port()) {
        const std::string_view digits = components.port();
        if (digits.empty() || digits.size() > 5) return std::nullopt;
        port = 0;
        for (const char c : digits) port = port * 10 + (c - '0');
        if (port < 1 || port > 65535) return std::nullopt;
    }
    return Endpoint{std::string(host), port};
}

std::string GrokEgressProxy::merged(const std::vector<std::string>& entries) {
    std::set<std::string> seen;
    std::string joined;
    const auto add = [&](const std::string& entry) {
        if (!seen.insert(core::asciiLowercased(entry)).second) return;
        if (!joined.empty()) joined += ',';
        joined += entry;
    };
    for (const std::string& entry : baseBypassList()) add(entry);
    for (const std::string& entry : entries) add(entry);
    return joined;
}

std::string GrokEgressProxy::normalizedNoProxy(const std::optional<std::string>& value) {
    std::vector<std::string> kept;
    for (std::string& entry : bypassEntries(value)) {
        if (acceptableBypassEntry(entry)) kept.push_back(std::move(entry));
    }
    return merged(kept);
}

std::optional<std::string> GrokEgressProxy::strictNoProxy(const std::optional<std::string>& value,
                                                          const std::optional<std::string>& token) {
    const std::vector<std::string> entries = bypassEntries(value);
    for (const std::string& entry : entries) {
        if (!acceptableBypassEntry(entry)) return std::nullopt;
        if (token && !token->empty() && entry.find(*token) != std::string::npos) return std::nullopt;
    }
    return merged(entries);
}

std::optional<GrokDedicatedEgress> GrokEgressProxy::dedicated(const std::optional<std::vector<std::uint8_t>>& configData) {
    if (!configData) return std::nullopt;
    const std::optional<nlohmann::json> config = core::parseStrictJsonObject(*configData);
    if (!config) return std::nullopt;
    const nlohmann::json* egress = member(*config, "egressProxy");
    if (!egress || !egress->is_object()) return std::nullopt;
    if (const nlohmann::json* direct = member(*egress, "direct"); direct && direct->is_boolean()) {
        if (!direct->get<bool>()) return std::nullopt;
        if (egress->contains("url")) return std::nullopt;
        return GrokDedicatedEgress{GrokDedicatedEgress::Kind::direct, std::nullopt};
    }
    const std::string* url = textMember(*egress, "url");
    if (!url) return std::nullopt;
    std::optional<std::string> noProxy;
    if (const nlohmann::json* value = member(*egress, "noProxy")) {
        if (!value->is_string()) return std::nullopt;
        noProxy = value->get<std::string>();
    }
    if (!endpoint(*url)) return std::nullopt;
    return GrokDedicatedEgress{GrokDedicatedEgress::Kind::proxy, GrokEgressProxySetting{*url, normalizedNoProxy(noProxy)}};
}

std::optional<std::int64_t> GrokEgressProxy::number(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // Out of range for an integer: no integer value.
        if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

bool GrokEgressProxy::flag(const nlohmann::json* value) {
    if (value && value->is_boolean()) return value->get<bool>();
    const std::optional<std::int64_t> n = number(value);
    return n && *n != 0;
}

bool GrokEgressProxy::requiresAuthentication(const nlohmann::json& settings, std::string_view prefix) {
    if (!settings.is_object()) return false;
    const std::string name(prefix);
    if (const std::string* user = textMember(settings, name + "User"); user && !user->empty()) return true;
    return flag(member(settings, name + "ProxyAuthenticated")) || flag(member(settings, name + "Authenticated"));
}

std::optional<GrokEgressProxySetting> GrokEgressProxy::system(const nlohmann::json* settings) {
    if (!settings || !settings->is_object()) return std::nullopt;
    std::string bypass;
    if (const nlohmann::json* exceptions = member(*settings, "ExceptionsList"); exceptions && exceptions->is_array()) {
        bool first = true;
        for (const nlohmann::json& item : *exceptions) {
            if (!item.is_string()) continue;
            std::string_view host = core::trimmedWhiteSpaceByCodePoint(item.get_ref<const std::string&>());
            if (host.starts_with("*.")) host.remove_prefix(1);
            if (!first) bypass += ',';
            bypass += host;
            first = false;
        }
    }
    for (const ProxyRow& row : kSystemRows) {
        const std::string prefix(row.prefix);
        if (!flag(member(*settings, prefix + "Enable"))) continue;
        if (requiresAuthentication(*settings, row.prefix)) continue;
        const std::string* host = textMember(*settings, prefix + "Proxy");
        if (!host || host->empty() || !isLoopback(*host)) continue;
        const std::optional<std::int64_t> port = number(member(*settings, prefix + "Port"));
        if (!port || *port < 1 || *port > 65535) continue;
        const std::string shownHost = host->find(':') != std::string::npos ? "[" + *host + "]" : *host;
        std::string url = std::string(row.scheme) + "://" + shownHost + ":" + std::to_string(*port);
        if (endpoint(url)) return GrokEgressProxySetting{std::move(url), normalizedNoProxy(bypass)};
    }
    return std::nullopt;
}

bool GrokEgressProxy::isLoopback(std::string_view host) {
    const std::string bare(withoutBrackets(host));
    if (core::asciiLowercased(bare) == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

bool GrokEgressProxy::loopbackListening(const Endpoint& endpoint, const Connects& connect) {
    if (core::asciiLowercased(endpoint.host) == "localhost") {
        return connect("127.0.0.1", endpoint.port) || connect("::1", endpoint.port);
    }
    return connect(endpoint.host, endpoint.port);
}

bool GrokEgressProxy::connects(const std::string& host, int port) {
    if (port < 0 || port > 65535) return false;
    sockaddr_storage address{};
    socklen_t length = 0;
    const int family = host.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    if (family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1) return false;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return false;
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof(sockaddr_in);
    }
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return true;
    if (errno != EINPROGRESS) return false;
    const auto deadline = start + std::chrono::milliseconds(connectTimeoutMilliseconds);
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        // Rounded up, so a wait never ends before the deadline.
        const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(milliseconds));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        int pending = 0;
        socklen_t size = sizeof(pending);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) return false;
        return pending == 0;
    }
}

GrokEgressProxyResolution GrokEgressProxy::resolveLive(const std::filesystem::path& home, bool inheritsProxy,
                                                       const std::function<void(const std::string&)>& log,
                                                       const platform::SystemProxySource& source,
                                                       const Connects& connect) {
    const std::optional<GrokDedicatedEgress> chosen = dedicated(readQuietly(home / ".lumorra" / "grok-bridge.json"));
    if (chosen) {
        if (chosen->kind == GrokDedicatedEgress::Kind::direct) return GrokEgressProxyResolution::direct();
        return GrokEgressProxyResolution::proxy(*chosen->setting);
    }
    if (inheritsProxy) return GrokEgressProxyResolution::none();
    const nlohmann::json proxies = source.proxies();
    const std::optional<GrokEgressProxySetting> setting = system(&proxies);
    if (!setting) return GrokEgressProxyResolution::none();
    const std::optional<Endpoint> target = endpoint(setting->url);
    if (!target) return GrokEgressProxyResolution::none();
    if (!loopbackListening(*target, connect)) {
        if (log) log(std::string(notListeningLine));
        return GrokEgressProxyResolution::none();
    }
    return GrokEgressProxyResolution::proxy(*setting);
}

GrokEgressProxyResolution GrokEgressProxy::resolveLive(const std::filesystem::path& home, bool inheritsProxy,
                                                       const std::function<void(const std::string&)>& log) {
    return resolveLive(home, inheritsProxy, log, platform::GnomeSystemProxySource::shared());
}

void GrokEgressProxy::apply(const GrokEgressProxyResolution& resolution, Environment& environment) {
    if (resolution.kind == GrokEgressProxyResolution::Kind::none) return;
    for (const std::string_view name : variables) environment.erase(std::string(name));
    if (resolution.kind == GrokEgressProxyResolution::Kind::direct || !resolution.setting) return;
    const GrokEgressProxySetting& setting = *resolution.setting;
    const bool socks = core::asciiLowercased(setting.url).starts_with("socks");
    for (const std::string_view name : urlVariables) {
        if (socks && name != "ALL_PROXY") continue;
        environment[std::string(name)] = setting.url;
        environment[core::asciiLowercased(name)] = setting.url;
    }
    environment["NO_PROXY"] = setting.noProxy;
    environment["no_proxy"] = setting.noProxy;
}

void GrokEgressProxy::persist(const GrokEgressProxySetting& setting, const std::filesystem::path& configURL,
                              core::FileSystem& fs) {
    const std::optional<std::vector<std::uint8_t>> data = BridgeCredentialFileIO::readRegularFile(configURL, fs);
    nlohmann::json config = nlohmann::json::object();
    if (data) {
        config = core::parseStrictJson(std::span<const std::uint8_t>(*data));
        if (!config.is_object()) throw BridgeCredentialSecretError(BridgeCredentialSecretError::Case::invalidFile);
    }
    config["egressProxy"] = {{"url", setting.url}, {"noProxy", setting.noProxy}};
    BridgeCredentialFileIO::writePrivate(BridgeCredentialFileIO::encode(config), configURL, false, fs);
}

}  // namespace lumorra::mackit

#pragma once

#include "LumorraCore/files/FileSystem.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::platform {
class SystemProxySource;
}

namespace lumorra::mackit {

// A proxy for the grok bridge's outbound traffic and the hosts that bypass it (comma-separated).
struct GrokEgressProxySetting {
    std::string url;
    std::string noProxy;

    bool operator==(const GrokEgressProxySetting&) const = default;
};

// What a grok launch does with the proxy variables: set this proxy, keep what it inherits (`none`), or
// remove them all (`direct`).
struct GrokEgressProxyResolution {
    enum class Kind { proxy, none, direct };

    Kind kind = Kind::none;
    std::optional<GrokEgressProxySetting> setting;  // for `proxy` only

    static GrokEgressProxyResolution none() { return {}; }
    static GrokEgressProxyResolution direct() { return {Kind::direct, std::nullopt}; }
    static GrokEgressProxyResolution proxy(GrokEgressProxySetting setting) { return {Kind::proxy, std::move(setting)}; }

    bool operator==(const GrokEgressProxyResolution&) const = default;
};

// What the "egressProxy" object of the bridge's configuration asks for.
struct GrokDedicatedEgress {
    enum class Kind { proxy, direct };

    Kind kind = Kind::direct;
    std::optional<GrokEgressProxySetting> setting;  // for `proxy` only

    bool operator==(const GrokDedicatedEgress&) const = default;
};

// The grok bridge's proxy choice: the dedicated setting of ~/.lumorra/grok-bridge.json first, then a
// system proxy on this computer that accepts connections, else the inherited environment. Stateless.
struct GrokEgressProxy {
    GrokEgressProxy() = delete;

    struct Endpoint {
        std::string host;  // without brackets
        int port = 0;

        bool operator==(const Endpoint&) const = default;
    };

    // The cloud service's domain, bypassed by every list made here.
    static constexpr std::string_view cloudDomain = "lumorra.example";
    static constexpr std::size_t maximumURLBytes = 2'048;
    static constexpr std::size_t maximumBypassEntryBytes = 255;
    // Connecting to a loopback proxy gives up after this long.
    static constexpr int connectTimeoutMilliseconds = 300;
    static constexpr std::string_view notListeningLine =
        "grok-bridge: system proxy not listening; keeping the inherited proxy settings";

    static constexpr std::array<std::string_view, 4> allowedSchemes{"http", "https", "socks5", "socks5h"};
    static constexpr std::array<std::string_view, 3> urlVariables{"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"};
    static constexpr std::array<std::string_view, 8> variables{"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY",
                                                               "http_proxy", "https_proxy", "all_proxy", "no_proxy"};
    // "localhost", "127.0.0.1", "::1", "." + cloudDomain, cloudDomain.
    static const std::vector<std::string>& baseBypassList();

    using Connects = std::function<bool(const std::string& host, int port)>;
    using Environment = std::map<std::string, std::string>;

    // The choice for a launch of the bridge for the user of `home`. `inheritsProxy`: the inherited
    // environment already has a non-empty proxy variable, so the system settings are not asked. `log`
    // gets one line when a system proxy does not answer. Never fails.
    static GrokEgressProxyResolution resolveLive(const std::filesystem::path& home, bool inheritsProxy,
                                                 const std::function<void(const std::string&)>& log,
                                                 const platform::SystemProxySource& source,
                                                 const Connects& connect = connects);
    // As above with the desktop's proxy settings.
    static GrokEgressProxyResolution resolveLive(const std::filesystem::path& home, bool inheritsProxy,
                                                 const std::function<void(const std::string&)>& log);

    // Removes all eight variables for `direct` or `proxy`, then sets the proxy's (only the ALL_PROXY pair
    // for a socks URL) and both NO_PROXY names. `none` leaves the environment as it is.
    static void apply(const GrokEgressProxyResolution& resolution, Environment& environment);

    // Replaces only the "egressProxy" member of the configuration file (created when missing). A top
    // level that is not an object: BridgeCredentialSecretError invalidFile; read, parse and write errors
    // pass through. A failure leaves the file as it was.
    static void persist(const GrokEgressProxySetting& setting, const std::filesystem::path& configURL,
                        core::FileSystem& fs = core::FileSystem::system());

    static std::optional<GrokDedicatedEgress> dedicated(const std::optional<std::vector<std::uint8_t>>& configData);
    // The first usable loopback proxy without credentials of a system proxy dictionary (HTTPS, HTTP, SOCKS).
    static std::optional<GrokEgressProxySetting> system(const nlohmann::json* settings);

    static std::optional<Endpoint> endpoint(std::string_view url);

    static std::string merged(const std::vector<std::string>& entries);
    // The base list and the acceptable entries of `value`.
    static std::string normalizedNoProxy(const std::optional<std::string>& value);
    // None as soon as one entry is not acceptable or holds `token`.
    static std::optional<std::string> strictNoProxy(const std::optional<std::string>& value,
                                                    const std::optional<std::string>& token);

    static bool isLoopback(std::string_view host);
    static bool loopbackListening(const Endpoint& endpoint, const Connects& connect = connects);
    // A plain TCP connect (nothing is sent) that succeeds within connectTimeoutMilliseconds on the
    // monotonic clock. The host must be an IPv4 or IPv6 address.
    static bool connects(const std::string& host, int port);

    static std::optional<std::int64_t> number(const nlohmann::json* value);
    static bool flag(const nlohmann::json* value);
    static bool requiresAuthentication(const nlohmann::json& settings, std::string_view prefix);
};

}  // namespace lumorra::mackit

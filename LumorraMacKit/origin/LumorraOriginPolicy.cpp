#include "LumorraMacKit/origin/LumorraOriginPolicy.h"

#include "LumorraCore/text/Text.h"
#include "LumorraMacKit/origin/LumorraOriginTrust.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"
#include "LumorraCore/net/UrlParse.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace lumorra::mackit {

namespace {

// The bridge relay host; a placeholder like the control-plane URLs, to be set to the deployment's.
constexpr std::string_view kRelayHost = "relay.lumorra.example";

// The deployment's SubjectPublicKeyInfo digests (64 lowercase hex digits each). Empty until they are
// set: no key matches, so every connection to a service host is refused rather than let through
// unpinned. Never put a digest here that was not taken from the deployment's own keys.
constexpr std::array<std::string_view, 0> kPins{};

std::string hostOfProductionURL(const std::string& text) {
    const auto url = core::parseAbsoluteURI(text);
    if (!url || url->host_address().empty()) {
        std::fputs("lumorra: a production control-plane URL has no host\n", stderr);
        std::abort();
    }
    return core::asciiLowercased(url->host_address());
}

}  // namespace

const std::string& LumorraOriginPolicy::apiHost() {
    static const std::string host = hostOfProductionURL(protocol::RemoteControlPlaneEndpoints::primaryURL());
    return host;
}

const std::string& LumorraOriginPolicy::backupHost() {
    static const std::string host = hostOfProductionURL(protocol::RemoteControlPlaneEndpoints::backupURL());
    return host;
}

const std::string& LumorraOriginPolicy::relayHost() {
    static const std::string host(kRelayHost);
    return host;
}

const LumorraOriginPolicy& LumorraOriginPolicy::production() {
    static const LumorraOriginPolicy policy = [] {
        LumorraOriginPolicy p;
        p.hosts = {apiHost(), backupHost(), relayHost()};
        for (std::string_view pin : kPins) p.pins.emplace(pin);
        return p;
    }();
    return policy;
}

std::optional<std::string> LumorraOriginPolicy::hostOf(std::string_view url) {
    const auto parsed = core::parseAbsoluteURI(url);
    if (!parsed || parsed->host_address().empty()) return std::nullopt;
    std::string host = LumorraOriginTrust::normalisedHost(parsed->host_address());
    if (host.empty()) return std::nullopt;
    return host;
}

LumorraOriginPolicy LumorraOriginPolicy::covering(const std::vector<std::string>& urls) const {
    LumorraOriginPolicy policy = *this;
    for (const std::string& url : urls) {
        if (auto host = hostOf(url)) policy.hosts.insert(std::move(*host));
    }
    return policy;
}

}  // namespace lumorra::mackit

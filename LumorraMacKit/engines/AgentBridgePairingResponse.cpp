#include "LumorraMacKit/engines/AgentBridgePairingResponse.h"

#include "LumorraCore/json/JsonReader.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraCore/net/UrlParse.h"

#include <nlohmann/json.hpp>

namespace lumorra::mackit {

namespace {

constexpr std::size_t kMaxInstallTokenBytes = 4096;

bool isHttpsURLWithHost(const std::string& text) {
    const auto url = core::parseAbsoluteURI(text);
    // The scheme exactly as the UI shell sends it: "HTTPS" is refused too.
    return url && url->scheme() == "https" && url->has_authority() &&
           !url->host_address().empty();
}

}  // namespace

nlohmann::json AgentBridgePairingResponse::toJson() const {
    nlohmann::json json{{"token", token}};
    if (installURL) json["installURL"] = *installURL;
    return json;
}

AgentBridgePairingResponse AgentBridgePairingResponse::fromJson(const nlohmann::json& json) {
    const core::JsonReader reader(json);
    AgentBridgePairingResponse pairing{reader.required<std::string>("token"), std::nullopt};
    if (const auto url = reader.optionalField("installURL")) {
        auto text = url->read<std::string>();
        if (!core::parseURIReference(text) || text.empty())
            throw core::JsonReadError(core::JsonReadFault::dataCorrupted, url->codingPath(), "not a URL");
        pairing.installURL = std::move(text);
    }
    return pairing;
}

AgentBridgePairingResponse AgentBridgePairingResponse::fromInstallParameters(const nlohmann::json& parameters) {
    const auto refused = [] { return NativeFailure("bridge_pairing_invalid"); };
    if (!parameters.is_object()) throw refused();
    const auto token = parameters.find("token");
    if (token == parameters.end() || !token->is_string()) throw refused();
    AgentBridgePairingResponse pairing{token->get<std::string>(), std::nullopt};
    if (pairing.token.empty() || pairing.token.size() > kMaxInstallTokenBytes) throw refused();
    if (const auto url = parameters.find("installUrl"); url != parameters.end() && url->is_string()) {
        auto text = url->get<std::string>();
        if (!isHttpsURLWithHost(text)) throw refused();
        pairing.installURL = std::move(text);
    }
    return pairing;
}

}  // namespace lumorra::mackit

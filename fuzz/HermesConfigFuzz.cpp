// The Hermes gateway's configuration file and the two answers its probe reads, on arbitrary bytes. Nothing
// may crash. A configuration is accepted with any presence of stored secrets alike, and without one only
// when it carries its own relay token; what is accepted holds a valid subdomain, a loopback base URL rebuilt
// from its host and port, a port of 1 to 65,535 and a trimmed model, and written back as a file reads as the
// same summary. A pid found in launchctl's print reads back from "pid = <pid>"; the model ids of a listing
// are non-empty and a listing of them gives them again.
#include "LumorraMacKit/tunnel/HermesConfigParser.h"
#include "LumorraMacKit/tunnel/HermesLocalProbe.h"
#include "LumorraMacKit/tunnel/TunnelNetworkParsing.h"

#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace lumorra;
using mackit::HermesConfigParser::parse;
using mackit::HermesConfigSummary;
using mackit::HermesLocalProbe;
using mackit::HermesSecretsPresence;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "HermesConfigFuzz: %s\n", what);
    std::abort();
}

constexpr std::array<HermesSecretsPresence, 4> kPresences = {HermesSecretsPresence::tokenOnly,
                                                             HermesSecretsPresence::tokenAndAPIKey,
                                                             HermesSecretsPresence::missing,
                                                             HermesSecretsPresence::unavailable};

void checkSummary(const HermesConfigSummary& summary, std::optional<HermesSecretsPresence> secrets) {
    if (!mackit::HermesConfigParser::isValidSubdomain(summary.subdomain) || summary.subdomain.size() > 128)
        fail("an accepted subdomain that is not one");
    if (!summary.providerBaseURL.starts_with("http://") ||
        !mackit::TunnelNetworkParsing::isLoopbackHTTPBaseURL(summary.providerBaseURL))
        fail("an accepted base URL that is no loopback http URL");
    if (summary.providerPort < 1 || summary.providerPort > 65'535) fail("an accepted port out of range");
    if (summary.model && (summary.model->empty() || core::trimmedWhiteSpaceByCodePoint(*summary.model) != *summary.model))
        fail("an accepted model that is empty or not trimmed");
    const bool token = !secrets || *secrets == HermesSecretsPresence::tokenOnly ||
                       *secrets == HermesSecretsPresence::tokenAndAPIKey;
    if (summary.relayTokenPresent != token) fail("the relay token's presence is not the store's or the file's");
    if (secrets && summary.hasAPIKey != (*secrets == HermesSecretsPresence::tokenAndAPIKey))
        fail("a stored API key that the store does not have");

    nlohmann::json file = {{"subdomain", summary.subdomain}, {"providerBaseURL", summary.providerBaseURL}};
    if (summary.model) file["model"] = *summary.model;
    if (!secrets) {
        file["relayToken"] = "relay-token";
        if (summary.hasAPIKey) file["apiKey"] = "api-key";
    }
    if (parse(core::asBytes(file.dump()), secrets) != summary) fail("an accepted file written back reads otherwise");
}

void checkConfig(std::span<const std::uint8_t> bytes) {
    const std::optional<HermesConfigSummary> own = parse(bytes, std::nullopt);
    if (own) checkSummary(*own, std::nullopt);
    std::optional<HermesConfigSummary> first;
    for (const HermesSecretsPresence secrets : kPresences) {
        const std::optional<HermesConfigSummary> summary = parse(bytes, secrets);
        if (secrets == kPresences.front()) first = summary;
        if (summary.has_value() != first.has_value()) fail("the store's presence decides whether a file is accepted");
        if (own && !summary) fail("a file with its own token is refused beside a store");
        if (!summary) continue;
        checkSummary(*summary, secrets);
        if (summary->subdomain != first->subdomain || summary->providerBaseURL != first->providerBaseURL ||
            summary->providerPort != first->providerPort || summary->model != first->model)
            fail("the store's presence changes what the file says");
    }
}

void checkProbeAnswers(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const auto pid = HermesLocalProbe::parseLaunchctlPID(text)) {
        if (HermesLocalProbe::parseLaunchctlPID("\tpid = " + std::to_string(*pid) + "\n") != pid)
            fail("a pid does not read back");
    }
    const std::vector<std::string> ids = HermesLocalProbe::parseModelIDs(bytes);
    nlohmann::json listing = {{"object", "list"}, {"data", nlohmann::json::array()}};
    for (const std::string& id : ids) {
        if (id.empty()) fail("an empty model id");
        listing["data"].push_back({{"id", id}, {"object", "model"}});
    }
    if (HermesLocalProbe::parseModelIDs(core::asBytes(listing.dump())) != ids) fail("model ids do not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    checkConfig(bytes);
    checkProbeAnswers(bytes);
    return 0;
}

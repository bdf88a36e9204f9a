/*
 * Checks the two ways a bridge pairing is read from JSON, which differ in their key and in their
 * strictness. Install parameters carry `installUrl` and are refused with a NativeFailure, while
 * the pairing's own JSON form carries `installURL` and is refused with a JsonReadError. Both need
 * a string token, and both tests compare whole pairings by value.
 */
#include "LumorraMacKit/engines/AgentBridgePairingResponse.h"

#include "LumorraCore/json/JsonReader.h"
#include "LumorraMacKit/server/NativeFailure.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace lumorra::mackit {
namespace {

using nlohmann::json;

// Turns a refusal into nullopt so that a table row can expect it, and checks the failure code on
// the way. Any other exception type passes through and fails the test.
std::optional<AgentBridgePairingResponse> accepted(const json& parameters) {
    try {
        return AgentBridgePairingResponse::fromInstallParameters(parameters);
    } catch (const NativeFailure& failure) {
        EXPECT_EQ(failure.code(), "bridge_pairing_invalid");
        return std::nullopt;
    }
}

TEST(AgentBridgePairingResponse, InstallParametersAreCheckedBeforeThePairingIsMade) {
    // The longest token that is accepted. The limit counts bytes, not characters: 4095 letters
    // plus a two-byte character are 4096 characters but 4097 bytes, and are refused.
    const std::string longest(4096, 'a');
    const struct {
        const char* name;
        json parameters;
        // nullopt means the parameters are refused. A pairing whose second member is nullopt means
        // they are accepted without a URL, which is what a number or null under `installUrl`
        // gives; a string that is not an https URL with a host is refused instead.
        std::optional<AgentBridgePairingResponse> pairing;
    } cases[] = {
        {"token only", {{"token", "t.k.n"}}, AgentBridgePairingResponse{"t.k.n", std::nullopt}},
        {"https URL", {{"token", "t"}, {"installUrl", "https://x.example/p"}},
         AgentBridgePairingResponse{"t", "https://x.example/p"}},
        {"number URL is absent", {{"token", "t"}, {"installUrl", 7}}, AgentBridgePairingResponse{"t", std::nullopt}},
        {"null URL is absent", {{"token", "t"}, {"installUrl", nullptr}}, AgentBridgePairingResponse{"t", std::nullopt}},
        {"4096-byte token", {{"token", longest}}, AgentBridgePairingResponse{longest, std::nullopt}},
        {"4097-byte token", {{"token", longest + "a"}}, std::nullopt},
        {"multi-byte token over the limit", {{"token", std::string(4095, 'a') + "\xC3\xA9"}},
         std::nullopt},
        {"http URL", {{"token", "t"}, {"installUrl", "http://x"}}, std::nullopt},
        {"upper-case scheme", {{"token", "t"}, {"installUrl", "HTTPS://x"}}, std::nullopt},
        {"empty host", {{"token", "t"}, {"installUrl", "https:///x"}}, std::nullopt},
        {"the pairing's own key is not the method's", {{"token", "t"}, {"installURL", "http://x"}},
         AgentBridgePairingResponse{"t", std::nullopt}},
        {"URL without host", {{"token", "t"}, {"installUrl", "https://"}}, std::nullopt},
        {"relative URL", {{"token", "t"}, {"installUrl", "/install"}}, std::nullopt},
        {"empty token", {{"token", ""}}, std::nullopt},
        {"number token", {{"token", 5}}, std::nullopt},
        {"no token", json::object(), std::nullopt},
        {"not an object", json::array(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(accepted(c.parameters), c.pairing);
    }
}

TEST(AgentBridgePairingResponse, JsonFormAndEquality) {
    const AgentBridgePairingResponse withURL{"t", "https://x.example"};
    EXPECT_EQ(AgentBridgePairingResponse::fromJson(withURL.toJson()), withURL);
    // A null URL reads the same as a missing one, while writing leaves the key out altogether.
    EXPECT_EQ(AgentBridgePairingResponse::fromJson(json{{"token", "t"}, {"installURL", nullptr}}),
              (AgentBridgePairingResponse{"t", std::nullopt}));
    EXPECT_FALSE((AgentBridgePairingResponse{"t", std::nullopt}.toJson().contains("installURL")));
    // Stricter than the install parameters: a number under `installURL` is an error here, not an
    // absent URL.
    for (const json& bad : {json{{"installURL", "https://x"}}, json{{"token", 1}}, json{{"token", "t"}, {"installURL", 2}},
                            json{{"token", "t"}, {"installURL", "not a url"}}}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_THROW(AgentBridgePairingResponse::fromJson(bad), core::JsonReadError);
    }

    // Equality covers the URL as well as the token, including a missing URL against a present one.
    EXPECT_EQ((AgentBridgePairingResponse{"t", std::nullopt}), (AgentBridgePairingResponse{"t", std::nullopt}));
    EXPECT_NE((AgentBridgePairingResponse{"t", std::nullopt}), (AgentBridgePairingResponse{"t", "https://x"}));
    EXPECT_NE((AgentBridgePairingResponse{"t", "https://x"}), (AgentBridgePairingResponse{"t", "https://y"}));
}

}  // namespace
}  // namespace lumorra::mackit

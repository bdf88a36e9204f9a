/*
 * Checks that a provision decodes from JSON only as a whole, and that the relay origin is cut out
 * of its socket URL. One complete object is the base for the decoding cases, and each failure case
 * spoils a single key of a fresh copy, so the message names the key at fault.
 */
#include "LumorraMacKit/tunnel/TunnelProvision.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

nlohmann::json complete() {
    return {{"id", "t1"},         {"mode", "hermes"},   {"subdomain", "sub"},   {"token", "plugin"},
            {"relayToken", "rt"}, {"wsUrl", "wss://relay.example/x"}, {"relayConnected", true}, {"created", false}};
}

TEST(TunnelProvision, DecodesAllEightKeysAndIgnoresOthers) {
    nlohmann::json value = complete();
    value["extra"] = {1, 2};
    const auto provision = TunnelProvision::decode(value);
    ASSERT_TRUE(provision);
    EXPECT_EQ(*provision, (TunnelProvision{"t1", "hermes", "sub", "plugin", "rt", "wss://relay.example/x", true, false}));
}

TEST(TunnelProvision, AMissingOrMistypedKeyFailsTheWhole) {
    const nlohmann::json base = complete();
    for (const auto& [key, item] : base.items()) {
        nlohmann::json without = complete();
        without.erase(key);
        EXPECT_FALSE(TunnelProvision::decode(without)) << "without " << key;
        nlohmann::json mistyped = complete();
        // Strings are replaced by a number and the two booleans by the string "true", so a decoder
        // that converts between types would fail here.
        mistyped[key] = item.is_string() ? nlohmann::json(1) : nlohmann::json("true");
        EXPECT_FALSE(TunnelProvision::decode(mistyped)) << "mistyped " << key;
        // A null value has to fail just as an absent key does.
        nlohmann::json null = complete();
        null[key] = nullptr;
        EXPECT_FALSE(TunnelProvision::decode(null)) << "null " << key;
    }
    EXPECT_FALSE(TunnelProvision::decode(nlohmann::json::array()));
    EXPECT_FALSE(TunnelProvision::decode("x"));
}

TEST(TunnelProvision, RelayOriginKeepsSchemeHostAndNamedPort) {
    // A port is kept when the URL names it, even 443 for wss, and none is added otherwise. The
    // port is rewritten as a number, so 00099999 comes back as 99999. The scheme must be ws or wss
    // in lower case, and an empty host gives no origin.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"wss://127.0.0.1:9443/hermes/connect?x=1", "wss://127.0.0.1:9443"},
        {"ws://localhost/x", "ws://localhost"},
        {"wss://localhost:443/path", "wss://localhost:443"},
        {"wss://[::1]:9443/#f", "wss://[::1]:9443"},
        {"wss://relay.example", "wss://relay.example"},
        {"https://relay.example/x", std::nullopt},
        {"WSS://relay.example", std::nullopt},
        {"wss:///path", std::nullopt},
        {"wss://", std::nullopt},
        {"wss://h:00099999", "wss://h:99999"},
        {"not a url", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [url, expected] : cases) {
        TunnelProvision provision;
        provision.wsUrl = url;
        EXPECT_EQ(provision.relayOrigin(), expected) << url;
    }
}

}  // namespace
}  // namespace lumorra::mackit

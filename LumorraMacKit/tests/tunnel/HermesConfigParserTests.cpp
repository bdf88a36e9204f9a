/*
 * Feeds JSON text to the config parser and checks which configs it refuses outright and what
 * summary it builds from the rest. Required members, meaning the subdomain, the provider URL and
 * the credentials, can sink the whole parse, while an unusable model is simply dropped. The
 * optional presence argument decides where credentials come from: without it the file must carry a
 * valid token, and with it the store's answer replaces whatever the file says.
 */
#include "LumorraMacKit/tunnel/HermesConfigParser.h"

#include <gtest/gtest.h>

#include <string>

namespace lumorra::mackit {
namespace {

using Presence = std::optional<HermesSecretsPresence>;

// No presence means there is no store to ask, which differs from HermesSecretsPresence::missing, a
// store that holds nothing.
std::optional<HermesConfigSummary> parse(const std::string& text, Presence secrets = std::nullopt) {
    return HermesConfigParser::parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), secrets);
}

// The members are pasted after the last fixed one, so non-empty text must begin with its own
// comma.
std::string config(const std::string& members) {
    return R"({"subdomain":"my-agent","providerBaseURL":"http://127.0.0.1:11434")" + members + "}";
}

TEST(HermesConfigParser, CredentialsComeFromTheStoreWhenThereIsOne) {
    struct Case {
        const char* name;
        std::string members;
        Presence secrets;
        std::optional<std::pair<bool, bool>> relayAndAPIKey;  // none: refused
    };
    // Without a store, a blank, absent or 513-character token refuses the config. With one, the
    // file's credentials no longer matter: a blank token is accepted and reported as not present,
    // and a key in the file does not count beside tokenOnly. A file key of one space counts as
    // present while an empty one does not, so it is not trimmed first.
    const Case cases[] = {
        {"file token", R"(,"relayToken":" t ")", std::nullopt, std::pair{true, false}},
        {"file token and key", R"(,"relayToken":"t","apiKey":" ")", std::nullopt, std::pair{true, true}},
        {"empty key", R"(,"relayToken":"t","apiKey":"")", std::nullopt, std::pair{true, false}},
        {"blank token, no store", R"(,"relayToken":" \n ")", std::nullopt, std::nullopt},
        {"no token, no store", "", std::nullopt, std::nullopt},
        {"token past 512", R"(,"relayToken":")" + std::string(513, 'x') + "\"", std::nullopt, std::nullopt},
        {"token of 512", R"(,"relayToken":")" + std::string(512, 'x') + "\"", std::nullopt, std::pair{true, false}},
        {"blank token, nothing stored", R"(,"relayToken":" ")", HermesSecretsPresence::missing, std::pair{false, false}},
        {"store unreadable", R"(,"relayToken":"t","apiKey":"k")", HermesSecretsPresence::unavailable,
         std::pair{false, false}},
        {"stored alone", R"(,"apiKey":"k")", HermesSecretsPresence::tokenOnly, std::pair{true, false}},
        {"stored with key", "", HermesSecretsPresence::tokenAndAPIKey, std::pair{true, true}},
    };
    for (const Case& c : cases) {
        const auto summary = parse(config(c.members), c.secrets);
        // ASSERT leaves the test on a mismatch, so the code below never dereferences an empty
        // summary or expectation.
        ASSERT_EQ(summary.has_value(), c.relayAndAPIKey.has_value()) << c.name;
        if (!summary) continue;
        EXPECT_EQ(summary->relayTokenPresent, c.relayAndAPIKey->first) << c.name;
        EXPECT_EQ(summary->hasAPIKey, c.relayAndAPIKey->second) << c.name;
    }
}

TEST(HermesConfigParser, ProviderURLsAreLoopbackBasesRebuilt) {
    // The URL is rebuilt from its parts: outer spaces and a lone final slash disappear, and the
    // brackets around ::1 stay. A missing port is reported as 80 but not added to the text.
    // Another scheme, a LAN address, a path, port 0 or a port above 65535 refuses the config.
    const std::pair<std::string, std::optional<std::pair<std::string, int>>> cases[] = {
        {"http://127.0.0.1:11434", std::pair{"http://127.0.0.1:11434", 11434}},
        {"http://localhost/", std::pair{"http://localhost", 80}},
        {" http://[::1]:8080 ", std::pair{"http://[::1]:8080", 8080}},
        {"https://127.0.0.1:11434", std::nullopt},
        {"http://192.168.1.5:11434", std::nullopt},
        {"http://127.0.0.1:11434/v1", std::nullopt},
        {"http://127.0.0.1:0", std::nullopt},
        {"http://127.0.0.1:99999", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [url, expected] : cases) {
        const auto summary =
            parse(R"({"subdomain":"ab","relayToken":"t","providerBaseURL":")" + url + R"(","model":" m1 "})");
        ASSERT_EQ(summary.has_value(), expected.has_value()) << url;
        if (!summary) continue;
        EXPECT_EQ(summary->providerBaseURL, expected->first) << url;
        EXPECT_EQ(summary->providerPort, expected->second) << url;
        EXPECT_EQ(summary->model, "m1") << url;
    }
}

TEST(HermesConfigParser, SubdomainsModelsAndShapes) {
    // Lengths of 2 and 128 pass while 1 and 129 fail. A hyphen is accepted inside but not at
    // either end, and upper case is refused rather than lowered. Outer spaces are trimmed before
    // the check, so " a-1 " passes.
    const std::pair<std::string, bool> subdomains[] = {
        {"ab", true},          {" a-1 ", true},  {"a", false},     {"Ab", false}, {"-ab", false},
        {"ab-", false},        {"a_b", false},   {"", false},      {std::string(128, 'a'), true},
        {std::string(129, 'a'), false},
    };
    for (const auto& [subdomain, accepted] : subdomains) {
        const std::string text =
            R"({"relayToken":"t","providerBaseURL":"http://localhost","subdomain":")" + subdomain + "\"}";
        EXPECT_EQ(parse(text).has_value(), accepted) << subdomain;
    }
    // The accented letter is two bytes outside ASCII, and it does not count as a letter here.
    EXPECT_FALSE(HermesConfigParser::isValidSubdomain("a\xc3\xa9"));

    // A blank, mistyped or absent model leaves the field empty without refusing the config; the
    // arrow below relies on the parse succeeding.
    for (const char* model : {R"(,"model":" \t ")", R"(,"model":5)", ""})
        EXPECT_EQ(parse(config(std::string(R"(,"relayToken":"t")") + model))->model, std::nullopt) << model;
    // A stored token is supplied so that a missing credential cannot be the reason for these
    // refusals.
    for (const char* text : {"[]", "{", R"("x")", R"({"subdomain":5,"relayToken":"t"})"})
        EXPECT_EQ(parse(text, HermesSecretsPresence::tokenOnly), std::nullopt) << text;
}

}  // namespace
}  // namespace lumorra::mackit

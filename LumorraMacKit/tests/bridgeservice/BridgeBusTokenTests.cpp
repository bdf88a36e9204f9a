#include "LumorraMacKit/bridgeservice/BridgeBusToken.h"

#include "LumorraCore/text/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace lumorra::mackit {
namespace {

std::string encoded(const std::string& text) {
    return core::base64UrlEncode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string tokenOf(const std::string& payloadText) { return "lpt." + encoded(payloadText) + ".signature"; }

TEST(BridgeBusToken, OnlyThreePartsUnderTheTypeWordWithAnObjectPayloadAreRead) {
    const std::string claims = R"({"uid":"user-1","targetDeviceId":"computer-1"})";
    EXPECT_EQ(busTokenPayload(tokenOf(claims)), nlohmann::json::parse(claims));
    // Padding may be there or not; "-" and "_" stand for "+" and "/".
    EXPECT_EQ(encoded(R"({"a":1})"), "eyJhIjoxfQ");
    EXPECT_EQ(busTokenPayload("lpt.eyJhIjoxfQ==.s"), (nlohmann::json{{"a", 1}}));
    EXPECT_EQ(busTokenPayload("lpt.eyJhIjoxfQ=.s"), (nlohmann::json{{"a", 1}}));
    EXPECT_EQ(busTokenPayload("lpt.eyJrIjoiPz8-In0.s"), (nlohmann::json{{"k", "?\?>"}}));

    const std::string unreadable[] = {
        tokenOf(claims) + ".extra",                    // four parts
        "lpt." + encoded(claims),                      // two
        "abc." + encoded(claims) + ".s",               // another type word
        "LPT." + encoded(claims) + ".s",
        tokenOf("[1,2]"),                              // no object
        tokenOf("\"uid\""),
        tokenOf("{\"uid\":"),                          // no JSON
        tokenOf(R"({"uid":"a","uid":"b"})"),           // a repeated claim
        "lpt.*not base64*.s",
        "lpt." + encoded(claims).substr(1) + ".s",     // a length no base64 has, or bytes that are no JSON
        "lpt..s",
        "",
    };
    for (const std::string& token : unreadable) {
        EXPECT_EQ(busTokenPayload(token), std::nullopt) << token;
        EXPECT_EQ(busTokenAccountIdentifier(token), std::nullopt) << token;
        EXPECT_FALSE(busTokenIsAccountOnly(token)) << token;
    }
}

TEST(BridgeBusToken, ClaimsAreNonEmptyTextsAndAccountOnlyMeansNoBridgeEngineOrDevice) {
    const std::string token = tokenOf(R"({"uid":"user-1","targetDeviceId":"computer-1","jti":"j"})");
    EXPECT_EQ(busTokenAccountIdentifier(token), "user-1");
    EXPECT_EQ(busTokenTargetDeviceId(token), "computer-1");
    EXPECT_FALSE(busTokenIsAccountOnly(token));
    for (const char* payload : {R"({"uid":""})", R"({"uid":7})", R"({"uid":null})", R"({})"}) {
        EXPECT_EQ(busTokenAccountIdentifier(tokenOf(payload)), std::nullopt) << payload;
        EXPECT_EQ(busTokenTargetDeviceId(tokenOf(payload)), std::nullopt) << payload;
    }

    EXPECT_TRUE(busTokenIsAccountOnly(tokenOf(R"({"uid":"user-1","exp":1})")));
    EXPECT_TRUE(busTokenIsAccountOnly(tokenOf(R"({})")));
    // Present at all is enough, whatever the value.
    for (const char* payload : {R"({"uid":"u","engine":"claude"})", R"({"uid":"u","engine":null})",
                                R"({"uid":"u","jti":""})", R"({"uid":"u","targetDeviceId":false})"}) {
        EXPECT_FALSE(busTokenIsAccountOnly(tokenOf(payload))) << payload;
    }
}

}  // namespace
}  // namespace lumorra::mackit

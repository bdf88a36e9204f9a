/*
 * Checks the text form of a computer session's identity: a fixed prefix followed by base64 of a
 * small JSON object with device and session id. Writing refuses an invalid identity, and reading
 * returns one only if the text is well formed, its content is valid and it belongs to the device
 * the caller names. One helper wraps arbitrary JSON in the same envelope, so the reading tests can
 * present content that the writer would never produce.
 */
#include "LumorraRemoteProtocol/agent/RemoteLumorraSessionIdentity.h"

#include "LumorraCore/text/Base64.h"
#include "LumorraCore/text/Utf8.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Identity = RemoteLumorraSessionIdentity;

// Does no checking of its own: a refusal of such a string comes from the reader, and the envelope
// itself is sound.
std::string identifierOf(std::string_view json) {
    return std::string(Identity::prefix) + core::base64Encode(core::asBytes(json));
}

// The expected JSON fixes the exact bytes: keys in alphabetical order, the slash escaped, and "ü"
// left as UTF-8. Another layout would give a different identifier for the same session, so
// comparing identifiers as text would fail.
TEST(RemoteLumorraSessionIdentity, IdentityStringRoundTrips) {
    const Identity identity{"device-1", "nc-4f2a/ü"};
    const auto identifier = identity.windowIdentifier();
    ASSERT_TRUE(identifier);
    EXPECT_TRUE(identifier->starts_with("lumorra.computer-session.v1:"));
    const auto json = core::base64Decode(identifier->substr(Identity::prefix.size()));
    ASSERT_TRUE(json);
    EXPECT_EQ(std::string(json->begin(), json->end()), R"({"sessionId":"nc-4f2a\/ü","sourceDeviceId":"device-1"})");
    // The device id acts as a filter and is compared exactly, so a change of case alone makes the
    // reader return nothing.
    EXPECT_EQ(Identity::read(identifier, "device-1"), identity);
    EXPECT_EQ(Identity::read(identifier, "device-2"), std::nullopt);
    EXPECT_EQ(Identity::read(identifier, "DEVICE-1"), std::nullopt);
}

// A session id needs the exact prefix "nc-" and something after it, counted in visible characters.
// Both ids are limited to 256 bytes and may not contain control characters.
TEST(RemoteLumorraSessionIdentity, ValidityFollowsTheComputerContext) {
    const struct {
        Identity identity;
        bool valid;
    } cases[] = {
        {{"d", "nc-1"}, true},
        {{"d", "nc-"}, false},
        {{"d", "nc-\u0301"}, false},  // the mark joins "-": still three characters
        {{"d", "NC-1"}, false},
        {{"d", "x-nc-1"}, false},
        {{"d", "nc-" + std::string(253, 'a')}, true},  // 256 bytes
        {{"d", "nc-" + std::string(254, 'a')}, false},
        {{"d", "nc-a\tb"}, false},
        {{"d", "nc-a\u200Db"}, false},  // a format character
        {{"", "nc-1"}, false},
        {{std::string(256, 'd'), "nc-1"}, true},
        {{std::string(257, 'd'), "nc-1"}, false},
        {{"d\n", "nc-1"}, false},
        {{"d", "nc-\xFF"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.identity.isValid(), c.valid) << c.identity.sourceDeviceId << " " << c.identity.sessionId;
        // The writer follows the same rule as isValid, so an invalid identity never gets an
        // identifier.
        EXPECT_EQ(c.identity.windowIdentifier().has_value(), c.valid) << c.identity.sessionId;
    }
}

TEST(RemoteLumorraSessionIdentity, ReadRefusesEveryMalformedString) {
    // Starting point for the damaged variants below. Its keys are in the opposite order to what
    // the writer produces, and the reader accepts that.
    const std::string valid = identifierOf(R"({"sourceDeviceId":"d","sessionId":"nc-1"})");
    ASSERT_EQ(Identity::read(valid, "d"), (Identity{"d", "nc-1"}));
    // Unknown keys are skipped, so additional members do not make a text unreadable.
    EXPECT_EQ(Identity::read(identifierOf(R"({"sessionId":"nc-1","extra":[1],"sourceDeviceId":"d"})"), "d"),
              (Identity{"d", "nc-1"}));

    // The ids inside are valid and the padding member would be ignored, so length is the only
    // ground for refusal.
    const std::string tooLong = identifierOf(R"({"sourceDeviceId":"d","sessionId":"nc-1","pad":")" +
                                             std::string(1500, 'x') + "\"}");
    ASSERT_GT(tooLong.size(), 2048u);
    const std::string refused[] = {
        "",
        valid.substr(Identity::prefix.size()),
        "LUMORRA.computer-session.v1:" + valid.substr(Identity::prefix.size()),
        valid + "\n",
        valid.substr(0, valid.size() - 1),  // padding missing
        std::string(Identity::prefix) + "e30",
        identifierOf(R"({"sourceDeviceId":"d"})"),
        identifierOf(R"({"sourceDeviceId":"d","sessionId":7})"),
        identifierOf(R"({"sourceDeviceId":"d","sessionId":null})"),
        identifierOf(R"({"sourceDeviceId":"d","sessionId":"nc-1","sessionId":"nc-2"})"),
        identifierOf(R"(["d","nc-1"])"),
        identifierOf(R"({"sourceDeviceId":"d","sessionId":"nc-"})"),
        identifierOf(R"({"sourceDeviceId":"d","sessionId":"nc-1"} x)"),
        identifierOf("{\"sourceDeviceId\":\"d\",\"sessionId\":\"nc-\xFF\"}"),
        tooLong,
    };
    for (const auto& text : refused) EXPECT_EQ(Identity::read(text, "d"), std::nullopt) << text;
    EXPECT_EQ(Identity::read(std::nullopt, "d"), std::nullopt);
}

// Both sizes are multiples of 3, so base64 needs no padding: 1515 / 3 * 4 + 28 = 2048 is just
// allowed, and 1518 / 3 * 4 + 28 = 2052 is not.
TEST(RemoteLumorraSessionIdentity, LengthLimitCountsTheWholeString) {
    // A JSON text of n bytes takes 4 * ceil(n / 3) base64 characters after the 28-byte prefix.
    const auto padded = [](std::size_t jsonBytes) {
        const std::string head = R"({"sourceDeviceId":"d","sessionId":"nc-1","p":")";
        // The 2 stands for the closing quote and brace, so head, filler and ending add up to
        // exactly jsonBytes.
        return identifierOf(head + std::string(jsonBytes - head.size() - 2, 'x') + "\"}");
    };
    const std::string limit = padded(1515);
    const std::string over = padded(1518);
    ASSERT_EQ(limit.size(), 2048u);
    ASSERT_EQ(over.size(), 2052u);
    EXPECT_EQ(Identity::read(limit, "d"), (Identity{"d", "nc-1"}));
    EXPECT_EQ(Identity::read(over, "d"), std::nullopt);
    EXPECT_EQ(Identity::read(limit + "=", "d"), std::nullopt);  // 2,049 bytes
}

}  // namespace
}  // namespace lumorra::protocol

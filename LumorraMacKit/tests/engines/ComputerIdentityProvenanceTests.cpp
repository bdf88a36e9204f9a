#include "LumorraMacKit/engines/ComputerIdentityProvenance.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraMacKit/identity/MacPlatformHardware.h"
#include "LumorraRemoteMac/identity/HostMachineIdentity.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lumorra::mackit {
namespace {

using Provenance = ComputerIdentityProvenance;

std::string payloadOf(const std::string& json) {
    return core::base64UrlEncode({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});
}

TEST(ComputerIdentityProvenanceTest, TheTokenTargetIsReadFromAThreePartTokenOfTheKnownPrefix) {
    const std::string prefix(Provenance::personalAccessTokenPrefix);
    // "?>" and "~~" encode to characters that differ between the two base64 alphabets, and the length
    // leaves padding off.
    const std::string payload = payloadOf("{\"n\":\"?>~~x\",\"targetDeviceId\":\"computer-1\"}");
    ASSERT_NE(payload.find_first_of("-_"), std::string::npos);
    ASSERT_NE(payload.size() % 4, 0u);
    struct Case {
        std::optional<std::string> token;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {prefix + "." + payload + ".sig", "computer-1"},
        {prefix + "." + payload + ".", "computer-1"},  // the signature plays no part
        {prefix + "." + payload + ".sig.more", std::nullopt},
        {"xyz." + payload + ".sig", std::nullopt},
        {prefix + "." + payloadOf("{\"targetDeviceId\":\"\"}") + ".sig", std::nullopt},
        {prefix + "." + payloadOf("{\"targetDeviceId\":7}") + ".sig", std::nullopt},
        {prefix + "." + payloadOf("[\"computer-1\"]") + ".sig", std::nullopt},
        {prefix + ".!!!!.sig", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Provenance::tokenTargetDeviceId(c.token), c.expected) << c.token.value_or("(none)");
    }
}

TEST(ComputerIdentityProvenanceTest, AnotherComputerNeedsTwoValidDifferentIds) {
    const std::string a = "computer-" + std::string(64, 'a');
    const std::string b = "computer-" + std::string(64, 'b');
    struct Case {
        std::optional<std::string> id, thisComputer;
        bool expected;
    };
    const Case cases[] = {
        {" " + a + "\n", b, true},
        {"computer-" + std::string(64, 'A'), b, false},
        {a, a, false},
        {" " + a + "\n", a, false},
        {a, std::nullopt, false},
        {std::nullopt, b, false},
        {a, " " + b, false},  // this computer's id is taken as it is
        {"computer-" + std::string(63, 'a'), b, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Provenance::claimsAnotherComputer(c.id, c.thisComputer), c.expected)
            << c.id.value_or("(none)") << " / " << c.thisComputer.value_or("(none)");
    }
}

TEST(ComputerIdentityProvenanceTest, TheConfiguredIdIsAnyTextUnderItsKey) {
    lumorra::testing::TemporaryHome home;
    const auto file = home.path() / "config.json";
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"{\"accountDeviceId\":\"computer-x\"}", "computer-x"},
        {"{\"accountDeviceId\":\"\"}", ""},
        {"{\"accountDeviceId\":1}", std::nullopt},
        {"{\"other\":\"computer-x\"}", std::nullopt},
        {"[]", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        EXPECT_EQ(Provenance::configAccountDeviceId(file), c.expected) << c.text;
    }
    EXPECT_EQ(Provenance::configAccountDeviceId(home.path() / "missing.json"), std::nullopt);
}

TEST(ComputerIdentityProvenanceTest, TheHardwareIdIsTheMachineIdentitysDigest) {
    const auto& uuid = MacPlatformHardware::platformUUID();
    if (!uuid) GTEST_SKIP() << "this machine has no machine identifier";
    ASSERT_TRUE(host::HostMachineIdentity::hashedId());
    EXPECT_EQ(Provenance::hardwareAccountDeviceId(*uuid), "computer-" + *host::HostMachineIdentity::hashedId());
    // Taken exactly as given.
    EXPECT_NE(Provenance::hardwareAccountDeviceId("abc"), Provenance::hardwareAccountDeviceId("ABC"));
}

TEST(MacPlatformHardwareTest, OnlyTheUuidFormCounts) {
    struct Case {
        std::optional<std::string> value;
        bool kept;
    };
    const Case cases[] = {
        {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", true},
        {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", true},
        {"0F1E2D3C4B5A69788796A5B4C3D2E1F0", false},
        {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\n", false},
        {"GF1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MacPlatformHardware::validated(c.value), c.kept ? c.value : std::nullopt) << c.value.value_or("(none)");
    }
}

TEST(ComputerIdentityProvenanceTest, TheTokenOwnerIsTheUidOfABridgeToken) {
    const std::string owned = payloadOf(R"({"uid":"account-1","targetDeviceId":"computer-x"})");
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"lpt." + owned + ".signature", "account-1"},
        {"lpt." + owned + ".", "account-1"},
        {"lpt." + owned + ".a.b", std::nullopt},
        {"xyz." + owned + ".signature", std::nullopt},
        {"lpt." + payloadOf(R"({"uid":""})") + ".s", std::nullopt},
        {"lpt." + payloadOf(R"({"uid":7})") + ".s", std::nullopt},
        {"lpt." + payloadOf(R"(["uid"])") + ".s", std::nullopt},
        {"lpt.%%%.s", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [token, owner] : cases) {
        SCOPED_TRACE(token.value_or("(none)"));
        EXPECT_EQ(Provenance::tokenOwner(token), owner);
    }
}

TEST(ComputerIdentityProvenanceTest, SameAccountIgnoresCaseAndSurroundingWhiteSpace) {
    EXPECT_TRUE(Provenance::sameAccount("Account-1", " account-1\n"));
    EXPECT_TRUE(Provenance::sameAccount("\tÉlan\r\n", "élan"));
    EXPECT_FALSE(Provenance::sameAccount("account-1", "account-2"));
    EXPECT_FALSE(Provenance::sameAccount(" \n", ""));
    EXPECT_FALSE(Provenance::sameAccount("", "account-1"));
    EXPECT_FALSE(Provenance::sameAccount("account-1", ""));
}

}  // namespace
}  // namespace lumorra::mackit

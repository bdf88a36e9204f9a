/*
 * Fixes the JSON form in which a network key is stored, and how strictly it is read back. One test
 * encodes a record to an exact string and decodes it again; the next feeds decode malformed texts
 * and expects the same error for each. The last covers the base64url decoder, whose strictness the
 * key member shares.
 */
#include "LumorraNetwork/identity/NetworkKeyRecord.h"

#include "LumorraCore/text/Base64.h"
#include "LumorraNetwork/identity/NetworkIdentityError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::network {
namespace {

core::SecretBytes secret(std::string_view text) { return core::SecretBytes(text.begin(), text.end()); }

TEST(NetworkKeyRecord, WritesItsMembersInOrderAndReadsThemBack) {
    NetworkKeyRecord record;
    record.kind = NetworkKeyKind::secureEnclave;
    // These bytes split into the six-bit values 62, 63, 60 and 1, giving "-_8B", so both
    // characters that differ from standard base64 are covered.
    record.key = secret("\xfb\xff\x01");
    const core::SecretBytes encoded = record.encode();
    EXPECT_EQ(std::string(encoded.begin(), encoded.end()), R"({"v":1,"kind":"secure_enclave","key":"-_8B"})");
    // Writing has a fixed member order but reading does not: the next record has its version last.
    EXPECT_EQ(NetworkKeyRecord::decode(encoded), record);

    // Other members are ignored; an empty key decodes to no bytes.
    const NetworkKeyRecord empty = NetworkKeyRecord::decode(secret(R"({"key":"","extra":[1],"kind":"software","v":1})"));
    EXPECT_EQ(empty.kind, NetworkKeyKind::software);
    EXPECT_TRUE(empty.key.empty());
}

TEST(NetworkKeyRecord, RefusesEverythingElseAsAnInvalidRecord) {
    // Each text strays from a valid record in its own way. A version of the wrong type is not
    // converted, and a repeated member is refused even when both values agree.
    for (const char* text : {
             R"({"v":2,"kind":"software","key":"AAAA"})",
             R"({"v":"1","kind":"software","key":"AAAA"})",
             R"({"v":1.5,"kind":"software","key":"AAAA"})",
             R"({"v":1,"kind":"hardware","key":"AAAA"})",
             R"({"v":1,"kind":"Software","key":"AAAA"})",
             R"({"v":1,"kind":"software","key":"AAA="})",
             R"({"v":1,"kind":"software","key":"AA+A"})",
             R"({"v":1,"kind":"software","key":"AA/A"})",
             R"({"v":1,"kind":"software","key":"AA A"})",
             R"({"v":1,"kind":"software"})",
             R"({"kind":"software","key":"AAAA"})",
             R"({"v":1,"key":"AAAA"})",
             R"({"v":1,"kind":"software","key":null})",
             R"({"v":1,"v":1,"kind":"software","key":"AAAA"})",
             R"([1])",
             "not json",
             "",
         }) {
        try {
            NetworkKeyRecord::decode(secret(text));
            ADD_FAILURE() << text;
        } catch (const NetworkIdentityError& error) {
            EXPECT_EQ(error, NetworkIdentityError::invalidRecord()) << text;
            EXPECT_EQ(error.code(), "NetworkIdentityError.invalidRecord");
        }
    }
}

TEST(NetworkKeyRecord, Base64UrlIsUnpaddedAndStrict) {
    EXPECT_EQ(core::base64UrlDecode(""), std::vector<std::uint8_t>{});
    for (const char* text : {"AA==", "AA=", "+/8", "A", "AA\n"}) EXPECT_FALSE(core::base64UrlDecode(text)) << text;
    // Three characters carry 18 bits: two whole bytes and two left-over zero bits.
    EXPECT_EQ(core::base64UrlDecode("-_8"), (std::vector<std::uint8_t>{0xfb, 0xff}));
}

}  // namespace
}  // namespace lumorra::network

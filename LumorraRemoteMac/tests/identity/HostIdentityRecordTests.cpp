/*
 * Checks how HostIdentityRecord turns its JSON text into fields and back. One test covers key
 * order, unknown keys and the exact text written, one the spellings in which the key may appear,
 * and one the inputs that decode must refuse with a single error code. All go through the bytes
 * helper, since decode takes SecretBytes and not a string.
 */
#include "LumorraRemoteMac/identity/HostIdentityRecord.h"

#include "LumorraRemoteMac/identity/HostIdentityError.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

using Bytes = core::SecretBytes;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(HostIdentityRecord, ReadsAnyKeyOrderIgnoresUnknownKeysAndRoundTrips) {
    const HostIdentityRecord record = HostIdentityRecord::decode(bytes(
        R"({"unknown":[1],"credential":{"displayName":"Mac","extra":0,"hostId":"h","credentialVersion":3},)"
        R"("createdAt":12.5,"machineId":"m","keyReference":"AAE=","keyId":"K","ownerAccountHash":"o"})"));
    // The Base64 text "AAE=" stands for the two bytes 0 and 1, and the extra members of the input
    // leave no trace in the record.
    const HostIdentityRecord expected{"K", {0, 1}, 12.5, "o", "m", HostCredential{"h", 3, "Mac"}};
    EXPECT_EQ(record, expected);
    EXPECT_EQ(HostIdentityRecord::decode(record.encode()), record);

    const HostIdentityRecord bare{"K", {}, 0, std::nullopt, std::nullopt, std::nullopt};
    // Absent optional fields are left out, not written as null, while an empty key still appears
    // as an empty string. The comparison is byte for byte, so the order of the keys counts too.
    EXPECT_EQ(bare.encode(), bytes(R"({"createdAt":0,"keyId":"K","keyReference":""})"));
    EXPECT_EQ(HostIdentityRecord::decode(bare.encode()), bare);
}

// The key is read from the record's text, not through the parser: every spelling a writer may use
// gives the same bytes, and only the top-level member counts.
TEST(HostIdentityRecord, ReadsTheKeyInEverySpellingAndOnlyFromTheTopLevel) {
    // The bits split into the sixes 62, 63, 60 and 1, which are "+", "/", "8" and "B". The text
    // thus holds a slash, which JSON allows to be escaped, and the decoy "AAAA" in the last input
    // would give three zero bytes instead.
    const Bytes key{0xfb, 0xff, 0x01};  // "+/8B"
    const char* inputs[] = {
        R"({"keyId":"K","createdAt":0,"keyReference":"+/8B"})",
        R"({"keyId":"K","createdAt":0,"keyReference":"+\/8B"})",                   // an escaped slash
        R"({"keyId":"K","createdAt":0,"keyReference":"\u002B/8\u0042"})",         // escaped letters
        R"({"keyId":"K","createdAt":0,"key\u0052eference":"+/8B"})",               // an escaped name
        R"( { "keyId" : "K" , "createdAt" : 0 , "keyReference" : "+/8B" } )",
        (R"({"credential":{"hostId":"h","credentialVersion":1,"displayName":"d","keyReference":"AAAA"},)"
         R"("unknown":["keyReference","AAAA"],"keyId":"K","createdAt":0,"keyReference":"+/8B"})"),
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        EXPECT_EQ(HostIdentityRecord::decode(bytes(input)).keyReference, key);
    }
}

// Unknown keys are ignored elsewhere, but a known key that is repeated, missing or of the wrong
// type spoils the whole record, also inside the credential.
TEST(HostIdentityRecord, RefusesAnythingButARecord) {
    const char* inputs[] = {
        "",
        "[]",
        R"({"keyId":"K","keyReference":"AAE=","createdAt":1,"keyId":"L"})",  // a repeated key
        R"({"keyReference":"AAE=","createdAt":1})",
        R"({"keyId":"K","keyReference":"AAE","createdAt":1})",    // Base64 without its padding
        R"({"keyId":"K","keyReference":"AA-_","createdAt":1})",   // the URL alphabet
        R"({"keyId":"K","keyReference":"AAE=","createdAt":"1"})",
        R"({"keyId":1,"keyReference":"AAE=","createdAt":1})",
        R"({"keyId":"K","keyReference":"AAE=","createdAt":1,"credential":{"hostId":"h","displayName":"d"}})",
        R"({"keyId":"K","keyReference":"AAE=","createdAt":1,"credential":{"hostId":"h","credentialVersion":1.5,"displayName":"d"}})",
        R"({"keyId":"K","keyReference":"AAE=","createdAt":1,"ownerAccountHash":7})",
        R"({"keyId":"K","keyReference":7,"createdAt":1})",
        R"({"keyId":"K","keyReference":"AA\nE","createdAt":1})",   // an escape no Base64 has
        R"({"keyId":"K","keyReference":"AAE=","keyReference":"AAE=","createdAt":1})",
        (R"({"keyId":"K","credential":{"hostId":"h","credentialVersion":1,"displayName":"d","keyReference":"AAE="},)"
         R"("createdAt":1})"),  // only a nested one
        R"({"keyId":"K","keyReference":"AAE=","createdAt":1)",        // unterminated
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        try {
            // An exception of another type is not caught below and fails the test as well, so the
            // error type is checked along with its code.
            HostIdentityRecord::decode(bytes(input));
            ADD_FAILURE() << "decoded";
        } catch (const HostIdentityError& error) {
            EXPECT_EQ(error.code(), "remote_host_identity_invalid_record");
        }
    }
}

}  // namespace
}  // namespace lumorra::host

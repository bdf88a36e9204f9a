/*
 * Fixes the JSON form of the pending record: encoding is compared with an exact text and decoded
 * again, and decoding is tried on texts that are lenient or broken in one way each.
 */
#include "LumorraMacKit/origin/LumorraOriginPending.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraCore/text/Utf8.h"

#include <gtest/gtest.h>

using namespace lumorra::mackit;
namespace core = lumorra::core;

namespace {

LumorraOriginPending decoded(const std::string& text) { return LumorraOriginPending::decode(core::asBytes(text)); }

}  // namespace

TEST(LumorraOriginPending, WritesOptionalFieldsOnlyWhenPresent) {
    LumorraOriginEvent rejected{"api.service.test", "system", "rejected", 0, "unscoped", 1700000000000.5,
                                "pin_mismatch", "Org", "0123abcd", std::nullopt};
    LumorraOriginEvent verified{"api.service.test", "system", "verified", 0, "unscoped", 1700000000001,
                                std::nullopt, std::nullopt, std::nullopt, "system"};
    LumorraOriginPending pending{1, {rejected, verified}, std::nullopt, std::nullopt};
    // Keys come out in alphabetical order and absent fields are left out, not written as null. A
    // whole time has no decimal point, while the half millisecond is kept.
    EXPECT_EQ(pending.encode(),
              R"({"events":[{"deviceId":"unscoped","elapsedMs":0,"hostname":"api.service.test","leafOrg":"Org",)"
              R"("occurredAt":1700000000000.5,"path":"system","rejection":"pin_mismatch","result":"rejected",)"
              R"("spkiPrefix":"0123abcd"},{"deviceId":"unscoped","elapsedMs":0,"hostname":"api.service.test",)"
              R"("occurredAt":1700000000001,"path":"system","result":"verified","winningPath":"system"}],"version":1})");
    EXPECT_EQ(LumorraOriginPending::decode(core::asBytes(pending.encode())), pending);

    // Zero is a value of its own here and must come back as 0, not as absent.
    pending.nextFlushAt = 0;
    pending.failures = 2;
    EXPECT_EQ(LumorraOriginPending::decode(core::asBytes(pending.encode())), pending);
}

TEST(LumorraOriginPending, DecodingNeedsTheRequiredFields) {
    // Decoding accepts any whole version number and ignores unknown fields. Refusing a version is
    // left to the caller, as the book does with version 2.
    EXPECT_EQ(decoded(R"({"version":7,"events":[],"extra":true})"), (LumorraOriginPending{7, {}, {}, {}}));
    // An explicit null reads the same as a missing field.
    EXPECT_EQ(decoded(R"({"version":1,"events":[],"nextFlushAt":null})").nextFlushAt, std::nullopt);
    // Complete except for deviceId, so the cases below fail on that field alone.
    const std::string event = R"("hostname":"h","path":"system","result":"rejected","elapsedMs":0,"occurredAt":1)";
    for (const std::string& text : std::vector<std::string>{
             R"({"events":[]})",
             R"({"version":1})",
             R"({"version":1.5,"events":[]})",
             R"({"version":1,"events":[{)" + event + "}]}",                       // no deviceId
             R"({"version":1,"events":[{)" + event + R"(,"deviceId":3}]})",       // deviceId not text
             R"({"version":1,"events":[],"failures":"x"})",
             R"({"version":1,"version":1,"events":[]})",
         }) {
        // Every failure surfaces as core::Error, including a repeated key, which many JSON parsers
        // would let through.
        EXPECT_THROW(decoded(text), core::Error) << text;
    }
}

/*
 * Checks that the five route numbers are written as JSON integers, come back equal, and are all
 * required. Decoding throws JsonReadError for a missing key or a value that is not an integer from
 * 0 to 4294967295.
 */
#include "ring/protocol/RouteSnapshot.h"

#include "LumorraCore/json/CanonicalJson.h"

#include <gtest/gtest.h>

namespace lumorra::ring::RingProtocol {
namespace {

TEST(RouteSnapshotTest, JsonHoldsTheFiveNumbers) {
    const RouteSnapshot route{1, 2, 3, 4294967295u, 5};
    EXPECT_EQ(core::writeCanonicalJson(route.toJson()),
              R"({"accountRev":1,"contextToken":4294967295,"phoneRouteRev":2,"unix":5,"voiceRingRev":3})");
    const nlohmann::json encoded = route.toJson();
    EXPECT_EQ(RouteSnapshot::fromJson(core::JsonReader(encoded)), route);
}

TEST(RouteSnapshotTest, DecodingRequiresEveryKeyInRange) {
    // In order: unix is missing, contextToken is 4294967296 and so one past 32 bits, and
    // accountRev is negative, a fraction and a string.
    for (const char* text : {
             R"({"accountRev":1,"contextToken":4,"phoneRouteRev":2,"voiceRingRev":3})",
             R"({"accountRev":1,"contextToken":4294967296,"phoneRouteRev":2,"unix":5,"voiceRingRev":3})",
             R"({"accountRev":-1,"contextToken":4,"phoneRouteRev":2,"unix":5,"voiceRingRev":3})",
             R"({"accountRev":1.5,"contextToken":4,"phoneRouteRev":2,"unix":5,"voiceRingRev":3})",
             R"({"accountRev":"1","contextToken":4,"phoneRouteRev":2,"unix":5,"voiceRingRev":3})",
         }) {
        const auto value = nlohmann::json::parse(text);
        EXPECT_THROW(RouteSnapshot::fromJson(core::JsonReader(value)), core::JsonReadError) << text;
    }
}

}  // namespace
}  // namespace lumorra::ring::RingProtocol

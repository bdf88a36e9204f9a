#include "LumorraRemoteProtocol/quality/RemoteQualityRecommendation.h"

#include "LumorraCore/json/StrictJson.h"

#include <gtest/gtest.h>

using namespace lumorra::protocol;
using lumorra::core::JsonReadError;
using lumorra::core::JsonReader;

TEST(RemoteQualityRecommendation, JsonCarriesBothTexts) {
    for (const RemoteQualityProfile profile : allRemoteQualityProfiles)
        for (const RemoteQualityReason reason : allRemoteQualityReasons) {
            const RemoteQualityRecommendation recommendation{profile, reason};
            const nlohmann::json json = recommendation.toJson();
            EXPECT_EQ(RemoteQualityRecommendation::fromJson(JsonReader(json)), recommendation);
        }
    EXPECT_EQ(RemoteQualityRecommendation({RemoteQualityProfile::sharp, RemoteQualityReason::sustainedHeadroom}).toJson(),
              nlohmann::json::parse(R"({"profile":"sharp","reason":"sustainedHeadroom"})"));
}

TEST(RemoteQualityRecommendation, RefusesMissingOrUnknownMembers) {
    for (const char* text : {R"({"profile":"sharp"})", R"({"reason":"stable"})",
                             R"({"profile":"Sharp","reason":"stable"})", R"({"profile":"sharp","reason":"calm"})",
                             R"({"profile":1,"reason":"stable"})", R"(["sharp","stable"])"}) {
        const nlohmann::json json = lumorra::core::parseStrictJson(std::string_view(text));
        EXPECT_THROW(RemoteQualityRecommendation::fromJson(JsonReader(json)), JsonReadError) << text;
    }
}

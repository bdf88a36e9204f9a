#include "LumorraRemoteProtocol/quality/RemotePhoneQualityPolicy.h"

#include <gtest/gtest.h>

using namespace lumorra::protocol;

TEST(RemotePhoneQualityPolicy, UnknownOrAbsentTextGivesBalanced) {
    const struct {
        std::optional<std::string_view> stored;
        RemoteQualityProfile profile;
    } cases[] = {
        {std::nullopt, RemoteQualityProfile::balanced},
        {"responsive", RemoteQualityProfile::responsive},
        {"balanced", RemoteQualityProfile::balanced},
        {"sharp", RemoteQualityProfile::sharp},
        {"Sharp", RemoteQualityProfile::balanced},
        {"", RemoteQualityProfile::balanced},
        {"smooth", RemoteQualityProfile::balanced},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemotePhoneQualityPolicy::resolved(c.stored), c.profile) << c.stored.value_or("<absent>");
}

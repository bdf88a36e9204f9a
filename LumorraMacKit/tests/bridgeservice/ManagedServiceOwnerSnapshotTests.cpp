#include "LumorraMacKit/bridgeservice/ManagedServiceOwnerSnapshot.h"

#include "LumorraCore/json/JsonReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumorra::mackit {
namespace {

TEST(ManagedServiceOwnerSnapshot, TheLabelTravelsUnderItsOwnKey) {
    const ManagedServiceOwnerSnapshot owner{"ai.lumorra.desktop-bridge.debug"};
    EXPECT_EQ(owner.toJson(), nlohmann::json::parse(R"({"label":"ai.lumorra.desktop-bridge.debug"})"));
    EXPECT_EQ(ManagedServiceOwnerSnapshot::fromJson(owner.toJson()), owner);
    for (const char* bad : {R"({})", R"({"label":1})", R"(["ai.lumorra.desktop-bridge.debug"])"}) {
        EXPECT_THROW(ManagedServiceOwnerSnapshot::fromJson(nlohmann::json::parse(bad)), core::JsonReadError) << bad;
    }
}

}  // namespace
}  // namespace lumorra::mackit

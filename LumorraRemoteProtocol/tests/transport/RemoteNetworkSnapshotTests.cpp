#include "LumorraRemoteProtocol/transport/RemoteNetworkSnapshot.h"

#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <gtest/gtest.h>

#include <limits>

using namespace lumorra::protocol;

namespace {

bool isValid(const RemoteNetworkSnapshot& snapshot) {
    try {
        snapshot.validate();
        return true;
    } catch (const RemoteWireError& error) {
        EXPECT_EQ(error.code(), "invalid_wire_value");
        return false;
    }
}

}  // namespace

TEST(RemoteNetworkSnapshot, ValidatesEachFieldsRange) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        RemoteNetworkSnapshot snapshot;
        bool valid;
    } cases[] = {
        {{-0.0, 0.0, 0, 0}, true},
        {{10, -0.0, 0, 0}, true},
        {{1e6, 1.0, 1, 1000}, true},
        {{-1, 0, 0, 0}, false},
        {{-1e-300, 0, 0, 0}, false},
        {{inf, 0, 0, 0}, false},
        {{nan, 0, 0, 0}, false},
        {{10, 1.0000001, 0, 0}, false},
        {{10, -0.01, 0, 0}, false},
        {{10, nan, 0, 0}, false},
        {{10, -inf, 0, 0}, false},
        {{10, 0, -1, 0}, false},
        {{10, 0, 0, 1001}, false},
        {{10, 0, 0, -1}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValid(c.snapshot), c.valid) << c.snapshot.toJson().dump();
}

TEST(RemoteNetworkSnapshot, JsonNeedsEveryKeyAndDoesNotValidate) {
    const RemoteNetworkSnapshot snapshot{42.5, 0.25, 3'000'000, 4};
    EXPECT_EQ(snapshot.toJson(), nlohmann::json::parse(R"({"roundTripTimeMs":42.5,"packetLossFraction":0.25,)"
                                                      R"("availableOutgoingBitrateBps":3000000,"decoderQueueDepth":4})"));
    const nlohmann::json json = snapshot.toJson();
    EXPECT_EQ(RemoteNetworkSnapshot::fromJson(lumorra::core::JsonReader(json)), snapshot);

    const nlohmann::json invalid = RemoteNetworkSnapshot{-5, 2, -1, 5000}.toJson();
    EXPECT_EQ(RemoteNetworkSnapshot::fromJson(lumorra::core::JsonReader(invalid)), (RemoteNetworkSnapshot{-5, 2, -1, 5000}));

    for (const char* key : {"roundTripTimeMs", "packetLossFraction", "availableOutgoingBitrateBps", "decoderQueueDepth"}) {
        nlohmann::json missing = json;
        missing.erase(key);
        EXPECT_THROW(RemoteNetworkSnapshot::fromJson(lumorra::core::JsonReader(missing)), lumorra::core::JsonReadError)
            << key;
    }
    nlohmann::json fractional = json;
    fractional["decoderQueueDepth"] = 1.5;
    EXPECT_THROW(RemoteNetworkSnapshot::fromJson(lumorra::core::JsonReader(fractional)), lumorra::core::JsonReadError);
}

#include "LumorraRemoteMac/privacy/HostOutputMuteRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumorra::host {
namespace {

using Method = HostOutputMuteRecord::Method;

TEST(HostOutputMuteRecord, EncodesTheFourKeysAndReadsThemBack) {
    const HostOutputMuteRecord muted{"AppleUSBAudioEngine:Studio/1", Method::mute, true, 0};
    EXPECT_EQ(muted.encoded(),
              R"({"deviceUID":"AppleUSBAudioEngine:Studio\/1","method":"mute","priorMuted":true,"priorVolume":0})");
    EXPECT_EQ(HostOutputMuteRecord::decode(*muted.encoded()), muted);

    // The volume is written as the float's own shortest form, and reads back as the same float.
    for (const float volume : {0.35f, 1.0f, 0.1f, 1e-7f, std::numeric_limits<float>::max()}) {
        const HostOutputMuteRecord record{"BuiltInSpeakerDevice", Method::volume, false, volume};
        const auto json = record.encoded();
        ASSERT_TRUE(json) << volume;
        EXPECT_EQ(HostOutputMuteRecord::decode(*json), record) << *json;
    }
    EXPECT_EQ((HostOutputMuteRecord{"d", Method::volume, false, 0.35f}).encoded(),
              R"({"deviceUID":"d","method":"volume","priorMuted":false,"priorVolume":0.35})");
}

TEST(HostOutputMuteRecord, ReadsAnyKeyOrderAndIgnoresOtherKeys) {
    EXPECT_EQ(HostOutputMuteRecord::decode(
                  R"({"priorVolume":0.5,"priorMuted":false,"method":"volume","deviceUID":"d","extra":[1]})"),
              (HostOutputMuteRecord{"d", Method::volume, false, 0.5f}));
}

TEST(HostOutputMuteRecord, RefusesIncompleteOrMistypedRecords) {
    for (const char* bad : {
             R"({"method":"mute","priorMuted":true,"priorVolume":0})",                        // no deviceUID
             R"({"deviceUID":"d","priorMuted":true,"priorVolume":0})",                        // no method
             R"({"deviceUID":"d","method":"mute","priorVolume":0})",                          // no priorMuted
             R"({"deviceUID":"d","method":"mute","priorMuted":true})",                        // no priorVolume
             R"({"deviceUID":"d","method":"silent","priorMuted":true,"priorVolume":0})",      // unknown method
             R"({"deviceUID":"d","method":"Mute","priorMuted":true,"priorVolume":0})",        // case matters
             R"({"deviceUID":7,"method":"mute","priorMuted":true,"priorVolume":0})",
             R"({"deviceUID":"d","method":"mute","priorMuted":1,"priorVolume":0})",
             R"({"deviceUID":"d","method":"mute","priorMuted":true,"priorVolume":"0"})",
             R"({"deviceUID":"d","method":"mute","priorMuted":true,"priorVolume":null})",
             R"({"deviceUID":"d","method":"mute","priorMuted":true,"priorVolume":1e39})",     // beyond a float
             R"({"deviceUID":"d","method":"mute","priorMuted":true,"priorVolume":-3.4028236e38})",
             R"({"deviceUID":"d","deviceUID":"e","method":"mute","priorMuted":true,"priorVolume":0})",
             "[]", "", "{"}) {
        EXPECT_EQ(HostOutputMuteRecord::decode(bad), std::nullopt) << bad;
    }
}

TEST(HostOutputMuteRecord, HasNoJsonFormForAVolumeThatIsNotFinite) {
    for (const float volume : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ((HostOutputMuteRecord{"d", Method::volume, false, volume}).encoded(), std::nullopt);
    }
    EXPECT_EQ((HostOutputMuteRecord{"\xff", Method::mute, false, 0}).encoded(), std::nullopt);
}

}  // namespace
}  // namespace lumorra::host

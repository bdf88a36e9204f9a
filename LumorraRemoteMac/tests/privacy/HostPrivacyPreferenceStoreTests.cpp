#include "LumorraRemoteMac/privacy/HostPrivacyPreferenceStore.h"

#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumorra::host {
namespace {

using protocol::RemotePrivacySettings;

constexpr std::uint16_t shift = 1, control = 2;

void storeData(platform::UserDefaults& defaults, std::string_view key, const std::string& bytes) {
    defaults.setData(std::string(key), std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string storedText(const platform::UserDefaults& defaults, std::string_view key) {
    const auto data = defaults.data(std::string(key));
    return data ? std::string(data->begin(), data->end()) : std::string();
}

class HostPrivacyPreferenceStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<lumorra::testing::MemoryUserDefaults> defaults = std::make_shared<lumorra::testing::MemoryUserDefaults>();
    HostPrivacyPreferenceStore store{defaults};
};

TEST_F(HostPrivacyPreferenceStoreTest, RemembersSettingsAsTheirText) {
    EXPECT_EQ(store.rememberedSettings(), RemotePrivacySettings::off());
    const RemotePrivacySettings chosen{true, false, true};
    store.remember(chosen);
    EXPECT_EQ(defaults->string(std::string(HostPrivacyPreferenceStore::settingsKey)),
              R"({"lockOnEnd":true,"mute":false,"screen":true})");
    EXPECT_EQ(store.rememberedSettings(), chosen);
    // A second store over the same defaults sees the write.
    EXPECT_EQ(HostPrivacyPreferenceStore(defaults).rememberedSettings(), chosen);
}

TEST_F(HostPrivacyPreferenceStoreTest, DamagedSettingsReadAsAllOff) {
    const std::string valid = R"({"lockOnEnd":true,"mute":true,"screen":true})";
    // Padded with spaces to one byte over the limit: still JSON, but too long.
    const std::string tooLong = valid + std::string(RemotePrivacySettings::maximumEncodedBytes + 1 - valid.size(), ' ');
    ASSERT_EQ(tooLong.size(), 257u);
    for (const std::string& text : {std::string("{\"screen\":"), tooLong, std::string(R"({"screen":true,"mute":true})"),
                                    std::string(R"({"lockOnEnd":1,"mute":true,"screen":true})"), std::string("[true]"),
                                    std::string()}) {
        defaults->setString(std::string(HostPrivacyPreferenceStore::settingsKey), text);
        EXPECT_EQ(store.rememberedSettings(), RemotePrivacySettings::off()) << text;
    }
    // Exactly at the limit it still reads.
    defaults->setString(std::string(HostPrivacyPreferenceStore::settingsKey), tooLong.substr(0, 256));
    EXPECT_EQ(store.rememberedSettings(), (RemotePrivacySettings{true, true, true}));
    // Settings stored as data instead of a string are not the settings.
    storeData(*defaults, HostPrivacyPreferenceStore::settingsKey, valid);
    EXPECT_EQ(store.rememberedSettings(), RemotePrivacySettings::off());
}

TEST_F(HostPrivacyPreferenceStoreTest, KeepsOnlyAcceptableHotkeysAndNeverTheDefault) {
    EXPECT_EQ(store.releaseHotkey(), HostPrivacyHotkey::defaultRelease());

    const HostPrivacyHotkey chosen{40, control | shift};
    store.setReleaseHotkey(chosen);
    EXPECT_EQ(store.releaseHotkey(), chosen);
    EXPECT_TRUE(defaults->data(std::string(HostPrivacyPreferenceStore::hotkeyKey)).has_value());

    store.setReleaseHotkey(HostPrivacyHotkey::defaultRelease());
    EXPECT_FALSE(defaults->value(std::string(HostPrivacyPreferenceStore::hotkeyKey)).has_value());
    store.setReleaseHotkey(chosen);
    store.setReleaseHotkey(std::nullopt);
    EXPECT_FALSE(defaults->value(std::string(HostPrivacyPreferenceStore::hotkeyKey)).has_value());

    // Written by another program: an unacceptable chord or damaged data reads as the default.
    for (const std::string& stored : std::initializer_list<std::string>{R"({"keyCode":35,"modifiers":5})", R"({"keyCode":56,"modifiers":8})",
                                                                         R"({"keyCode":82,"modifiers":8})", "{"}) {
        storeData(*defaults, HostPrivacyPreferenceStore::hotkeyKey, stored);
        EXPECT_EQ(store.releaseHotkey(), HostPrivacyHotkey::defaultRelease()) << stored;
    }
}

TEST_F(HostPrivacyPreferenceStoreTest, KeepsThePendingMuteRecordUntilCleared) {
    EXPECT_EQ(store.pendingMuteRecord(), std::nullopt);
    const HostOutputMuteRecord record{"BuiltInSpeakerDevice", HostOutputMuteRecord::Method::volume, false, 0.35f};
    store.setPendingMuteRecord(record);
    EXPECT_EQ(storedText(*defaults, HostPrivacyPreferenceStore::muteRecordKey),
              R"({"deviceUID":"BuiltInSpeakerDevice","method":"volume","priorMuted":false,"priorVolume":0.35})");
    EXPECT_EQ(store.pendingMuteRecord(), record);

    store.setPendingMuteRecord(std::nullopt);
    EXPECT_FALSE(defaults->value(std::string(HostPrivacyPreferenceStore::muteRecordKey)).has_value());

    // A record without a JSON form removes the one stored before rather than keeping a stale one.
    store.setPendingMuteRecord(record);
    store.setPendingMuteRecord(HostOutputMuteRecord{"x", HostOutputMuteRecord::Method::volume, false,
                                                    std::numeric_limits<float>::quiet_NaN()});
    EXPECT_FALSE(defaults->value(std::string(HostPrivacyPreferenceStore::muteRecordKey)).has_value());
}

TEST_F(HostPrivacyPreferenceStoreTest, DamagedMuteRecordReadsAsNone) {
    for (const std::string& stored : std::initializer_list<std::string>{
             R"({"deviceUID":"d","method":"silent","priorMuted":false,"priorVolume":0})",
             R"({"deviceUID":"d","method":"mute","priorMuted":false})", "{", ""}) {
        storeData(*defaults, HostPrivacyPreferenceStore::muteRecordKey, stored);
        EXPECT_EQ(store.pendingMuteRecord(), std::nullopt) << stored;
    }
    // A string in place of data is not a record either.
    defaults->setString(std::string(HostPrivacyPreferenceStore::muteRecordKey),
                        R"({"deviceUID":"d","method":"mute","priorMuted":true,"priorVolume":0})");
    EXPECT_EQ(store.pendingMuteRecord(), std::nullopt);
}

}  // namespace
}  // namespace lumorra::host

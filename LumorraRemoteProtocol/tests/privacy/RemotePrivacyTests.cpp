#include "LumorraRemoteProtocol/privacy/RemotePrivacyState.h"

#include "LumorraRemoteProtocol/privacy/RemotePrivacyReason.h"
#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using testing::thrownCode;

std::string paddedTo(std::string text, std::size_t size) {
    text.insert(1, std::string(size - text.size(), ' '));
    return text;
}

TEST(RemotePrivacySettings, TextHasSortedKeysAndReadsBack) {
    EXPECT_EQ(RemotePrivacySettings::off().encodedText(), R"({"lockOnEnd":false,"mute":false,"screen":false})");
    EXPECT_EQ(RemotePrivacySettings::decode(RemotePrivacySettings::off().encodedText()), RemotePrivacySettings::off());
    const RemotePrivacySettings all{.screen = true, .mute = true, .lockOnEnd = true};
    EXPECT_EQ(all.encodedText().size(), 44u);
    EXPECT_EQ(RemotePrivacySettings::decode(all.encodedText()), all);
}

TEST(RemotePrivacySettings, DecodeRefusesWhatIsNotExactlySettings) {
    const std::string valid = R"({"screen":true,"mute":false,"lockOnEnd":false})";
    const RemotePrivacySettings screenOnly{.screen = true};
    const struct {
        std::optional<std::string> text;
        std::optional<RemotePrivacySettings> settings;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {R"({"screen":true,"mute":false})", std::nullopt},
        {R"({"screen":1,"mute":false,"lockOnEnd":false})", std::nullopt},
        {R"({"screen":null,"mute":false,"lockOnEnd":false})", std::nullopt},
        {"[true,false,false]", std::nullopt},
        {paddedTo(valid, 257), std::nullopt},
        {paddedTo(valid, 256), screenOnly},
        {R"({"screen":true,"mute":false,"lockOnEnd":false,"extra":"x"})", screenOnly},
    };
    for (const auto& c : cases) EXPECT_EQ(RemotePrivacySettings::decode(c.text), c.settings) << c.text.value_or("(absent)");
}

TEST(RemotePrivacyState, ValidateBounds) {
    const RemotePrivacyState base{RemotePrivacySettings::off(), RemotePrivacyScreenStatus::on(), 2, true};
    const auto code = [&](const std::function<void(RemotePrivacyState&)>& change) {
        RemotePrivacyState state = base;
        change(state);
        return thrownCode([&] { state.validate(); });
    };
    const struct {
        const char* name;
        std::function<void(RemotePrivacyState&)> change;
        const char* code;
    } cases[] = {
        {"16 displays", [](auto& s) { s.coveredDisplays = 16; }, ""},
        {"17 displays", [](auto& s) { s.coveredDisplays = 17; }, "invalid_wire_value"},
        {"-1 displays", [](auto& s) { s.coveredDisplays = -1; }, "invalid_wire_value"},
        {"empty reason", [](auto& s) { s.reason = ""; }, "invalid_wire_value"},
        {"64-byte reason", [](auto& s) { s.reason = std::string(64, 'r'); }, ""},
        {"65-byte reason", [](auto& s) { s.reason = std::string(65, 'r'); }, "invalid_wire_value"},
        {"largest request id", [](auto& s) { s.requestId = 9'007'199'254'740'991; }, ""},
        {"request id 2^53", [](auto& s) { s.requestId = 9'007'199'254'740'992; }, "invalid_wire_value"},
        {"unknown 32-byte screen", [](auto& s) { s.screen = RemotePrivacyScreenStatus(std::string(32, 's')); }, ""},
        {"33-byte screen", [](auto& s) { s.screen = RemotePrivacyScreenStatus(std::string(33, 's')); }, "invalid_wire_value"},
        {"empty screen", [](auto& s) { s.screen = RemotePrivacyScreenStatus(""); }, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(code(c.change), c.code) << c.name;
}

TEST(RemotePrivacyState, OptionalKeysAreLeftOutAndMayBeMissing) {
    const char* bareText =
        R"({"settings":{"screen":true,"mute":true,"lockOnEnd":false},"screen":"applying","coveredDisplays":1,"muted":false})";
    const RemotePrivacyState state = testing::readJson<RemotePrivacyState>(bareText);
    EXPECT_EQ(state, (RemotePrivacyState{{true, true, false}, RemotePrivacyScreenStatus::applying(), 1, false}));
    EXPECT_EQ(state.toJson(), nlohmann::json::parse(bareText));

    RemotePrivacyState answered = state;
    answered.reason = std::string(RemotePrivacyReason::muteUnavailable);
    answered.requestId = 41;
    EXPECT_EQ(testing::readBack(answered), answered);
    EXPECT_EQ(answered.toJson()["reason"], "mute_unavailable");
}

}  // namespace
}  // namespace lumorra::protocol

#include "LumorraRemoteProtocol/host/RemoteHostStatusFilePolicy.h"

#include <gtest/gtest.h>

#include <chrono>

#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "tests/support/ProtocolTestSupport.h"

namespace lumorra::protocol {
namespace {

using namespace std::chrono;
using testing::bytes;
using testing::text;

std::string encoded(const RemoteHostPublishedStatus& status) { return text(RemoteHostStatusFilePolicy::encode(status)); }
RemoteHostPublishedStatus decoded(std::string_view file) { return RemoteHostStatusFilePolicy::decode(bytes(file)); }

// 2026-12-19T07:30:05Z
const core::WallPoint kPresence{sys_days(year(2026) / 12 / 19) + hours(7) + minutes(30) + seconds(5)};

RemoteHostPublishedStatus everyField() {
    return {kPresence + milliseconds(250), "1.4.2/arm64", RemoteHostPublishedPhase::controlled, "ctl-1", "Ana's iPad",
            true, "host-9", RemoteHostKeepAwakeLevel::session, -3};
}

TEST(RemoteHostStatusFilePolicy, WritesSortedCompactJsonWithoutAbsentFields) {
    EXPECT_EQ(encoded(RemoteHostPublishedStatus::idle()), R"({"controlReady":false,"phase":"idle"})");
    EXPECT_EQ(encoded(everyField()),
              R"({"controlReady":true,"controllerId":"ctl-1","controllerName":"Ana's iPad","hostId":"host-9",)"
              R"("keepAwake":"session","lastPresenceSuccessAt":"2026-12-19T07:30:05Z","phase":"controlled",)"
              R"("rejectedCredentialVersion":-3,"runtimeVersion":"1.4.2\/arm64"})");
}

TEST(RemoteHostStatusFilePolicy, ReadsBackWhatItWritesBarFractionsOfASecond) {
    RemoteHostPublishedStatus expected = everyField();
    expected.lastPresenceSuccessAt = kPresence;
    EXPECT_EQ(RemoteHostStatusFilePolicy::decode(RemoteHostStatusFilePolicy::encode(everyField())), expected);
    EXPECT_EQ(RemoteHostStatusFilePolicy::decode(RemoteHostStatusFilePolicy::encode(RemoteHostPublishedStatus::idle())),
              RemoteHostPublishedStatus::idle());
    for (auto phase : {RemoteHostPublishedPhase::incoming, RemoteHostPublishedPhase::connecting,
                       RemoteHostPublishedPhase::reconnecting, RemoteHostPublishedPhase::transferringFiles}) {
        RemoteHostPublishedStatus status;
        status.phase = phase;
        for (auto level : {RemoteHostKeepAwakeLevel::off, RemoteHostKeepAwakeLevel::standby}) {
            status.keepAwake = level;
            EXPECT_EQ(RemoteHostStatusFilePolicy::decode(RemoteHostStatusFilePolicy::encode(status)), status);
        }
    }
}

TEST(RemoteHostStatusFilePolicy, NullAndUnknownKeysReadAsAbsent) {
    RemoteHostPublishedStatus expected;
    expected.phase = RemoteHostPublishedPhase::connecting;
    EXPECT_EQ(decoded(R"({"phase":"connecting","controlReady":false,"keepAwake":null,"hostId":null,)"
                      R"("lastPresenceSuccessAt":null,"rejectedCredentialVersion":null,"extra":{"x":[1]}})"),
              expected);
    expected.lastPresenceSuccessAt = sys_days(year(2024) / 2 / 29) + hours(23) + minutes(59) + seconds(59);
    EXPECT_EQ(decoded(R"({"lastPresenceSuccessAt":"2024-02-29T23:59:59Z","phase":"connecting","controlReady":false})"),
              expected);
}

TEST(RemoteHostStatusFilePolicy, RefusesFilesThatDoNotHoldAStatus) {
    struct Row {
        const char* file;
        const char* code;
    };
    const Row rows[] = {
        {R"({"phase":"idle"})", "DecodingError.keyNotFound"},
        {R"({"controlReady":false})", "DecodingError.keyNotFound"},
        {R"({"phase":null,"controlReady":false})", "DecodingError.valueNotFound"},
        {R"({"phase":"sleeping","controlReady":false})", "DecodingError.dataCorrupted"},
        {R"({"phase":"Idle","controlReady":false})", "DecodingError.dataCorrupted"},
        {R"({"phase":"idle","controlReady":false,"keepAwake":"always"})", "DecodingError.dataCorrupted"},
        {R"({"phase":"idle","controlReady":"false"})", "DecodingError.typeMismatch"},
        {R"({"phase":"idle","controlReady":false,"hostId":7})", "DecodingError.typeMismatch"},
        {R"({"phase":"idle","controlReady":false,"rejectedCredentialVersion":1.5})", "DecodingError.dataCorrupted"},
        {R"({"phase":"idle","controlReady":false,"lastPresenceSuccessAt":"2026-12-19T07:30:05.250Z"})",
         "DecodingError.dataCorrupted"},
        {R"({"phase":"idle","controlReady":false,"lastPresenceSuccessAt":"2026-12-19T07:30:05+01:00"})",
         "DecodingError.dataCorrupted"},
        {R"({"phase":"idle","controlReady":false,"lastPresenceSuccessAt":"2026-02-30T07:30:05Z"})",
         "DecodingError.dataCorrupted"},
        {R"({"phase":"idle","controlReady":false,"lastPresenceSuccessAt":"2026-12-19 07:30:05Z"})",
         "DecodingError.dataCorrupted"},
        {R"({"phase":"idle","controlReady":false,"lastPresenceSuccessAt":1766129405})", "DecodingError.typeMismatch"},
        {R"(["idle"])", "DecodingError.typeMismatch"},
        {R"({"phase":"idle","controlReady":false)", "StrictJsonError.malformed"},
        {"", "StrictJsonError.malformed"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(testing::thrownCode([&] { decoded(row.file); }), row.code) << row.file;
    }
}

}  // namespace
}  // namespace lumorra::protocol

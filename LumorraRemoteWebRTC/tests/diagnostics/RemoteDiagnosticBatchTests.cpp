/*
 * Checks how diagnostic batches, events and field values travel to JSON and back, and how uploader
 * roles and the credential treat letter case. Most cases start from one well-formed event text,
 * then swap its fields or erase a key and expect the reader to throw. The reading is strict: a
 * missing key, a wrong value type or an unknown role fails the whole read.
 */
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticBatch.h"
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticCredential.h"

#include "LumorraCore/json/StrictJson.h"

#include <gtest/gtest.h>

namespace lumorra::webrtc {
namespace {

template <class T>
T read(std::string_view text) {
    // The parsed document is a named local so that it lives until `fromJson` has finished with the
    // reader over it.
    const nlohmann::json json = core::parseStrictJson(text);
    return T::fromJson(core::JsonReader(json));
}

// The fields text is pasted in unchanged, so a caller can pass an object with values the event
// must refuse.
std::string eventJson(std::string_view fields = R"({"rttMs":12.5,"candidateType":"relay","fps":30})") {
    return R"({"id":")" + std::string(64, 'a') +
           R"(","timestamp":1700000000.5,"uptime":12,"peer":"controller","kind":"media","fields":)" +
           std::string(fields) + "}";
}

TEST(RemoteDiagnosticBatch, ValuesAreBareNumbersOrTexts) {
    const RemoteDiagnosticEvent event = read<RemoteDiagnosticEvent>(eventJson());
    EXPECT_EQ(event.fields, (std::map<std::string, RemoteDiagnosticValue>{
                                {"rttMs", RemoteDiagnosticValue::number(12.5)},
                                {"candidateType", RemoteDiagnosticValue::text("relay")},
                                {"fps", RemoteDiagnosticValue::number(30)}}));
    // The JSON library compares an integer and a float by value, so this checks that fps is 30,
    // not how it is spelled.
    EXPECT_EQ(event.toJson()["fields"], nlohmann::json::parse(R"({"rttMs":12.5,"candidateType":"relay","fps":30.0})"));
    // The library stores -7 as an integer, a different type from 12.5, and it must still read as a
    // number.
    const nlohmann::json integer = -7;
    EXPECT_EQ(RemoteDiagnosticValue::fromJson(core::JsonReader(integer)), RemoteDiagnosticValue::number(-7));
    // One value of a wrong type is enough to reject the whole event; the field is not dropped
    // quietly.
    for (const char* other : {R"({"a":true})", R"({"a":null})", R"({"a":[1]})", R"({"a":{"b":1}})"}) {
        EXPECT_THROW(read<RemoteDiagnosticEvent>(eventJson(other)), core::JsonReadError) << other;
    }
}

TEST(RemoteDiagnosticBatch, CodesEveryKeyAndRequiresThemAll) {
    const RemoteDiagnosticBatch batch{.role = RemoteDiagnosticUploaderRole::controller,
                                      .version = "1.4.2(318)",
                                      .events = {read<RemoteDiagnosticEvent>(eventJson()),
                                                 read<RemoteDiagnosticEvent>(eventJson(R"({"path":"a/b"})"))}};
    // The initializer above sets no platform, so this is the default.
    EXPECT_EQ(batch.platform, "macos");
    const nlohmann::json json = batch.toJson();
    EXPECT_EQ(json["role"], "controller");
    EXPECT_EQ(json["platform"], "macos");
    EXPECT_EQ(RemoteDiagnosticBatch::fromJson(core::JsonReader(json)), batch);

    for (const char* key : {"role", "platform", "version", "events"}) {
        // Each round erases from a new copy, so exactly one key is missing at a time.
        nlohmann::json without = json;
        without.erase(key);
        EXPECT_THROW(RemoteDiagnosticBatch::fromJson(core::JsonReader(without)), core::JsonReadError) << key;
    }
    for (const char* key : {"id", "timestamp", "uptime", "peer", "kind", "fields"}) {
        nlohmann::json without = json;
        // Erasing from the second event shows that checking goes on past the first.
        without["events"][1].erase(key);
        EXPECT_THROW(RemoteDiagnosticBatch::fromJson(core::JsonReader(without)), core::JsonReadError) << key;
    }
    nlohmann::json otherRole = json;
    // Role texts match by exact case, so "Host" is unknown although "host" is a role.
    otherRole["role"] = "Host";
    EXPECT_THROW(RemoteDiagnosticBatch::fromJson(core::JsonReader(otherRole)), core::JsonReadError);
}

TEST(RemoteDiagnosticBatch, RolesAreTheirRawTexts) {
    EXPECT_EQ(toWireText(RemoteDiagnosticUploaderRole::controller), "controller");
    EXPECT_EQ(toWireText(RemoteDiagnosticUploaderRole::host), "host");
    EXPECT_EQ(remoteDiagnosticUploaderRoleFromWireText("host"), RemoteDiagnosticUploaderRole::host);
    EXPECT_EQ(remoteDiagnosticUploaderRoleFromWireText("controller"), RemoteDiagnosticUploaderRole::controller);
    EXPECT_EQ(remoteDiagnosticUploaderRoleFromWireText("Host"), std::nullopt);
}

// Lower-casing applies to the owner alone. The token and the device identifier keep their
// capitals, since changing them would give different values.
TEST(RemoteDiagnosticCredential, KeepsTheOwnerLowerCased) {
    const RemoteDiagnosticCredential credential("E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "Bearer-Token", "Device-1");
    EXPECT_EQ(credential.ownerID(), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(credential.token(), "Bearer-Token");
    EXPECT_EQ(credential.deviceID(), "Device-1");
}

}  // namespace
}  // namespace lumorra::webrtc

/*
 * Pins the text and JSON forms of the file transfer audit events and of the transfer direction.
 * Enum values are mapped to wire texts and back, then whole events are written to canonical JSON
 * and read again through a JsonReader. Parsing a lone text reports an unknown value as an empty
 * optional, while reading an event throws JsonReadError for it.
 */
#include "LumorraRemoteProtocol/host/RemoteFileHostAuditEvent.h"
#include "LumorraRemoteProtocol/host/RemoteFileHostDirection.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/JsonReader.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

// Both directions are checked for each action, because a text changed on one side only would still
// compile but no longer be understood by the reader.
TEST(RemoteFileHostWireTextTest, TextsRoundTripAndOthersAreRefused) {
    using Action = RemoteFileHostAuditEvent::Action;
    // The enumerator delete_ carries an underscore because delete is a C++ keyword; its wire text
    // has none.
    const std::pair<Action, std::string_view> actions[] = {{Action::upload, "upload"},  {Action::download, "download"},
                                                           {Action::delete_, "delete"}, {Action::rename, "rename"},
                                                           {Action::mkdir, "mkdir"},    {Action::browse, "browse"}};
    for (const auto& [action, text] : actions) {
        EXPECT_EQ(toWireText(action), text);
        EXPECT_EQ(remoteFileHostAuditActionFromWireText(text), action);
    }
    // Matching is exact in case, so "Delete" is unknown although "delete" is valid.
    EXPECT_EQ(remoteFileHostAuditActionFromWireText("Delete"), std::nullopt);
    EXPECT_EQ(remoteFileHostAuditOutcomeFromWireText("denied"), RemoteFileHostAuditEvent::Outcome::denied);

    EXPECT_EQ(toWireText(RemoteFileHostDirection::toHost), "toHost");
    EXPECT_EQ(remoteFileHostDirectionFromWireText("fromHost"), RemoteFileHostDirection::fromHost);
    EXPECT_EQ(remoteFileHostDirectionFromWireText("tohost"), std::nullopt);
    EXPECT_EQ(toJson(RemoteFileHostDirection::fromHost), nlohmann::json("fromHost"));
}

// An event must survive writing and reading unchanged, both with all optional fields set and with
// none.
TEST(RemoteFileHostAuditEventTest, JsonLeavesOutAbsentFieldsAndRoundTrips) {
    RemoteFileHostAuditEvent full{1'700'000'000'123, RemoteFileHostAuditEvent::Action::delete_,
                                  RemoteFileHostAuditEvent::Outcome::denied, "/Users/a/x.txt", 42, "busy",
                                  core::Uuid::fromText("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")};
    // The canonical form sorts the keys, escapes each slash as \/ and writes the UUID in upper
    // case, although it was parsed from lower case.
    EXPECT_EQ(core::writeCanonicalJson(full.toJson()),
              R"({"action":"delete","byteCount":42,"outcome":"denied","path":"\/Users\/a\/x.txt","reason":"busy",)"
              R"("taskID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","timestampMs":1700000000123})");
    const nlohmann::json fullJson = full.toJson();
    EXPECT_EQ(RemoteFileHostAuditEvent::fromJson(core::JsonReader(fullJson)), full);

    // An empty path is a present value and is written as "", unlike the three empty optionals,
    // whose keys are left out rather than written as null. A negative timestamp is accepted.
    const RemoteFileHostAuditEvent bare{-5, RemoteFileHostAuditEvent::Action::browse,
                                        RemoteFileHostAuditEvent::Outcome::ok, "", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(core::writeCanonicalJson(bare.toJson()), R"({"action":"browse","outcome":"ok","path":"","timestampMs":-5})");
    const nlohmann::json bareJson = bare.toJson();
    EXPECT_EQ(RemoteFileHostAuditEvent::fromJson(core::JsonReader(bareJson)), bare);
}

// Starts from a valid event and spoils one thing at a time, so each exception can be traced to a
// single key.
TEST(RemoteFileHostAuditEventTest, ReaderRefusesMissingRequiredKeysAndUnknownTexts) {
    const nlohmann::json good = {{"timestampMs", 1}, {"action", "upload"}, {"outcome", "ok"}, {"path", "/a"}};
    for (const char* key : {"timestampMs", "action", "outcome", "path"}) {
        // The copy is made afresh in each pass; erasing from the shared object would leave later
        // passes with several keys missing.
        nlohmann::json missing = good;
        missing.erase(key);
        EXPECT_THROW(RemoteFileHostAuditEvent::fromJson(core::JsonReader(missing)), core::JsonReadError) << key;
    }
    // The optional keys may be absent, but once present they must be valid: a malformed taskID or
    // a byteCount of -1 is refused rather than treated as absent.
    const std::pair<const char*, nlohmann::json> bad[] = {
        {"action", "copy"}, {"outcome", "OK"}, {"taskID", "not-a-uuid"}, {"byteCount", -1}, {"path", 3}};
    for (const auto& [key, value] : bad) {
        nlohmann::json wrong = good;
        wrong[key] = value;
        EXPECT_THROW(RemoteFileHostAuditEvent::fromJson(core::JsonReader(wrong)), core::JsonReadError) << key;
    }
}

}  // namespace
}  // namespace lumorra::protocol

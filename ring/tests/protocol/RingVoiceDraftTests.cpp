/*
 * Checks the JSON form of a voice draft and of the conversation nested under target. Optional
 * values are left out rather than written as null, the placement is written as an upper-case UUID,
 * and a draft decoded from its own JSON is equal to it. Text that does not fit makes fromJson
 * throw JsonReadError.
 */
#include "ring/protocol/RingVoiceDraft.h"

#include "LumorraCore/json/CanonicalJson.h"

#include <gtest/gtest.h>

namespace lumorra::ring {
namespace {

const RingConversation kTarget{"chat", "S-1", "ring"};

TEST(RingVoiceDraftTest, OptionalKeysAppearOnlyWhenPresent) {
    const RingVoiceDraft bare{kTarget, "draft", "hello", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(core::writeCanonicalJson(bare.toJson()),
              R"({"phase":"draft","target":{"mode":"chat","session":"S-1","source":"ring"},"text":"hello"})");

    const RingVoiceDraft full{kTarget, "failed", "hi", "timeout",
                              core::Uuid::fromText("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), "b", "c"};
    const nlohmann::json encoded = full.toJson();
    EXPECT_EQ(encoded.at("placement"), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(RingVoiceDraft::fromJson(core::JsonReader(encoded)), full);
    EXPECT_NE(full, bare);
}

TEST(RingVoiceDraftTest, DecodingNeedsTheRequiredKeysAndAUuidPlacement) {
    // The rows lack target, lack source inside it, lack text, and hold a placement that is not a
    // UUID, in that order.
    for (const char* text : {
             R"({"phase":"p","text":"t"})",
             R"({"phase":"p","target":{"mode":"m","session":"s"},"text":"t"})",
             R"({"phase":"p","target":{"mode":"m","session":"s","source":"r"}})",
             R"({"phase":"p","placement":"nope","target":{"mode":"m","session":"s","source":"r"},"text":"t"})",
         }) {
        const auto value = nlohmann::json::parse(text);
        EXPECT_THROW(RingVoiceDraft::fromJson(core::JsonReader(value)), core::JsonReadError) << text;
    }
    // A lower-case placement is accepted, and the unknown key extra is ignored.
    const auto lower = nlohmann::json::parse(
        R"({"phase":"p","placement":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","target":{"mode":"m","session":"s","source":"r"},"text":"t","extra":1})");
    EXPECT_EQ(RingVoiceDraft::fromJson(core::JsonReader(lower)).placement,
              core::Uuid::fromText("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
}

}  // namespace
}  // namespace lumorra::ring

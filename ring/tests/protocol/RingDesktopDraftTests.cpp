/*
 * Checks the JSON form of a desktop draft: the placement is written as an upper-case UUID when
 * present and left out when not, encoding and decoding give an equal draft, and a document without
 * text makes fromJson throw JsonReadError.
 */
#include "ring/protocol/RingDesktopDraft.h"

#include "LumorraCore/json/CanonicalJson.h"

#include <gtest/gtest.h>

namespace lumorra::ring {
namespace {

TEST(RingDesktopDraftTest, PlacementIsUpperCaseAndOptional) {
    const RingDesktopDraft bare{"ready", "text", std::nullopt};
    EXPECT_EQ(core::writeCanonicalJson(bare.toJson()), R"({"phase":"ready","text":"text"})");
    const RingDesktopDraft placed{"inserted", "text", core::Uuid::fromText("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")};
    EXPECT_EQ(core::writeCanonicalJson(placed.toJson()),
              R"({"phase":"inserted","placement":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"text"})");
    const nlohmann::json encoded = placed.toJson();
    EXPECT_EQ(RingDesktopDraft::fromJson(core::JsonReader(encoded)), placed);
    const auto missing = nlohmann::json::parse(R"({"phase":"ready"})");
    EXPECT_THROW(RingDesktopDraft::fromJson(core::JsonReader(missing)), core::JsonReadError);
}

}  // namespace
}  // namespace lumorra::ring

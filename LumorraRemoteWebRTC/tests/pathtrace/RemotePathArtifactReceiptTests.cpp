/*
 * Tests the receipt that answers one uploaded-style chunk: a receipt is matched against a chunk,
 * read from JSON text and written back to it. Nothing here touches files or a network; each test
 * builds its values in memory and compares whole receipts with ==. The reader is held to be
 * tolerant of unknown members but strict about missing, mistyped or repeated ones.
 */
#include "LumorraRemoteWebRTC/pathtrace/RemotePathArtifactReceipt.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraCore/text/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace lumorra::webrtc {
namespace {

// Sets the members the tests give a value and leaves the rest at their defaults; session and role
// stay fixed, so epoch and index alone tell the cases apart.
RemotePathChunk chunkAt(std::string epoch, std::int64_t index) {
    RemotePathChunk chunk;
    chunk.sessionID = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
    chunk.epoch = std::move(epoch);
    chunk.role = "host";
    chunk.index = index;
    return chunk;
}

RemotePathArtifactReceipt decodeText(const std::string& text) { return RemotePathArtifactReceipt::decode(core::asBytes(text)); }

TEST(RemotePathArtifactReceipt, AcceptsOnlyAStoredReceiptForTheSameEpochAndIndex) {
    const RemotePathChunk chunk = chunkAt("1b2c3d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e", 20);
    struct Case {
        const char* name;
        bool ok;
        std::string epoch;
        std::int64_t index;
        bool accepted;
    };
    // Each row after the first changes one thing from the accepted row. The epoch is compared as
    // exact text, so the same UUID in capitals does not match, and the index must be equal: for
    // chunk 20 both 19 and 21 are refused.
    const Case cases[] = {
        {"same chunk", true, chunk.epoch, 20, true},
        {"not stored", false, chunk.epoch, 20, false},
        {"epoch differs in case only", true, "1B2C3D4E-5F6A-4B7C-8D9E-0F1A2B3C4D5E", 20, false},
        {"index one below", true, chunk.epoch, 19, false},
        {"index one above", true, chunk.epoch, 21, false},
    };
    for (const Case& c : cases) {
        const RemotePathArtifactReceipt receipt{.clock = std::nullopt, .ok = c.ok, .epoch = c.epoch, .index = c.index};
        EXPECT_EQ(receipt.accepts(chunk), c.accepted) << c.name;
    }
}

TEST(RemotePathArtifactReceipt, DecodesWithOrWithoutAClock) {
    // The unknown member "extra" is ignored, whatever its type.
    const auto bare = decodeText(R"({"ok":true,"epoch":"e","index":3,"extra":[1]})");
    // The parentheses around the expected value keep the commas inside its braces from splitting
    // the macro's arguments.
    EXPECT_EQ(bare, (RemotePathArtifactReceipt{.clock = std::nullopt, .ok = true, .epoch = "e", .index = 3}));

    const std::string node(64, 'f');
    // An unknown member inside the clock is ignored too. Decoding sets no lower bound on the
    // index: -1 comes back as -1.
    const auto stamped = decodeText(R"({"clock":{"s2":1.5,"s3":2.25,"node":")" + node + R"(","x":0},"ok":false,"epoch":"e","index":-1})");
    ASSERT_TRUE(stamped.clock.has_value());
    EXPECT_EQ(*stamped.clock, (RemotePathArtifactReceipt::ServerClock{1.5, 2.25, node}));
    EXPECT_FALSE(stamped.ok);
    EXPECT_EQ(stamped.index, -1);
}

TEST(RemotePathArtifactReceipt, RefusesMissingOrMistypedMembers) {
    // The texts leave out or mistype one member at a time, then repeat "ok", give an array instead
    // of an object, and give no text at all. A repeated key is an error, so the later false does
    // not quietly replace the earlier true. A clock may be absent, but one that is present must be
    // complete.
    const char* texts[] = {
        R"({"epoch":"e","index":3})",
        R"({"ok":true,"index":3})",
        R"({"ok":true,"epoch":"e"})",
        R"({"ok":"true","epoch":"e","index":3})",
        R"({"ok":true,"epoch":"e","index":3.5})",
        R"({"clock":{"s2":1,"s3":2},"ok":true,"epoch":"e","index":3})",
        R"({"clock":{"s3":2,"node":"n"},"ok":true,"epoch":"e","index":3})",
        R"({"clock":{"s2":1,"node":"n"},"ok":true,"epoch":"e","index":3})",
        R"({"clock":{"s2":1,"s3":2,"node":7},"ok":true,"epoch":"e","index":3})",
        R"({"ok":true,"epoch":"e","index":3,"ok":false})",
        R"([])",
        "",
    };
    for (const char* text : texts) EXPECT_THROW(decodeText(text), core::Error) << text;
}

TEST(RemotePathArtifactReceipt, EncodesWhatDecodesBackAndLeavesAnAbsentClockOut) {
    const RemotePathArtifactReceipt bare{.clock = std::nullopt, .ok = true, .epoch = "e", .index = 9};
    EXPECT_FALSE(bare.toJson().contains("clock"));
    EXPECT_EQ(decodeText(bare.encode()), bare);

    // The fractions .125 and .25 are exact in binary, so the comparison after the round trip can
    // be exact. The epoch holds a non-ASCII letter to show that its UTF-8 survives as well.
    const RemotePathArtifactReceipt stamped{
        .clock = RemotePathArtifactReceipt::ServerClock{1'700'000'000.125, 1'700'000'000.25, std::string(64, 'a')},
        .ok = false, .epoch = "Ep\u00f6ch", .index = -4};
    EXPECT_EQ(decodeText(stamped.encode()), stamped);
}

}  // namespace
}  // namespace lumorra::webrtc

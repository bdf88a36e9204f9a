/*
 * Tests the JSON form of a trace chunk, starting from one fully populated sample. The round trips
 * go through text, while the refusal tests parse the sample once, damage a copy of the JSON and
 * hand it to the reader directly. That way each refusal comes from a single change to a chunk
 * known to be valid.
 */
#include "LumorraRemoteWebRTC/pathtrace/RemotePathChunk.h"

#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"

#include <gtest/gtest.h>

#include <string>

namespace lumorra::webrtc {
namespace {

// Fills both optional members and gives the counters and flags values that differ from zero and
// false, so a member lost in encoding or decoding shows up in the comparison. The schema and sdk
// values are not set here; the encoded text gets them from the chunk type.
RemotePathChunk sampleChunk() {
    return RemotePathChunk{
        .parentEpoch = "6f1c2b3a-0d4e-4f5a-9b6c-7d8e9f0a1b2c",
        .clock = RemotePathClock{.c1 = 10.25, .c4 = 10.5, .s2 = 1'700'000'000.125, .s3 = 1'700'000'000.25,
                                 .node = std::string(64, 'a'), .epoch = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
        .sessionID = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
        .epoch = "1b2c3d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e",
        .role = "host",
        .index = 7,
        .createdAt = 1'700'000'123.5,
        .events = {{.stage = "begin", .time = 0, .values = {{"wallTime", 1'700'000'000.5}}},
                   {.stage = "encoderOutput", .time = 12.75, .values = {{"bytes", 4096}, {"key", 1}, {"rtp", -3}}}},
        .dropped = 3,
        .writeFailures = 1,
        .terminal = true,
        .packetEventsAvailable = true,
    };
}

TEST(RemotePathChunk, EncodesAndDecodesEveryKey) {
    const RemotePathChunk chunk = sampleChunk();
    const nlohmann::json json = core::parseStrictJson(chunk.encode());
    for (const char* key : {"parentEpoch", "clock", "schema", "sessionID", "epoch", "role", "index", "createdAt", "sdk",
                            "events", "dropped", "writeFailures", "terminal", "packetEventsAvailable"}) {
        // Checked by name because a round trip alone would not notice a key that the writer and
        // the reader had both renamed.
        EXPECT_TRUE(json.contains(key)) << key;
    }
    EXPECT_EQ(json["sdk"], "144.7559.11");
    EXPECT_EQ(json["schema"], 1);
    EXPECT_EQ(RemotePathChunk::decode(chunk.encode()), chunk);
}

TEST(RemotePathChunk, LeavesOutAbsentOptionalsAndReadsThemAsAbsent) {
    RemotePathChunk chunk = sampleChunk();
    chunk.parentEpoch.reset();
    chunk.clock.reset();
    // The events are emptied but are not optional: decoding needs the "events" key, so the round
    // trip below also shows that an empty list is still written.
    chunk.events.clear();
    const std::string text = chunk.encode();
    const nlohmann::json json = core::parseStrictJson(text);
    EXPECT_FALSE(json.contains("parentEpoch"));
    EXPECT_FALSE(json.contains("clock"));
    EXPECT_EQ(RemotePathChunk::decode(text), chunk);
}

// Every key but the two optional ones is required, integers are read strictly, and a clock or event
// missing one of its keys refuses the whole chunk.
TEST(RemotePathChunk, RefusesMissingKeysAndLooseIntegers) {
    const nlohmann::json valid = core::parseStrictJson(sampleChunk().encode());
    for (const char* key : {"schema", "sessionID", "epoch", "role", "index", "createdAt", "sdk", "events", "dropped",
                            "writeFailures", "terminal", "packetEventsAvailable"}) {
        // A fresh copy for each key, so that one removal does not hide the effect of the next.
        nlohmann::json json = valid;
        json.erase(key);
        EXPECT_THROW(RemotePathChunk::fromJson(core::JsonReader(json)), core::JsonReadError) << key;
    }
    struct Case {
        const char* name;
        nlohmann::json::json_pointer pointer;
        nlohmann::json value;
    };
    // Each row replaces one value and keeps the key. 1e19 has no fraction but exceeds the largest
    // int64, about 9.22e18, so it must be refused rather than wrapped or clamped. There is no
    // conversion between kinds either: "1" is not an index and 1 is not true.
    const Case cases[] = {
        {"fractional index", nlohmann::json::json_pointer("/index"), 1.5},
        {"dropped beyond int64", nlohmann::json::json_pointer("/dropped"), 1e19},
        {"index as text", nlohmann::json::json_pointer("/index"), "1"},
        {"terminal as number", nlohmann::json::json_pointer("/terminal"), 1},
        {"event value as text", nlohmann::json::json_pointer("/events/1/values/bytes"), "4096"},
        {"clock node as number", nlohmann::json::json_pointer("/clock/node"), 5},
    };
    for (const Case& c : cases) {
        nlohmann::json json = valid;
        json[c.pointer] = c.value;
        EXPECT_THROW(RemotePathChunk::fromJson(core::JsonReader(json)), core::JsonReadError) << c.name;
    }
    for (const char* pointer : {"/events/0/stage", "/events/0/time", "/events/0/values", "/clock/c1", "/clock/epoch"}) {
        nlohmann::json json = valid;
        const nlohmann::json::json_pointer path(pointer);
        // Erasing works on the enclosing object: "/events/0/stage" splits into the parent
        // "/events/0" and the key "stage".
        json[path.parent_pointer()].erase(path.back());
        EXPECT_THROW(RemotePathChunk::fromJson(core::JsonReader(json)), core::JsonReadError) << pointer;
    }
    // An integral number is still an integer.
    nlohmann::json json = valid;
    // The JSON value is stored as floating point here, yet it reads as 7, whereas 1.5 above is
    // refused. The test is whether the number is whole, not how it was written.
    json["index"] = 7.0;
    EXPECT_EQ(RemotePathChunk::fromJson(core::JsonReader(json)).index, 7);
}

}  // namespace
}  // namespace lumorra::webrtc

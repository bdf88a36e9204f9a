/*
 * Checks how a JPEG wallpaper travels as a series of JSON frames. The sending side splits the
 * picture into numbered Base64 chunks that carry a version, and the Receiver joins them again,
 * strictly in order. It holds the version and the next expected index between calls, gives the
 * picture on the last chunk, and returns to idle after success or a refused frame. Malformed input
 * gives an empty result here, while the Request and Chunk readers throw.
 */
#include "LumorraRemoteProtocol/controller/RemoteWallpaper.h"

#include "tests/support/ProtocolTestSupport.h"

#include "LumorraCore/text/Base64.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Frames = std::vector<Bytes>;
using testing::readJson;

const std::string kVersionA(64, 'a');
const std::string kVersionB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// An acceptable JPEG of `size` bytes whose bytes tell their position apart.
Bytes jpeg(std::size_t size) {
    // The factor 7 spreads the values within a block of 256 bytes, and i / 256 shifts each block
    // by one. Byte 0 of the pattern is 0 and byte 16384 is 64, so swapped or repeated chunks
    // cannot compare equal by chance. The size must be at least 3 because the JPEG start is
    // written over the first bytes.
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    bytes[0] = 0xFF, bytes[1] = 0xD8, bytes[2] = 0xFF;
    return bytes;
}

// Reads the frame back from its text, so the tests see what a controller would.
RemoteWallpaper::Chunk chunkOf(const Bytes& frame) { return readJson<RemoteWallpaper::Chunk>(testing::text(frame)); }

// Writes compact JSON straight to bytes, which lets a test send objects that the sending code
// would never build.
Bytes frameOf(const nlohmann::json& object) {
    const std::string text = object.dump();
    return {text.begin(), text.end()};
}

Bytes frameOf(const RemoteWallpaper::Chunk& chunk) { return frameOf(chunk.toJson()); }

// Feeds every frame and returns what the last one gave.
std::optional<RemoteWallpaper::Picture> feed(RemoteWallpaper::Receiver& receiver, const Frames& frames) {
    std::optional<RemoteWallpaper::Picture> result;
    // Results before the last frame are overwritten, so a picture completed in mid-list would go
    // unnoticed.
    for (const Bytes& frame : frames) result = receiver.receive(frame);
    return result;
}

TEST(RemoteWallpaper, IsVersion) {
    std::string upper = kVersionB;
    // Position 10 already holds 'a', so only the letter's case makes this text invalid.
    upper[10] = 'A';
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {kVersionA, true}, {kVersionB, true}, {std::string(63, 'a'), false}, {std::string(65, 'a'), false},
        {upper, false},    {"", false},       {std::string(63, 'a') + "g", false},
    };
    for (const auto& c : cases) EXPECT_EQ(RemoteWallpaper::isVersion(c.text), c.valid) << c.text;
}

// The sizes sit on both sides of a chunk boundary and at the largest picture: 96,000 is five
// chunks of 16,384 and one of 14,080.
TEST(RemoteWallpaper, FramesSplitIntoChunks) {
    const struct {
        std::size_t size;
        std::vector<std::size_t> chunkSizes;
    } cases[] = {
        {3, {3}},
        {16384, {16384}},
        {16385, {16384, 1}},
        {96000, {16384, 16384, 16384, 16384, 16384, 14080}},
    };
    for (const auto& c : cases) {
        const Bytes picture = jpeg(c.size);
        const Frames frames = RemoteWallpaper::frames(kVersionB, picture);
        ASSERT_EQ(frames.size(), c.chunkSizes.size()) << c.size;
        Bytes joined;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // A full chunk becomes 21,848 Base64 characters, which leaves room under 24,000 for
            // the keys, the numbers and the version.
            EXPECT_LE(frames[i].size(), RemoteWallpaper::maxFrameBytes);
            const auto chunk = chunkOf(frames[i]);
            EXPECT_EQ(chunk.version, kVersionB);
            EXPECT_EQ(chunk.index, static_cast<std::int64_t>(i));
            EXPECT_EQ(chunk.total, static_cast<std::int64_t>(frames.size()));
            EXPECT_EQ(chunk.bytes.size(), c.chunkSizes[i]);
            joined.insert(joined.end(), chunk.bytes.begin(), chunk.bytes.end());
        }
        EXPECT_EQ(joined, picture) << c.size;
    }
}

TEST(RemoteWallpaper, FramesWriteBase64Unchanged) {
    // FF D8 FF FF holds "/" in Base64 ("/9j//w=="); it must not be written as "\/".
    const Frames frames = RemoteWallpaper::frames(kVersionA, Bytes{0xFF, 0xD8, 0xFF, 0xFF});
    ASSERT_EQ(frames.size(), 1u);
    const std::string text = testing::text(frames[0]);
    EXPECT_NE(text.find("\"/9j//w==\""), std::string::npos) << text;
    EXPECT_EQ(text.find('\\'), std::string::npos) << text;
}

TEST(RemoteWallpaper, FramesKeepTheirByteForm) {
    // What controllers already read: keys in byte order, no spaces, "/" as it is.
    const Frames frames = RemoteWallpaper::frames(kVersionA, Bytes{0xFF, 0xD8, 0xFF, 0xFF});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(testing::text(frames[0]), R"({"bytes":"/9j//w==","index":0,"total":1,"version":")" + kVersionA + "\"}");
}

// Unusable input gives no frames at all instead of an exception. Each row breaks one rule: one
// byte too many, a wrong third byte, too few bytes for the JPEG start, and an upper-case version.
TEST(RemoteWallpaper, FramesRefuseUnusableInput) {
    std::string upper = kVersionB;
    upper.back() = 'F';
    Bytes notJpeg = jpeg(100);
    notJpeg[2] = 0xFE;
    EXPECT_TRUE(RemoteWallpaper::frames(kVersionA, jpeg(96001)).empty());
    EXPECT_TRUE(RemoteWallpaper::frames(kVersionA, notJpeg).empty());
    EXPECT_TRUE(RemoteWallpaper::frames(kVersionA, Bytes{0xFF, 0xD8}).empty());
    EXPECT_TRUE(RemoteWallpaper::frames(upper, jpeg(100)).empty());
}

TEST(RemoteWallpaper, ReceiverReassemblesAndStartsIdleAgain) {
    const Bytes picture = jpeg(40000);
    const Frames frames = RemoteWallpaper::frames(kVersionB, picture);
    // 40,000 bytes are two full chunks and one of 7,232.
    ASSERT_EQ(frames.size(), 3u);
    RemoteWallpaper::Receiver receiver;
    EXPECT_EQ(receiver.receive(frames[0]), std::nullopt);
    EXPECT_EQ(receiver.version(), kVersionB);
    EXPECT_EQ(receiver.next(), 1);
    EXPECT_EQ(receiver.receive(frames[1]), std::nullopt);
    EXPECT_EQ(receiver.receive(frames[2]), (RemoteWallpaper::Picture{kVersionB, picture}));
    // Equality with a new Receiver shows that no version, index or bytes stay behind after the
    // picture is handed over.
    EXPECT_EQ(receiver, RemoteWallpaper::Receiver{});
    // The same frames again give the picture again.
    EXPECT_EQ(feed(receiver, frames), (RemoteWallpaper::Picture{kVersionB, picture}));
}

// A frame that does not continue the current series clears what was collected, and later frames
// are ignored until an index 0 arrives. After a repeat, a[2] therefore meets an idle receiver and
// cannot complete the picture. Index 0 is accepted at any point and starts afresh, even with
// another version.
TEST(RemoteWallpaper, ReceiverDropsEverythingOnAFrameOutOfOrder) {
    const Frames a = RemoteWallpaper::frames(kVersionA, jpeg(40000));
    const Frames b = RemoteWallpaper::frames(kVersionB, jpeg(20000));
    const struct {
        const char* name;
        Frames frames;
        std::optional<std::string> versionAfter;  // none: the receiver is idle
        std::int64_t nextAfter;
    } cases[] = {
        {"repeated chunk", {a[0], a[1], a[1]}, std::nullopt, 0},
        {"after a repeat", {a[0], a[1], a[1], a[2]}, std::nullopt, 0},
        {"lost chunk", {a[0], a[2]}, std::nullopt, 0},
        {"no index 0", {a[1]}, std::nullopt, 0},
        {"other version", {a[0], b[1]}, std::nullopt, 0},
        {"index 0 restarts", {a[0], a[1], b[0]}, kVersionB, 1},
        {"restart after a loss", {a[0], a[2], a[0]}, kVersionA, 1},
    };
    for (const auto& c : cases) {
        RemoteWallpaper::Receiver receiver;
        EXPECT_EQ(feed(receiver, c.frames), std::nullopt) << c.name;
        EXPECT_EQ(receiver.version(), c.versionAfter) << c.name;
        EXPECT_EQ(receiver.next(), c.nextAfter) << c.name;
        // The version and index alone would not show leftover bytes; comparing the whole object
        // does.
        if (!c.versionAfter) {
            EXPECT_EQ(receiver, RemoteWallpaper::Receiver{}) << c.name;
        }
    }

    // Version B, restarted in the middle of A, completes.
    RemoteWallpaper::Receiver receiver;
    EXPECT_EQ(feed(receiver, {a[0], b[0], b[1]})->version, kVersionB);
}

TEST(RemoteWallpaper, ReceiverRefusesMalformedChunks) {
    const Bytes full(RemoteWallpaper::chunkBytes, 0x11);
    // The first chunk is full and begins like a JPEG, so the outcome of each row depends on the
    // second frame alone.
    const Bytes head = [] {
        Bytes bytes(RemoteWallpaper::chunkBytes, 0x22);
        bytes[0] = 0xFF, bytes[1] = 0xD8, bytes[2] = 0xFF;
        return bytes;
    }();
    const nlohmann::json good = RemoteWallpaper::Chunk{kVersionA, 1, 2, {0x01}}.toJson();
    // Changes one key of the good chunk. A discarded value stands for removing the key, since null
    // would be a value of its own.
    const auto edited = [&](const char* key, nlohmann::json value) {
        nlohmann::json object = good;
        if (value.is_discarded()) object.erase(key);
        else object[key] = std::move(value);
        return frameOf(object);
    };
    const struct {
        const char* name;
        Bytes frame;
        bool accepted;
    } cases[] = {
        {"good last chunk of 1 byte", frameOf(good), true},
        {"last chunk of 16384 bytes", frameOf(RemoteWallpaper::Chunk{kVersionA, 1, 2, full}), true},
        {"last chunk of 16385 bytes", frameOf(RemoteWallpaper::Chunk{kVersionA, 1, 2, Bytes(16385, 1)}), false},
        {"empty last chunk", frameOf(RemoteWallpaper::Chunk{kVersionA, 1, 2, {}}), false},
        {"total 7", edited("total", 7), false},
        {"total 0", edited("total", 0), false},
        {"index equal to total", edited("index", 2), false},
        {"index -1", edited("index", -1), false},
        {"fractional index", edited("index", 1.5), false},
        {"upper-case version", edited("version", std::string(64, 'A')), false},
        {"missing bytes", edited("bytes", nlohmann::json::value_t::discarded), false},
        {"bytes not Base64", edited("bytes", "AQ="), false},
        {"bytes as a number", edited("bytes", 1), false},
        {"not JSON", Bytes{'{', '"'}, false},
        {"a list", frameOf(nlohmann::json::array({good})), false},
    };
    // Accepted and refused rows both end with an idle receiver, the first because the picture is
    // complete, the others because the series was dropped. Only the returned picture tells them
    // apart. Total 7 is refused because 96,000 bytes never need more than six chunks.
    for (const auto& c : cases) {
        RemoteWallpaper::Receiver receiver;
        ASSERT_EQ(receiver.receive(frameOf(RemoteWallpaper::Chunk{kVersionA, 0, 2, head})), std::nullopt);
        const auto picture = receiver.receive(c.frame);
        EXPECT_EQ(picture.has_value(), c.accepted) << c.name;
        EXPECT_EQ(receiver, RemoteWallpaper::Receiver{}) << c.name;
    }

    // A non-last chunk must be full.
    RemoteWallpaper::Receiver receiver;
    // One byte short of 16,384 is enough for refusal, since another chunk is due to follow.
    EXPECT_EQ(receiver.receive(frameOf(RemoteWallpaper::Chunk{kVersionA, 0, 2, Bytes(16383, 0xFF)})), std::nullopt);
    EXPECT_EQ(receiver, RemoteWallpaper::Receiver{});
}

TEST(RemoteWallpaper, ReceiverLimitsFramesAndPictures) {
    // A frame over 24,000 bytes is refused unread, even when it would read as a chunk.
    nlohmann::json padded = RemoteWallpaper::Chunk{kVersionA, 0, 1, {0xFF, 0xD8, 0xFF}}.toJson();
    padded["padding"] = "";
    // The base is measured with the extra key already in place. Spaces need no escaping in JSON,
    // so each one adds exactly one byte and the frame lands on 24,000 precisely.
    const std::size_t base = frameOf(padded).size();
    padded["padding"] = std::string(RemoteWallpaper::maxFrameBytes - base, ' ');
    RemoteWallpaper::Receiver receiver;
    // At the limit the frame is still read, and the unknown key does not disturb it.
    EXPECT_TRUE(receiver.receive(frameOf(padded)).has_value());
    padded["padding"] = std::string(RemoteWallpaper::maxFrameBytes + 1 - base, ' ');
    ASSERT_EQ(frameOf(padded).size(), 24001u);
    EXPECT_EQ(receiver.receive(frameOf(padded)), std::nullopt);

    // Six full chunks would make 98,304 bytes: the sixth pushes past 96,000 and is refused.
    Bytes head(RemoteWallpaper::chunkBytes, 0);
    head[0] = 0xFF, head[1] = 0xD8, head[2] = 0xFF;
    // Six is an allowed total and each chunk has the right length, so the frames are good one by
    // one and only the running sum of bytes can refuse the last.
    Frames frames{frameOf(RemoteWallpaper::Chunk{kVersionA, 0, 6, head})};
    for (int i = 1; i < 6; ++i) frames.push_back(frameOf(RemoteWallpaper::Chunk{kVersionA, i, 6, Bytes(16384, 1)}));
    EXPECT_EQ(feed(receiver, frames), std::nullopt);
    EXPECT_EQ(receiver, RemoteWallpaper::Receiver{});

    // A complete picture that is not a JPEG is dropped.
    EXPECT_EQ(receiver.receive(frameOf(RemoteWallpaper::Chunk{kVersionA, 0, 1, {0xFF, 0xD8, 0x00}})), std::nullopt);
    EXPECT_EQ(receiver, RemoteWallpaper::Receiver{});
}

TEST(RemoteWallpaper, RequestJson) {
    EXPECT_EQ(RemoteWallpaper::Request{kVersionA}.toJson().dump(), "{\"known\":\"" + kVersionA + "\"}");
    EXPECT_EQ(readJson<RemoteWallpaper::Request>(R"({"known":"","extra":1})"), RemoteWallpaper::Request{});
    // The key is required: leaving it out or giving null fails, while unknown keys are ignored.
    EXPECT_THROW(readJson<RemoteWallpaper::Request>("{}"), core::JsonReadError);
    EXPECT_THROW(readJson<RemoteWallpaper::Request>(R"({"known":null})"), core::JsonReadError);
}

}  // namespace
}  // namespace lumorra::protocol

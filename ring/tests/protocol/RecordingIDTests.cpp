/*
 * Checks the text, JSON and equality behaviour of RecordingID, with one fixed 16-byte sample
 * compared against literal encodings. Hex is strict about length, while JSON accepts a byte string
 * of another length.
 */
#include "ring/protocol/RecordingID.h"

#include "LumorraCore/json/CanonicalJson.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace lumorra::ring {
namespace {

RecordingID sample() {
    RecordingID id;
    // The sum passes 255 at i = 14, where 162 + 98 = 260 is cut to 0x04, so the sample also covers
    // bytes with a leading zero digit.
    for (int i = 0; i < 16; ++i) id.bytes.push_back(static_cast<std::uint8_t>(0xA2 + i * 7));
    return id;
}

TEST(RecordingIDTest, HexIsLowerCaseAndReadsBackInEitherCase) {
    const RecordingID id = sample();
    const std::string hex = id.hex();
    EXPECT_EQ(hex, "a2a9b0b7bec5ccd3dae1e8eff6fd040b");
    EXPECT_EQ(RecordingID::fromHex(hex), id);
    std::string upper = hex;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(RecordingID::fromHex(upper), id);
}

TEST(RecordingIDTest, FromHexRefusesAnyOtherText) {
    // Empty, 31 and 33 digits, then 32 characters with letters beyond f, a space or a sign, which
    // a lenient number parser might accept.
    for (const char* text : {"", "a2a9b0b7bec5ccd3dae1e8eff6fd040", "a2a9b0b7bec5ccd3dae1e8eff6fd040b0",
                             "a2a9b0b7bec5ccd3dae1e8eff6fd04zz", "a2a9b0b7bec5ccd3dae1e8eff6fd04 b",
                             "+2a9b0b7bec5ccd3dae1e8eff6fd040b"})
        EXPECT_FALSE(RecordingID::fromHex(text)) << text;
}

TEST(RecordingIDTest, JsonIsBase64BytesAndDecodesAnyStoredLength) {
    const RecordingID id = sample();
    EXPECT_EQ(core::writeCanonicalJson(id.toJson()), R"({"bytes":"oqmwt77FzNPa4ejv9v0ECw=="})");
    const nlohmann::json encoded = id.toJson();
    EXPECT_EQ(RecordingID::fromJson(core::JsonReader(encoded)), id);

    // AQI= holds the two bytes 1 and 2, which are kept as they are, neither padded nor refused.
    const nlohmann::json shorter = {{"bytes", "AQI="}};
    EXPECT_EQ(RecordingID::fromJson(core::JsonReader(shorter)).bytes, (std::vector<std::uint8_t>{1, 2}));
    for (const char* text : {R"({})", R"({"bytes":"not base64!"})", R"({"bytes":3})"}) {
        const auto value = nlohmann::json::parse(text);
        EXPECT_THROW(RecordingID::fromJson(core::JsonReader(value)), core::JsonReadError) << text;
    }
}

TEST(RecordingIDTest, EqualAndHashedByBytes) {
    std::unordered_set<RecordingID> ids{sample(), sample()};
    EXPECT_EQ(ids.size(), 1u);
    RecordingID other = sample();
    // Flips one bit of the last byte, so a comparison that stopped early would fail here.
    other.bytes[15] ^= 1;
    EXPECT_NE(other, sample());
}

}  // namespace
}  // namespace lumorra::ring

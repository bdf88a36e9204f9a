#include "LumorraCore/text/Hex.h"

#include "LumorraCore/text/Utf8.h"

#include <gtest/gtest.h>

using lumorra::core::asBytes;
using lumorra::core::HexCase;
using lumorra::core::hexDecode;
using lumorra::core::hexEncode;

namespace {
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
}  // namespace

TEST(Hex, Rfc4648VectorsInLowerCase) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},           {"f", "66"},           {"fo", "666f"},           {"foo", "666f6f"},
        {"foob", "666f6f62"}, {"fooba", "666f6f6261"}, {"foobar", "666f6f626172"},
    };
    for (const auto& [plain, encoded] : vectors) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(hexEncode(asBytes(plain)), encoded);
        EXPECT_EQ(hexDecode(encoded), bytes(plain));
    }
    EXPECT_EQ(hexEncode(std::vector<std::uint8_t>{0x00, 0xab, 0xff}), "00abff");
}

TEST(Hex, DecodesStrictly) {
    EXPECT_EQ(hexDecode("00ABff"), (std::vector<std::uint8_t>{0x00, 0xab, 0xff}));
    EXPECT_EQ(hexDecode("00abff", HexCase::lowerOnly), (std::vector<std::uint8_t>{0x00, 0xab, 0xff}));
    for (const char* bad : {"6", "666", "6g", "g6", " 66", "66\n", "0x66", "6-", "\xc3\xa9"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(hexDecode(bad), std::nullopt);
    }
    EXPECT_EQ(hexDecode("00AB", HexCase::lowerOnly), std::nullopt);
}

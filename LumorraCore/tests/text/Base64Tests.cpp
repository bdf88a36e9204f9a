#include "LumorraCore/text/Base64.h"

#include "LumorraCore/text/Utf8.h"

#include <gtest/gtest.h>

using lumorra::core::asBytes;
using lumorra::core::base64Decode;
using lumorra::core::base64DecodeSecret;
using lumorra::core::base64Encode;
using lumorra::core::base64EncodeSecret;
using lumorra::core::base64UrlDecode;
using lumorra::core::base64UrlEncode;

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

struct Vector {
    std::string plain;
    const char* standard;
    const char* url;
};

}  // namespace

TEST(Base64, Rfc4648Vectors) {
    const Vector vectors[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        // The two characters where the alphabets differ.
        {"\xfb\xff", "+/8=", "-_8"},
        {std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97\x61\x96\x9b\x71\xd7\x9f"
                     "\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
                     48),
         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.standard);
        EXPECT_EQ(base64Encode(asBytes(v.plain)), v.standard);
        EXPECT_EQ(base64Decode(v.standard), bytes(v.plain));
        EXPECT_EQ(base64UrlEncode(asBytes(v.plain)), v.url);
        EXPECT_EQ(base64UrlDecode(v.url), bytes(v.plain));
        // The wiped forms are the same codec.
        const auto secretText = base64EncodeSecret(asBytes(v.plain));
        EXPECT_EQ(std::string(secretText.begin(), secretText.end()), v.standard);
        const auto secret = base64DecodeSecret(asBytes(v.standard));
        ASSERT_TRUE(secret);
        EXPECT_EQ(std::vector<std::uint8_t>(secret->begin(), secret->end()), bytes(v.plain));
    }
}

TEST(Base64, StandardDecodeRefusesMalformedText) {
    for (const char* bad : {
             "Zg",          // padding missing
             "Zg=",         // length not a multiple of four
             "Zg===",       // too much padding
             "Z===",        // one character cannot hold a byte
             "====",
             "Zg=a",        // padding inside
             "Zm8=Zm8=",    // padding before the end
             "Zm9v\nYmFy",  // line break
             "Zm9v YmFy",   // space
             "Zm9vYmFy\r\n",
             "Zh==",        // non-zero unused bits
             "Zm9=",
             "-_8=",        // URL alphabet
             "Zm9v\xc3\xa9",
         }) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(base64Decode(bad), std::nullopt);
        EXPECT_EQ(base64DecodeSecret(asBytes(bad)), std::nullopt);
    }
}

TEST(Base64, UrlDecodeRefusesMalformedText) {
    for (const char* bad : {"Zg==", "Zm8=", "Z", "Zm9vY", "+/8", "Zh", "Zm9", " Zg", "Zg\n", "Zm9v=", "Z=g"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(base64UrlDecode(bad), std::nullopt);
    }
}

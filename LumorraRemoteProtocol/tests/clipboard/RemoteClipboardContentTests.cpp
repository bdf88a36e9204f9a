/*
 * Checks that clipboard content computes its SHA-256 from the bytes alone, and gives text back
 * only for the text type with valid UTF-8.
 */
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardContent.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

TEST(RemoteClipboardContent, DigestAndText) {
    const RemoteClipboardContent hi = RemoteClipboardContent::text("hi");
    EXPECT_EQ(hi.uniformType(), "public.utf8-plain-text");
    EXPECT_EQ(hi.data(), (std::vector<std::uint8_t>{'h', 'i'}));
    EXPECT_EQ(hi.sha256(), "8f434346648f6b96df89dda901c5176b10a6d83961dd3c1ac88b59b2dc327aa4");
    EXPECT_TRUE(hi.isText());
    EXPECT_EQ(hi.text(), "hi");
    EXPECT_EQ(RemoteClipboardContent::digest({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // 0xC3 opens a two-byte sequence whose second byte is absent.
    EXPECT_EQ(RemoteClipboardContent("public.utf8-plain-text", {0xC3}).text(), std::nullopt);  // not UTF-8
    const RemoteClipboardContent image("public.png", {'h', 'i'});
    EXPECT_FALSE(image.isText());
    EXPECT_EQ(image.text(), std::nullopt);
    // Same bytes, same digest, whatever the type; equality still tells the two apart.
    EXPECT_EQ(image.sha256(), hi.sha256());
    EXPECT_FALSE(image == hi);
}

}  // namespace
}  // namespace lumorra::protocol

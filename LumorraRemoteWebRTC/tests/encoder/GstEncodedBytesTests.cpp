#include "encoder/GstEncodedBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace lumorra::webrtc {
namespace {

std::uint8_t* bytesOf(GstBuffer* buffer, GstMapInfo& map) {
    return gst_buffer_map(buffer, &map, GST_MAP_READ) ? map.data : nullptr;
}

// An access unit goes from the encoder's buffer to the payloader's without a copy, and each side keeps
// the storage alive on its own.
TEST(GstEncodedBytes, AnAccessUnitTravelsFromBufferToBufferInTheSameStorage) {
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    const std::vector<std::uint8_t> unit{0, 0, 0, 1, 0x65, 1, 2, 3};
    GstBuffer* encoder = gst_buffer_new_memdup(unit.data(), unit.size());
    GstMapInfo map;
    const std::uint8_t* stored = bytesOf(encoder, map);
    ASSERT_TRUE(stored);
    gst_buffer_unmap(encoder, &map);

    EncodedBytes bytes = encodedBytesOf(encoder);
    gst_buffer_unref(encoder);  // the bytes hold a reference of their own
    ASSERT_EQ(bytes.size(), unit.size());
    EXPECT_EQ(bytes.data(), stored);

    GstBuffer* payloader = gstBufferOf(bytes);
    ASSERT_TRUE(payloader);
    bytes = EncodedBytes();  // the payloader's buffer alone keeps the storage now
    ASSERT_EQ(bytesOf(payloader, map), stored);
    EXPECT_EQ(std::memcmp(map.data, unit.data(), unit.size()), 0);
    gst_buffer_unmap(payloader, &map);
    gst_buffer_unref(payloader);
}

TEST(GstEncodedBytes, NothingToCarryGivesEmptyBytesAndNoBuffer) {
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    GstBuffer* empty = gst_buffer_new();
    EXPECT_TRUE(encodedBytesOf(empty).empty());
    EXPECT_TRUE(encodedBytesOf(nullptr).empty());
    gst_buffer_unref(empty);
    EXPECT_EQ(gstBufferOf(EncodedBytes()), nullptr);

    // Bytes from a vector are carried the same way.
    EncodedBytes copied(std::vector<std::uint8_t>{9, 8, 7});
    GstBuffer* buffer = gstBufferOf(copied);
    GstMapInfo map;
    ASSERT_EQ(bytesOf(buffer, map), copied.data());
    EXPECT_EQ(map.size, 3u);
    gst_buffer_unmap(buffer, &map);
    gst_buffer_unref(buffer);
}

}  // namespace
}  // namespace lumorra::webrtc

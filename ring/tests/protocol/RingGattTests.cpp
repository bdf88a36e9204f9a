/*
 * Pins the seven UUID strings, which differ only in the last byte of their first group, 00 for the
 * service up to 06 for health, and checks that repeated gatt() calls return a reference to one
 * shared object.
 */
#include "ring/protocol/RingGatt.h"

#include <gtest/gtest.h>

namespace lumorra::ring::RingProtocol {
namespace {

TEST(RingGattTest, SevenIdentifiersShareOneTail) {
    const auto& ids = gatt();
    EXPECT_EQ(ids.service, "7a6e0100-8d1b-4c3a-9e57-0052494e4731");
    EXPECT_EQ(ids.ctrl, "7a6e0101-8d1b-4c3a-9e57-0052494e4731");
    EXPECT_EQ(ids.evt, "7a6e0102-8d1b-4c3a-9e57-0052494e4731");
    EXPECT_EQ(ids.audio, "7a6e0103-8d1b-4c3a-9e57-0052494e4731");
    EXPECT_EQ(ids.info, "7a6e0104-8d1b-4c3a-9e57-0052494e4731");
    EXPECT_EQ(ids.pairing, "7a6e0105-8d1b-4c3a-9e57-0052494e4731");
    EXPECT_EQ(ids.health, "7a6e0106-8d1b-4c3a-9e57-0052494e4731");
    EXPECT_EQ(&gatt(), &ids);
}

}  // namespace
}  // namespace lumorra::ring::RingProtocol

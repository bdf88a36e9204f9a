/*
 * Checks that a RemoteWireError is identified by its code: two errors with the same code are equal
 * whatever detail they were built with.
 */
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

TEST(RemoteWireError, EqualityAndDescriptionFollowTheCodeAlone) {
    const RemoteWireError invalid = RemoteWireError::invalidValue("sdp is empty");
    EXPECT_EQ(invalid.code(), "invalid_wire_value");
    EXPECT_EQ(RemoteWireError::messageTooLarge().code(), "wire_message_too_large");
    // The left side was built with "sdp is empty", the right side without a detail; neither
    // equality nor description() shows the difference.
    EXPECT_EQ(invalid, RemoteWireError::invalidValue());
    EXPECT_FALSE(invalid == RemoteWireError::messageTooLarge());
    EXPECT_EQ(invalid.typeName(), "RemoteWireError");
    EXPECT_EQ(invalid.description(), "invalidValue");
    EXPECT_EQ(RemoteWireError::messageTooLarge().description(), "messageTooLarge");
}

}  // namespace
}  // namespace lumorra::protocol

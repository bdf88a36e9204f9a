/*
 * Checks the transport that stands in where no adapter exists: connecting and sending fail with
 * the same "adapter unavailable" code, while closing succeeds however often it is called.
 */
#include "LumorraRemoteProtocol/transport/RemoteUnavailableTransport.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using lumorra::testing::errorCode;
using lumorra::testing::TestTask;

TEST(RemoteUnavailableTransport, RefusesConnectAndSendAndClosesQuietly) {
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    RemoteUnavailableTransport transport;
    const RemoteTransportConfiguration configuration{"session-1", RemoteRole::controller(),
                                                     RemoteConnectionGeneration("g1"), {}, false, true};
    // The send does not depend on a connect having succeeded; it is refused with the adapter
    // error, not with the "closed" code.
    TestTask<> connect(runtime.main(), transport.connect(configuration));
    TestTask<> send(runtime.main(), transport.send(RemoteInputEvent::keyboardText(1, "a"),
                                                   RemoteInputDelivery::reliableOrdered()));
    TestTask<> close(runtime.main(), transport.close());
    TestTask<> closeAgain(runtime.main(), transport.close());
    // The four operations finish only once the runtime is drained, so their outcomes must not be
    // read earlier.
    clock.runUntilIdle();
    EXPECT_EQ(errorCode(connect.error()), "remote_transport_adapter_unavailable");
    EXPECT_EQ(errorCode(send.error()), "remote_transport_adapter_unavailable");
    EXPECT_TRUE(close.succeeded());
    EXPECT_TRUE(closeAgain.succeeded());
}

}  // namespace
}  // namespace lumorra::protocol

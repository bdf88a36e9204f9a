#include "LumorraRemoteProtocol/input/RemoteInputSendBatchOperation.h"

#include "LumorraCore/testing/AsyncTesting.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace asio = core::asio;

// Sends into `sent`; the event with sequence `failAt` throws, `refuseAt` is refused by the check.
struct Channel {
    std::vector<std::string> log;
    std::uint64_t failAt = 0;
    std::uint64_t refuseAt = 0;

    RemoteInputSendBatchOperation::CanSend canSend() {
        return [this](const RemoteInputEvent& event) -> asio::awaitable<bool> {
            log.push_back("check " + std::to_string(event.sequence));
            co_return event.sequence != refuseAt;
        };
    }
    RemoteInputSendBatchOperation::Send send() {
        return [this](const RemoteInputEvent& event) -> asio::awaitable<void> {
            if (event.sequence == failAt) throw core::Error("channel_closed");
            log.push_back("send " + std::to_string(event.sequence));
            co_return;
        };
    }
};

std::vector<RemoteInputEvent> batch(std::size_t count) {
    std::vector<RemoteInputEvent> events;
    for (std::size_t i = 1; i <= count; ++i) events.push_back(RemoteInputEvent::keyboard(i, 36, {}, true));
    return events;
}

std::exception_ptr runBatch(Channel& channel, std::vector<RemoteInputEvent> events) {
    asio::io_context context;
    testing::TestTask<> task(context.get_executor(),
                             RemoteInputSendBatchOperation::run(std::move(events), channel.canSend(), channel.send()));
    context.run();
    EXPECT_TRUE(task.done());
    return task.error();
}

TEST(RemoteInputSendBatchOperation, SendsOneAfterAnother) {
    Channel channel;
    EXPECT_EQ(runBatch(channel, batch(3)), nullptr);
    EXPECT_EQ(channel.log, (std::vector<std::string>{"check 1", "send 1", "check 2", "send 2", "check 3", "send 3"}));

    Channel empty;
    EXPECT_EQ(runBatch(empty, {}), nullptr);
    EXPECT_TRUE(empty.log.empty());
}

TEST(RemoteInputSendBatchOperation, ARefusedCheckEndsTheBatchNormally) {
    Channel channel;
    channel.refuseAt = 2;
    EXPECT_EQ(runBatch(channel, batch(3)), nullptr);
    EXPECT_EQ(channel.log, (std::vector<std::string>{"check 1", "send 1", "check 2"}));
}

TEST(RemoteInputSendBatchOperation, AFailedSendReportsHowManyWentOut) {
    Channel channel;
    channel.failAt = 2;
    const std::exception_ptr error = runBatch(channel, batch(3));
    ASSERT_NE(error, nullptr);
    try {
        std::rethrow_exception(error);
    } catch (const RemoteInputSendBatchFailure& failure) {
        EXPECT_EQ(failure.sentCount(), 1u);
        EXPECT_EQ(failure.code(), "channel_closed");
        EXPECT_EQ(testing::errorCode(failure.underlying()), "channel_closed");
    }
    EXPECT_EQ(channel.log, (std::vector<std::string>{"check 1", "send 1", "check 2"}));

    const RemoteInputSendBatchFailure foreign(0, std::make_exception_ptr(std::runtime_error("x")));
    EXPECT_EQ(foreign.code(), "input_send_failed");
}

}  // namespace
}  // namespace lumorra::protocol

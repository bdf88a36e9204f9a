/*
 * Runs a scripted engine and its callers on one io_context, so the test decides when work
 * advances. Results and holds are set first, then calls start as tasks, and clock.runUntilIdle()
 * lets them run before anything is checked. The engine's call log and the labels gathered by the
 * handler show what got through.
 */
#include "LumorraRemoteWebRTC/testing/datachannel/ScriptedDataChannelEngine.h"

#include "LumorraRemoteWebRTC/datachannel/DataChannelEngineError.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

namespace asio = core::asio;
using lumorra::testing::TestTask;
using Event = DataChannelEngineEvent;

// The double the peer, stream and transport tests stand on: calls recorded, results scripted, events
// delivered through a relay one at a time and not after close.
TEST(ScriptedDataChannelEngine, RecordsCallsScriptsResultsAndRelaysEvents) {
    asio::io_context context;
    lumorra::testing::ManualClock clock;
    clock.attach(context);
    testing::ScriptedDataChannelEngine engine(context.get_executor());
    std::vector<std::string> seen;
    // Captures seen by reference and keeps only ChannelOpened labels, so other event kinds would
    // leave no trace here.
    DataChannelEngine::EventHandler handler = [&](Event event) -> asio::awaitable<void> {
        if (const auto* opened = std::get_if<Event::ChannelOpened>(&event.value)) seen.push_back(opened->label);
        co_return;
    };
    // No handler is installed yet, and the later check of seen shows that this event is not kept
    // for one.
    engine.emit(Event{Event::ChannelOpened{"dropped"}});
    clock.runUntilIdle();
    TestTask<> install(context.get_executor(), engine.setEventHandler(handler));
    // The key includes the argument, in the same form as the call log's entry.
    engine.fail("createChannel(x)", std::make_exception_ptr(DataChannelEngineError::unknownChannel("x")));
    engine.bufferedAmounts["a"] = 7;
    engine.hold("restartIce");
    TestTask<> refused(context.get_executor(), engine.createChannel("x"));
    TestTask<std::uint64_t> amount(context.get_executor(), engine.bufferedAmount("a"));
    TestTask<protocol::RemoteSessionDescription> answer(context.get_executor(),
                                                        engine.makeDescription(protocol::RemoteSDPType::answer()));
    TestTask<> restart(context.get_executor(), engine.restartIce());
    clock.runUntilIdle();
    EXPECT_EQ(lumorra::testing::errorCode(refused.error()), "DataChannelEngineError.unknownChannel");
    EXPECT_EQ(amount.value(), 7u);
    EXPECT_EQ(answer.value(), engine.answer);
    // The hold keeps this call pending even though the context has run idle.
    EXPECT_FALSE(restart.done());
    engine.release("restartIce");
    engine.emit(Event{Event::ChannelOpened{"a"}});
    engine.emit(Event{Event::ChannelOpened{"b"}});
    clock.runUntilIdle();
    EXPECT_TRUE(restart.succeeded());
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));

    TestTask<> close(context.get_executor(), engine.close());
    clock.runUntilIdle();
    engine.emit(Event{Event::ChannelOpened{"late"}});
    clock.runUntilIdle();
    EXPECT_EQ(seen.size(), 2u);
    // Refused and held calls are logged too, while emit, fail, hold and release leave no entry.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"setEventHandler", "createChannel(x)", "bufferedAmount(a)",
                                                      "makeDescription(answer)", "restartIce", "close"}));
}

}  // namespace
}  // namespace lumorra::webrtc

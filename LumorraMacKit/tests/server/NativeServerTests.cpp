/*
 * Drives a NativeServer by hand, with time moved only by a manual clock, and compares the exact
 * lines it writes. Some tests pass a line straight to submit(), while others queue lines in a
 * channel that serve() reads until an empty optional marks the end of input. Nothing happens until
 * the clock is run until idle or advanced, so each test queues its input first, then runs, then
 * checks. Replies collect in out and the end-of-input and exit callbacks in lifecycle, which makes
 * their order part of what is tested.
 */
#include "LumorraMacKit/server/NativeServer.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "tests/server/PipeReading.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <string>

using namespace std::chrono_literals;
using namespace lumorra::mackit;
using lumorra::core::Runtime;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;

namespace {

// The type name and the message both show up in the reply to a.b.broken, after the method name
// with its dots turned into underscores: a_b_broken_failed:CaseError.brokenPipe.
class CaseError : public lumorra::core::Error {
public:
    CaseError() : Error("brokenPipe") {}
    std::string typeName() const override { return "CaseError"; }
};

// A request to "echo" with id 6, padded to `size` bytes with a member that the server ignores.
std::string lineOfBytes(std::size_t size) {
    // The fixed parts take 31 and 2 bytes, so a size of 65536 gets 65503 bytes of padding. A size
    // below 33 would wrap the unsigned subtraction.
    const std::string head = "{\"id\":6,\"method\":\"echo\",\"pad\":\"", tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Members are destroyed in reverse order, so server goes first, while the clock, out and runtime
// that its methods and writer refer to still exist. Keep it last.
struct Server : testing::Test {
    Runtime runtime{0, 0};
    ManualClock clock{runtime};
    std::vector<std::string> out;
    std::vector<std::string> lifecycle;
    NativeServer::Lines lines;
    NativeServer server{runtime.main(), table(), [this](std::string_view line) { out.emplace_back(line); }};

    // Methods that take a while wait on the manual clock for params.seconds.
    NativeMethodTable table() {
        // This lambda is not a coroutine itself. It hands the clock and a copy of params to
        // waitFor, whose frame then holds what it needs without relying on the lambda's captures.
        const auto wait = [this](NativeJSON params, NativeEvents) -> boost::asio::awaitable<NativeJSON> {
            return waitFor(clock, params);
        };
        return {
            {"echo", [](NativeJSON params, NativeEvents) { return echo(std::move(params)); }},
            {"emit", [](NativeJSON params, NativeEvents events) { return emit(std::move(params), events); }},
            {"fail", [](NativeJSON, NativeEvents) { return fail(); }},
            {"a.b.broken", [](NativeJSON, NativeEvents) { return broken(); }},
            {"wait", wait},
        };
    }

    static boost::asio::awaitable<NativeJSON> echo(NativeJSON params) { co_return params; }
    static boost::asio::awaitable<NativeJSON> emit(NativeJSON params, NativeEvents events) {
        // The event is emitted before the result is returned, so its line must come out ahead of
        // the reply.
        events.emit("tick", params);
        co_return "done";
    }
    static boost::asio::awaitable<NativeJSON> fail() {
        throw NativeFailure("some_code");
        // Never reached, but the co_return makes this function a coroutine, so the exception
        // surfaces when the result is awaited and not at the call.
        co_return nullptr;
    }
    static boost::asio::awaitable<NativeJSON> broken() {
        throw CaseError();
        co_return nullptr;
    }
    static boost::asio::awaitable<NativeJSON> waitFor(lumorra::core::Clock& clock, NativeJSON params) {
        // A request to wait must carry an integer seconds member, as the lookup is used without a
        // check.
        co_await lumorra::core::Timer(clock).wait(std::chrono::seconds(*params.find("seconds")->intValue()));
        co_return params;
    }

    TestTask<> serve() {
        return TestTask<>(runtime.main(),
                          server.serve(lines, NativeServer::serveGrace, clock, [this] { lifecycle.emplace_back("eof"); },
                                       [this] { lifecycle.emplace_back("exit"); }));
    }
};

}  // namespace

TEST_F(Server, AnswersEachLineByTheProtocolRules) {
    // An empty list means that the line gets no answer at all: blank lines, broken JSON, an id
    // that is not a number, and a line one byte over 65536. Where params is missing, echo returns
    // an empty object. Members of a reply come out in alphabetical order, so error stands before
    // id.
    const struct {
        std::string line;
        std::vector<std::string> out;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"{\"id\":1,\"method\":", {}},
        {"{\"id\":\"1\",\"method\":\"echo\"}", {}},
        {lineOfBytes(65537), {}},
        {lineOfBytes(65536), {"{\"id\":6,\"result\":{}}\n"}},
        {"{\"id\":-4,\"method\":\"nope\"}", {"{\"error\":\"native_method_unknown\",\"id\":-4}\n"}},
        {"{\"id\":2,\"method\":\"echo\",\"params\":{\"a\":\"/\"}}", {"{\"id\":2,\"result\":{\"a\":\"/\"}}\n"}},
        {"{\"id\":3,\"method\":\"fail\"}", {"{\"error\":\"some_code\",\"id\":3}\n"}},
        {"{\"id\":4,\"method\":\"a.b.broken\"}", {"{\"error\":\"a_b_broken_failed:CaseError.brokenPipe\",\"id\":4}\n"}},
        {"{\"id\":5,\"method\":\"emit\",\"params\":{\"n\":1}}",
         {"{\"data\":{\"n\":1},\"event\":\"tick\"}\n", "{\"id\":5,\"result\":\"done\"}\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 60));
        out.clear();
        server.submit(c.line);
        clock.runUntilIdle();
        EXPECT_EQ(out, c.out);
        // The count must return to zero for dropped lines and failed methods too, not just for
        // successful ones.
        EXPECT_EQ(server.inFlight(), 0u);
    }
}

TEST_F(Server, ASlowRequestDoesNotHoldUpTheNextOne) {
    // Both requests carry id 1 on purpose: an id already in flight is neither refused nor merged,
    // and each request gets its own reply.
    server.submit("{\"id\":1,\"method\":\"wait\",\"params\":{\"seconds\":5}}");
    server.submit("{\"id\":1,\"method\":\"echo\"}");
    clock.runUntilIdle();
    EXPECT_EQ(out, std::vector<std::string>{"{\"id\":1,\"result\":{}}\n"});
    EXPECT_EQ(server.inFlight(), 1u);

    clock.advance(5s);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], "{\"id\":1,\"result\":{\"seconds\":5}}\n");
    EXPECT_EQ(server.inFlight(), 0u);
}

TEST_F(Server, EndOfInputWithNothingInFlightExitsAtOnce) {
    TestTask<> task = serve();
    lines.send("{\"id\":1,\"method\":\"echo\"}");
    // The empty optional is the end-of-input mark. It is queued behind the request, which is still
    // answered.
    lines.send(std::nullopt);
    clock.runUntilIdle();
    EXPECT_EQ(lifecycle, (std::vector<std::string>{"eof", "exit"}));
    EXPECT_EQ(out.size(), 1u);
    EXPECT_TRUE(task.succeeded());
    // No timer for the grace may be left on the clock after the exit.
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

TEST_F(Server, RunningRequestsGetTheGraceAndNoMore) {
    TestTask<> task = serve();
    lines.send("{\"id\":1,\"method\":\"wait\",\"params\":{\"seconds\":3600}}");
    lines.send(std::nullopt);
    clock.runUntilIdle();
    EXPECT_EQ(lifecycle, std::vector<std::string>{"eof"});

    // A step of the wall clock neither ends the grace early nor keeps the server alive.
    clock.setWall(clock.wall() + 24h);
    // At 9.999 seconds the server must still be waiting. The further drainStep carries the clock
    // past ten seconds, where it exits although the request has 3590 seconds left to run.
    clock.advance(10s - 1ms);
    EXPECT_EQ(lifecycle, std::vector<std::string>{"eof"});
    clock.advance(NativeServer::drainStep);
    EXPECT_EQ(lifecycle, (std::vector<std::string>{"eof", "exit"}));
    // The request that outlived the grace is dropped without a reply.
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(task.succeeded());
}

TEST_F(Server, TheGraceEndsWithinAStepOfTheLastRequestFinishing) {
    TestTask<> task = serve();
    lines.send("{\"id\":1,\"method\":\"wait\",\"params\":{\"seconds\":3}}");
    lines.send(std::nullopt);
    clock.runUntilIdle();
    clock.advance(3s);
    // Only the reply is checked at three seconds, because the exit may follow up to one drainStep
    // later.
    EXPECT_EQ(out.size(), 1u);
    clock.advance(NativeServer::drainStep);
    EXPECT_EQ(lifecycle, (std::vector<std::string>{"eof", "exit"}));
}

TEST_F(Server, ARequestAbandonedWithItsServerIsNotAnswered) {
    {
        NativeServer doomed{runtime.main(), table(), [this](std::string_view line) { out.emplace_back(line); }};
        doomed.submit("{\"id\":1,\"method\":\"wait\",\"params\":{\"seconds\":1}}");
        // Running until idle brings the request to its timer, so the server is destroyed with a
        // method suspended halfway. Advancing past that one second then shows that nothing is
        // written.
        clock.runUntilIdle();
    }
    clock.advance(2s);
    EXPECT_TRUE(out.empty());
}

TEST_F(Server, AFloodOfQueuedLinesStillLetsTheMainContextRun) {
    TestTask<> task = serve();
    constexpr int count = 100;
    for (int id = 1; id <= count; ++id) lines.send("{\"id\":" + std::to_string(id) + ",\"method\":\"echo\"}");
    // Posted after all the lines are queued. If the server answered the whole queue without giving
    // way, this entry would land at index 100 and the check below would fail.
    boost::asio::post(runtime.main(), [this] { out.emplace_back("other work"); });
    clock.runUntilIdle();

    ASSERT_EQ(out.size(), count + 1u);
    const auto other = std::find(out.begin(), out.end(), "other work");
    EXPECT_LT(other - out.begin(), count);  // ran before the last queued line was answered
    // With the extra entry gone, the reply to each id sits at index id - 1, which also proves that
    // replies keep the order of the queue.
    out.erase(other);
    for (int id = 1; id <= count; ++id) EXPECT_EQ(out[id - 1], "{\"id\":" + std::to_string(id) + ",\"result\":{}}\n");
    lines.send(std::nullopt);
    clock.runUntilIdle();
    EXPECT_TRUE(task.succeeded());
}

TEST_F(Server, RepliesToQueuedLinesLeaveTogetherAndNoneStaysHeld) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Writes to a real pipe through NativeStdout, so the test sees when bytes actually leave and
    // not just when a reply is made.
    NativeServer piped{runtime.main(), table(), std::make_shared<NativeStdout>(fds[1])};
    // The end-of-input callback is left empty here, so lifecycle records the exit alone.
    TestTask<> task(runtime.main(), piped.serve(lines, NativeServer::serveGrace, clock, {},
                                                [this] { lifecycle.emplace_back("exit"); }));
    lines.send("{\"id\":1,\"method\":\"echo\"}");
    lines.send("{\"id\":2,\"method\":\"wait\",\"params\":{\"seconds\":1}}");
    lines.send("{\"id\":3,\"method\":\"emit\",\"params\":{\"n\":1}}");
    clock.runUntilIdle();
    // Once the queue is empty, nothing is left held while the server waits for input.
    EXPECT_EQ(lumorra::testing::availableInPipe(fds[0]),
              "{\"id\":1,\"result\":{}}\n{\"data\":{\"n\":1},\"event\":\"tick\"}\n{\"id\":3,\"result\":\"done\"}\n");
    // This reply is made while the server sits waiting for input, so it has to leave without
    // another line arriving to push it out.
    clock.advance(1s);
    EXPECT_EQ(lumorra::testing::availableInPipe(fds[0]), "{\"id\":2,\"result\":{\"seconds\":1}}\n");

    // The last reply before the end of input leaves before the exit.
    lines.send("{\"id\":4,\"method\":\"nope\"}");
    lines.send(std::nullopt);
    clock.runUntilIdle();
    EXPECT_EQ(lumorra::testing::availableInPipe(fds[0]), "{\"error\":\"native_method_unknown\",\"id\":4}\n");
    EXPECT_EQ(lifecycle, std::vector<std::string>{"exit"});
    EXPECT_TRUE(task.succeeded());
    ::close(fds[0]);
    ::close(fds[1]);
}

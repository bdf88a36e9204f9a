/*
 * Checks the scripted screen capture that stands in for the real one in tests. Queries take queued
 * answers in order. Streams follow a script that is applied when they are made. Completions,
 * samples and stops run as handlers on one io_context, which drain() empties on the test's thread,
 * so their order can be compared exactly.
 */
#include "LumorraPlatform/testing/capture/ScriptedScreenCapture.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraPlatform/system/PlatformError.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace lumorra::testing {
namespace {

using namespace platform;

// Serves as output and as delegate, so samples and stops land in one list, and the test adds its
// own "started" to it. That list shows their order relative to each other.
class Recorder final : public CaptureStreamOutput, public CaptureStreamDelegate {
public:
    void didOutputSample(const CaptureSample&, CaptureOutputType) override { events.push_back("sample"); }
    void didStopWithError(std::exception_ptr) override { events.push_back("stop"); }
    std::vector<std::string> events;
};

class ScriptedScreenCaptureTest : public ::testing::Test {
protected:
    void drain() {
        // An io_context that ran out of work stays stopped until it is restarted. The loop then
        // polls until a pass finds no handler, which includes those posted by other handlers.
        io.restart();
        while (io.poll() > 0) {
        }
    }
    boost::asio::io_context io;
    ScriptedScreenCapture capture{io.get_executor()};
};

TEST_F(ScriptedScreenCaptureTest, QueriesAnswerAsScripted) {
    // One display with the number 7 and no windows. This is the answer of a query that has nothing
    // else queued.
    capture.setContent({{{7, 100, 50, {0, 0, 100, 50}}}, {}});
    capture.queueAnswer(ScriptedScreenCapture::Failure{"SCStreamErrorDomain", -3801});
    capture.queueAnswer(ScriptedScreenCapture::Delay{});
    // Three queries meet two queued answers: the first fails, the second waits, and the third gets
    // the content.
    TestTask<ShareableContent> failed(io.get_executor(), capture.shareableContent());
    TestTask<ShareableContent> delayed(io.get_executor(), capture.shareableContent());
    TestTask<ShareableContent> plain(io.get_executor(), capture.shareableContent());
    drain();
    ASSERT_TRUE(failed.done());
    EXPECT_EQ(errorCode(failed.error()), "SCStreamErrorDomain(-3801)");
    EXPECT_FALSE(delayed.done());
    // The third query finishes although the second is still waiting, so a delay holds back its own
    // query and no other.
    ASSERT_TRUE(plain.succeeded());
    EXPECT_EQ(plain.value().displays.at(0).displayID, 7U);
    // Lets the delayed query go on, which then succeeds with the content.
    capture.release();
    drain();
    ASSERT_TRUE(delayed.succeeded());
    // Failed and delayed queries count as well.
    EXPECT_EQ(capture.contentQueries(), 3);
}

TEST_F(ScriptedScreenCaptureTest, StreamsPlaceTheFirstSampleAndFailAsScripted) {
    for (const auto order : {ScriptedCaptureStream::StartSample::beforeCompletion, ScriptedCaptureStream::StartSample::afterCompletion}) {
        // The script runs on streams made after this call, so it has to be set before makeStream.
        // The order is captured by value.
        capture.scriptStreams([order](ScriptedCaptureStream& stream) { stream.setStartSample(order, CaptureSample{}); });
        // A new recorder for each round keeps the events of the two orders apart.
        auto recorder = std::make_shared<Recorder>();
        auto stream = capture.makeStream({7, {}}, {}, recorder);
        stream->addOutput(recorder, CaptureOutputType::screen, io.get_executor());
        stream->startCapture([&](std::exception_ptr) { recorder->events.push_back("started"); });
        drain();
        const std::vector<std::string> expected =
            order == ScriptedCaptureStream::StartSample::beforeCompletion ? std::vector<std::string>{"sample", "started"}
                                                                          : std::vector<std::string>{"started", "sample"};
        EXPECT_EQ(recorder->events, expected);
    }

    // Replaces the script of the loop above, so the next stream has no start sample and refuses
    // its output.
    capture.scriptStreams([](ScriptedCaptureStream& stream) {
        stream.failAdd(std::make_exception_ptr(PlatformError("SCStreamErrorDomain", -3802)));
    });
    auto recorder = std::make_shared<Recorder>();
    auto failing = capture.makeStream({7, {}}, {}, recorder);
    EXPECT_THROW(failing->addOutput(recorder, CaptureOutputType::screen, io.get_executor()), PlatformError);
    // The last entry is the stream just made. It can still report a stop to its delegate, although
    // adding the output failed.
    capture.streams().back()->reportStop(std::make_exception_ptr(PlatformError("SCStreamErrorDomain", -3821)));
    drain();
    EXPECT_EQ(recorder->events, std::vector<std::string>{"stop"});
    // The refused addOutput is recorded too, while reportStop, which the test itself calls, is
    // not.
    EXPECT_EQ(capture.streams().back()->calls(), std::vector<std::string>{"addOutput"});
}

}  // namespace
}  // namespace lumorra::testing

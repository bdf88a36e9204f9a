/*
 * Drives a start race from one thread, with the first sample and the start completion recorded in
 * a chosen order. Whichever is recorded first settles the single wait. A completion that loses to
 * a sample still reports confirmedLate or failedLate, so that the caller can act on it, while one
 * that follows another completion is ignored. The context runs only inside drain(), so a test
 * decides whether an event comes before, during or after the wait.
 */
#include "LumorraRemoteMac/capture/HostCaptureStartRace.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraPlatform/system/PlatformError.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace lumorra::host {
namespace {

using Outcome = HostCaptureStartRace::Outcome;
using Kind = HostCaptureStartRace::StartCompletion::Kind;
using testing::TestTask;

std::exception_ptr startFailure() {
    return std::make_exception_ptr(platform::PlatformError("SCStreamErrorDomain", -3802));
}

class HostCaptureStartRaceTest : public ::testing::Test {
protected:
    // Starts the one wait and runs the context until nothing is ready.
    TestTask<Outcome> startWait() {
        TestTask<Outcome> task(io.get_executor(), race.wait());
        drain();
        return task;
    }
    void drain() {
        // A poll that runs out of work leaves the context stopped, and a stopped context runs
        // nothing, so each drain has to restart it first.
        io.restart();
        while (io.poll() > 0) {
        }
    }

    boost::asio::io_context io;
    HostCaptureStartRace race;
};

TEST_F(HostCaptureStartRaceTest, AFailedStartBeforeAnySampleFailsTheWait) {
    auto wait = startWait();
    EXPECT_FALSE(wait.done());
    const auto error = startFailure();
    EXPECT_EQ(race.recordStartCompletion(error).kind, Kind::settled);
    drain();
    ASSERT_TRUE(wait.done());
    // Comparing exception pointers checks that the wait throws the very object that was recorded,
    // not a similar error.
    EXPECT_EQ(wait.error(), error);
    EXPECT_FALSE(race.recordFirstSample());  // the race is settled
}

TEST_F(HostCaptureStartRaceTest, ASampleThenASuccessfulStartIsConfirmedLate) {
    auto wait = startWait();
    EXPECT_TRUE(race.recordFirstSample());
    drain();
    ASSERT_TRUE(wait.succeeded());
    EXPECT_EQ(wait.value(), Outcome::firstSample);
    EXPECT_EQ(race.recordStartCompletion(nullptr), (HostCaptureStartRace::StartCompletion{Kind::confirmedLate, nullptr}));
    EXPECT_FALSE(race.recordFirstSample());
}

TEST_F(HostCaptureStartRaceTest, ASampleThenAFailedStartFailsLateWithTheError) {
    // No one waits yet: the race has to remember the sample until startWait() asks below.
    EXPECT_TRUE(race.recordFirstSample());
    const auto error = startFailure();
    const auto completion = race.recordStartCompletion(error);
    EXPECT_EQ(completion.kind, Kind::failedLate);
    EXPECT_EQ(completion.error, error);
    auto wait = startWait();  // waiting after the race settled answers at once
    ASSERT_TRUE(wait.succeeded());
    EXPECT_EQ(wait.value(), Outcome::firstSample);
}

TEST_F(HostCaptureStartRaceTest, AStartThatReturnsFirstWinsOverEverySample) {
    auto wait = startWait();
    EXPECT_EQ(race.recordStartCompletion(nullptr).kind, Kind::settled);
    EXPECT_FALSE(race.recordFirstSample());
    EXPECT_FALSE(race.recordFirstSample());
    drain();
    ASSERT_TRUE(wait.succeeded());
    EXPECT_EQ(wait.value(), Outcome::startReturned);
}

TEST_F(HostCaptureStartRaceTest, ASecondCompletionIsIgnored) {
    EXPECT_EQ(race.recordStartCompletion(nullptr).kind, Kind::settled);
    // The second completion carries a failure, yet the answer holds no error and the wait below
    // still reports startReturned.
    EXPECT_EQ(race.recordStartCompletion(startFailure()), (HostCaptureStartRace::StartCompletion{Kind::ignored, nullptr}));
    auto wait = startWait();
    ASSERT_TRUE(wait.succeeded());
    EXPECT_EQ(wait.value(), Outcome::startReturned);
}

TEST_F(HostCaptureStartRaceTest, AWaitAfterAFailedStartThrowsAtOnce) {
    const auto error = startFailure();
    race.recordStartCompletion(error);
    // A success that comes after the failure does not replace it; the wait still throws the first
    // error.
    EXPECT_EQ(race.recordStartCompletion(nullptr).kind, Kind::ignored);
    auto wait = startWait();
    ASSERT_TRUE(wait.done());
    EXPECT_EQ(wait.error(), error);
}

}  // namespace
}  // namespace lumorra::host

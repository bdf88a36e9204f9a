/*
 * Checks the retry book that turns a failed upload into an attempt number and a delay for its key,
 * and at times into one pause shared by all keys. Each call to failed() returns the attempt and
 * the relative delay, while `entries` and `pauseUntil` hold absolute times worked out from the
 * `now` passed in. Because the tests supply that time themselves, the expected values are exact
 * and no clock is needed.
 */
#include "LumorraRemoteWebRTC/upload/RemotePathUploadRetry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraRemoteWebRTC/upload/RemoteDiagnosticUploadFailure.h"
#include "LumorraRemoteWebRTC/upload/RemotePathArtifactLocalFailure.h"

namespace lumorra::webrtc {
namespace {

using Outcome = RemotePathUploadRetry::Outcome;
using Entry = RemotePathUploadRetry::Entry;

// Times are in seconds. Small whole numbers keep the sums exact, so the doubles can be compared
// with ==.
constexpr double kNow = 1000;

RemoteDiagnosticUploadFailure status(std::int64_t code, std::optional<std::string> retryAfter = std::nullopt) {
    return RemoteDiagnosticUploadFailure(code, retryAfter, core::WallPoint{std::chrono::seconds(1'700'000'000)});
}

// The delay is 5 doubled for each earlier failure: attempt 6 gives 5 * 32 = 160, and attempt 7
// would give 320 but is cut to 300.
TEST(RemotePathUploadRetry, BacksOffExponentiallyUpToFiveMinutesAndCapsTheAttempt) {
    RemotePathUploadRetry book;
    const double expected[] = {5, 10, 20, 40, 80, 160, 300, 300, 300};
    for (std::int64_t attempt = 1; attempt <= 9; ++attempt) {
        EXPECT_EQ(book.failed("k", status(500), kNow), (Outcome{attempt, expected[attempt - 1]})) << attempt;
    }
    for (int i = 10; i <= 16; ++i) book.failed("k", status(500), kNow);
    // The attempt number stays at 16, yet the entry is still rewritten: its retry time becomes
    // 1001 + 300 = 1301.
    EXPECT_EQ(book.failed("k", status(500), kNow + 1), (Outcome{16, 300}));  // the 17th
    EXPECT_EQ(book.entries.at("k"), (Entry{16, kNow + 1 + 300}));
    EXPECT_EQ(book.pauseUntil, 0);
}

// `delay` counts from the failure, while `pauseUntil` is an absolute time, with 0 for no pause.
struct KindCase {
    const char* name;
    std::exception_ptr error;
    double delay;
    double pauseUntil;
};

// A Retry-After can lengthen the backoff but not shorten it: 600 beats the first delay of 5, while
// 2 leaves it at 5. Permanent failures wait a day (86400) whatever the header says. A 401 pauses
// for 30 although its own key waits 5; a 429 pauses for as long as its delay.
TEST(RemotePathUploadRetry, FirstFailureDelayAndPauseFollowTheKindOfError) {
    // make_exception_ptr stores the static type it is given, so each error is passed as its own
    // type; through a base class it would lose its kind.
    const auto ptr = [](auto error) { return std::make_exception_ptr(error); };
    const KindCase cases[] = {
        {"503 with Retry-After", ptr(status(503, "600")), 600, 0},
        {"500 with a shorter Retry-After", ptr(status(500, "2")), 5, 0},
        {"404 with Retry-After", ptr(status(404, "600")), 86400, 0},
        {"400", ptr(status(400)), 86400, 0},
        {"409", ptr(status(409)), 86400, 0},
        {"410", ptr(status(410)), 86400, 0},
        {"413", ptr(status(413)), 86400, 0},
        {"422", ptr(status(422)), 86400, 0},
        {"401", ptr(status(401)), 5, kNow + 30},
        {"403 with Retry-After", ptr(status(403, "120")), 120, kNow + 120},
        {"429 with Retry-After", ptr(status(429, "90")), 90, kNow + 90},
        {"429", ptr(status(429)), 5, kNow + 5},
        {"decoding", ptr(core::JsonReadError(core::JsonReadFault::keyNotFound, {}, "ok")), 86400, 0},
        {"strict JSON", ptr(core::StrictJsonError(core::StrictJsonFault::malformed, "bad")), 86400, 0},
        {"invalid file", ptr(RemotePathArtifactLocalFailure::invalidFile()), 86400, 0},
        {"transport", ptr(core::URLError(core::URLErrorCode::timedOut)), 5, 0},
        {"other", ptr(std::runtime_error("disk")), 5, 0},
        {"not an exception", ptr(42), 5, 0},
    };
    for (const auto& c : cases) {
        // A new book for each case keeps the attempt at 1 and carries no pause over from the case
        // before.
        RemotePathUploadRetry book;
        EXPECT_EQ(book.failed("k", c.error, kNow), (Outcome{1, c.delay})) << c.name;
        EXPECT_EQ(book.entries.at("k"), (Entry{1, kNow + c.delay})) << c.name;
        EXPECT_EQ(book.pauseUntil, c.pauseUntil) << c.name;
    }
}

TEST(RemotePathUploadRetry, LaterPausesReplaceEarlierOnes) {
    RemotePathUploadRetry book;
    book.failed("a", status(401), kNow);
    // The key's delay doubles to 10, but the pause for a 401 does not grow with the attempts and
    // stays at 30.
    EXPECT_EQ(book.failed("a", status(401), kNow), (Outcome{2, 10}));
    EXPECT_EQ(book.pauseUntil, kNow + 30);

    book.failed("b", status(429, "900"), kNow);
    EXPECT_EQ(book.pauseUntil, kNow + 900);
    // 1001 + 10 = 1011 is earlier than the 1900 set above, so the latest pause wins, not the
    // longest.
    book.failed("c", status(429, "10"), kNow + 1);
    EXPECT_EQ(book.pauseUntil, kNow + 11);  // replaces the later one
    book.failed("d", status(404), kNow + 2);
    EXPECT_EQ(book.pauseUntil, kNow + 11);  // no pause for a permanent failure
}

TEST(RemotePathUploadRetry, FullBookStoresNoNewKeyAndPauses) {
    RemotePathUploadRetry book;
    // A 500 sets no pause, so filling the book to its limit of 512 leaves pauseUntil untouched for
    // the checks below.
    for (int i = 0; i < 512; ++i) book.failed("k" + std::to_string(i), status(500), kNow);
    ASSERT_EQ(book.entries.size(), 512u);

    EXPECT_EQ(book.failed("new", status(401), kNow), (Outcome{1, 5}));
    EXPECT_FALSE(book.entries.contains("new"));
    EXPECT_EQ(book.pauseUntil, kNow + 300);  // replaces the 401's pause

    // A key already in the full book is still updated: its second failure gives a delay of 10 and
    // a retry at 1001 + 10 = 1011.
    EXPECT_EQ(book.failed("k7", status(500), kNow + 1), (Outcome{2, 10}));
    EXPECT_EQ(book.entries.at("k7"), (Entry{2, kNow + 11}));
    EXPECT_EQ(book.entries.size(), 512u);
}

TEST(RemotePathUploadRetry, RetainDropsTheKeysNotGiven) {
    RemotePathUploadRetry book;
    for (const char* key : {"a", "b", "c"}) book.failed(key, status(500), kNow);
    // "z" has no entry, and retaining it must not create one.
    book.retain({"b", "z"});
    EXPECT_EQ(book.entries.size(), 1u);
    EXPECT_TRUE(book.entries.contains("b"));
}

TEST(RemotePathArtifactLocalFailure, InvalidFileHasNumericCodeZero) {
    const auto failure = RemotePathArtifactLocalFailure::invalidFile();
    EXPECT_EQ(failure.number(), 0);
    EXPECT_EQ(failure.code(), "RemotePathArtifactLocalFailure.invalidFile");
}

}  // namespace
}  // namespace lumorra::webrtc

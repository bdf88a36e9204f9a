/*
 * Checks how rejected and verified connections to hosts are recorded in memory and in a pending
 * file. The book's clock is set by hand, its file work is queued on the fixture's context and its
 * sender is replaced by a counter, so time and writes move only when a test says so. A test notes
 * events, then stored() runs the queued work, decodes the file and compares it with the record in
 * memory. The last test stands apart and sends real requests to a loopback server.
 */
#include "LumorraMacKit/origin/LumorraOriginBook.h"

#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Utf8.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>

using namespace lumorra::mackit;
using namespace lumorra::testing;
namespace core = lumorra::core;
using namespace std::chrono_literals;

namespace {

// The same instant the fixture sets on its clock, as a double because events keep their time as
// milliseconds in a double.
constexpr double kStart = 1'700'000'000'000.0;

class LumorraOriginBookTest : public ::testing::Test {
protected:
    // This body runs after book_ has been initialised, so the book is built before the clock gets
    // its value. The expected times hold only because the time is read when an event is noted.
    LumorraOriginBookTest() { clock_.setWall(core::WallPoint(std::chrono::milliseconds(1'700'000'000'000))); }

    // A second book made over the same file acts like a restarted process: it has the file to go
    // on but none of the earlier book's memory.
    std::shared_ptr<LumorraOriginBook> makeBook() {
        LumorraOriginBook::Options options;
        options.file = file();
        options.endpoint = "https://api.service.test/api/v1/origin-identity";
        options.now = LumorraOriginBook::wallMilliseconds(clock_);
        options.post = [this](core::HttpRequest, std::function<void(int)>) { ++sent_; };
        // The context serves as the pool for blocking work, so a write stays queued until settle()
        // runs it.
        options.blockingPool = io_.get_executor();
        return LumorraOriginBook::create(std::move(options));
    }

    std::filesystem::path file() const { return home_.path() / ".lumorra" / "origin-identity-pending.json"; }

    void settle() {
        // Needed before every further poll, since a context that has run out of work stays
        // stopped. poll() then runs what is ready and does not wait for more.
        io_.restart();
        io_.poll();
    }

    // What the file holds; every write must equal the record in memory.
    LumorraOriginPending stored() {
        settle();
        auto bytes = contentOf(file());
        // A missing file is reported with ADD_FAILURE and an empty record, as the fatal ASSERT
        // macros cannot be used in a function that returns a value.
        if (!bytes) {
            ADD_FAILURE() << "no pending file";
            return {};
        }
        auto pending = LumorraOriginPending::decode(*bytes);
        EXPECT_EQ(pending, book_->pending());
        return pending;
    }

    void writeFile(const std::string& text) {
        std::filesystem::create_directories(file().parent_path());
        core::writeFileAtomically(file(), core::asBytes(text));
    }

    TemporaryHome home_;
    ManualClock clock_;
    boost::asio::io_context io_;
    int sent_ = 0;
    // Declared last because makeBook() uses the home folder, the clock, the context and the
    // counter above. It is also released first, while those still exist.
    std::shared_ptr<LumorraOriginBook> book_ = makeBook();
};

}  // namespace

TEST_F(LumorraOriginBookTest, RejectionsWithinTenMinutesReplaceTheEarlierEventInPlace) {
    struct Case {
        const char* name;
        core::Duration step;  // from the first rejection of a host to the second
        std::size_t events;
    };
    // The window is open at its far end: a repeat after 599,999 ms replaces the earlier event, and
    // one after exactly 600,000 ms is added. A negative distance, from a clock that was set back,
    // also counts as outside the window.
    const std::vector<Case> cases{
        {"599,999 ms later", 599'999ms, 2},
        {"600,000 ms later", 600'000ms, 3},
        {"clock set back", -1ms, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file and building a new book gives each case an empty record, otherwise
        // events of the case before would be counted too.
        std::filesystem::remove(file());
        book_ = makeBook();
        const core::WallPoint start = clock_.wall();
        book_->noteRejected("api.service.test", "pin_mismatch", "First Org", "0123abcd");
        clock_.advance(1ms);
        // Another host's event lies between the two rejections. It shows that the search goes by
        // host and not just to the newest event, and that a replacement keeps its position.
        book_->noteRejected("relay.service.test", "pin_mismatch", std::nullopt, std::nullopt);
        // Measured from the first rejection, so the 1 ms advance above does not add to the step.
        clock_.setWall(start + c.step);
        book_->noteRejected("api.service.test", "self_signed", "Second Org", "ABCDEF0123");

        const auto events = stored().events;
        ASSERT_EQ(events.size(), c.events);
        // Taken from this round's start and not from kStart, because the clock is not reset
        // between cases.
        const double first = std::chrono::duration<double, std::milli>(start.time_since_epoch()).count();
        if (c.events == 2) {  // replaced where it stood, with the newer time and details
            EXPECT_EQ(events[0].hostname, "api.service.test");
            EXPECT_EQ(events[0].occurredAt, first + 599'999);
            EXPECT_EQ(events[0].rejection, "self_signed");
            EXPECT_EQ(events[0].leafOrg, "Second Org");
            // The prefix is put in lower case and cut to eight characters: ABCDEF0123 becomes
            // abcdef01.
            EXPECT_EQ(events[0].spkiPrefix, "abcdef01");
            EXPECT_EQ(events[1].hostname, "relay.service.test");
        } else {
            EXPECT_EQ(events[0].occurredAt, first);
            EXPECT_EQ(events[0].rejection, "pin_mismatch");
            EXPECT_EQ(events[2].rejection, "self_signed");
        }
    }
    EXPECT_EQ(sent_, 0);  // the sender is held, never used
}

TEST_F(LumorraOriginBookTest, OnlyTheFirstVerificationAfterARejectionIsRecorded) {
    book_->noteVerified("api.service.test");  // never rejected in this process
    // Any queued write has to run first, or the missing file would prove nothing.
    settle();
    EXPECT_TRUE(book_->pending().events.empty());
    EXPECT_FALSE(std::filesystem::exists(file()));

    book_->noteRejected("api.service.test", "pin_mismatch", std::nullopt, "0123abcd");
    clock_.advance(5s);
    book_->noteVerified("api.service.test");
    clock_.advance(5s);
    // The first verification used up the rejection, so this one, ten seconds after it, adds no
    // event.
    book_->noteVerified("api.service.test");

    const auto events = stored().events;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].result, "rejected");
    EXPECT_EQ(events[0].winningPath, std::nullopt);
    // Compared as a whole, so the fields not set here, such as the rejection and the organisation,
    // must still have their defaults in the recorded event.
    LumorraOriginEvent verified;
    verified.hostname = "api.service.test";
    verified.result = "verified";
    verified.deviceId = "unscoped";
    verified.occurredAt = kStart + 5'000;
    verified.winningPath = "system";
    EXPECT_EQ(events[1], verified);
}

TEST_F(LumorraOriginBookTest, KeepsTheLast64EventsInAnOwnerOnlyFile) {
    // Each host name is different, so no event replaces another although the clock stands still.
    // The 65th pushes out the oldest, host0, which leaves host1 to host64.
    for (int i = 0; i < 65; ++i) {
        book_->noteRejected("host" + std::to_string(i) + ".service.test", "untrusted_chain", std::nullopt,
                            std::nullopt);
    }
    const auto events = stored().events;
    ASSERT_EQ(events.size(), 64u);
    EXPECT_EQ(events.front().hostname, "host1.service.test");
    EXPECT_EQ(events.back().hostname, "host64.service.test");
    EXPECT_EQ(modeOf(file()), 0600u);
}

TEST_F(LumorraOriginBookTest, CutsTheOrganisationAndPrefix) {
    std::string org;
    // One visible character made of a letter and a combining accent, three bytes in all. The 70 of
    // them take 210 bytes, and a limit counted in bytes or code points would keep fewer than the
    // expected 64.
    for (int i = 0; i < 70; ++i) org += "e\xCC\x81";
    book_->noteRejected("api.service.test", "pin_mismatch", org, "0123ABCD4567");
    const auto event = stored().events.at(0);
    EXPECT_EQ(core::graphemeCount(*event.leafOrg), 64u);
    EXPECT_EQ(event.spkiPrefix, "0123abcd");
}

TEST_F(LumorraOriginBookTest, MergesAVersion1FileAndReplacesAnyOther) {
    // Its host differs from the one noted below, so it can be dropped only because the file was
    // not accepted, never by replacement.
    const std::string oldEvent =
        R"({"hostname":"api.service.test","path":"system","result":"rejected","elapsedMs":0,)"
        R"("deviceId":"unscoped","occurredAt":1600000000000,"rejection":"pin_mismatch"})";
    struct Case {
        const char* name;
        std::string file;
        std::size_t events;
        std::optional<double> nextFlushAt;
        std::optional<std::int64_t> failures;
    };
    // An accepted file keeps its failure count, and a missing flush time becomes 0. When the file
    // is not accepted, its flush time and failures go with its events, and a single incomplete
    // event is enough for that.
    const std::vector<Case> cases{
        {"version 1 without nextFlushAt", R"({"version":1,"failures":3,"events":[)" + oldEvent + "]}", 2, 0.0, 3},
        {"version 1 with nextFlushAt", R"({"version":1,"nextFlushAt":1600000000001,"events":[)" + oldEvent + "]}", 2,
         1600000000001.0, std::nullopt},
        {"version 2", R"({"version":2,"nextFlushAt":5,"failures":1,"events":[)" + oldEvent + "]}", 1, std::nullopt,
         std::nullopt},
        {"not JSON", "{\"version\":1,", 1, std::nullopt, std::nullopt},
        {"an event without its device", R"({"version":1,"events":[{"hostname":"a","path":"system",)"
                                        R"("result":"rejected","elapsedMs":0,"occurredAt":1}]})", 1, std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.file);
        book_ = makeBook();
        book_->noteRejected("relay.service.test", "self_signed", std::nullopt, std::nullopt);
        const auto pending = stored();
        // Holds for the version 2 file as well, since it is replaced by a new record and not
        // carried on.
        EXPECT_EQ(pending.version, 1);
        ASSERT_EQ(pending.events.size(), c.events);
        EXPECT_EQ(pending.events.back().hostname, "relay.service.test");
        if (c.events == 2) {
            EXPECT_EQ(pending.events.front().occurredAt, 1600000000000.0);
        }
        EXPECT_EQ(pending.nextFlushAt, c.nextFlushAt);
        EXPECT_EQ(pending.failures, c.failures);
    }
}

TEST_F(LumorraOriginBookTest, AFailedWriteKeepsTheEventsForTheNextOne) {
    std::filesystem::create_directories(home_.path() / ".lumorra");
    // A folder at this path makes the write fail while the noted event stays in memory.
    std::filesystem::create_directory(file());  // a folder where the file should be
    book_->noteRejected("api.service.test", "pin_mismatch", std::nullopt, std::nullopt);
    settle();
    EXPECT_EQ(book_->pending().events.size(), 1u);

    std::filesystem::remove(file());
    // An hour is well past the ten-minute window, so the second rejection of the same host is
    // added. Finding two events in the file then proves that the first outlived the failed write.
    clock_.advance(1h);
    book_->noteRejected("api.service.test", "pin_mismatch", std::nullopt, std::nullopt);
    EXPECT_EQ(stored().events.size(), 2u);
}

TEST(LumorraOriginBookSender, ReportsTheStatusOrZero) {
    boost::asio::io_context io;
    LoopbackHttpServer server;
    ScriptedResponse answer;
    answer.status = 202;
    server.setResponse(answer);
    core::HttpClient client(core::HttpClient::Options{});
    const auto post = LumorraOriginBook::defaultPost(io.get_executor(), [&]() -> core::HttpClient& { return client; });

    std::vector<int> statuses;
    core::HttpRequest request;
    request.method = "POST";
    request.url = server.url("/api/v1/origin-identity");
    post(request, [&](int status) { statuses.push_back(status); });
    // A port that refuses connections gives no HTTP status at all, which the sender reports as 0.
    request.url = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::refusingPort()) + "/";
    post(request, [&](int status) { statuses.push_back(status); });
    runUntil(io, [&] { return statuses.size() >= 2; });
    // The two requests may finish in either order, so the statuses are sorted before comparing.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{0, 202}));
}

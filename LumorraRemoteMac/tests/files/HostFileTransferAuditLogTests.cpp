/*
 * Exercises an audit log that keeps one JSON object per line, and checks its bytes, file modes and
 * pruning on a real file in a temporary home. Appending, pruning and reading all work on the same
 * path, and the log takes its time from the fixture's now, so tests expire entries by changing
 * timestamps or that field. Expected content is built with the same canonical encoder and compared
 * byte for byte. Some tests write the file directly, which leaves the log object's append count as
 * it was.
 */
#include "LumorraRemoteMac/files/HostFileTransferAuditLog.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;
using protocol::RemoteFileHostAuditEvent;

constexpr std::int64_t kDay = HostFileTransferAuditLog::dayMs;

class HostFileTransferAuditLogTest : public ::testing::Test {
protected:
    // The default of 4096 bytes is also the smallest cap the log accepts, so tests of the size
    // limit work at that bound.
    HostFileTransferAuditLog makeLog(int days = 1, std::int64_t maxBytes = 4'096) {
        return HostFileTransferAuditLog(file, days, maxBytes, [this] { return now; }, temporary.path());
    }
    static RemoteFileHostAuditEvent event(std::int64_t timestampMs, std::string path = "/Users/a/f.txt") {
        return {timestampMs, RemoteFileHostAuditEvent::Action::upload, RemoteFileHostAuditEvent::Outcome::ok,
                std::move(path), 12, std::nullopt, core::Uuid::fromText("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")};
    }
    static std::string line(const RemoteFileHostAuditEvent& e) { return core::writeCanonicalJson(e.toJson()) + "\n"; }
    std::string content() const {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Replaces the whole file and creates its folders first, without the log taking part.
    void write(const std::string& bytes) const {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    static mode_t mode(const fs::path& path) {
        // lstat looks at the entry itself, so a link would be reported with its own mode and not
        // with that of its target.
        struct stat status {};
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }

    lumorra::testing::TemporaryHome temporary;
    fs::path file = temporary.path() / "Library/Application Support/Lumorra/FileTransfer/host-audit.jsonl";
    // Far enough from zero that timestamps several days back stay positive.
    std::int64_t now = 100 * kDay;
};

TEST_F(HostFileTransferAuditLogTest, AppliesLowerBoundsAndKeepsThePrivateModes) {
    // Zero and negative day counts are raised to one day, just as a cap of 100 bytes is raised to
    // 4096.
    for (int days : {0, -3}) EXPECT_EQ(makeLog(days, 100).retentionMs(), kDay);
    EXPECT_EQ(makeLog(0, 100).maxBytes(), 4'096);
    EXPECT_EQ(makeLog(30, 2'097'152).retentionMs(), 30 * kDay);

    auto log = makeLog();
    log.record(event(now));
    // The log creates both folders itself and keeps them private to the owner, as it does the
    // file.
    EXPECT_EQ(mode(file.parent_path()), 0700);
    EXPECT_EQ(mode(file.parent_path().parent_path()), 0700);
    EXPECT_EQ(mode(file), 0600);
    EXPECT_EQ(content(), line(event(now)));

    ::chmod(file.c_str(), 0644);
    // An append to an existing file must restore the private mode too, not only the append that
    // creates it.
    log.record(event(now));
    EXPECT_EQ(mode(file), 0600);
    ::chmod(file.c_str(), 0644);
    // Nothing is expired here, so the mode has to be restored even when the prune drops no line.
    log.prune();
    EXPECT_EQ(mode(file), 0600);
    EXPECT_EQ(content(), line(event(now)) + line(event(now)));
}

TEST_F(HostFileTransferAuditLogTest, TheSixtyFourthAppendPrunesASmallFile) {
    // The large cap keeps size out of play, so only the append count can start a prune.
    auto log = makeLog(1, 1'000'000);
    for (int i = 0; i < 63; ++i) log.record(event(now - 2 * kDay));
    // An event that cannot be encoded writes and counts nothing.
    log.record(event(now, "/bad\xff"));
    std::string expired;
    for (int i = 0; i < 63; ++i) expired += line(event(now - 2 * kDay));
    // All 63 lines are two days old with one day of retention and still stand. Had the event that
    // failed to encode counted as the 64th append, they would be gone.
    EXPECT_EQ(content(), expired);

    // An explicit prune leaves the append count alone.
    write(expired);
    log.prune();
    EXPECT_EQ(content(), "");
    write(expired);
    // This is the 64th counted append. It prunes the 63 refilled lines and keeps its own; if the
    // explicit prune had reset the count, the old lines would still be there.
    log.record(event(now));
    EXPECT_EQ(content(), line(event(now)));
}

TEST_F(HostFileTransferAuditLogTest, AnEventExactlyAtTheCutoffStays) {
    auto log = makeLog();
    // The two lines differ by one millisecond around the cutoff, which is itself inside the
    // retention.
    write(line(event(now - kDay - 1)) + line(event(now - kDay)));
    log.prune();
    EXPECT_EQ(content(), line(event(now - kDay)));
}

TEST_F(HostFileTransferAuditLogTest, AnAppendPastTheCapKeepsTheNewestLinesThatFit) {
    auto log = makeLog();
    std::vector<std::string> written;
    for (int i = 0; i < 5; ++i) {
        // Timestamps fall as i grows, so the first line written has the latest time and is still
        // the one dropped: newest means last appended. Each line gets its own filler letter, which
        // makes a wrong survivor visible.
        const auto e = event(now - i, "/Users/a/" + std::string(800, 'a' + i));
        written.push_back(line(e));
        log.record(e);
    }
    // These two checks hold the test to its premise that four lines fit under the cap and five do
    // not. All five lines have the same length, so the first stands for the rest.
    ASSERT_LE(written[0].size() * 4, 4'096u);
    ASSERT_GT(written[0].size() * 5, 4'096u);
    EXPECT_EQ(content(), written[1] + written[2] + written[3] + written[4]);
}

TEST_F(HostFileTransferAuditLogTest, ALineLongerThanTheCapSurvivesAlone) {
    auto log = makeLog();
    log.record(event(now));
    const auto big = event(now, "/Users/a/" + std::string(5'000, 'x'));
    log.record(big);
    // The newest line is kept whole even though it alone exceeds 4096 bytes; only the older line
    // gives way.
    EXPECT_EQ(content(), line(big));
}

TEST_F(HostFileTransferAuditLogTest, AllExpiredLeavesAnEmptyFile) {
    auto log = makeLog();
    log.record(event(now));
    log.record(event(now));
    now += 2 * kDay;
    log.prune();
    // The file is emptied in place and not removed, and it keeps its private mode.
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_EQ(mode(file), 0600);
}

TEST_F(HostFileTransferAuditLogTest, ADamagedLineIsSkippedAndDroppedNeighboursStayByteExact) {
    // The spacing and key order differ from the canonical form, so a prune that encoded kept lines
    // anew would change these bytes. The timestamp equals 100 days in milliseconds, which is
    // recent enough to stay.
    const std::string first = R"({ "timestampMs": 8640000000, "path": "/a", "action": "upload", "outcome": "ok" })";
    // Valid JSON, but copy is not an action the event reader knows.
    const std::string damaged = R"({"timestampMs":8640000000,"action":"copy","outcome":"ok","path":"/b"})";
    const std::string last = R"({"action":"browse","outcome":"failed","path":"/c","timestampMs":8640000001})";
    write(first + "\n\n" + damaged + "\nnot json\n" + last + "\n");

    auto log = makeLog();
    const auto events = log.recentEvents(10);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].path, "/a");
    EXPECT_EQ(events[1].path, "/c");

    log.prune();
    // The blank line goes together with the two unreadable ones, while the good lines are copied
    // as they were.
    EXPECT_EQ(content(), first + "\n" + last + "\n");
}

TEST_F(HostFileTransferAuditLogTest, RecentEventsGivesTheNewestOldestFirst) {
    auto log = makeLog(30, 2'097'152);
    log.record(event(now - 31 * kDay));  // expired, never returned
    // Timestamps run from now - 25 to now - 1, so the newest ten start at now - 10.
    for (int i = 0; i < 25; ++i) log.record(event(now - 25 + i));
    const auto events = log.recentEvents(10);
    ASSERT_EQ(events.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(events[i].timestampMs, now - 10 + i);
    EXPECT_EQ(log.recentEvents(100).size(), 25u);
    // A limit of zero or below yields an empty list.
    EXPECT_TRUE(log.recentEvents(0).empty());
    EXPECT_TRUE(log.recentEvents(-1).empty());
}

TEST_F(HostFileTransferAuditLogTest, AMissingFileGivesNothingAndIsNotCreated) {
    auto log = makeLog();
    EXPECT_TRUE(log.recentEvents(10).empty());
    log.prune();
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(HostFileTransferAuditLogTest, OptionalFieldsAreLeftOutAndReadBackAbsent) {
    auto log = makeLog();
    const RemoteFileHostAuditEvent bare{now, RemoteFileHostAuditEvent::Action::mkdir,
                                        RemoteFileHostAuditEvent::Outcome::denied, "/Users/a/New",
                                        std::nullopt, std::nullopt, std::nullopt};
    log.record(bare);
    // Keys are sorted, slashes are escaped, and an absent value has no key at all, not a null.
    EXPECT_EQ(content(), R"({"action":"mkdir","outcome":"denied","path":"\/Users\/a\/New","timestampMs":)" +
                             std::to_string(now) + "}\n");
    EXPECT_EQ(log.recentEvents(1), std::vector<RemoteFileHostAuditEvent>{bare});
}

TEST_F(HostFileTransferAuditLogTest, ALinkAtTheLogPathIsNotFollowed) {
    const fs::path victim = temporary.path() / ".profile";
    std::ofstream(victim) << "export PATH=/usr/bin\n";
    ::chmod(victim.c_str(), 0644);
    fs::create_directories(file.parent_path());
    fs::create_symlink(victim, file);

    auto log = makeLog();
    // The path holds a line break and shell text, which would show up in the target if the append
    // went through the link.
    log.record(event(now, "/Users/a/\n$(evil)"));
    log.prune();
    EXPECT_TRUE(log.recentEvents(10).empty());

    std::ifstream in(victim);
    std::ostringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), "export PATH=/usr/bin\n");
    // The log sets its own file to 0600, so an unchanged 0644 shows that no mode change reached
    // the target either.
    EXPECT_EQ(mode(victim), 0644);
    EXPECT_TRUE(fs::is_symlink(file));
}

TEST_F(HostFileTransferAuditLogTest, ALinkInPlaceOfOneOfTheLogsFoldersIsNotFollowed) {
    // Elsewhere holds a log of its own that must be neither read, appended to nor rewritten.
    const fs::path elsewhere = temporary.path() / "elsewhere";
    for (const fs::path& planted : {file.parent_path(), file.parent_path().parent_path()}) {
        // Clears the link of the previous round; remove_all deletes a link without entering its
        // target.
        fs::remove_all(temporary.path() / "Library");
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere / file.parent_path().filename());
        // One current and one expired line: a read through the link would return the first, and a
        // prune through it would drop the second.
        const std::string foreign = line(event(now)) + line(event(now - 2 * kDay));
        // A copy lies at each place the log path can resolve to: directly in elsewhere when the
        // inner folder is the link, one level deeper when the outer one is.
        for (const fs::path& copy : {elsewhere / file.filename(), elsewhere / file.parent_path().filename() / file.filename()})
            std::ofstream(copy, std::ios::binary) << foreign;
        fs::create_directories(planted.parent_path());
        fs::create_directory_symlink(elsewhere, planted);

        auto log = makeLog();
        log.record(event(now));
        log.prune();
        EXPECT_TRUE(log.recentEvents(10).empty()) << planted;
        for (const fs::path& copy : {elsewhere / file.filename(), elsewhere / file.parent_path().filename() / file.filename()}) {
            std::ifstream in(copy, std::ios::binary);
            std::ostringstream kept;
            kept << in.rdbuf();
            EXPECT_EQ(kept.str(), foreign) << planted;
        }
        EXPECT_TRUE(fs::is_symlink(planted));
    }
}

}  // namespace
}  // namespace lumorra::host

/*
 * Checks a journal that keeps one entry per session in memory, writes the list to a JSON file
 * after a short delay, and can keep a second file counting the open sessions. Loading validates
 * and trims the stored entries, and record() merges updates into them and schedules the write.
 * Most tests work on real files in a temporary home, while a manual clock decides when writes and
 * refreshes happen. Opening a second journal on the same path is how the tests read back what was
 * written. Code that changes url must do so before open(), which passes the path on.
 */
#include "LumorraRemoteMac/session/HostSessionDiagnosticJournal.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Journal = HostSessionDiagnosticJournal;
using lumorra::testing::ManualClock;
using lumorra::testing::TemporaryHome;
using lumorra::testing::TestTask;

// Upper-case here while the host id below is lower-case; both are accepted in valid entries.
const std::string session = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
const std::string host = "0b5c9e3a-7d41-4f2e-9a6b-3c8d1e2f4a5b";

std::string sessionNumber(int n) {
    // 36 characters of UUID text plus the terminating zero. The number is padded to twelve digits,
    // so 8 ends in 000000000008.
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

// A file that can't be opened reads as an empty string, so absence has to be checked with
// fs::exists().
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // Replaces earlier content. The temporary stream is closed at the end of the statement, so the
    // text is on file before a journal loads it.
    std::ofstream(path, std::ios::binary) << text;
}

unsigned mode(const fs::path& path) {
    // Zeroed first, so a path that stat() can't read yields mode 0 and fails the comparison
    // instead of giving a random value.
    struct stat info{};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// One stored entry; updatedAt counts seconds from 2001-01-01.
std::string stored(const std::string& id, const std::string& state, double updatedAt, const std::string& extra = "") {
    // The extra text is spliced in after a complete member, so it has to start with a comma.
    return R"({"sessionId":")" + id + R"(","hostId":")" + host + R"(","state":")" + state +
           R"(","updatedAt":)" + std::to_string(updatedAt) + extra + "}";
}

class JournalTest : public ::testing::Test {
protected:
    // The journal takes now as a fixed argument, apart from the clock that times its writes.
    std::shared_ptr<Journal> open(bool withPresence = false) {
        return Journal::create(url, now, withPresence ? std::optional(presenceURL) : std::nullopt, runtime.blocking(),
                               clock);
    }
    void flush(Journal& journal) {
        TestTask<> task(runtime.main(), journal.flush());
        clock.runUntilIdle();
        ASSERT_TRUE(task.succeeded());
    }
    static std::vector<std::string> states(const Journal& journal) {
        std::vector<std::string> result;
        for (const auto& entry : journal.snapshot()) result.push_back(entry.sessionId + " " + entry.state);
        return result;
    }

    // The paths below are derived from home, then from directory, so this declaration order has to
    // hold.
    TemporaryHome home;
    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    fs::path directory = platform::PlatformPaths(home.path(), home.sharedRoot(), home.temporaryRoot()).lumorraSupport() /
                         "remote-host";
    fs::path url = directory / "session-diagnostics.json";
    fs::path presenceURL = directory / "active-session.json";
    // 2027-01-15T08:00:00Z, and the same instant in the stored form.
    core::WallPoint now = core::WallPoint(1'800'000'000s);
    // 978,307,200 seconds lie between 1970 and 2001, so the stored value is 821,692,800.
    double storedNow = 1'800'000'000.0 - 978'307'200.0;
};

TEST_F(JournalTest, LoadMarksOpenSessionsInterruptedWithoutWriting) {
    const std::string text = "[" + stored(sessionNumber(1), "streaming", storedNow - 60, R"(,"pathType":"relay")") +
                             "," + stored(sessionNumber(2), "closed", storedNow - 30, R"(,"closeReason":"peer_left")") +
                             "]";
    write(url, text);
    const auto journal = open();
    const auto entries = journal->snapshot();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].state, "interrupted");
    EXPECT_EQ(entries[0].closeReason, "host_process_interrupted");
    EXPECT_EQ(entries[0].pathType, "relay");
    // Marking an entry interrupted keeps its stored time rather than using the time of loading.
    EXPECT_EQ(entries[0].updatedAt, now - 60s);
    EXPECT_EQ(entries[1].state, "closed");
    EXPECT_EQ(entries[1].closeReason, "peer_left");
    clock.runUntilIdle();
    // The marks exist in memory only. The file is still byte for byte the same after all ready
    // work has run.
    EXPECT_EQ(read(url), text);

    flush(*journal);
    const auto reloaded = open()->snapshot();
    // Loading the flushed file gives equal entries, so an interrupted entry is not altered by
    // another load.
    EXPECT_EQ(reloaded, entries);
}

TEST_F(JournalTest, LoadKeepsOnlyValidRecentEntries) {
    const std::string one = stored(session, "streaming", storedNow);
    const std::string valid = "[" + one + "]";
    struct Case {
        const char* name;
        std::string text;
        std::size_t expected;
    };
    std::string forty = "[";
    // Stored oldest first, one second apart, from 40 seconds before now up to 1 second before it.
    for (int i = 0; i < 40; ++i) forty += (i ? "," : "") + stored(sessionNumber(i), "closed", storedNow - 40 + i);
    forty += "]";
    // Trailing spaces keep the JSON valid, so in the first two cases only the size decides: 65,536
    // bytes load, 65,537 do not. Seven days are 7 * 86,400 = 604,800 seconds, and an entry of
    // exactly that age is kept.
    const Case cases[] = {
        {"at the size limit", valid + std::string(65'536 - valid.size(), ' '), 1},
        {"one byte over the size limit", valid + std::string(65'537 - valid.size(), ' '), 0},
        {"not JSON", "[{", 0},
        {"not an array", one, 0},
        {"a required key missing", R"([{"sessionId":")" + session + R"(","state":"closed","updatedAt":1}])", 0},
        {"lower-case session id", "[" + stored("e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "closed", storedNow) + "]", 1},
        {"session id not a UUID", "[" + stored("session-1", "closed", storedNow) + "]", 0},
        {"unknown state", "[" + stored(session, "paused", storedNow) + "]", 0},
        {"unknown path", "[" + stored(session, "closed", storedNow, R"(,"pathType":"wifi")") + "]", 0},
        {"null optional keys and an unknown key",
         "[" + stored(session, "closed", storedNow, R"(,"pathType":null,"closeReason":null,"extra":1)") + "]", 1},
        {"upper-case close reason", "[" + stored(session, "closed", storedNow, R"(,"closeReason":"Peer_left")") + "]", 0},
        {"empty close reason", "[" + stored(session, "closed", storedNow, R"(,"closeReason":"")") + "]", 0},
        {"65-byte close reason",
         "[" + stored(session, "closed", storedNow, R"(,"closeReason":")" + std::string(65, 'a') + "\"") + "]", 0},
        {"64-byte close reason",
         "[" + stored(session, "closed", storedNow, R"(,"closeReason":")" + std::string(64, 'a') + "\"") + "]", 1},
        {"exactly seven days old", "[" + stored(session, "closed", storedNow - 604'800) + "]", 1},
        {"one second older", "[" + stored(session, "closed", storedNow - 604'801) + "]", 0},
        {"dated after now", "[" + stored(session, "closed", storedNow + 3600) + "]", 1},
        {"forty entries", forty, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites the file on each turn, and a new journal loads it, so no case sees the
        // entries of another.
        write(url, c.text);
        const auto entries = open()->snapshot();
        EXPECT_EQ(entries.size(), c.expected);
        // Of forty entries the newest 32 stay, so the first 40 - 32 = 8 go and numbers 8 to 39
        // remain.
        if (c.expected == 32) {
            EXPECT_EQ(entries.front().sessionId, sessionNumber(8));
            EXPECT_EQ(entries.back().sessionId, sessionNumber(39));
        }
    }
}

TEST_F(JournalTest, InvalidRecordsChangeNothing) {
    const auto journal = open(true);
    // The loader sets this state itself, but record() does not accept it from a caller.
    journal->record(session, host, "interrupted", std::nullopt, std::nullopt, now);
    journal->record("not-a-uuid", host, "streaming", std::nullopt, std::nullopt, now);
    journal->record(session, "E621E1F8-C36C-495A-93FC", "streaming", std::nullopt, std::nullopt, now);
    journal->record(session, host, "streaming", "wifi", std::nullopt, now);
    // Covers an upper-case letter, an empty text, one byte more than the 64 allowed, and a hyphen.
    for (const std::string& reason : {std::string("Peer_left"), std::string(), std::string(65, 'a'), std::string("a-b")}) {
        journal->record(session, host, "closed", std::nullopt, reason, now);
    }
    // Well past the 250ms write delay, so a write scheduled by mistake would have created a file
    // by now.
    clock.advance(1s);
    EXPECT_TRUE(journal->snapshot().empty());
    EXPECT_FALSE(fs::exists(url));
    EXPECT_FALSE(fs::exists(presenceURL));
}

TEST_F(JournalTest, RecordsMergeIntoOneEntryPerSession) {
    const auto journal = open();
    // A first record without a state starts the entry as "signaling".
    journal->record(session, host, std::nullopt, std::nullopt, std::nullopt, now);
    ASSERT_EQ(journal->snapshot().size(), 1u);
    EXPECT_EQ(journal->snapshot()[0].state, "signaling");

    journal->record(session, host, "connected", "relay", std::nullopt, now + 1s);
    // A second session in between makes the later move to the end visible.
    journal->record(sessionNumber(1), host, "streaming", std::nullopt, std::nullopt, now + 2s);
    // Absent arguments keep what is stored; the updated entry moves to the end.
    journal->record(session, host, "streaming", std::nullopt, std::nullopt, now + 3s);
    const auto entries = journal->snapshot();
    ASSERT_EQ(entries.size(), 2u);
    // The path "relay" comes from the earlier record, while state and time come from the last one.
    EXPECT_EQ(entries[1], (Journal::Entry{session, host, "streaming", "relay", std::nullopt, now + 3s}));
}

TEST_F(JournalTest, TheThirtyThirdSessionEvictsTheOldest) {
    const auto journal = open();
    for (int i = 0; i < 33; ++i) journal->record(sessionNumber(i), host, "streaming", std::nullopt, std::nullopt, now + i * 1s);
    const auto entries = journal->snapshot();
    ASSERT_EQ(entries.size(), 32u);
    // Sessions 0 to 32 make 33 entries, one more than fit, so session 0 is dropped.
    EXPECT_EQ(entries.front().sessionId, sessionNumber(1));
    EXPECT_EQ(entries.back().sessionId, sessionNumber(32));
}

TEST_F(JournalTest, RecordDropsEntriesOlderThanSevenDays) {
    const auto journal = open();
    journal->record(sessionNumber(1), host, "closed", std::nullopt, "done", now);
    // Session 1 is now exactly 604,800 seconds old and stays; one second more, in the record after
    // this, removes it. Age is measured against the time passed to record(), since the clock does
    // not move here.
    journal->record(sessionNumber(2), host, "streaming", std::nullopt, std::nullopt, now + 604'800s);
    EXPECT_EQ(journal->snapshot().size(), 2u);
    journal->record(sessionNumber(2), host, "connected", std::nullopt, std::nullopt, now + 604'801s);
    ASSERT_EQ(journal->snapshot().size(), 1u);
    EXPECT_EQ(journal->snapshot()[0].sessionId, sessionNumber(2));
}

TEST_F(JournalTest, AClosedEntryNeverChangesAndSchedulesNoWrite) {
    const auto journal = open();
    journal->record(session, host, "closed", "lan", "peer_left", now);
    clock.advance(250ms);
    ASSERT_TRUE(fs::exists(url));
    // With the file gone, any further write would show by bringing it back.
    fs::remove(url);
    const auto before = journal->snapshot();
    // Closed is final: neither a new state, path or reason nor a later time may change the entry.
    journal->record(session, host, "streaming", "relay", "other", now + 1s);
    journal->record(session, host, "closed", std::nullopt, std::nullopt, now + 2s);
    EXPECT_EQ(journal->snapshot(), before);
    clock.advance(1s);
    EXPECT_FALSE(fs::exists(url));
}

TEST_F(JournalTest, ABurstOfRecordsIsOneOwnerOnlyWrite) {
    const auto journal = open();
    journal->record(sessionNumber(1), host, "signaling", std::nullopt, std::nullopt, now);
    clock.advance(100ms);
    journal->record(sessionNumber(2), host, "connected", "p2p", std::nullopt, now);
    clock.advance(100ms);
    journal->record(sessionNumber(1), host, "streaming", "tcpFallback", std::nullopt, now + 500ms);
    // The write is due 250ms after the first record. The records at 100ms and 200ms join it
    // without restarting the delay, so nothing exists at 249ms and the file appears at 250ms.
    clock.advance(49ms);
    EXPECT_FALSE(fs::exists(url));
    clock.advance(1ms);
    ASSERT_TRUE(fs::exists(url));
    EXPECT_EQ(clock.pendingWaits(), 0u);  // no second write follows
    EXPECT_EQ(mode(url), 0600u);
    EXPECT_EQ(mode(directory), 0700u);

    const std::string text = read(url);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find("closeReason"), std::string::npos);  // absent keys are left out
    const auto written = open()->snapshot();
    ASSERT_EQ(written.size(), 2u);
    // Session 1 was recorded last and so moved behind session 2.
    EXPECT_EQ(written[0].sessionId, sessionNumber(2));
    EXPECT_EQ(written[0].pathType, "p2p");
    EXPECT_EQ(written[1].pathType, "tcpFallback");
    EXPECT_EQ(written[1].updatedAt, now + 500ms);
    // The half second survives as a fraction: 821,692,800 + 0.5 is stored as 821692800.5.
    EXPECT_NE(text.find(R"("updatedAt":)" + std::to_string(static_cast<long long>(storedNow)) + ".5"), std::string::npos)
        << text;
}

TEST_F(JournalTest, FlushWritesEvenWhenNothingChanged) {
    write(url, "[" + stored(session, "streaming", storedNow) + "]");
    const auto journal = open();
    // Loading scheduled no write, so this flush alone puts the interrupted state into the file.
    flush(*journal);
    const auto entries = open()->snapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(read(url).find("streaming"), std::string::npos);
    EXPECT_NE(read(url).find("host_process_interrupted"), std::string::npos);
}

TEST_F(JournalTest, ApplicationSupportUsesTheRemoteHostFolder) {
    const auto journal = Journal::applicationSupport(
        platform::PlatformPaths(home.path(), home.sharedRoot(), home.temporaryRoot()), runtime.blocking(), clock);
    // No separate time is passed to this factory, so the entry is dated by the clock itself.
    journal->record(session, host, "streaming", std::nullopt, std::nullopt, clock.wall());
    clock.advance(250ms);
    EXPECT_TRUE(fs::exists(url));
    EXPECT_TRUE(fs::exists(presenceURL));
}

class PresenceTest : public JournalTest {
protected:
    // Compared as whole text, so the order of the keys and the lack of spaces are part of what the
    // tests fix.
    std::string presence(long long seconds, int sessions) const {
        return R"({"updatedAt":)" + std::to_string(seconds) + R"(,"sessions":)" + std::to_string(sessions) + "}";
    }
    // The presence file is dated in whole seconds of the clock, not by the time given to record().
    long long wallSeconds() const {
        return std::chrono::duration_cast<std::chrono::seconds>(clock.wall().time_since_epoch()).count();
    }
};

TEST_F(PresenceTest, TheFileCountsOpenSessionsAndGoesWithTheLast) {
    const auto journal = open(true);
    journal->record(sessionNumber(1), host, "connected", std::nullopt, std::nullopt, now);
    // Time does not move here, so the presence file has to appear at once, without the journal's
    // 250ms delay.
    clock.runUntilIdle();
    const long long start = wallSeconds();
    EXPECT_EQ(read(presenceURL), presence(start, 1));

    // Recorded without a state, the session becomes "signaling" and counts as open.
    journal->record(sessionNumber(2), host, std::nullopt, std::nullopt, std::nullopt, now);
    clock.runUntilIdle();
    EXPECT_EQ(read(presenceURL), presence(start, 2));

    // Every 10 seconds the file is written again with a new time, even though the count has not
    // changed.
    clock.advance(10s);
    EXPECT_EQ(read(presenceURL), presence(start + 10, 2));
    clock.advance(10s);
    EXPECT_EQ(read(presenceURL), presence(start + 20, 2));

    journal->record(sessionNumber(1), host, "closed", std::nullopt, "ended", now);
    clock.runUntilIdle();
    // The close rewrites the file at once with the lower count.
    EXPECT_EQ(read(presenceURL), presence(start + 20, 1));
    journal->record(sessionNumber(2), host, "closed", std::nullopt, std::nullopt, now);
    // Also lets the delayed journal write finish, so a wait still pending below could only belong
    // to the refresh.
    clock.advance(250ms);
    EXPECT_FALSE(fs::exists(presenceURL));
    EXPECT_EQ(clock.pendingWaits(), 0u);  // the refresh stopped
}

TEST_F(PresenceTest, TheFileAndItsFoldersAreOwnerOnlyWhateverTheUmask) {
    // With a mask of 0, new files get exactly the mode asked for, so a mode that is too wide can't
    // be hidden. The mask belongs to the whole process and is put back before the first ASSERT,
    // which could leave the test early.
    const mode_t previous = ::umask(0);
    const auto journal = open(true);
    journal->record(sessionNumber(1), host, "connected", std::nullopt, std::nullopt, now);
    clock.runUntilIdle();
    clock.advance(10s);  // and again on a refresh over the file that is there
    ::umask(previous);
    ASSERT_TRUE(fs::exists(presenceURL));
    EXPECT_EQ(mode(presenceURL), 0600u);
    EXPECT_EQ(mode(url), 0600u);
    EXPECT_EQ(mode(directory), 0700u);
    EXPECT_EQ(mode(directory.parent_path()), 0700u);
}

TEST_F(PresenceTest, KeepsRunningWhenTheJournalCannotBeWritten) {
    // A plain file where the journal's folder should be makes creating that folder fail.
    write(home.path() / "blocker", "");
    url = home.path() / "blocker" / "session-diagnostics.json";
    const auto journal = open(true);
    journal->record(session, host, "streaming", std::nullopt, std::nullopt, now);
    clock.advance(10s);
    EXPECT_FALSE(fs::exists(url));
    // The presence path still lies in the usual folder, and its refresh at 10 seconds goes on
    // despite the failed journal write.
    EXPECT_EQ(read(presenceURL), presence(wallSeconds(), 1));
}

TEST_F(PresenceTest, TheRefreshEndsWithThePresence) {
    {
        const auto journal = open(true);
        journal->record(session, host, "streaming", std::nullopt, std::nullopt, now);
        // Gets the journal write done, so the refresh is the only wait left when the journal goes
        // out of scope.
        clock.advance(250ms);
    }
    // Lets the refresh loop unwind after the journal is destroyed, before the pending waits are
    // counted.
    clock.runUntilIdle();
    EXPECT_EQ(clock.pendingWaits(), 0u);
    EXPECT_TRUE(fs::exists(presenceURL));  // left behind, as after a crash
}

}  // namespace
}  // namespace lumorra::host

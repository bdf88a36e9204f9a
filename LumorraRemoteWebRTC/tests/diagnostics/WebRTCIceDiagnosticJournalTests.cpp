/*
 * Drives the diagnostic journal against real files in a temporary home and compares the bytes left
 * behind with lines built by the entry type itself. An append to the main file runs through fixed
 * steps: check the folder, open and lock the file, inspect and tighten it, empty it if the cap
 * would be passed, write, unlock and close. A single append may also copy a reduced record to a
 * mirror file, but the boolean answer speaks for the main file alone. Where a step must fail, the
 * journal is handed a file system that fails on purpose.
 */
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticJournal.h"

#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticEntry.h"
#include "tests/support/ProcessHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <fstream>
#include <limits>
#include <vector>

namespace lumorra::webrtc {
namespace {

using core::FileOperation;
using lumorra::testing::Fault;
using lumorra::testing::FaultInjectingFileSystem;
using Journal = WebRTCIceDiagnosticJournal;

constexpr double kNow = 1'700'000'000.25;
constexpr double kUptime = 3600.5;
const std::string kPeer = "controller";
const std::string kGeneration = "0F5C2A9E-58B1-4C37-9D0A-6B7E1F3C2D4A";

// A kind the mirror does not take. The pad sets the length of the line or tells one record from
// another.
WebRTCIceDiagnosticRecord signalDrop(std::string pad = "x") {
    return {.kind = "signalDrop", .fields = {{"pad", std::move(pad)}}};
}

// One field the mirror exports and one it drops. The whole number shows the change of form, since
// the mirror writes 12 as 12.0.
WebRTCIceDiagnosticRecord media() {
    return {.kind = "media", .fields = {{"rttMs", "12"}, {"address", "192.0.2.7"}}};
}

std::string lineOf(const WebRTCIceDiagnosticRecord& record) {
    return WebRTCIceDiagnosticEntry{kNow, kUptime, kPeer, kGeneration, record}.line();
}

// A record whose line is `bytes` long, its line feed not counted.
WebRTCIceDiagnosticRecord recordWithLine(std::size_t bytes) {
    // An empty pad gives the fixed part of the line, 166 bytes here, and an x adds one byte since
    // it needs no escape. For a line of 199 bytes the pad is 33 long. Asking for less than the
    // fixed part would wrap the unsigned subtraction, so callers must not go below it.
    const std::size_t base = lineOf(signalDrop("")).size() - 1;
    return signalDrop(std::string(bytes - base, 'x'));
}

// The file's bytes; nullopt when there is no file.
std::optional<std::string> textIn(const std::filesystem::path& path) {
    const auto bytes = lumorra::testing::contentOf(path);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    // The parent folders get whatever modes the umask allows, so a test that checks the modes of
    // new folders must let the journal create them.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The cap is held between 1,024 and 2,097,152 bytes. Zero and negative values mean the smallest
// cap, not no cap, and 1,025 shows that a value in between is not rounded.
TEST(WebRTCIceDiagnosticJournal, CapTable) {
    const struct {
        std::int64_t given;
        std::int64_t kept;
    } cases[] = {
        {0, 1'024},
        {-5, 1'024},
        {std::numeric_limits<std::int64_t>::min(), 1'024},
        {1'024, 1'024},
        {1'025, 1'025},
        {2'097'152, 2'097'152},
        {5'000'000, 2'097'152},
    };
    for (const auto& c : cases) EXPECT_EQ(Journal("/j.jsonl", c.given).maximumBytes(), c.kept) << c.given;
}

TEST(WebRTCIceDiagnosticJournal, LocationsAndMirrorTable) {
    const auto caches = testing::processHome() / "Library" / "Caches" / "LumorraRemote";
    ASSERT_EQ(Journal::defaultURL(), caches / "ice-diagnostics.jsonl");
    ASSERT_EQ(Journal::performanceURL(), caches / "performance-diagnostics.jsonl");

    const std::filesystem::path other = "/elsewhere/ice.jsonl";
    const std::filesystem::path named = "/elsewhere/mirror.jsonl";
    // A mirror passed in is used as given. Without one, the default file is paired with the
    // performance file, while a journal at another path has no mirror.
    const struct {
        const char* name;
        Journal journal;
        std::optional<std::filesystem::path> mirror;
    } cases[] = {
        {"default file, no mirror given", Journal(Journal::defaultURL()), Journal::performanceURL()},
        {"default file, a mirror given", Journal(Journal::defaultURL(), 4'096, named), named},
        {"other file, no mirror given", Journal(other), std::nullopt},
        {"other file, a mirror given", Journal(other, 4'096, named), named},
    };
    for (const auto& c : cases) EXPECT_EQ(c.journal.performanceMirrorURL(), c.mirror) << c.name;
}

// The default journal writes under the program's temporary home: the record and its sanitised copy.
TEST(WebRTCIceDiagnosticJournal, DefaultJournalFeedsThePerformanceFile) {
    // These paths belong to the whole test process and not to one test, so a leftover line would
    // break the count of one below. Removing a file that is not there is no error.
    std::filesystem::remove(Journal::defaultURL());
    std::filesystem::remove(Journal::performanceURL());

    EXPECT_TRUE(Journal(Journal::defaultURL()).append(media(), kPeer, kGeneration, kNow, kUptime));
    EXPECT_EQ(textIn(Journal::defaultURL()), lineOf(media()));
    const auto mirrored = decodeJournalLines(textIn(Journal::performanceURL()).value_or(""));
    ASSERT_EQ(mirrored.size(), 1u);
    EXPECT_EQ(mirrored[0].record.fields, (std::map<std::string, std::string>{{"rttMs", "12.0"}}));

    std::filesystem::remove(Journal::defaultURL());
    std::filesystem::remove(Journal::performanceURL());
}

class JournalFile : public ::testing::Test {
protected:
    // Must stay first: members are initialised in order of declaration, and both paths are built
    // from this one. The diagnostics folder is not made here, so a test starts without it.
    lumorra::testing::TemporaryHome home;
    std::filesystem::path file = home.path() / "diagnostics" / "ice.jsonl";
    std::filesystem::path mirror = home.path() / "diagnostics" / "mirror.jsonl";
};

TEST_F(JournalFile, MirrorTakesOnlyExportedRecordsSanitised) {
    const Journal journal(file, Journal::kMaximumBytes, mirror);

    EXPECT_TRUE(journal.append(signalDrop(), kPeer, kGeneration, kNow, kUptime));
    EXPECT_EQ(textIn(file), lineOf(signalDrop()));
    EXPECT_FALSE(std::filesystem::exists(mirror));

    EXPECT_TRUE(journal.append(media(), kPeer, kGeneration, kNow, kUptime));
    EXPECT_EQ(textIn(file), lineOf(signalDrop()) + lineOf(media()));
    // Only the exported field, its number as decimal text with a zero fraction; the stamps as given.
    EXPECT_EQ(textIn(mirror), lineOf({.kind = "media", .fields = {{"rttMs", "12.0"}}}));
}

TEST_F(JournalFile, MirrorEqualToTheFileIsNeverWritten) {
    EXPECT_TRUE(Journal(file, Journal::kMaximumBytes, file).append(media(), kPeer, kGeneration, kNow, kUptime));
    // A sanitised copy would show up as a second line, with 12.0 and no address.
    EXPECT_EQ(textIn(file), lineOf(media()));
}

// The mirror is fed whatever became of the main write, and under its own full cap.
TEST_F(JournalFile, MirrorIsFedWhenTheMainFileIsLockedAndKeepsItsOwnCap) {
    // Longer than the main cap of 1,024. If the mirror shared that cap, this text would be thrown
    // away before the new line; finding it still there shows that the mirror has a larger one.
    const std::string earlier(1'500, '\n');
    writeText(mirror, earlier);
    writeText(file, "");
    const int holder = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // This lock belongs to the open file description, not to the process, so it conflicts with the
    // journal's own open of the file even within one thread.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    // False reports the main file; the mirror gets its line all the same.
    EXPECT_FALSE(Journal(file, 1'024, mirror).append(media(), kPeer, kGeneration, kNow, kUptime));
    ::close(holder);
    EXPECT_EQ(textIn(file), "");
    EXPECT_EQ(textIn(mirror), earlier + lineOf({.kind = "media", .fields = {{"rttMs", "12.0"}}}));
}

TEST_F(JournalFile, NonFiniteTimesWriteNeitherFile) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const Journal journal(file, Journal::kMaximumBytes, mirror);
    // Such a time has no JSON form, and line() throws for it. The append has to answer false and
    // leave no file, not let an exception reach the caller.
    EXPECT_FALSE(journal.append(media(), kPeer, kGeneration, nan, kUptime));
    EXPECT_FALSE(journal.append(media(), kPeer, kGeneration, kNow, nan));
    EXPECT_FALSE(journal.append(media(), kPeer, kGeneration, inf, kUptime));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(mirror));
}

TEST_F(JournalFile, BatchIsConsecutiveLinesWithSharedStampsAndNoMirror) {
    // The media record would be mirrored if it were appended singly, so it shows that a batch is
    // not copied. A record with no fields still makes a valid line.
    const std::vector<WebRTCIceDiagnosticRecord> records{media(), signalDrop("a"), {.kind = "iceSummary", .fields = {}}};
    EXPECT_TRUE(Journal(file, Journal::kMaximumBytes, mirror).appendBatch(records, kPeer, kGeneration, kNow, kUptime));

    const auto entries = decodeJournalLines(textIn(file).value_or(""));
    ASSERT_EQ(entries.size(), 3u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i], (WebRTCIceDiagnosticEntry{kNow, kUptime, kPeer, kGeneration, records[i]})) << i;
    }
    EXPECT_FALSE(std::filesystem::exists(mirror));
}

TEST_F(JournalFile, BatchCountTable) {
    const std::string earlier = lineOf(signalDrop("earlier"));
    // The largest batch taken is 129 records. An empty batch and one of 130 are refused whole and
    // leave the earlier text as it was, so a batch that is too long is not cut down to its first
    // 129.
    for (const std::size_t count : {std::size_t{0}, std::size_t{129}, std::size_t{130}}) {
        writeText(file, earlier);
        const std::vector<WebRTCIceDiagnosticRecord> records(count, signalDrop());
        const bool accepted = count == 129;
        EXPECT_EQ(Journal(file).appendBatch(records, kPeer, kGeneration, kNow, kUptime), accepted) << count;
        std::string expected = earlier;
        for (std::size_t i = 0; accepted && i < count; ++i) expected += lineOf(signalDrop());
        EXPECT_EQ(textIn(file), expected) << count;
    }
}

// With the smallest cap a batch may be 1,023 bytes: a line of 1,022 and its line feed.
TEST_F(JournalFile, SizeTableOnAnEmptyFile) {
    // Line feeds count: lines of 510 and 511 take 511 + 512 = 1,023 bytes and fit, while 510 and
    // 512 take 511 + 513 = 1,024 and do not. The refused pair leaves nothing behind, not even its
    // first line.
    const struct {
        const char* name;
        std::vector<std::size_t> lines;
        bool written;
    } cases[] = {
        {"one line of 1,022 bytes", {1'022}, true},
        {"one line of 1,023 bytes", {1'023}, false},
        {"two lines making 1,023 bytes", {510, 511}, true},
        {"a second line that no longer fits", {510, 512}, false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(file);
        std::vector<WebRTCIceDiagnosticRecord> records;
        std::string expected;
        for (const std::size_t bytes : c.lines) {
            records.push_back(recordWithLine(bytes));
            expected += lineOf(records.back());
            // A wrong pad length would move the sizes off the boundary, and the table would then
            // prove nothing.
            ASSERT_EQ(lineOf(records.back()).size(), bytes + 1);
        }
        EXPECT_EQ(Journal(file, 1'024).appendBatch(records, kPeer, kGeneration, kNow, kUptime), c.written) << c.name;
        EXPECT_EQ(textIn(file).value_or(""), c.written ? expected : "") << c.name;
    }
}

TEST_F(JournalFile, SizeTableOnAnExistingFile) {
    const WebRTCIceDiagnosticRecord record = recordWithLine(499);  // a 500-byte batch
    const std::string batch = lineOf(record);
    const struct {
        std::size_t existing;
        bool keepsOld;
    } cases[] = {{524, true}, {525, false}};  // cap 1,024: S + B equal to it, and one byte over
    for (const auto& c : cases) {
        const std::string old(c.existing, 'o');
        writeText(file, old);
        // Here the total may equal the cap, 524 + 500 = 1,024, while a batch alone must stay below
        // it. At 525 the total is 1,025 and the old text goes as a whole, not just its oldest
        // part; the append still answers true.
        EXPECT_TRUE(Journal(file, 1'024).append(record, kPeer, kGeneration, kNow, kUptime)) << c.existing;
        EXPECT_EQ(textIn(file), c.keepsOld ? old + batch : batch) << c.existing;
    }
}

TEST_F(JournalFile, CreatesOwnerOnlyFoldersAndFileAndTightensAnExistingFile) {
    const auto deep = home.path() / "a" / "b" / "ice.jsonl";
    EXPECT_TRUE(Journal(deep).append(signalDrop(), kPeer, kGeneration, kNow, kUptime));
    EXPECT_EQ(lumorra::testing::modeOf(home.path() / "a"), 0700u);
    EXPECT_EQ(lumorra::testing::modeOf(home.path() / "a" / "b"), 0700u);
    EXPECT_EQ(lumorra::testing::modeOf(deep), 0600u);

    // With no umask at all, each folder and the file are still owner-only.
    const mode_t previous = ::umask(0);
    const auto other = home.path() / "c" / "d" / "ice.jsonl";
    // The umask applies to the whole process, so the answer is kept and checked only after the old
    // mask is back.
    const bool appended = Journal(other).append(signalDrop(), kPeer, kGeneration, kNow, kUptime);
    ::umask(previous);
    EXPECT_TRUE(appended);
    EXPECT_EQ(lumorra::testing::modeOf(home.path() / "c"), 0700u);
    EXPECT_EQ(lumorra::testing::modeOf(home.path() / "c" / "d"), 0700u);
    EXPECT_EQ(lumorra::testing::modeOf(other), 0600u);

    // An existing folder is used as it is; an existing file is made owner-only.
    writeText(file, "");
    std::filesystem::permissions(file.parent_path(), std::filesystem::perms(0755));
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    EXPECT_TRUE(Journal(file).append(signalDrop(), kPeer, kGeneration, kNow, kUptime));
    EXPECT_EQ(lumorra::testing::modeOf(file.parent_path()), 0755u);
    EXPECT_EQ(lumorra::testing::modeOf(file), 0600u);
}

// A name planted at the path by someone else is never written through.
TEST_F(JournalFile, PlantedNamesTable) {
    const std::string old = lineOf(signalDrop("old"));
    const auto target = home.path() / "target.jsonl";
    const struct {
        const char* name;
        void (*plant)(const std::filesystem::path& target, const std::filesystem::path& at);
    } cases[] = {
        {"a symbolic link", [](const auto& target, const auto& at) { std::filesystem::create_symlink(target, at); }},
        {"a second hard link", [](const auto& target, const auto& at) { std::filesystem::create_hard_link(target, at); }},
    };
    std::filesystem::create_directories(file.parent_path());
    for (const auto& c : cases) {
        // Removing a link takes away the name and not the target. The name must be free before the
        // next plant, as creating a link over an existing one throws.
        std::filesystem::remove(file);
        writeText(target, old);
        c.plant(target, file);
        EXPECT_FALSE(Journal(file).append(signalDrop(), kPeer, kGeneration, kNow, kUptime)) << c.name;
        EXPECT_EQ(textIn(target), old) << c.name;
    }
}

TEST_F(JournalFile, ALinkAtTheFolderIsNeverWrittenThrough) {
    const auto elsewhere = home.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    // The name behind the link is free, so an append that followed the link could create the file
    // there.
    std::filesystem::create_directory_symlink(elsewhere, file.parent_path());
    EXPECT_FALSE(Journal(file).append(signalDrop(), kPeer, kGeneration, kNow, kUptime));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(JournalFile, FileOfAnotherOwnerIsNeverWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const std::string old = lineOf(signalDrop("old"));
    writeText(file, old);
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(Journal(file).append(signalDrop(), kPeer, kGeneration, kNow, kUptime));
    EXPECT_EQ(textIn(file), old);
}

TEST_F(JournalFile, LockHeldOnAnotherOpenFileDescriptionDropsTheRecords) {
    const std::string old = lineOf(signalDrop("old"));
    writeText(file, old);
    const int holder = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    // The journal gives up at once instead of waiting. Waiting would hang the test, as the holder
    // is closed only later in this same thread.
    EXPECT_FALSE(Journal(file).append(signalDrop(), kPeer, kGeneration, kNow, kUptime));
    EXPECT_EQ(textIn(file), old);

    // Nothing is held over: once the lock is gone the next append goes through.
    ::close(holder);
    EXPECT_TRUE(Journal(file).append(signalDrop(), kPeer, kGeneration, kNow, kUptime));
    EXPECT_EQ(textIn(file), old + lineOf(signalDrop()));
}

// Each step failed once, on an append that has to truncate (cap 1,024, a 900-byte file, a 200-byte line).
// The folder's check opens, inspects and closes the folder first (open, fstat and close #1).
TEST_F(JournalFile, FaultTable) {
    const std::string old = std::string(899, 'o') + "\n";
    const WebRTCIceDiagnosticRecord record = recordWithLine(199);
    const std::string line = lineOf(record);
    // What the file holds afterwards depends on where the failed step stands. A failure before the
    // truncation leaves the old text, a failed write after it leaves an empty file, and a failed
    // unlock or close does not change the answer. An interrupted write is tried again.
    const struct {
        FileOperation operation;
        int occurrence;
        int error;
        bool written;
        std::string after;
        int closes;  // every descriptor opened is closed
        int flocks;  // and every lock taken is given back
    } cases[] = {
        {FileOperation::mkdir, 1, EIO, false, old, 0, 0},
        {FileOperation::open, 1, EACCES, false, old, 0, 0},  // the folder
        {FileOperation::fstat, 1, EIO, false, old, 1, 0},
        {FileOperation::close, 1, EIO, true, line, 2, 2},
        {FileOperation::open, 2, EACCES, false, old, 1, 0},  // the file
        {FileOperation::flock, 1, EWOULDBLOCK, false, old, 2, 1},
        {FileOperation::fstat, 2, EIO, false, old, 2, 2},
        {FileOperation::fchmod, 1, EPERM, false, old, 2, 2},
        {FileOperation::ftruncate, 1, EIO, false, old, 2, 2},
        {FileOperation::write, 1, EINTR, true, line, 2, 2},  // retried
        {FileOperation::write, 1, ENOSPC, false, "", 2, 2},  // after the truncation
        {FileOperation::flock, 2, EIO, true, line, 2, 2},    // the unlock
        {FileOperation::close, 2, EIO, true, line, 2, 2},
    };
    for (const auto& c : cases) {
        writeText(file, old);
        // A new instance for the row starts the call counts at zero, so the occurrence and the
        // totals below refer to this append alone.
        FaultInjectingFileSystem fs;
        fs.inject({c.operation, c.occurrence, Fault::fail}, c.error);
        EXPECT_EQ(Journal(file, 1'024, std::nullopt, fs).append(record, kPeer, kGeneration, kNow, kUptime), c.written)
            << static_cast<int>(c.operation) << " #" << c.occurrence << " errno " << c.error;
        EXPECT_EQ(textIn(file), c.after) << static_cast<int>(c.operation) << " #" << c.occurrence;
        // Failed calls are counted too: the refused lock gives one flock, and a failing close
        // still gives two closes in total, so it is not repeated.
        EXPECT_EQ(fs.count(FileOperation::close), c.closes) << static_cast<int>(c.operation) << " #" << c.occurrence;
        EXPECT_EQ(fs.count(FileOperation::flock), c.flocks) << static_cast<int>(c.operation) << " #" << c.occurrence;
    }
}

// Writes at most `first` bytes on the first call and nothing on the second.
class ShortThenZeroWrites final : public core::FileSystem {
public:
    explicit ShortThenZeroWrites(std::size_t first) : first_(first) {}

    int open(const std::filesystem::path& p, int flags, mode_t mode) override { return inner().open(p, flags, mode); }
    ssize_t read(int fd, std::span<std::uint8_t> buffer) override { return inner().read(fd, buffer); }
    ssize_t write(int fd, std::span<const std::uint8_t> bytes) override {
        // Zero is no progress but no error either, so errno says nothing. A caller that simply
        // looped until its bytes were out would never end.
        if (++writes_ > 1) return 0;
        return inner().write(fd, bytes.first(std::min(first_, bytes.size())));
    }
    int fsync(int fd) override { return inner().fsync(fd); }
    int close(int fd) override { return inner().close(fd); }
    int fstat(int fd, struct ::stat& status) override { return inner().fstat(fd, status); }
    int fchmod(int fd, mode_t mode) override { return inner().fchmod(fd, mode); }
    int rename(const std::filesystem::path& from, const std::filesystem::path& to, core::RenameMode mode) override {
        return inner().rename(from, to, mode);
    }
    int unlink(const std::filesystem::path& p) override { return inner().unlink(p); }
    int mkdir(const std::filesystem::path& p, mode_t mode) override { return inner().mkdir(p, mode); }
    int flock(int fd, int operation) override { return inner().flock(fd, operation); }
    int ftruncate(int fd, off_t length) override { return inner().ftruncate(fd, length); }
    int listDirectory(const std::filesystem::path& p, std::vector<std::string>& names) override {
        return inner().listDirectory(p, names);
    }
    int lstat(const std::filesystem::path& p, struct ::stat& status) override { return inner().lstat(p, status); }

private:
    // The calls reach the real file system, so only the amount written is altered and the file can
    // be read back as usual.
    static core::FileSystem& inner() { return core::FileSystem::system(); }
    std::size_t first_;
    // Counts over the life of the object and not per descriptor, so one instance serves a single
    // append.
    int writes_ = 0;
};

TEST_F(JournalFile, WriteThatBreaksOffKeepsWhatWasWritten) {
    const std::string old = lineOf(signalDrop("old"));
    writeText(file, old);
    ShortThenZeroWrites fs(10);
    // The first ten bytes of the line get through before the second call gives 0. The answer is
    // false, yet those bytes are not taken back, so false does not mean that the file is
    // unchanged.
    EXPECT_FALSE(Journal(file, Journal::kMaximumBytes, std::nullopt, fs)
                     .append(signalDrop(), kPeer, kGeneration, kNow, kUptime));
    EXPECT_EQ(textIn(file), old + lineOf(signalDrop()).substr(0, 10));
    // A reader skips the torn tail.
    EXPECT_EQ(decodeJournalLines(textIn(file).value_or("")).size(), 1u);
}

}  // namespace
}  // namespace lumorra::webrtc

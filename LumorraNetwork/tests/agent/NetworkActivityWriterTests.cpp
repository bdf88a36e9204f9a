/*
 * Tests the activity writer on real files in a temporary home, with a clock set by hand. The
 * fixture gives each test its own root and writer; the tests append entries and then compare file
 * contents, names and modes. They cover the line format, the size limit, folder names, the choice
 * of day and the removal of old files. The last ones inject file errors and plant links or a FIFO
 * at the day file's name.
 */
#include "LumorraNetwork/agent/NetworkActivityWriter.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

namespace lumorra::network {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::contentOf;
using lumorra::testing::modeOf;
using lumorra::testing::namesIn;

// 2024-03-31T12:00:00Z.
const core::WallPoint kToday = core::WallPoint(std::chrono::seconds(1'711'886'400));

std::string text(const std::optional<std::vector<std::uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

class NetworkActivityWriterTest : public ::testing::Test {
protected:
    NetworkActivityWriterTest() { clock.setWall(kToday); }

    std::filesystem::path folder(const std::string& name = "acct") const { return root / name; }
    // The "old" line lets a test see whether the writer appended to the file or replaced it.
    void touch(const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "old\n";
    }

    // Declaration order matters: root is built from home, and writer from root and clock.
    lumorra::testing::TemporaryHome home;
    lumorra::testing::ManualClock clock;
    std::filesystem::path root = home.path() / ".lumorra" / "computer-harness" / "activity";
    NetworkActivityWriter writer{root, clock};
};

TEST_F(NetworkActivityWriterTest, AppendsSortedCompactLinesToTheDaysPrivateFile) {
    writer.append("acct", {{"kind", "connect"}, {"at", 1}, {"detail", {{"z", 1}, {"a", "x/y"}}}});
    writer.append("acct", {{"kind", "disconnect"}});
    const std::filesystem::path file = folder() / "network-2024-03-31.jsonl";
    // Keys come out sorted at both levels, the slash is escaped, and each entry ends in one
    // newline.
    EXPECT_EQ(text(contentOf(file)),
              "{\"at\":1,\"detail\":{\"a\":\"x\\/y\",\"z\":1},\"kind\":\"connect\"}\n{\"kind\":\"disconnect\"}\n");
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(root), 0700u);
}

TEST_F(NetworkActivityWriterTest, AnEntryOverTheLimitIsRefusedBeforeAnythingIsMade) {
    // {"k":"..."} is 8 bytes around the text.
    writer.append("acct", {{"k", std::string(16'383 - 8, 'x')}});
    EXPECT_EQ(std::filesystem::file_size(folder() / "network-2024-03-31.jsonl"), 16'384u);

    try {
        writer.append("other", {{"k", std::string(16'384 - 8, 'x')}});
        ADD_FAILURE() << "appended";
    } catch (const NetworkActivityWriteError& error) {
        EXPECT_EQ(error.kind(), NetworkActivityFault::tooLarge);
    }
    // The missing folder shows that the size is checked before anything is created.
    EXPECT_FALSE(std::filesystem::exists(folder("other")));
}

TEST_F(NetworkActivityWriterTest, AccountFoldersArePercentEncoded) {
    EXPECT_EQ(NetworkActivityWriter::folderName("a/b c"), "a%2Fb%20c");
    EXPECT_EQ(NetworkActivityWriter::folderName("Az09-_.!~*'()"), "Az09-_.!~*'()");
    // Encoding works on bytes, so a two-byte UTF-8 letter becomes two escapes, and the percent
    // sign is escaped as well.
    EXPECT_EQ(NetworkActivityWriter::folderName("\xC3\xA9%"), "%C3%A9%25");
    // Dots are escaped when they are the whole name, since "." and ".." would lead to other
    // folders; "a.." stays as it is.
    EXPECT_EQ(NetworkActivityWriter::folderName(".."), "%2E%2E");
    EXPECT_EQ(NetworkActivityWriter::folderName("."), "%2E");
    EXPECT_EQ(NetworkActivityWriter::folderName("a.."), "a..");

    writer.append("a/b c", {{"k", 1}});
    writer.append("..", {{"k", 1}});
    EXPECT_EQ(namesIn(root), (std::vector<std::string>{"%2E%2E", "a%2Fb%20c"}));
    // The account named ".." must not have left anything beside the activity folder.
    EXPECT_EQ(namesIn(root.parent_path()), std::vector<std::string>{"activity"});
}

TEST_F(NetworkActivityWriterTest, TheDayIsTheUtcDayWhateverTheLocalZone) {
    const char* previous = std::getenv("TZ");
    // Copied into a string because setenv() may invalidate the pointer that getenv() returned.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("TZ", "Pacific/Kiritimati", 1);
    ::tzset();
    // Kiritimati is 14 hours ahead of UTC, so both moments fall on 31 March there. A writer using
    // local time would put the two entries into one file.
    clock.setWall(core::WallPoint(std::chrono::seconds(1'711'843'199)));  // 2024-03-30T23:59:59Z
    writer.append("acct", {{"n", 1}});
    clock.setWall(core::WallPoint(std::chrono::seconds(1'711'843'200)));  // 2024-03-31T00:00:00Z
    writer.append("acct", {{"n", 2}});
    // The zone belongs to the whole process, so it is put back for the tests that follow.
    if (saved) ::setenv("TZ", saved->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(namesIn(folder()), (std::vector<std::string>{"network-2024-03-30.jsonl", "network-2024-03-31.jsonl"}));
    EXPECT_EQ(NetworkActivityWriter::day(core::WallPoint(std::chrono::seconds(0))), "1970-01-01");
}

TEST_F(NetworkActivityWriterTest, KeepsThirtyDaysOfFilesAndTouchesNothingElse) {
    // Thirty days before 31 March is 1 March, which stays, while 29 February goes. Names with a
    // different prefix, ending or date form are kept, however old their date.
    for (const char* name : {"network-2024-03-01.jsonl", "network-2024-02-29.jsonl", "network-2024-3-1.jsonl",
                             "network-2023-12-31.json", "notes-2023-12-31.jsonl", "network-2023-01-01.jsonl"}) {
        touch(folder() / name);
    }
    touch(folder("other") / "network-2023-01-01.jsonl");
    writer.append("acct", {{"k", 1}});
    EXPECT_EQ(namesIn(folder()),
              (std::vector<std::string>{"network-2023-12-31.json", "network-2024-03-01.jsonl", "network-2024-03-31.jsonl",
                                        "network-2024-3-1.jsonl", "notes-2023-12-31.jsonl"}));
    // An append cleans up in its own account's folder, so the old file of another account remains.
    EXPECT_EQ(namesIn(folder("other")), std::vector<std::string>{"network-2023-01-01.jsonl"});
}

TEST_F(NetworkActivityWriterTest, ResetsTheModesOfWhatExists) {
    const std::filesystem::path file = folder() / "network-2024-03-31.jsonl";
    touch(file);
    // Wider modes are set first, so the checks prove that the writer narrows a folder and a file
    // that already exist.
    ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    writer.append("acct", {{"k", 1}});
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(text(contentOf(file)), "old\n{\"k\":1}\n");
}

TEST_F(NetworkActivityWriterTest, FailuresOfTheDayFileAreIoWithTheirErrno) {
    // Creates the folder and the day file beforehand, so the failing runs meet existing ones and
    // the final check has a line to compare with.
    writer.append("acct", {{"k", 1}});
    // The folder is opened first, the day file second.
    for (const lumorra::testing::FaultPoint point : {lumorra::testing::FaultPoint{core::FileOperation::open, 2, lumorra::testing::Fault::fail},
                                                     lumorra::testing::FaultPoint{core::FileOperation::write, 1, lumorra::testing::Fault::fail}}) {
        // A new file system for each point starts the count of operations afresh.
        lumorra::testing::FaultInjectingFileSystem faulty;
        faulty.inject(point, ENOSPC);
        const NetworkActivityWriter failing(root, clock, faulty);
        try {
            failing.append("acct", {{"k", 2}});
            ADD_FAILURE() << "appended";
        } catch (const NetworkActivityWriteError& error) {
            EXPECT_EQ(error.kind(), NetworkActivityFault::io);
            EXPECT_EQ(error.errorNumber(), ENOSPC);
        }
    }
    EXPECT_EQ(text(contentOf(folder() / "network-2024-03-31.jsonl")), "{\"k\":1}\n");

    // A folder that cannot be made fails with the file error.
    touch(root / "blocked");
    EXPECT_THROW(writer.append("blocked", {{"k", 1}}), core::FileError);
}

// What stands at the day file's name and is no file of ours alone is never written through, and a FIFO is
// refused at once instead of waiting for a reader.
TEST_F(NetworkActivityWriterTest, NeverWritesThroughALinkAFifoOrASecondName) {
    const std::filesystem::path target = home.path() / "elsewhere";
    std::ofstream(target) << "theirs\n";
    const std::filesystem::path file = folder() / "network-2024-03-31.jsonl";
    const std::vector<std::pair<std::string, std::function<void()>>> planted = {
        {"link", [&] { std::filesystem::create_symlink(target, file); }},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"second name", [&] { std::filesystem::create_hard_link(target, file); }},
    };
    for (const auto& [name, plant] : planted) {
        SCOPED_TRACE(name);
        // Removes the planted name of the previous round; the target itself lies outside this
        // folder and survives.
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        plant();
        try {
            writer.append("acct", {{"k", 1}});
            ADD_FAILURE() << "appended";
        } catch (const NetworkActivityWriteError& error) {
            EXPECT_EQ(error.kind(), NetworkActivityFault::io);
        }
        EXPECT_EQ(text(contentOf(target)), "theirs\n");
        // The writer sets its day file to 0600, so an unchanged mode shows that this did not reach
        // the target through the link or the second name. The 0644 assumes a umask of 022.
        EXPECT_EQ(modeOf(target), 0644u);
    }
}

}  // namespace
}  // namespace lumorra::network

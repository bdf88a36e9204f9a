/*
 * Checks the trace writer by what it leaves on disk: a stamped line is added to a file of ours,
 * and nothing is written when the name leads elsewhere or the folder refuses. In the main table
 * arrange prepares the path, write is called once, and verify then inspects the files. A row gets
 * its own temporary home, so rows cannot see one another's files. The other tests cover a foreign
 * owner, a folder that cannot be written and the shared instance.
 */
#include "LumorraRemoteWebRTC/diagnostics/WebRTCDiag.h"

#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/ProgramFolders.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace lumorra::webrtc {
namespace {

namespace fs = std::filesystem;

// The table sets its clock to 1'772'356'527'750 ms, which is 09:15:27.750 UTC on this day. The
// stamp says 27, so the fraction is cut off, not rounded.
constexpr const char* kStamp = "2026-03-01T09:15:27Z ";

// An absent file gives nullopt, which equals no string, so a comparison with expected text also
// fails when the file was never made.
std::optional<std::string> textIn(const fs::path& path) {
    const auto bytes = lumorra::testing::contentOf(path);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// The temporary stream closes at the end of the statement, so the text has reached the file before
// the writer under test opens it.
void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct Files {
    fs::path trace;
    fs::path other;  // a file of ours outside the temporary root
};

TEST(WebRTCDiag, AppendsLinesAndNeverWritesThroughPlantedFiles) {
    struct Case {
        const char* name;
        std::function<void(const Files&)> arrange;
        std::string message;
        std::function<void(const Files&)> verify;
    };
    const Case cases[] = {
        {"no file: the first call creates it owner-only with exactly that line", [](const Files&) {}, "hello key=1",
         [](const Files& f) {
             EXPECT_EQ(textIn(f.trace), std::string(kStamp) + "hello key=1\n");
             EXPECT_EQ(lumorra::testing::modeOf(f.trace), 0600u);
         }},
        {"an existing file of ours is appended to", [](const Files& f) { put(f.trace, "earlier\n"); }, "later",
         [](const Files& f) { EXPECT_EQ(textIn(f.trace), std::string("earlier\n") + kStamp + "later\n"); }},
        {"a line feed in the message stays", [](const Files&) {}, "one\ntwo",
         [](const Files& f) { EXPECT_EQ(textIn(f.trace), std::string(kStamp) + "one\ntwo\n"); }},
        {"an empty message gives the stamp and a space", [](const Files&) {}, "",
         [](const Files& f) { EXPECT_EQ(textIn(f.trace), std::string(kStamp) + "\n"); }},
        {"a symbolic link is not followed",
         [](const Files& f) {
             put(f.other, "mine");
             fs::create_symlink(f.other, f.trace);
         },
         "lost",
         [](const Files& f) {
             // The link itself must survive too: replacing it with a regular file would spare the
             // target but still fail here.
             EXPECT_TRUE(fs::is_symlink(f.trace));
             EXPECT_EQ(textIn(f.other), "mine");
         }},
        {"a dangling symbolic link is not created through",
         [](const Files& f) { fs::create_symlink(f.other, f.trace); }, "lost",
         [](const Files& f) { EXPECT_FALSE(fs::exists(f.other)); }},
        {"a second name of another file is not written",
         [](const Files& f) {
             put(f.other, "mine");
             fs::create_hard_link(f.other, f.trace);
         },
         "lost", [](const Files& f) { EXPECT_EQ(textIn(f.other), "mine"); }},
        // Opened for writing without a reader, a FIFO would block an ordinary open for ever.
        {"a FIFO returns at once", [](const Files& f) { ASSERT_EQ(::mkfifo(f.trace.c_str(), 0600), 0); }, "lost",
         [](const Files& f) { EXPECT_TRUE(fs::is_fifo(f.trace)); }},
        {"a directory in its place", [](const Files& f) { fs::create_directory(f.trace); }, "lost",
         [](const Files& f) { EXPECT_TRUE(fs::is_empty(f.trace)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lumorra::testing::TemporaryHome home;
        lumorra::testing::ManualClock clock;
        clock.setWall(core::WallPoint{std::chrono::milliseconds{1'772'356'527'750}});
        const WebRTCDiag diag(lumorra::testing::pathsIn(home), clock);
        const Files files{diag.path(), home.path() / "other"};
        EXPECT_EQ(files.trace, home.temporaryRoot() / "lumorramac-trace.log");
        c.arrange(files);
        diag.write(c.message);
        c.verify(files);
    }
}

TEST(WebRTCDiag, LeavesAFileOfAnotherUserAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    lumorra::testing::TemporaryHome home;
    const WebRTCDiag diag(lumorra::testing::pathsIn(home));
    put(diag.path(), "theirs\n");
    // Root may write a file whatever its mode, so permission bits cannot be what keeps the text
    // unchanged here.
    ASSERT_EQ(::chown(diag.path().c_str(), 65534, 65534), 0);
    diag.write("lost");
    EXPECT_EQ(textIn(diag.path()), "theirs\n");
}

TEST(WebRTCDiag, ReturnsNormallyWhenTheFolderCannotBeWritten) {
    lumorra::testing::TemporaryHome home;
    const platform::PlatformPaths missing(home.path(), home.sharedRoot(), home.path() / "no-such-folder");
    WebRTCDiag(missing).write("lost");
    EXPECT_FALSE(fs::exists(home.path() / "no-such-folder"));

    fs::permissions(home.temporaryRoot(), fs::perms::owner_read | fs::perms::owner_exec);
    WebRTCDiag(lumorra::testing::pathsIn(home)).write("maybe lost");
    // Root writes anyway; anyone else finds no file.
    if (::geteuid() != 0) {
        EXPECT_FALSE(fs::exists(home.temporaryRoot() / "lumorramac-trace.log"));
    }
    // Removing entries from the folder needs write permission again. The check above is an EXPECT,
    // which does not leave the test, so this line still runs after a failure.
    fs::permissions(home.temporaryRoot(), fs::perms::owner_all);
}

TEST(WebRTCDiag, SharedWriterUsesTheTraceFileOfTheTemporaryRoot) {
    EXPECT_EQ(WebRTCDiag::shared().path(), lumorra::testing::programTemporaryFolder() / "lumorramac-trace.log");
    // Both calls must give the same object, not two equal ones. Nothing is written in this test,
    // as the path belongs to the program and not to a temporary home of its own.
    EXPECT_EQ(&WebRTCDiag::shared(), &WebRTCDiag::shared());
}

}  // namespace
}  // namespace lumorra::webrtc

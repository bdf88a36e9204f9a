/*
 * Checks how the trace log treats its file: the time stamp, the mode, rotation above one mebibyte,
 * and a file name already taken by something else. Each case gets a new temporary home and a clock
 * set to a fixed moment, arranges the files, logs one message and inspects the result. The log is
 * constructed before the files are arranged, so what counts is the state found when log() runs.
 */
#include "LumorraRemoteMac/control/HostDiag.h"
#include "LumorraRemoteMac/control/HostDiagLogPolicy.h"

#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/ProgramFolders.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;
using testing::contentOf;
using testing::modeOf;
using testing::namesIn;

constexpr const char* kStamp = "2026-03-01T09:15:27Z ";

// Wrapped in an optional so that it can be compared directly with the result of contentOf().
std::optional<std::vector<std::uint8_t>> bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::uintmax_t sizeOf(const fs::path& path) { return fs::file_size(path); }

struct Files {
    fs::path trace;
    fs::path rotated;
    fs::path other;  // a file of ours outside the temporary root
};

TEST(HostDiag, WritesRotatesAndLeavesPlantedFilesAlone) {
    // One byte over the limit, while the next string is exactly on it: the closest two sizes that
    // tell the outcomes apart.
    const std::string big(1'048'577, 'x');
    const std::string limit(1'048'576, 'x');
    struct Case {
        const char* name;
        std::function<void(const Files&)> arrange;
        std::string message;
        std::function<void(const Files&)> verify;
    };
    const Case cases[] = {
        {"first call creates the file with one line", [](const Files&) {}, "hello key=1",
         [](const Files& f) {
             EXPECT_EQ(contentOf(f.trace), bytes(std::string(kStamp) + "hello key=1\n"));
             // Read and write for the owner, nothing for group or others.
             EXPECT_EQ(modeOf(f.trace), 0600u);
         }},
        {"a file at the limit is appended to", [&](const Files& f) { put(f.trace, limit); }, "more",
         [&](const Files& f) {
             // The size is judged before the write: 1'048'576 is not above the limit, so the line
             // is appended and the file ends up larger than the limit.
             EXPECT_EQ(contentOf(f.trace), bytes(limit + kStamp + "more\n"));
             EXPECT_FALSE(fs::exists(f.rotated));
         }},
        {"a file above the limit becomes the older generation",
         [&](const Files& f) {
             put(f.trace, big);
             // An older rotated file is already there, which shows that rotation replaces it
             // instead of keeping a third generation.
             put(f.rotated, "older generation");
         },
         "after rotation",
         [&](const Files& f) {
             EXPECT_EQ(contentOf(f.trace), bytes(std::string(kStamp) + "after rotation\n"));
             // The size tells the former trace file from the 16 bytes of text that held this name
             // before.
             EXPECT_EQ(sizeOf(f.rotated), big.size());
             EXPECT_EQ(namesIn(f.trace.parent_path()),
                       (std::vector<std::string>{"lumorramac-trace.log", "lumorramac-trace.log.1"}));
         }},
        {"an empty message", [](const Files&) {}, "",
         [](const Files& f) { EXPECT_EQ(contentOf(f.trace), bytes(kStamp + std::string("\n"))); }},
        {"line feeds in the message stay", [](const Files&) {}, "one\ntwo",
         [](const Files& f) { EXPECT_EQ(contentOf(f.trace), bytes(kStamp + std::string("one\ntwo\n"))); }},
        {"a directory in place of the file", [](const Files& f) { fs::create_directory(f.trace); }, "lost",
         [](const Files& f) {
             // The message is dropped, and the directory is neither filled nor renamed out of the
             // way.
             EXPECT_TRUE(fs::is_directory(f.trace));
             EXPECT_TRUE(fs::is_empty(f.trace));
             EXPECT_FALSE(fs::exists(f.rotated));
         }},
        // The target is above the limit, so following the link would also rotate it away.
        {"a link to another file",
         [&](const Files& f) {
             put(f.other, big);
             fs::create_symlink(f.other, f.trace);
         },
         "lost",
         [&](const Files& f) {
             // The link is still in place and its target has the same size, so nothing was written
             // through it and nothing was renamed.
             EXPECT_TRUE(fs::is_symlink(f.trace));
             EXPECT_EQ(sizeOf(f.other), big.size());
             EXPECT_FALSE(fs::exists(f.rotated));
         }},
        {"a second name of another file",
         [&](const Files& f) {
             put(f.other, big);
             fs::create_hard_link(f.other, f.trace);
         },
         "lost",
         [&](const Files& f) {
             // Both names still refer to the same file, and its size has not changed. Unlike a
             // symbolic link, a second hard link looks like a regular file; the link count is what
             // sets it apart.
             EXPECT_EQ(fs::hard_link_count(f.other), 2u);
             EXPECT_EQ(sizeOf(f.other), big.size());
             EXPECT_FALSE(fs::exists(f.rotated));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryHome home;
        testing::ManualClock clock;
        // This is 2026-03-01 09:15:27.250 UTC. The stamp has whole seconds, so the 250 ms do not
        // show in kStamp.
        clock.setWall(core::WallPoint{std::chrono::milliseconds{1'772'356'527'250}});
        HostDiag diag(testing::pathsIn(home), clock);
        const Files files{diag.path(), diag.rotatedPath(), home.path() / "other"};
        EXPECT_EQ(files.trace, home.temporaryRoot() / "lumorramac-trace.log");
        EXPECT_EQ(files.rotated, home.temporaryRoot() / "lumorramac-trace.log.1");
        c.arrange(files);
        diag.log(c.message);
        c.verify(files);
    }
}

TEST(HostDiag, RotatesOnlyAboveOneMebibyte) {
    EXPECT_EQ(HostDiagLogPolicy::maxBytes, 1'048'576);
    EXPECT_FALSE(HostDiagLogPolicy::shouldRotate(1'048'576));
    EXPECT_TRUE(HostDiagLogPolicy::shouldRotate(1'048'577));
}

TEST(HostDiag, SharedLogWritesTheTraceFileOfTheTemporaryRoot) {
    // The shared log points at the program's own temporary folder, not at a test home, and this
    // test checks its paths without logging.
    const std::filesystem::path folder = lumorra::testing::programTemporaryFolder();
    EXPECT_EQ(HostDiag::shared()->path(), folder / "lumorramac-trace.log");
    EXPECT_EQ(HostDiag::shared()->rotatedPath(), folder / "lumorramac-trace.log.1");
    // Compares what two calls return: both hand out the same log.
    EXPECT_EQ(HostDiag::shared(), HostDiag::shared());
}

}  // namespace
}  // namespace lumorra::host

/*
 * Exercises TraceFile on real files under a TemporaryHome: appending, rotation by size, and the
 * move to a fallback path when something foreign stands at the name or at its rotated generation.
 * The fixture gives each test fresh paths and a TraceFile with a 16-byte limit. The table test
 * builds a new TraceFile per case, plants an obstacle, appends two lines with standard error
 * captured, then checks the obstacle, the fallback and the notice.
 */
#include "LumorraCore/files/TraceFile.h"

#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using lumorra::core::TraceFile;
using lumorra::testing::contentOf;
using lumorra::testing::modeOf;
using lumorra::testing::TemporaryHome;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file that cannot be read comes back as empty text, so a match with non-empty text also proves
// that the file exists.
std::string textOf(const fs::path& path) {
    const auto bytes = contentOf(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

bool isRoot() { return ::geteuid() == 0; }

// Members initialise in declaration order: the paths are built from home and the file from the
// paths, so home must stay first and file last. Nothing here creates the fallback's directories.
class TraceFileTest : public ::testing::Test {
public:
    TemporaryHome home;
    fs::path path = home.temporaryRoot() / "trace.log";
    fs::path rotated = TraceFile::rotatedPathOf(path);
    fs::path fallback = home.path() / "run" / "private" / "trace.log";
    fs::path other = home.path() / "other";
    TraceFile file{path, fallback, 16};
};

}  // namespace

TEST_F(TraceFileTest, WritesAndRotatesItsOwnFileWithoutTheFallback) {
    // 11 bytes, below the limit of 16, so the second line still goes to the same file.
    EXPECT_TRUE(file.append(bytesOf("0123456789\n")));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_TRUE(file.append(bytesOf("abcdefghij\n")));  // 22 bytes now: rotated before the next line
    EXPECT_TRUE(file.append(bytesOf("next\n")));
    EXPECT_EQ(textOf(rotated), "0123456789\nabcdefghij\n");
    EXPECT_EQ(textOf(path), "next\n");
    // The fallback's directory is made on need, so its absence shows that the fallback was not
    // touched.
    EXPECT_FALSE(fs::exists(fallback.parent_path()));
}

// Whatever another user plants at the name or at its older generation is never written through or
// moved; tracing goes on in the fallback, said once on standard error.
TEST_F(TraceFileTest, PlantedNamesTable) {
    // Each plant runs before the first append and each verify after the last. The links lead to
    // other: had one been followed, other would be changed, or created where the link dangles.
    // Opening a FIFO for writing with no reader would normally block, so those rows also guard
    // against a hang.
    const struct {
        const char* name;
        bool needsRoot;
        std::function<void(const TraceFileTest&)> plant;
        std::function<void(const TraceFileTest&)> verify;
    } cases[] = {
        {"a link at the name", false,
         [](const TraceFileTest& t) {
             put(t.other, "theirs");
             fs::create_symlink(t.other, t.path);
         },
         [](const TraceFileTest& t) {
             EXPECT_TRUE(fs::is_symlink(t.path));
             EXPECT_EQ(textOf(t.other), "theirs");
         }},
        {"a dangling link at the name", false,
         [](const TraceFileTest& t) { fs::create_symlink(t.other, t.path); },
         [](const TraceFileTest& t) { EXPECT_FALSE(fs::exists(t.other)); }},
        {"a FIFO at the name", false,
         [](const TraceFileTest& t) { ASSERT_EQ(::mkfifo(t.path.c_str(), 0666), 0); },
         [](const TraceFileTest& t) { EXPECT_TRUE(fs::is_fifo(t.path)); }},
        {"another user's file at the name", true,
         [](const TraceFileTest& t) {
             put(t.path, "theirs");
             ASSERT_EQ(::chown(t.path.c_str(), 65534, 65534), 0);
         },
         [](const TraceFileTest& t) { EXPECT_EQ(textOf(t.path), "theirs"); }},
        {"a link at the older generation", false,
         [](const TraceFileTest& t) {
             // 20 bytes already exceed the limit of 16, so the next append has to rotate and meets
             // the link at the rotated name.
             put(t.path, std::string(20, 'o'));
             put(t.other, "theirs");
             fs::create_symlink(t.other, t.rotated);
         },
         [](const TraceFileTest& t) {
             EXPECT_TRUE(fs::is_symlink(t.rotated));
             EXPECT_EQ(textOf(t.other), "theirs");
             EXPECT_EQ(textOf(t.path), std::string(20, 'o')) << "neither rotated nor grown";
         }},
        {"a FIFO at the older generation", false,
         [](const TraceFileTest& t) {
             put(t.path, std::string(20, 'o'));
             ASSERT_EQ(::mkfifo(t.rotated.c_str(), 0666), 0);
         },
         [](const TraceFileTest& t) {
             EXPECT_TRUE(fs::is_fifo(t.rotated));
             EXPECT_EQ(textOf(t.path), std::string(20, 'o'));
         }},
        {"another user's file at the older generation", true,
         [](const TraceFileTest& t) {
             put(t.path, std::string(20, 'o'));
             put(t.rotated, "theirs");
             ASSERT_EQ(::chown(t.rotated.c_str(), 65534, 65534), 0);
         },
         [](const TraceFileTest& t) {
             EXPECT_EQ(textOf(t.rotated), "theirs");
             EXPECT_EQ(textOf(t.path), std::string(20, 'o'));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !isRoot()) continue;  // giving a file to another user needs root
        TraceFileTest& t = *this;
        // Clears what the previous case left, and removes run so that the fallback's file and
        // directory are made anew and their modes are tested on creation.
        fs::remove_all(home.temporaryRoot());
        fs::create_directories(home.temporaryRoot());
        fs::remove_all(home.path() / "run");
        fs::remove(other);
        // Built before the obstacle is planted, so the refusal has to come at append time.
        TraceFile fresh{path, fallback, 16};
        c.plant(t);
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(fresh.append(bytesOf("one\n")));
        EXPECT_TRUE(fresh.append(bytesOf("two\n")));
        const std::string said = ::testing::internal::GetCapturedStderr();
        c.verify(t);
        EXPECT_EQ(textOf(fallback), "one\ntwo\n");
        EXPECT_EQ(modeOf(fallback), 0600u);
        EXPECT_EQ(modeOf(fallback.parent_path()), 0700u);
        EXPECT_EQ(countOf(said, fallback.string()), 1u) << said;
    }
}

TEST_F(TraceFileTest, WithoutAFallbackARefusedLineIsLost) {
    fs::create_symlink(other, path);
    // No fallback and no size limit. The link dangles, so other would come into being if it were
    // followed.
    TraceFile bare{path, std::nullopt, std::nullopt};
    EXPECT_FALSE(bare.append(bytesOf("lost\n")));
    EXPECT_FALSE(fs::exists(other));
}

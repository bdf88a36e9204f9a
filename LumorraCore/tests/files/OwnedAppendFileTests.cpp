/*
 * Checks that appending creates an owner-only file, adds to it on later calls, and refuses
 * anything else found at the path. Refusal shows in two ways: openOwnedFileForAppend returns a
 * negative errno and appendToOwnedFile returns false. The planted cases also check that the file a
 * link leads to keeps its content.
 */
#include "LumorraCore/files/OwnedAppendFile.h"

#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using lumorra::core::appendToOwnedFile;
using lumorra::core::openOwnedFileForAppend;
using lumorra::testing::contentOf;
using lumorra::testing::modeOf;
using lumorra::testing::TemporaryHome;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

TEST(OwnedAppendFile, CreatesOwnerOnlyAndAppendsToItsOwnFile) {
    TemporaryHome home;
    const fs::path path = home.temporaryRoot() / "trace.log";
    // A known umask makes the mode check meaningful: under 022 a file created with 0666 would come
    // out as 0644, so 0600 has to come from the call itself.
    const mode_t previous = ::umask(022);
    EXPECT_TRUE(appendToOwnedFile(path, bytesOf("one\n")));
    ::umask(previous);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_TRUE(appendToOwnedFile(path, bytesOf("two\n")));
    EXPECT_EQ(contentOf(path), bytesOf("one\ntwo\n"));
}

// Whatever is planted at the path, nothing is written through it and it stays as it was.
TEST(OwnedAppendFile, RefusesWhatOthersCanPlantAtTheName) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& path, const fs::path& ours)> plant;
        // The positive errno; openOwnedFileForAppend is expected to return it negated.
        int error;
    };
    const Case cases[] = {
        {"symbolic link", [](const fs::path& path, const fs::path& ours) { fs::create_symlink(ours, path); }, ELOOP},
        {"dangling link",
         [](const fs::path& path, const fs::path& ours) { fs::create_symlink(ours.parent_path() / "absent", path); },
         ELOOP},
        {"hard link", [](const fs::path& path, const fs::path& ours) { fs::create_hard_link(ours, path); }, EPERM},
        {"directory", [](const fs::path& path, const fs::path&) { fs::create_directory(path); }, EISDIR},
        // Without O_NONBLOCK this open would wait for a reader forever.
        {"FIFO without a reader", [](const fs::path& path, const fs::path&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         ENXIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case, so nothing planted earlier is still at the path.
        TemporaryHome home;
        const fs::path path = home.temporaryRoot() / "trace.log";
        const fs::path ours = home.path() / "ours";
        put(ours, "keep");
        c.plant(path, ours);
        EXPECT_EQ(openOwnedFileForAppend(path), -c.error);
        EXPECT_FALSE(appendToOwnedFile(path, bytesOf("line\n")));
        EXPECT_EQ(contentOf(ours), bytesOf("keep"));
        // Creating a file through the dangling link would make this one appear.
        EXPECT_FALSE(fs::exists(home.path() / "absent"));
    }
}

TEST(OwnedAppendFile, WritesNothingIntoAFifoThatHasAReader) {
    TemporaryHome home;
    const fs::path path = home.temporaryRoot() / "trace.log";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Non-blocking, so this open returns without waiting for a writer. With a reader present,
    // opening the FIFO for writing no longer fails with ENXIO, so the refusal must come from
    // looking at what was opened, hence EPERM.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(openOwnedFileForAppend(path), -EPERM);
    EXPECT_FALSE(appendToOwnedFile(path, bytesOf("line\n")));
    char byte = 0;
    // End of file gives 0 and an empty pipe that still has a writer gives -1, so only a byte that
    // was really written makes this fail.
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
}

/*
 * Exercises the on-disk store of unfinished transfers in a real temporary folder: preparing a
 * partial so that it can resume, purging old ones, removing one, and taking a file's digest. One
 * transfer is two files named from its id, a data file with the bytes received so far and a
 * sidecar with the expected size, digest and creation time. A test lays these out with keep() or
 * write(), calls the static functions of RemoteFilePartials, then checks both the result and what
 * is left in the folder. TamperingFileSystem slips between that code and the system where a
 * failure or a count is needed. The current time is passed in as a fixed point.
 */
#include "LumorraRemoteProtocol/transfer/RemoteFilePartials.h"

#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraRemoteProtocol/transfer/RemoteFilePartialMeta.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;
using Failure = RemoteFileTransferFailure;

const core::Uuid kId = *core::Uuid::fromText("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
// A whole number of seconds, so the sidecar's millisecond stamp is exactly 1'800'000'000 * 1'000 =
// 1'800'000'000'000, the value the preparation test compares with.
const core::WallPoint kNow = core::WallPoint(std::chrono::seconds(1'800'000'000));

// Takes the length from size(), so zero bytes inside the text count and an empty string gives the
// digest of no data.
std::string sha256Of(const std::string& text) {
    return core::hexEncode(core::Sha256::hash(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the next
// line of a test already finds the bytes on disk. An existing file is truncated first.
void write(const std::filesystem::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void setModified(const std::filesystem::path& path, core::WallPoint when) {
    const auto since = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    // utimensat takes the access time first and the modification time second; only the second
    // carries the part below a second.
    const timespec times[2] = {{seconds.count(), 0},
                               {seconds.count(), static_cast<long>(std::chrono::nanoseconds(since - seconds).count())}};
    // ASSERT_EQ needs a void function and leaves only this helper: after a failure the calling
    // test goes on, with the file's old date.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A file system that counts the openings of one file for reading, makes a file shrink when it is opened
// for reading, or refuses the status of one file.
class TamperingFileSystem final : public core::FileSystem {
public:
    // A full path. open() compares it whole, while openAt() gets names relative to a folder and
    // compares only the last component, so a file of the same name elsewhere would count too.
    // Empty switches the watch off.
    std::filesystem::path watched;
    int readOpens = 0;
    std::filesystem::path shrinkOnRead;
    std::filesystem::path refuseLstat;

    int open(const std::filesystem::path& path, int flags, mode_t mode) override {
        // The access mode is a field of two bits in which O_RDONLY is zero, so it has to be masked
        // out and compared; it cannot be tested like a flag. Openings for writing or for both are
        // not counted.
        const bool reading = (flags & O_ACCMODE) == O_RDONLY;
        if (path == watched && reading) ++readOpens;
        return inner.open(path, flags, mode);
    }
    ssize_t read(int fd, std::span<std::uint8_t> buffer) override { return inner.read(fd, buffer); }
    ssize_t write(int fd, std::span<const std::uint8_t> bytes) override { return inner.write(fd, bytes); }
    int fsync(int fd) override { return inner.fsync(fd); }
    int close(int fd) override { return inner.close(fd); }
    int fstat(int fd, struct ::stat& status) override { return inner.fstat(fd, status); }
    int fchmod(int fd, mode_t mode) override { return inner.fchmod(fd, mode); }
    int rename(const std::filesystem::path& from, const std::filesystem::path& to, core::RenameMode mode) override {
        return inner.rename(from, to, mode);
    }
    int unlink(const std::filesystem::path& path) override { return inner.unlink(path); }
    int mkdir(const std::filesystem::path& path, mode_t mode) override { return inner.mkdir(path, mode); }
    int flock(int fd, int operation) override { return inner.flock(fd, operation); }
    int ftruncate(int fd, off_t length) override { return inner.ftruncate(fd, length); }
    int listDirectory(const std::filesystem::path& path, std::vector<std::string>& names) override {
        return inner.listDirectory(path, names);
    }
    int lstat(const std::filesystem::path& path, struct ::stat& status) override { return inner.lstat(path, status); }
    // The partials folder is opened once and its files by name within it.
    int openAt(int directory, const std::filesystem::path& path, int flags, mode_t mode) override {
        const bool reading = (flags & O_ACCMODE) == O_RDONLY;
        if (!watched.empty() && path == watched.filename() && reading) ++readOpens;
        // The file is cut to one byte before the real opening, so a size learned earlier no longer
        // fits what the descriptor delivers.
        if (!shrinkOnRead.empty() && path == shrinkOnRead.filename() && reading) std::filesystem::resize_file(shrinkOnRead, 1);
        return inner.openAt(directory, path, flags, mode);
    }
    int fstatAt(int directory, const std::filesystem::path& path, struct ::stat& status, int flags) override {
        // Errors travel as negated error numbers in the return value. Despite the field's name the
        // refusal acts here, on the status by name within a folder; lstat() passes through.
        if (!refuseLstat.empty() && path == refuseLstat.filename()) return -EACCES;
        return inner.fstatAt(directory, path, status, flags);
    }

private:
    core::FileSystem& inner = core::FileSystem::system();
};

class RemoteFilePartialsTest : public ::testing::Test {
protected:
    // Without a capacity the probe answers nullopt, meaning that the free space is unknown.
    // Preparation goes ahead in that case, which lets the other tests ignore disk space.
    RemoteFileTransferStorage storage(std::optional<std::uint64_t> capacity = std::nullopt) {
        return {home.path() / "received", home.path() / "partials",
                [capacity](const std::filesystem::path&) { return capacity; }};
    }
    std::filesystem::path data() const { return RemoteFilePartials::dataFile(home.path() / "partials", kId); }
    std::filesystem::path sidecar() const { return RemoteFilePartials::sidecarFile(home.path() / "partials", kId); }
    // nullopt leaves a file out, while an empty string creates it with no bytes; the two are
    // different cases for the preparation. With nullopt twice only the folder is made.
    void keep(const std::optional<std::string>& sidecarText, const std::optional<std::string>& dataBytes) {
        std::filesystem::create_directories(home.path() / "partials");
        if (sidecarText) write(sidecar(), *sidecarText);
        if (dataBytes) write(data(), *dataBytes);
    }
    // The creation stamp is 1, far from kNow, so a sidecar that the preparation writes anew can be
    // told from one that was kept.
    static std::string metaOf(std::uint64_t size, const std::string& sha256) {
        const auto bytes = RemoteFilePartialMeta{size, sha256, 1}.encoded();
        return {bytes.begin(), bytes.end()};
    }

    lumorra::testing::TemporaryHome home;
    // Must stay above `digest`, which is computed from it in order of declaration. Its ten
    // characters are the size 10 that the tests pass.
    const std::string content = "0123456789";
    const std::string digest = sha256Of(content);
};

TEST_F(RemoteFilePartialsTest, PreparationResumesOnlyFromAMatchingSidecarAndAShortEnoughDataFile) {
    struct Case {
        const char* what;
        std::optional<std::string> sidecar;
        std::optional<std::string> data;
        std::uint64_t offset;
        bool freshSidecar;
    };
    const std::string other = sha256Of("other");
    // A sidecar that is missing, undecodable or for another size or digest is replaced, and the
    // four data bytes are given up. 10.0 equals 10 but is no integer in the text, so it counts as
    // undecodable. With a matching sidecar only the data decides: 11 bytes exceed the size 10 and
    // start over at 0, 4 bytes resume at 4, and all 10 leave nothing to come.
    const Case cases[] = {
        {"no sidecar", std::nullopt, "0123", 0, true},
        {"undecodable sidecar", "{\"size\":10", "0123", 0, true},
        {"fractional size", "{\"createdMs\":1,\"sha256\":\"" + digest + "\",\"size\":10.0}", "0123", 0, true},
        {"other size", metaOf(11, digest), "0123", 0, true},
        {"other digest", metaOf(10, other), "0123", 0, true},
        {"no data file", metaOf(10, digest), std::nullopt, 0, false},
        {"data longer than the size", metaOf(10, digest), "0123456789A", 0, false},
        {"empty data file", metaOf(10, digest), "", 0, false},
        {"a kept prefix", metaOf(10, digest), "0123", 4, false},
        {"the whole file", metaOf(10, digest), content, 10, false},
    };
    for (const auto& c : cases) {
        // The cases share one home, so the files of the case before must go first.
        std::filesystem::remove_all(home.path() / "partials");
        keep(c.sidecar, c.data);
        TamperingFileSystem counting;
        counting.watched = data();
        auto prepared = RemoteFilePartials::preparePartial(kId, 10, digest, storage(), counting, kNow);
        ASSERT_TRUE(std::holds_alternative<RemoteFilePartials::Prepared>(prepared)) << c.what;
        auto& ready = std::get<RemoteFilePartials::Prepared>(prepared);
        EXPECT_EQ(ready.offset, c.offset) << c.what;
        // Moving by 0 from the current position only reports it. The descriptor must stand behind
        // the kept bytes, or the next write would overwrite them. The caller owns it and closes
        // it.
        EXPECT_EQ(::lseek(ready.fd, 0, SEEK_CUR), static_cast<off_t>(c.offset)) << c.what;
        ::close(ready.fd);
        // Rejected data is cut off, not just ignored: the 11-byte file has 0 bytes afterwards.
        EXPECT_EQ(std::filesystem::file_size(data()), c.offset) << c.what;
        // The hasher comes back already fed with the kept bytes, so for offset 4 it finishes to
        // the digest of "0123". The receiver can go on hashing without reading them again.
        EXPECT_EQ(core::hexEncode(ready.hasher.finish()), sha256Of(content.substr(0, c.offset))) << c.what;
        // Starting from 0 leaves nothing to hash, so the old data must not even be opened for
        // reading.
        if (c.offset == 0) {
            EXPECT_EQ(counting.readOpens, 0) << c.what;
        }
        const auto meta = RemoteFilePartialMeta::decoded(*lumorra::testing::contentOf(sidecar()));
        ASSERT_TRUE(meta) << c.what;
        EXPECT_EQ(meta->size, 10u);
        EXPECT_EQ(meta->sha256, digest);
        if (c.freshSidecar) {
            EXPECT_EQ(meta->createdMs, 1'800'000'000'000) << c.what;
        }
        EXPECT_TRUE(std::filesystem::is_directory(home.path() / "received"));
    }
}

TEST_F(RemoteFilePartialsTest, DataThatShrinksBeforeItIsHashedIsAnIoError) {
    // Eight kept bytes promise an offset of 8, but only one is there when hashing starts. Resuming
    // would pair a wrong offset with a wrong hash, so the preparation fails.
    keep(metaOf(10, digest), "01234567");
    TamperingFileSystem fs;
    fs.shrinkOnRead = data();
    EXPECT_EQ(std::get<Failure>(RemoteFilePartials::preparePartial(kId, 10, digest, storage(), fs, kNow)),
              Failure::ioError());
}

TEST_F(RemoteFilePartialsTest, TheReserveAboveWhatIsStillToComeMustBeFree) {
    keep(metaOf(10, digest), "0123");
    // Four of ten bytes are kept, so 6 are still to come on top of the reserve of 268'435'456.
    // Exactly that much free space is enough.
    const std::uint64_t needed = 6 + 268'435'456;
    auto accepted = RemoteFilePartials::preparePartial(kId, 10, digest, storage(needed), core::FileSystem::system(), kNow);
    ASSERT_TRUE(std::holds_alternative<RemoteFilePartials::Prepared>(accepted));
    ::close(std::get<RemoteFilePartials::Prepared>(accepted).fd);

    std::filesystem::remove_all(home.path() / "partials");
    // With the partial gone all 10 bytes are to come, and the free space is one byte short of 10
    // plus the reserve.
    EXPECT_EQ(std::get<Failure>(RemoteFilePartials::preparePartial(kId, 10, digest, storage(10 + 268'435'455),
                                                                   core::FileSystem::system(), kNow)),
              Failure::diskFull());
    // The sidecar is written before the space is checked and the data file is created after it, so
    // a full disk leaves a sidecar alone.
    EXPECT_TRUE(RemoteFilePartialMeta::decoded(*lumorra::testing::contentOf(sidecar())));
    EXPECT_FALSE(std::filesystem::exists(data()));
}

TEST_F(RemoteFilePartialsTest, PurgeRemovesOnlyExpiredPartialFilesByTheirOwnDates) {
    keep(std::nullopt, std::nullopt);
    const auto folder = home.path() / "partials";
    // The limit is one day, 86'400 seconds: A is exactly that old and stays, B is a second older
    // and goes. C goes without any data file beside it, and D stays however old, for its extension
    // is not one of a partial.
    const std::map<std::string, core::WallPoint> files{
        {"A.part", kNow - 86'400s},  {"B.part", kNow - 86'401s}, {"C.json", kNow - 90'000s},
        {"D.txt", kNow - 900'000s}, {"E.json", kNow},             {"F.json", kNow}};
    for (const auto& [name, when] : files) {
        write(folder / name, "x");
        // Has to follow the writing, which sets the date to the present.
        setModified(folder / name, when);
    }
    TamperingFileSystem fs;
    fs.refuseLstat = folder / "F.json";  // no readable date: infinitely old
    RemoteFilePartials::purgeExpiredPartials(storage(), kNow, fs);
    // F is as new as E, so only its refused status explains why it is gone.
    EXPECT_EQ(lumorra::testing::namesIn(folder), (std::vector<std::string>{"A.part", "D.txt", "E.json"}));
}

TEST_F(RemoteFilePartialsTest, DigestCountsEveryByteUpToTwoGibibytes) {
    const auto file = home.path() / "sparse";
    write(file, "");
    auto empty = std::get<RemoteFilePartials::Digest>(RemoteFilePartials::digest(file));
    EXPECT_EQ(empty, (RemoteFilePartials::Digest{sha256Of(""), 0}));

    // Growing the file this way writes no data, yet the digest still reads all 2'147'483'648 zero
    // bytes. That size is the last one accepted; one byte more is tooLarge().
    std::filesystem::resize_file(file, 2'147'483'648);
    auto whole = RemoteFilePartials::digest(file);
    ASSERT_TRUE(std::holds_alternative<RemoteFilePartials::Digest>(whole));
    EXPECT_EQ(std::get<RemoteFilePartials::Digest>(whole).bytes, 2'147'483'648u);
    std::filesystem::resize_file(file, 2'147'483'649);
    EXPECT_EQ(std::get<Failure>(RemoteFilePartials::digest(file)), Failure::tooLarge());
    EXPECT_EQ(std::get<Failure>(RemoteFilePartials::digest(home.path() / "missing")), Failure::notFound());
}

TEST_F(RemoteFilePartialsTest, ALinkInPlaceOfAStorageFolderOrAFolderAboveItIsRefused) {
    const auto elsewhere = home.path() / "elsewhere";
    for (const char* planted : {"partials", "received", "store"}) {
        // remove_all on a link deletes the link itself and not what it points to, so the link of
        // the round before is cleared without touching `elsewhere`.
        std::filesystem::remove_all(home.path() / "partials");
        std::filesystem::remove_all(home.path() / "received");
        std::filesystem::remove_all(home.path() / "store");
        std::filesystem::remove_all(elsewhere);
        std::filesystem::create_directories(elsewhere);
        std::filesystem::create_directory_symlink(elsewhere, home.path() / planted);
        // Both folders below a store folder of the anchor, so that a link above them is on the way too.
        auto below = storage();
        below.anchor = home.path();
        // Here the two folders are ordinary paths and the link is one level higher, so looking
        // only at the last component would miss it.
        if (std::string_view(planted) == "store") {
            below.partials = home.path() / "store" / "partials";
            below.destination = home.path() / "store" / "received";
        }
        EXPECT_EQ(std::get<Failure>(RemoteFilePartials::preparePartial(kId, 10, digest, below,
                                                                       core::FileSystem::system(), kNow)),
                  Failure::ioError())
            << planted;
        // The refusal has to come before anything is created, since a sidecar or folder written
        // through the link would turn up here.
        EXPECT_TRUE(lumorra::testing::namesIn(elsewhere).empty()) << planted;
    }
    // A kept partial behind a planted link is neither purged nor removed through it.
    std::filesystem::remove_all(home.path() / "partials");
    write(elsewhere / (kId.upperText() + ".part"), "old");
    // Far beyond the one-day limit, so age would have the file purged; only the link in the way
    // keeps it.
    setModified(elsewhere / (kId.upperText() + ".part"), kNow - 900'000s);
    std::filesystem::create_directory_symlink(elsewhere, home.path() / "partials");
    RemoteFilePartials::purgeExpiredPartials(storage(), kNow);
    RemoteFilePartials::removePartial(storage(), kId);
    EXPECT_EQ(lumorra::testing::namesIn(elsewhere), (std::vector<std::string>{kId.upperText() + ".part"}));
}

TEST_F(RemoteFilePartialsTest, RemovingAPartialThatIsNotThereDoesNothing) {
    keep(metaOf(10, digest), "01");
    RemoteFilePartials::removePartial(storage(), kId);
    // The first call took the data file and the sidecar and left the folder; the second finds
    // neither and returns quietly.
    RemoteFilePartials::removePartial(storage(), kId);
    EXPECT_TRUE(lumorra::testing::namesIn(home.path() / "partials").empty());
}

}  // namespace
}  // namespace lumorra::protocol

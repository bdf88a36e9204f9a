#include "LumorraRemoteProtocol/files/RemoteFileSystemBrowser.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/files/PlatformFileError.h"
#include "LumorraPlatform/testing/files/FixedFileAccess.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace fs = std::filesystem;
using Path = std::vector<std::string>;

std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const RemoteFileTransferFailureError& error) {
        return error.failure().rawValue;
    }
    return "(no failure)";
}

void touch(const fs::path& path, std::uint64_t size = 0) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse: no blocks written
    ::close(fd);
}

class RemoteFileSystemBrowserTest : public ::testing::Test {
protected:
    RemoteFileSystemBrowserTest() {
        fs::create_directories(downloads / "sub");
        touch(downloads / "sub" / "inside.txt");
        touch(downloads / "report.txt");
        fs::create_directories(home.path() / "Downloads2");
        touch(home.path() / "Downloads2" / "secret.txt");
        fs::create_directories(home.path() / "Documents");
        // The desktop root is itself a link.
        fs::create_directories(home.path() / "RealDesktop");
        touch(home.path() / "RealDesktop" / "note.txt");
        fs::create_directory_symlink(home.path() / "RealDesktop", home.path() / "Desktop");
    }

    RemoteFileSystemBrowser browser(std::shared_ptr<const platform::FileAccess> access = nullptr) const {
        return RemoteFileSystemBrowser(RemoteFileSystemBrowser::userFolders(home.path()), std::move(access));
    }

    static std::vector<std::string> names(const RemoteFileListing& listing) {
        std::vector<std::string> out;
        for (const auto& entry : listing.entries) out.push_back(entry.name);
        return out;
    }

    testing::TemporaryHome home;
    fs::path downloads = home.path() / "Downloads";
};

TEST_F(RemoteFileSystemBrowserTest, UserFoldersAreTheThreeHomeFolders) {
    const auto roots = RemoteFileSystemBrowser::userFolders("/home/ann");
    EXPECT_EQ(roots, (RemoteFileSystemBrowser::Roots{{RemoteFileRoot::downloads(), "/home/ann/Downloads"},
                                                     {RemoteFileRoot::desktop(), "/home/ann/Desktop"},
                                                     {RemoteFileRoot::documents(), "/home/ann/Documents"}}));
}

TEST_F(RemoteFileSystemBrowserTest, EveryWayOutOfARootIsNotFound) {
    fs::create_directory_symlink("/etc", downloads / "etc");
    fs::create_symlink("etc", downloads / "hop");  // a link to the link that leaves
    fs::create_directory_symlink(home.path() / "Downloads2", downloads / "sibling");
    const auto b = browser();

    const std::pair<RemoteFileRoot, Path> cases[] = {
        {RemoteFileRoot::downloads(), {"etc"}},
        {RemoteFileRoot::downloads(), {"etc", "passwd"}},
        {RemoteFileRoot::downloads(), {"hop"}},
        {RemoteFileRoot::downloads(), {"hop", "passwd"}},
        {RemoteFileRoot::downloads(), {"sibling"}},
        {RemoteFileRoot::downloads(), {"sibling", "secret.txt"}},
        {RemoteFileRoot::downloads(), {".."}},
        {RemoteFileRoot::downloads(), {"sub", ".."}},
        {RemoteFileRoot::downloads(), {"."}},
        {RemoteFileRoot::downloads(), {""}},
        {RemoteFileRoot::downloads(), {"sub/inside.txt"}},
        {RemoteFileRoot::downloads(), {"/etc"}},
        {RemoteFileRoot::downloads(), {std::string("a\0b", 3)}},
        {RemoteFileRoot::downloads(), {std::string(256, 'a')}},
        {RemoteFileRoot::downloads(), Path(33, "sub")},
        {RemoteFileRoot("pictures"), {}},
        {RemoteFileRoot("Downloads"), {}},
    };
    for (const auto& item : cases) {
        const RemoteFileRoot& root = item.first;
        const Path& path = item.second;
        SCOPED_TRACE(root.rawValue + " " + (path.empty() ? "" : path.front()) + " x" + std::to_string(path.size()));
        EXPECT_EQ(failureOf([&] { b.resolve(root, path); }), "not_found");
        EXPECT_EQ(failureOf([&] { b.list(root, path); }), "not_found");
        EXPECT_EQ(failureOf([&] { b.resolveFile(root, path); }), "not_found");
    }
    EXPECT_EQ(failureOf([&] { b.resolveFile(RemoteFileRoot::downloads(), {}); }), "not_found");
}

TEST_F(RemoteFileSystemBrowserTest, LinksThatStayInsideAndLinkedRootsAreServed) {
    fs::create_directory_symlink(downloads / "sub", downloads / "subLink");
    const auto b = browser();
    const fs::path realDownloads = fs::canonical(downloads);

    EXPECT_EQ(b.resolve(RemoteFileRoot::downloads(), {}), realDownloads);
    EXPECT_EQ(b.resolve(RemoteFileRoot::downloads(), Path{"subLink"}), realDownloads / "sub");
    EXPECT_EQ(b.resolve(RemoteFileRoot::downloads(), Path{"not", "there"}), realDownloads / "not" / "there");
    EXPECT_EQ(b.resolve(RemoteFileRoot::downloads(), Path(32, "x")).native().size(),
              realDownloads.native().size() + 32 * 2);
    EXPECT_EQ(names(b.list(RemoteFileRoot::downloads(), Path{"subLink"})), Path{"inside.txt"});
    EXPECT_EQ(b.resolveFile(RemoteFileRoot::downloads(), Path{"subLink", "inside.txt"}), realDownloads / "sub" / "inside.txt");

    const auto root = b.list(RemoteFileRoot::downloads(), {});
    EXPECT_EQ(root.root, RemoteFileRoot::downloads());
    EXPECT_TRUE(root.path.empty());
    EXPECT_EQ(names(root), (Path{"sub", "report.txt"}));  // the link itself is not listed

    EXPECT_EQ(names(b.list(RemoteFileRoot::desktop(), {})), Path{"note.txt"});
    EXPECT_EQ(b.resolveFile(RemoteFileRoot::desktop(), Path{"note.txt"}),
              fs::canonical(home.path() / "RealDesktop" / "note.txt"));
}

TEST_F(RemoteFileSystemBrowserTest, ListingLeavesOutEverythingButFoldersAndRegularFiles) {
    const fs::path folder = home.path() / "Documents";
    fs::create_directory(folder / "B");
    touch(folder / "A");
    touch(folder / "file10");
    touch(folder / "file2");
    touch(folder / "c.TXT", 1234);
    touch(folder / ".hidden");
    fs::create_directory(folder / ".git");
    fs::create_symlink(folder / "A", folder / "linkToFile");
    fs::create_directory_symlink(folder / "B", folder / "linkToFolder");
    fs::create_symlink("/nowhere", folder / "dangling");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0644), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (folder / "sock").native();
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(sock);
    const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 987'654'321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "c.TXT").c_str(), times, 0), 0);

    const auto listing = browser().list(RemoteFileRoot::documents(), {});
    EXPECT_EQ(names(listing), (Path{"B", "A", "c.TXT", "file2", "file10"}));
    EXPECT_FALSE(listing.truncated);
    ASSERT_EQ(listing.entries.size(), 5u);
    EXPECT_TRUE(listing.entries[0].isDirectory);
    EXPECT_EQ(listing.entries[0].size, 0u);
    EXPECT_EQ(listing.entries[2], (RemoteFileEntry{"c.TXT", false, 1234, 1'700'000'000'987}));
}

TEST_F(RemoteFileSystemBrowserTest, ListingIsCutAfterSortingTo400) {
    for (const int total : {400, 401}) {
        SCOPED_TRACE(total);
        const fs::path folder = downloads / ("many" + std::to_string(total));
        fs::create_directory(folder);
        // A folder sorts first however it is named; the files follow by numeric value, so the cut takes
        // the highest numbers (a byte order would cut "f99").
        fs::create_directory(folder / "zz-folder");
        for (int i = 0; i < total - 1; ++i) touch(folder / ("f" + std::to_string(i)));
        fs::create_symlink(folder / "f1", folder / "link");  // filtered before counting
        touch(folder / ".dot");

        const auto listing = browser().list(RemoteFileRoot::downloads(), Path{folder.filename()});
        ASSERT_EQ(listing.entries.size(), 400u);
        EXPECT_EQ(listing.truncated, total > 400);
        EXPECT_EQ(listing.entries.front().name, "zz-folder");
        EXPECT_EQ(listing.entries[1].name, "f0");
        EXPECT_EQ(listing.entries[2].name, "f1");
        EXPECT_EQ(listing.entries.back().name, "f398");
        EXPECT_EQ(listing.path, Path{folder.filename()});
    }
}

TEST_F(RemoteFileSystemBrowserTest, ListingAFileOrAMissingFolderIsNotFound) {
    const auto b = browser();
    EXPECT_EQ(failureOf([&] { b.list(RemoteFileRoot::downloads(), Path{"report.txt"}); }), "not_found");
    EXPECT_EQ(failureOf([&] { b.list(RemoteFileRoot::downloads(), Path{"missing"}); }), "not_found");
    fs::remove_all(home.path() / "Documents");
    EXPECT_EQ(failureOf([&] { b.list(RemoteFileRoot::documents(), {}); }), "not_found");
}

TEST_F(RemoteFileSystemBrowserTest, ResolveFileChecksKindThenSizeThenReadability) {
    const auto limit = RemoteFileTransferLimits::maximumFileBytes;
    touch(downloads / "limit.bin", limit);
    touch(downloads / "over.bin", limit + 1);
    touch(downloads / "locked.txt");
    ASSERT_EQ(::mkfifo((downloads / "fifo").c_str(), 0644), 0);
    const fs::path real = fs::canonical(downloads);
    // Refusing the folder and the large file too shows that the kind and size checks come first.
    const auto b = browser(std::make_shared<testing::FixedFileAccess>(
        std::set<fs::path>{real / "locked.txt", real / "over.bin", real / "sub"}));

    EXPECT_EQ(b.resolveFile(RemoteFileRoot::downloads(), Path{"limit.bin"}), real / "limit.bin");
    EXPECT_EQ(failureOf([&] { b.resolveFile(RemoteFileRoot::downloads(), Path{"over.bin"}); }), "too_large");
    EXPECT_EQ(failureOf([&] { b.resolveFile(RemoteFileRoot::downloads(), Path{"sub"}); }), "not_found");
    EXPECT_EQ(failureOf([&] { b.resolveFile(RemoteFileRoot::downloads(), Path{"fifo"}); }), "not_found");
    EXPECT_EQ(failureOf([&] { b.resolveFile(RemoteFileRoot::downloads(), Path{"missing"}); }), "not_found");
    EXPECT_EQ(failureOf([&] { b.resolveFile(RemoteFileRoot::downloads(), Path{"locked.txt"}); }), "permission_denied");
    fs::remove(downloads / "limit.bin");
    fs::remove(downloads / "over.bin");
}

TEST_F(RemoteFileSystemBrowserTest, ResolveFileRefusesAFileTheProcessCannotRead) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    touch(downloads / "private.txt");
    fs::permissions(downloads / "private.txt", fs::perms::none);
    EXPECT_EQ(failureOf([&] { browser().resolveFile(RemoteFileRoot::downloads(), Path{"private.txt"}); }),
              "permission_denied");
}

TEST(RemoteFileSystemBrowserFailureTest, MapsEveryKindOfFileError) {
    using platform::FileErrorCode;
    using platform::FileErrorDomain;
    using platform::PlatformFileError;
    const FileErrorCode enospc{FileErrorDomain::posix, ENOSPC};

    std::error_code missing;
    (void)fs::file_size("/nonexistent/file", missing);
    ASSERT_TRUE(missing);
    fs::filesystem_error filesystemError("file_size", "/nonexistent/file", missing);

    const std::pair<std::function<void()>, std::string> cases[] = {
        {[] { throw PlatformFileError({FileErrorDomain::cocoa, 4}); }, "not_found"},
        {[] { throw PlatformFileError({FileErrorDomain::cocoa, 260}); }, "not_found"},
        {[] { throw PlatformFileError({FileErrorDomain::cocoa, 257}); }, "permission_denied"},
        {[&] { throw PlatformFileError({FileErrorDomain::cocoa, 512}, enospc); }, "disk_full"},
        {[&] { throw PlatformFileError({FileErrorDomain::cocoa, 513}, enospc); }, "permission_denied"},
        {[&] { throw PlatformFileError({FileErrorDomain::cocoa, 4}, enospc); }, "not_found"},
        {[] { throw PlatformFileError({FileErrorDomain::cocoa, 512}); }, "io_error"},
        {[] { throw PlatformFileError({FileErrorDomain::posix, EACCES}); }, "permission_denied"},
        {[] { throw PlatformFileError({FileErrorDomain::other, 2}); }, "io_error"},
        {[] { throw PlatformFileError({FileErrorDomain::other, 2}, FileErrorCode{FileErrorDomain::other, 13}); }, "io_error"},
        {[] { throw PlatformFileError({FileErrorDomain::other, 7}, FileErrorCode{FileErrorDomain::posix, ENOENT}); }, "not_found"},
        {[&] { throw filesystemError; }, "not_found"},
        {[] { (void)fs::file_size("/nonexistent/file"); }, "not_found"},
        {[] { throw std::system_error(EPERM, std::generic_category()); }, "permission_denied"},
        {[] { throw std::system_error(ENOSPC, std::system_category()); }, "disk_full"},
        {[] { throw std::system_error(std::make_error_code(std::future_errc::no_state)); }, "io_error"},
        {[] { throw core::FileError(core::FileError::Kind::io, "/x", EACCES); }, "permission_denied"},
        {[] { throw core::FileError(core::FileError::Kind::notFound, "/x"); }, "not_found"},
        {[] { throw RemoteFileTransferFailureError(RemoteFileTransferFailure::exists()); }, "exists"},
        {[] { throw RemoteFileTransferFailureError(RemoteFileTransferFailure("odd_code")); }, "odd_code"},
        {[] { throw std::runtime_error("boom"); }, "io_error"},
        {[] { throw 42; }, "io_error"},
    };
    for (const auto& [raise, expected] : cases) {
        SCOPED_TRACE(expected);
        std::exception_ptr error;
        try {
            raise();
        } catch (...) {
            error = std::current_exception();
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(RemoteFileSystemBrowser::failure(error).rawValue, expected);
    }
    EXPECT_EQ(RemoteFileSystemBrowser::failure(std::exception_ptr()), RemoteFileTransferFailure::ioError());
}

TEST(RemoteFileSystemBrowserFailureTest, PosixTable) {
    const std::pair<int, std::string> cases[] = {
        {EPERM, "permission_denied"}, {EACCES, "permission_denied"}, {ENOENT, "not_found"}, {ENOTDIR, "not_found"},
        {ENOSPC, "disk_full"},        {EIO, "io_error"},             {EEXIST, "io_error"},  {0, "io_error"},
        {-1, "io_error"},
    };
    for (const auto& [number, expected] : cases)
        EXPECT_EQ(RemoteFileSystemBrowser::posixFailure(number).rawValue, expected) << number;
}

}  // namespace
}  // namespace lumorra::protocol

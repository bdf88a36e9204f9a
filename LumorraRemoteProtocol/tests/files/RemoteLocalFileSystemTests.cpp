/*
 * Exercises the operations RemoteLocalFileSystem offers on wire paths: making, renaming, deleting,
 * looking up, reading and receiving, with the refusals each must give. The parameterized tests run
 * once with a plain home and once through a link; they send paths built from `home` and compare
 * resolved results with `realHome`. service() builds the object on first use and gives it a manual
 * clock, a file system seam with hooks, and a remove function that records its calls. An empty
 * string from thrownCode stands for a call that did not throw, and an empty `removed` shows that a
 * refusal came before any deletion.
 */
#include "LumorraRemoteProtocol/files/RemoteLocalFileSystem.h"

#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/files/FixedFileAccess.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteProtocol/files/RemoteFileOperationError.h"
#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <system_error>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace fs = std::filesystem;
using protocol::testing::thrownCode;
using Names = std::vector<std::string>;

void write(const fs::path& path, const std::string& text = "x") { std::ofstream(path) << text; }

// The home is a real folder, or (second run) a link to it, so every rule is seen through both of its paths.
class RemoteLocalFileSystemTest : public ::testing::TestWithParam<bool> {
protected:
    // The members are initialized before this body runs, so in the second run `home` already names
    // home-link, but the link only comes into being here.
    RemoteLocalFileSystemTest() {
        fs::create_directories(realHome);
        if (GetParam()) fs::create_directory_symlink(realHome, temporary.path() / "home-link");
        for (const char* folder : {"Desktop", "Downloads", "Documents"}) fs::create_directories(realHome / folder);
    }

    RemoteLocalFileSystem& service() {
        if (!service_) {
            RemoteLocalFileSystem::Services services;
            services.access = std::make_shared<lumorra::testing::FixedFileAccess>(unreadable);
            services.clock = &clock;
            services.ownBundle = [] { return std::optional<fs::path>(); };
            services.files = &seam;
            // Records the item, runs the hook, then deletes. A hook that throws therefore leaves
            // the item on disk although it is listed in `removed`.
            services.remove = [this](const fs::path& item) {
                removed.push_back(item);
                if (removeHook) removeHook(item);
                fs::remove_all(item);
            };
            // Receives `home` as it is, so in the second run the object is handed the link and has
            // to resolve it itself. The volume is reported from the start, but its folder exists
            // only once a test makes it.
            service_.emplace(
                platform::PlatformPaths(home, temporary.sharedRoot(), temporary.temporaryRoot()),
                [this] { return home / "Downloads" / "Lumorra"; },
                [this] { return std::vector<RemoteFileVolume>{{volume, "Backup", false}}; },
                [] { return std::optional<std::string>(); }, 2.0, std::move(services));
        }
        return *service_;
    }

    std::string wire(const fs::path& path) const { return path.string(); }

    lumorra::testing::TemporaryHome temporary;
    fs::path realHome = fs::canonical(temporary.path()) / "home";
    // Depends on `realHome`, which depends on `temporary`, so these three must keep their order of
    // declaration.
    fs::path home = GetParam() ? fs::canonical(temporary.path()) / "home-link" : realHome;
    fs::path volume = fs::canonical(temporary.path()) / "mnt" / "Backup";
    std::set<fs::path> unreadable;
    lumorra::testing::ManualClock clock;
    std::vector<fs::path> removed;
    std::function<void(const fs::path&)> removeHook;
    // The system's calls, with a hook where a test swaps something in between a check and an open.
    lumorra::testing::FaultInjectingFileSystem seam;
    // Declared last so that it is destroyed before `clock` and `seam`, to which it was given
    // pointers.
    std::optional<RemoteLocalFileSystem> service_;
};

INSTANTIATE_TEST_SUITE_P(Home, RemoteLocalFileSystemTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ThroughLink" : "Direct"; });

TEST_P(RemoteLocalFileSystemTest, WirePathsAreRefusedInOrder) {
    // An empty path is forbidden, while a relative one is an invalid name. The NUL case passes its
    // length of 4, since the literal would otherwise end at the NUL. The long case has 4,097
    // characters with its slash. A ".." is refused even where the path would resolve to the
    // existing Documents folder.
    const struct {
        std::string path;
        std::string code;
    } cases[] = {
        {"", "forbidden"},
        {"a/b", "invalid_name"},
        {std::string("/a\0b", 4), "invalid_name"},
        {"/" + std::string(4096, 'a'), "invalid_name"},
        {wire(home) + "/x/../Documents", "forbidden"},
        {"/x/../y", "forbidden"},
    };
    RemoteLocalFileSystem& files = service();
    for (const auto& c : cases) {
        // Cut to 40 characters to keep the very long path out of the failure message.
        SCOPED_TRACE(c.path.substr(0, 40));
        EXPECT_EQ(thrownCode([&] { files.makeDirectory(c.path, "new"); }), c.code);
        EXPECT_EQ(thrownCode([&] { files.readableFile(c.path); }), c.code);
        EXPECT_EQ(thrownCode([&] { files.existingNames(c.path, {"Documents"}); }), c.code);
        EXPECT_EQ(thrownCode([&] { files.receiveDirectory(c.path, {"f.txt"}); }), c.code);
        // A bad item name or a bad parent: never anything but "forbidden" for a delete.
        EXPECT_EQ(thrownCode([&] { files.remove({c.path}); }), "forbidden");
    }
    EXPECT_TRUE(removed.empty());
    EXPECT_FALSE(fs::exists(home / "Documents" / "new"));
}

TEST_P(RemoteLocalFileSystemTest, LinksLeadNowhereProtected) {
    fs::create_directories(home / ".ssh");
    write(home / ".ssh" / "id");
    // The links sit in Downloads, where access is otherwise allowed, so a refusal can only come
    // from looking at where they lead.
    fs::create_directory_symlink(home / ".ssh", home / "Downloads" / "l");
    fs::create_symlink(home / ".ssh" / "id", home / "Downloads" / "key");
    fs::create_symlink("/proc/self/environ", home / "Downloads" / "env");
    RemoteLocalFileSystem& files = service();

    EXPECT_EQ(thrownCode([&] { files.makeDirectory(wire(home / "Downloads" / "l"), "x"); }), "forbidden");
    EXPECT_FALSE(fs::exists(home / ".ssh" / "x"));
    EXPECT_EQ(thrownCode([&] { files.readableFile(wire(home / "Downloads" / "key")); }), "forbidden");
    EXPECT_EQ(thrownCode([&] { files.readableFile(wire(home / "Downloads" / "env")); }), "forbidden");
    EXPECT_EQ(thrownCode([&] { files.existingNames(wire(home / "Downloads" / "l"), {"id"}); }), "forbidden");
    EXPECT_EQ(thrownCode([&] { files.receiveDirectory(wire(home / "Downloads" / "l"), {"f"}); }), "forbidden");
    EXPECT_EQ(thrownCode([&] { files.rename(wire(home / "Downloads" / "l"), "id", "y"); }), "forbidden");
    // Here the link is in the middle of the path, so deleting would act on the file behind it. A
    // link that is itself the last component may be deleted, as DeleteGoesOnPastFailures shows.
    EXPECT_EQ(thrownCode([&] { files.remove({wire(home / "Downloads" / "l" / "id")}); }), "forbidden");
    EXPECT_TRUE(fs::exists(home / ".ssh" / "id"));
    EXPECT_TRUE(removed.empty());
}

TEST_P(RemoteLocalFileSystemTest, RelativeReceivePaths) {
    const std::string base = wire(home / "Downloads");
    // In order: a parent reference, an empty name, a slash, a NUL, 256 characters, 65 names and no
    // name at all.
    const Names cases[] = {
        {".."}, {""}, {"a/b"}, {std::string("a\0", 2)}, {std::string(256, 'n')}, Names(65, "d"), {},
    };
    RemoteLocalFileSystem& files = service();
    for (const Names& rel : cases) {
        EXPECT_EQ(thrownCode([&] { files.receiveDirectory(base, rel); }), "invalid_name") << rel.size();
    }
    // 64 names are the most accepted. The last is the file's own, so this call makes 63 nested
    // folders.
    EXPECT_EQ(thrownCode([&] { files.receiveDirectory(base, Names(64, "d")); }), "");

    // A folder on the way that is a link out of the base.
    fs::create_directories(home / "Outside");
    fs::create_directory_symlink(home / "Outside", home / "Documents" / "a");
    EXPECT_EQ(thrownCode([&] { files.receiveDirectory(wire(home / "Documents"), {"a", "b", "f.txt"}); }), "forbidden");
    // Outside is not a protected folder; the refusal is due to leaving the base. Nothing may be
    // made through the link before that is noticed, so "b" must not appear here.
    EXPECT_TRUE(fs::is_empty(home / "Outside"));
}

TEST_P(RemoteLocalFileSystemTest, ProtectedItemsCannotBeRenamedOrDeleted) {
    fs::create_directories(volume);
    RemoteLocalFileSystem& files = service();
    const std::string homeParent = wire(home.parent_path());
    const std::string homeName = home.filename().string();
    EXPECT_EQ(thrownCode([&] { files.remove({"/"}); }), "forbidden");
    // Both spellings of the home are tried, since in the second run deleting either the link or
    // the folder behind it would take the home away.
    EXPECT_EQ(thrownCode([&] { files.remove({wire(home)}); }), "forbidden");
    EXPECT_EQ(thrownCode([&] { files.remove({wire(realHome)}); }), "forbidden");
    EXPECT_EQ(thrownCode([&] { files.rename(homeParent, homeName, "other"); }), "forbidden");
    EXPECT_EQ(thrownCode([&] { files.remove({wire(home / "Desktop")}); }), "forbidden");
    EXPECT_EQ(thrownCode([&] { files.rename(wire(home), "Desktop", "Old"); }), "forbidden");
    // The protected names are compared without regard to case. Even where "desktop" and "Desktop"
    // are different names, the answer is "forbidden" rather than "not_found".
    EXPECT_EQ(thrownCode([&] { files.rename(wire(home), "desktop", "Old"); }), "forbidden");
    EXPECT_EQ(thrownCode([&] { files.remove({"/Applications"}); }), "forbidden");
    EXPECT_EQ(thrownCode([&] { files.rename("/", "Applications", "Apps"); }), "forbidden");
    EXPECT_EQ(thrownCode([&] { files.remove({wire(volume)}); }), "forbidden");
    EXPECT_EQ(thrownCode([&] { files.rename(wire(volume.parent_path()), "Backup", "B"); }), "forbidden");
    EXPECT_TRUE(removed.empty());
    EXPECT_TRUE(fs::is_directory(home / "Desktop"));
    EXPECT_TRUE(fs::is_directory(volume));
}

TEST_P(RemoteLocalFileSystemTest, MakeDirectory) {
    RemoteLocalFileSystem& files = service();
    EXPECT_EQ(files.makeDirectory(wire(home / "Documents"), "New"), "New");
    EXPECT_TRUE(fs::is_directory(realHome / "Documents" / "New"));
    EXPECT_EQ(thrownCode([&] { files.makeDirectory(wire(home / "Documents"), "New"); }), "exists");
    // A check that follows links would find nothing at this name, because the target is missing.
    // The name is taken all the same, so the answer has to be "exists".
    fs::create_symlink(home / "nowhere", home / "Documents" / "broken");
    EXPECT_EQ(thrownCode([&] { files.makeDirectory(wire(home / "Documents"), "broken"); }), "exists");
    EXPECT_EQ(thrownCode([&] { files.makeDirectory(wire(home / "Missing"), "x"); }), "not_found");
    EXPECT_EQ(thrownCode([&] { files.makeDirectory(wire(home / "Documents"), "a/b"); }), "invalid_name");
    // The parent is allowed here; it is the new item's name directly in the home that is refused.
    EXPECT_EQ(thrownCode([&] { files.makeDirectory(wire(home), ".zshrc"); }), "forbidden");
    EXPECT_EQ(thrownCode([&] { files.makeDirectory(wire(home), ".lumorra"); }), "forbidden");
    EXPECT_FALSE(fs::exists(home / ".zshrc"));
}

TEST_P(RemoteLocalFileSystemTest, Rename) {
    const fs::path folder = home / "Documents";
    write(folder / "a.txt", "a");
    write(folder / "b.txt", "b");
    RemoteLocalFileSystem& files = service();
    EXPECT_EQ(thrownCode([&] { files.rename(wire(folder), "a.txt", "b.txt"); }), "exists");
    // Renaming to the same name succeeds without a change, but the item must exist, as the next
    // check shows.
    EXPECT_EQ(thrownCode([&] { files.rename(wire(folder), "a.txt", "a.txt"); }), "");
    EXPECT_EQ(thrownCode([&] { files.rename(wire(folder), "missing.txt", "missing.txt"); }), "not_found");
    EXPECT_EQ(thrownCode([&] { files.rename(wire(folder), "a.txt", "../x"); }), "invalid_name");
    // On a file system that ignores case, "A.txt" is already found as the same file. That must not
    // count as a clash, or a change of case alone would be impossible.
    EXPECT_EQ(thrownCode([&] { files.rename(wire(folder), "a.txt", "A.txt"); }), "");
    EXPECT_FALSE(fs::exists(folder / "a.txt"));
    EXPECT_TRUE(fs::exists(folder / "A.txt"));
    // A hard link to the same file may take the name.
    fs::create_hard_link(folder / "A.txt", folder / "twin.txt");
    // The target name exists, as b.txt did above, but belongs to the same file, so no other
    // content could be lost.
    EXPECT_EQ(thrownCode([&] { files.rename(wire(folder), "A.txt", "twin.txt"); }), "");
    EXPECT_EQ(thrownCode([&] { files.rename(wire(home), "Documents", ".ssh"); }), "forbidden");
}

TEST_P(RemoteLocalFileSystemTest, DeleteGoesOnPastFailures) {
    const fs::path folder = home / "Documents";
    write(folder / "a");
    fs::create_directories(folder / "c" / "inner");
    write(folder / "c" / "inner" / "f");
    RemoteLocalFileSystem& files = service();
    try {
        // The missing item stands in the middle, so that the removal of "c" proves the loop went
        // on after the failure.
        files.remove({wire(folder / "a"), wire(folder / "missing"), wire(folder / "c")});
        ADD_FAILURE() << "no error";
    } catch (const RemoteFileOperationError& error) {
        // The error carries the bare names of the failed items, not their paths, and leaves out
        // those that were deleted.
        EXPECT_EQ(error, RemoteFileOperationError(RemoteFileTransferFailure::notFound(), {"missing"}));
    }
    EXPECT_FALSE(fs::exists(folder / "a"));
    EXPECT_FALSE(fs::exists(folder / "c"));
    EXPECT_NO_THROW(files.remove({}));

    // A link goes itself, its target stays.
    fs::create_symlink(home / "Desktop", folder / "link");
    // With a trailing slash the system would resolve the link to the Desktop folder. The slash has
    // to be dropped so that the link itself is deleted.
    files.remove({wire(folder / "link") + "/"});
    EXPECT_FALSE(RemoteLocalFileSystem::entryExists(folder / "link"));
    EXPECT_TRUE(fs::is_directory(home / "Desktop"));
}

TEST_P(RemoteLocalFileSystemTest, SlowRefusalOfADeleteIsPending) {
    const fs::path folder = home / "Documents";
    for (const char* name : {"quick", "slow", "fine"}) write(folder / name);
    // "fine" is deleted normally, "quick" is refused at once, and "slow" is refused after the
    // manual clock has moved on by 2,001 ms, so the test never really waits. The throw comes
    // before the deletion, so both refused files are still there for the second call.
    removeHook = [this](const fs::path& item) {
        if (item.filename() == "fine") return;
        if (item.filename() == "slow") clock.advance(std::chrono::milliseconds(2'001));
        throw fs::filesystem_error("remove", item, std::error_code(EACCES, std::generic_category()));
    };
    RemoteLocalFileSystem& files = service();
    // Joins the reason and the number of failed items, such as "permission_denied:2", so that one
    // comparison covers both.
    const auto codeOf = [&](const Names& paths) {
        try {
            files.remove(paths);
        } catch (const RemoteFileOperationError& error) {
            return error.reason().rawValue + ":" + std::to_string(error.failedNames().size());
        }
        return std::string("ok");
    };
    // The first failure decides the reason and later ones only add their names: slow then quick
    // gives pending, quick then slow gives denied, each with two names.
    EXPECT_EQ(codeOf({wire(folder / "slow"), wire(folder / "quick")}), "permission_pending:2");
    EXPECT_EQ(codeOf({wire(folder / "quick"), wire(folder / "slow")}), "permission_denied:2");
    EXPECT_EQ(codeOf({wire(folder / "fine")}), "ok");
}

TEST_P(RemoteLocalFileSystemTest, ExistingNames) {
    fs::create_directories(home / ".ssh");
    write(home / "a");
    write(home / "b");
    RemoteLocalFileSystem& files = service();
    // The answer follows the request's order and repeats "b" as often as it was asked for.
    // Invalid, missing and protected names are dropped without an error, so .ssh is not reported
    // although it exists.
    EXPECT_EQ(files.existingNames(wire(home), {"b", "..", ".ssh", "missing", "a", "b", "Desktop", ""}),
              (Names{"b", "a", "b", "Desktop"}));
    EXPECT_EQ(thrownCode([&] { files.existingNames(wire(home / ".ssh"), {"x"}); }), "forbidden");
    // A file given as the folder counts as not found, like a folder that is missing.
    EXPECT_EQ(thrownCode([&] { files.existingNames(wire(home / "a"), {"x"}); }), "not_found");
}

TEST_P(RemoteLocalFileSystemTest, ReadableFile) {
    write(home / "Documents" / "r.txt", "12345");
    write(home / "Documents" / "secret.txt");
    // Entered under the real path, while the request below goes through `home`. The second run
    // therefore also shows that access is checked on the resolved path.
    unreadable.insert(realHome / "Documents" / "secret.txt");
    fs::create_symlink(home / "Documents" / "r.txt", home / "Desktop" / "r-link");
    RemoteLocalFileSystem& files = service();
    const RemoteFileSourceInfo info = files.readableFile(wire(home / "Desktop" / "r-link"));
    // Every link is resolved, both r-link and, in the second run, the home's own.
    EXPECT_EQ(info.url, realHome / "Documents" / "r.txt");
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(info.modifiedMs, RemoteLocalFileSystem::modifiedMs(realHome / "Documents" / "r.txt"));
    // modifiedMs gives 0 for a file it cannot find, so the equality above could also hold with two
    // zeros. This rules that out.
    EXPECT_GT(info.modifiedMs, 0);
    EXPECT_EQ(thrownCode([&] { files.readableFile(wire(home / "Documents")); }), "not_found");
    EXPECT_EQ(thrownCode([&] { files.readableFile(wire(home / "Documents" / "none")); }), "not_found");
    EXPECT_EQ(thrownCode([&] { files.readableFile(wire(home / "Documents" / "secret.txt")); }), "permission_denied");
}

TEST_P(RemoteLocalFileSystemTest, ReceiveDirectory) {
    RemoteLocalFileSystem& files = service();
    // The last name is the file to come: only the folders before it are made, and the innermost
    // one is returned.
    const fs::path prepared = files.receiveDirectory(wire(home / "Documents"), {"a", "b", "f.txt"});
    EXPECT_EQ(prepared, realHome / "Documents" / "a" / "b");
    EXPECT_TRUE(fs::is_directory(prepared));
    EXPECT_FALSE(fs::exists(prepared / "f.txt"));
    EXPECT_EQ(files.receiveDirectory(wire(home / "Documents"), {"f.txt"}), realHome / "Documents");

    write(home / "Desktop" / "a");
    // A file stands where a folder is needed. It is reported and not replaced.
    EXPECT_EQ(thrownCode([&] { files.receiveDirectory(wire(home / "Desktop"), {"a", "f.txt"}); }), "exists");
    // Only folders below the destination are made; the destination itself must already exist.
    EXPECT_EQ(thrownCode([&] { files.receiveDirectory(wire(home / "Gone"), {"f.txt"}); }), "not_found");
    // The folders made before a refusal stay.
    EXPECT_EQ(thrownCode([&] { files.receiveDirectory(wire(home), {"kept", ".zshrc"}); }), "");
    // Each folder is checked as it is reached: Library is allowed and made, then Keychains is
    // refused, which leaves Library behind.
    EXPECT_EQ(thrownCode([&] { files.receiveDirectory(wire(home), {"Library", "Keychains", "f"}); }), "forbidden");
    EXPECT_TRUE(fs::is_directory(home / "Library"));
    EXPECT_FALSE(fs::exists(home / "Library" / "Keychains"));
    // Refused directly in the home, although the same name was accepted inside "kept": the rule
    // depends on the place as well as the name.
    EXPECT_EQ(thrownCode([&] { files.receiveDirectory(wire(home), {".zshrc"}); }), "forbidden");
    // What the shells run at login and start, and the first folder of the login PATH.
    for (const std::vector<std::string>& put :
         {std::vector<std::string>{".zlogin"}, {".zlogout"}, {".bash_aliases"}, {"bin", "x"}}) {
        EXPECT_EQ(thrownCode([&] { files.receiveDirectory(wire(home), put); }), "forbidden") << put.front();
    }
    // The refusal comes before the folder is made, so not even an empty one is left.
    EXPECT_FALSE(fs::exists(home / "bin"));

    // Without a destination the default folder is made first.
    EXPECT_FALSE(fs::exists(home / "Downloads" / "Lumorra"));
    EXPECT_EQ(files.receiveDirectory(std::nullopt, {"f.txt"}), realHome / "Downloads" / "Lumorra");
    EXPECT_TRUE(fs::is_directory(home / "Downloads" / "Lumorra"));
}

TEST_P(RemoteLocalFileSystemTest, ALinkSwappedInAfterTheCheckIsNeverFollowed) {
    using Op = core::FileOperation;
    // The links swapped in below lead here or to the file inside, so following one would reach
    // protected content.
    fs::create_directories(realHome / ".ssh");
    write(realHome / ".ssh" / "id", "secret");
    write(realHome / "Documents" / "r.txt", "12345");
    fs::create_directories(realHome / "Documents" / "in");
    // One race: which open to interrupt, what to replace just before it, and the call that must
    // notice.
    struct Row {
        std::string name;
        Op opening;        // the open the swap comes just before
        fs::path swapped;  // replaced by a link to `target`
        fs::path target;
        std::function<void(RemoteLocalFileSystem&)> act;
    };
    const std::vector<Row> rows{
        {"the file being sent", Op::openBeneath, realHome / "Documents" / "r.txt", realHome / ".ssh" / "id",
         [this](auto& files) { files.readableFile(wire(home / "Documents" / "r.txt")); }},
        {"the folder a file is received into", Op::openBeneath, realHome / "Documents", realHome / ".ssh",
         [this](auto& files) { files.receiveFolder(wire(home / "Documents"), {"f.txt"}); }},
        {"a folder on the receive path", Op::openAt, realHome / "Documents" / "in", realHome / ".ssh",
         [this](auto& files) { files.receiveFolder(wire(home / "Documents"), {"in", "f.txt"}); }},
    };
    RemoteLocalFileSystem& files = service();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path aside = row.swapped.string() + ".aside";
        bool swapped = false;
        // Runs inside the service's call, after its path checks and just before the open, which is
        // the moment a check by name cannot cover.
        seam.before(row.opening, [&](const std::string&) {
            // Only the first open of this kind triggers the swap. A later one would otherwise try
            // to move the link itself onto `aside`.
            if (std::exchange(swapped, true)) return;
            fs::rename(row.swapped, aside);
            fs::create_symlink(row.target, row.swapped);
        });
        EXPECT_EQ(thrownCode([&] { row.act(files); }), "forbidden");
        // Makes sure the hook really ran; otherwise "forbidden" could have come from an earlier
        // check and the row would prove nothing.
        EXPECT_TRUE(swapped);
        // Cleared before the next round because the hook refers to this round's locals.
        seam.before(row.opening, {});
        // Removes just the link, then puts the original back, since the later rows need Documents
        // in place.
        fs::remove(row.swapped);
        fs::rename(aside, row.swapped);
    }
    // Only "id" may be there: nothing was received through a swapped link.
    EXPECT_EQ(std::distance(fs::directory_iterator(realHome / ".ssh"), fs::directory_iterator()), 1);
}

TEST_P(RemoteLocalFileSystemTest, TheSentFileIsTheOneChecked) {
    write(realHome / "Documents" / "r.txt", "12345");
    RemoteLocalFileSystem& files = service();
    const RemoteFileSourceInfo info = files.readableFile(wire(home / "Documents" / "r.txt"));
    // Both the pointer and the descriptor it holds must be valid before get() is used below.
    // `info` keeps the file open for the rest of the test.
    ASSERT_TRUE(info.file && *info.file);
    // Replaced by name after the check: the open descriptor still reads what was checked.
    fs::remove(realHome / "Documents" / "r.txt");
    // Also five bytes long, so only the content can tell the two files apart, not the size.
    write(realHome / "Documents" / "r.txt", "other");
    char bytes[5] = {};
    EXPECT_EQ(::pread(info.file->get(), bytes, sizeof bytes, 0), 5);
    EXPECT_EQ(std::string(bytes, 5), "12345");
}

TEST(RemoteLocalFileSystemStatics, Reason) {
    // `auto` keeps the concrete type of the error, so the exception_ptr holds just what a catch
    // block would have seen.
    const auto reasonOf = [](auto error) { return RemoteLocalFileSystem::reason(std::make_exception_ptr(error)).rawValue; };
    EXPECT_EQ(reasonOf(RemoteFileTransferFailureError(RemoteFileTransferFailure::busy())), "busy");
    // A reason that is already known passes through unchanged, even a custom one. System errors
    // are mapped by their code, and an unrelated exception becomes "io_error".
    EXPECT_EQ(reasonOf(RemoteFileTransferFailureError(RemoteFileTransferFailure("custom"))), "custom");
    EXPECT_EQ(reasonOf(RemoteFileOperationError(RemoteFileTransferFailure::exists(), {"a"})), "exists");
    EXPECT_EQ(reasonOf(std::system_error(ENOENT, std::generic_category())), "not_found");
    EXPECT_EQ(reasonOf(std::runtime_error("odd")), "io_error");
}

TEST(RemoteLocalFileSystemStatics, MillisecondsRoundDown) {
    using T = RemoteLocalFileSystem::Timestamp;
    EXPECT_EQ(RemoteLocalFileSystem::milliseconds(std::nullopt), 0);
    // 1 s and 999,999,999 ns are 1,999.999999 ms, which rounds down to 1,999.
    EXPECT_EQ(RemoteLocalFileSystem::milliseconds(T{1, 999'999'999}), 1'999);
    EXPECT_EQ(RemoteLocalFileSystem::milliseconds(T{-1, 500'000'000}), -500);
    // The nanoseconds count forward from the second, so this is -1.000000001 s or -1,000.000001
    // ms. Rounding down gives -1,001, whereas cutting off the fraction would give -1,000.
    EXPECT_EQ(RemoteLocalFileSystem::milliseconds(T{-2, 999'999'999}), -1'001);
    EXPECT_EQ(RemoteLocalFileSystem::modifiedMs("/nonexistent/lumorra"), 0);
}

}  // namespace
}  // namespace lumorra::protocol

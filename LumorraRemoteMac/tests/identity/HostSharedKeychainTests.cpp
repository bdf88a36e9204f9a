#include "LumorraRemoteMac/identity/HostSharedKeychain.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "support/ForeignFolderFileSystem.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;
using lumorra::testing::ForeignFolderFileSystem;
using core::FileError;
using lumorra::testing::contentOf;
using lumorra::testing::modeOf;
using Bytes = std::vector<std::uint8_t>;
constexpr auto accessible = HostKeychainAccessibility::afterFirstUnlockThisDeviceOnly;

class HostSharedKeychainTest : public ::testing::Test {
protected:
    template <class T>
    T run(boost::asio::awaitable<T> op) {
        std::exception_ptr failure;
        std::optional<T> value;
        boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr error, T result) {
            failure = error;
            if (!error) value.emplace(std::move(result));
        });
        drain(failure);
        return std::move(*value);
    }
    void run(boost::asio::awaitable<void> op) {
        std::exception_ptr failure;
        boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr error) { failure = error; });
        drain(failure);
    }
    void drain(const std::exception_ptr& failure) {
        io.run();
        io.restart();
        if (failure) std::rethrow_exception(failure);
    }
    // The kind of FileError the operation fails with.
    template <class Op>
    FileError::Kind kindOf(Op op) {
        try {
            op();
        } catch (const FileError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "no FileError";
        return FileError::Kind::io;
    }

    std::optional<Bytes> data(HostKeychain& store, const std::string& account) {
        std::optional<HostKeychain::Bytes> read = run(store.data(account));
        return read ? std::optional(Bytes(read->begin(), read->end())) : std::nullopt;
    }
    void write(HostKeychain& store, Bytes bytes, const std::string& account) {
        run(store.setData(HostKeychain::Bytes(bytes.begin(), bytes.end()), account, accessible));
    }

    boost::asio::io_context io;
    lumorra::testing::TemporaryHome home;
    fs::path directory = home.sharedRoot() / "remote-host";
    HostSharedKeychain store{directory, io.get_executor()};
};

TEST_F(HostSharedKeychainTest, LivesInTheSharedRootAndTouchesNothingUntilWritten) {
    const platform::PlatformPaths paths(home.path(), home.sharedRoot(), home.temporaryRoot());
    EXPECT_EQ(HostSharedKeychain::defaultDirectory(paths), directory);
    EXPECT_EQ(HostSharedKeychain::defaultDirectory().filename(), "remote-host");

    EXPECT_EQ(data(store, "never"), std::nullopt);
    run(store.remove("never"));
    EXPECT_FALSE(fs::exists(directory));

    write(store, {1}, "other");
    EXPECT_EQ(data(store, "never"), std::nullopt);
    run(store.remove("never"));
}

TEST_F(HostSharedKeychainTest, KeepsExactlyTheLastBytesOfEachAccount) {
    write(store, {1, 2, 3}, "acct");
    write(store, {9}, "acct");
    EXPECT_EQ(data(store, "acct"), Bytes{9});
    EXPECT_EQ(contentOf(store.fileURL("acct")), Bytes{9});  // no header or framing

    write(store, {}, "empty");
    EXPECT_EQ(data(store, "empty"), Bytes{});  // empty, not absent

    run(store.remove("acct"));
    EXPECT_EQ(data(store, "acct"), std::nullopt);
    EXPECT_FALSE(fs::exists(store.fileURL("acct")));
}

TEST_F(HostSharedKeychainTest, NamesEachAccountByOneSafeFileName) {
    EXPECT_EQ(HostFileKeychain::fileNameOf("a/b+c"), "YS9iK2M.identity");
    EXPECT_EQ(store.fileURL("a/b+c"), directory / "YS9iK2M.identity");
    const std::string accounts[] = {"a/b", "a_b", "a+b", "a-b", "é", "e\xcc\x81", "../x", ""};
    for (std::size_t i = 0; i < std::size(accounts); ++i) write(store, {static_cast<std::uint8_t>(i)}, accounts[i]);
    for (std::size_t i = 0; i < std::size(accounts); ++i) {
        SCOPED_TRACE(accounts[i]);
        EXPECT_EQ(data(store, accounts[i]), Bytes{static_cast<std::uint8_t>(i)});
        EXPECT_EQ(store.fileURL(accounts[i]).parent_path(), directory);
    }
    EXPECT_EQ(lumorra::testing::namesIn(directory).size(), std::size(accounts));
}

TEST_F(HostSharedKeychainTest, SetsTheFolderAndFileModesBackOnEveryWrite) {
    const fs::path nested = home.sharedRoot() / "a" / "b";
    HostSharedKeychain deep{nested, io.get_executor()};
    write(deep, {1}, "acct");
    EXPECT_EQ(modeOf(home.sharedRoot() / "a"), 0700u);
    EXPECT_EQ(modeOf(nested), 0700u);
    EXPECT_EQ(modeOf(deep.fileURL("acct")), 0600u);

    fs::permissions(nested, fs::perms(0755));
    fs::permissions(deep.fileURL("acct"), fs::perms(0644));
    write(deep, {2}, "acct");
    EXPECT_EQ(modeOf(nested), 0700u);
    EXPECT_EQ(modeOf(deep.fileURL("acct")), 0600u);
}

TEST_F(HostSharedKeychainTest, FailsOnAFolderWhereTheEntryBelongs) {
    fs::create_directories(store.fileURL("acct"));
    EXPECT_EQ(kindOf([&] { data(store, "acct"); }), FileError::Kind::notRegular);
}

TEST_F(HostSharedKeychainTest, RefusesALinkAtTheFolderOrTheEntry) {
    // A planted record (another user's key) behind a link must never be read as ours.
    const fs::path planted = home.path() / "planted";
    fs::create_directory(planted);
    std::ofstream(planted / HostFileKeychain::fileNameOf("acct")) << "theirs";
    fs::create_directories(directory.parent_path());
    fs::create_directory_symlink(planted, directory);
    EXPECT_EQ(kindOf([&] { data(store, "acct"); }), FileError::Kind::isLink);
    EXPECT_EQ(kindOf([&] { write(store, {1}, "acct"); }), FileError::Kind::isLink);
    EXPECT_EQ(kindOf([&] { run(store.remove("acct")); }), FileError::Kind::isLink);
    EXPECT_EQ(contentOf(planted / HostFileKeychain::fileNameOf("acct")), (Bytes{'t', 'h', 'e', 'i', 'r', 's'}));

    fs::remove(directory);
    write(store, {1}, "other");
    fs::create_symlink(planted / HostFileKeychain::fileNameOf("acct"), store.fileURL("acct"));
    EXPECT_EQ(kindOf([&] { data(store, "acct"); }), FileError::Kind::isLink);
    EXPECT_EQ(kindOf([&] { write(store, {1}, "acct"); }), FileError::Kind::isLink);
    EXPECT_EQ(kindOf([&] { run(store.remove("acct")); }), FileError::Kind::isLink);
    EXPECT_TRUE(fs::is_symlink(store.fileURL("acct")));
}

TEST_F(HostSharedKeychainTest, RefusesAFolderOfAnotherUser) {
    write(store, {1}, "acct");
    ForeignFolderFileSystem foreign(directory);
    HostSharedKeychain theirs{directory, io.get_executor(), foreign};
    EXPECT_EQ(kindOf([&] { data(theirs, "acct"); }), FileError::Kind::ownedByOther);
    EXPECT_EQ(kindOf([&] { write(theirs, {2}, "acct"); }), FileError::Kind::ownedByOther);
    EXPECT_EQ(kindOf([&] { run(theirs.remove("acct")); }), FileError::Kind::ownedByOther);
    EXPECT_EQ(data(store, "acct"), Bytes{1});
}

TEST_F(HostSharedKeychainTest, EveryFolderFromTheRootDownMustBeRootsOrOursAndTheLastOurs) {
    const fs::path nested = home.sharedRoot() / "a" / "b";
    HostSharedKeychain deep{nested, io.get_executor(), core::FileSystem::system(), home.sharedRoot()};
    write(deep, {1}, "acct");
    struct Row {
        const char* folder;
        uid_t owner;
        bool refused;
    };
    const Row rows[] = {
        {"a", ::geteuid() + 1, true},   // a parent of another user could swap the folder
        {"a", 0, false},                // one of the system cannot be swapped by anyone else
        {"b", ::geteuid() + 1, true},   // the last folder is ours alone
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.folder) + " of " + std::to_string(row.owner));
        ForeignFolderFileSystem owned(home.sharedRoot() / row.folder, row.owner);
        HostSharedKeychain theirs{nested, io.get_executor(), owned, home.sharedRoot()};
        if (row.refused) {
            EXPECT_EQ(kindOf([&] { data(theirs, "acct"); }), FileError::Kind::ownedByOther);
            EXPECT_EQ(kindOf([&] { run(theirs.remove("acct")); }), FileError::Kind::ownedByOther);
        } else {
            EXPECT_EQ(data(theirs, "acct"), Bytes{1});
        }
    }

    // A last folder others may write in may hold a planted entry: it is not read until a write resets it.
    fs::permissions(nested, fs::perms(0777));
    EXPECT_EQ(kindOf([&] { data(deep, "acct"); }), FileError::Kind::permissionDenied);
    write(deep, {2}, "acct");
    EXPECT_EQ(modeOf(nested), 0700u);
    EXPECT_EQ(data(deep, "acct"), Bytes{2});
}

TEST_F(HostSharedKeychainTest, RefusesAnEntryLargerThanItsBound) {
    write(store, {1}, "acct");
    std::ofstream(store.fileURL("acct"), std::ios::binary) << std::string(HostFileKeychain::maximumEntryBytes + 1, 'x');
    EXPECT_EQ(kindOf([&] { data(store, "acct"); }), FileError::Kind::tooLarge);
    EXPECT_EQ(kindOf([&] { write(store, Bytes(HostFileKeychain::maximumEntryBytes + 1), "acct"); }),
              FileError::Kind::tooLarge);
    write(store, Bytes(HostFileKeychain::maximumEntryBytes), "acct");
    EXPECT_EQ(data(store, "acct")->size(), HostFileKeychain::maximumEntryBytes);
}

}  // namespace
}  // namespace lumorra::host

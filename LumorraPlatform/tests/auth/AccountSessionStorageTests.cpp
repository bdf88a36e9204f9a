/*
 * Checks where an account session is kept and how each storage behaves: keychain items for a
 * production signature, owner-only files otherwise. The policy tests cover the choice between
 * them, a parameterized suite runs the shared contract on both, and the rest look at one storage's
 * own calls or files. An in-memory keychain and a file system that records its operations make the
 * steps behind a store visible. Each test starts from a temporary home or a fresh keychain, so no
 * state passes between them.
 */
#include "LumorraPlatform/auth/DevelopmentAuthLocalStorage.h"
#include "LumorraPlatform/auth/MacAuthStoragePolicy.h"
#include "LumorraPlatform/auth/ProductionAuthLocalStorage.h"
#include "LumorraPlatform/keychain/KeychainError.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>

namespace fs = std::filesystem;
using lumorra::core::FileError;
using lumorra::core::FileOperation;
using lumorra::platform::AccountSessionStorage;
using lumorra::platform::AuthSessionStorageKey;
using lumorra::platform::CodeSigningIdentity;
using lumorra::platform::DevelopmentAuthLocalStorage;
using lumorra::platform::KeychainError;
using lumorra::platform::KeychainStatus;
using lumorra::platform::MacAuthStoragePolicy;
using lumorra::platform::ProductionAuthLocalStorage;
using lumorra::testing::FaultInjectingFileSystem;
using lumorra::testing::KeychainCall;
using lumorra::testing::KeychainOperation;
using lumorra::testing::MemoryKeychain;
using lumorra::testing::TemporaryHome;
using lumorra::testing::contentOf;
using lumorra::testing::modeOf;
using lumorra::testing::namesIn;
using Bytes = std::vector<std::uint8_t>;

namespace {

const Bytes first{'o', 'n', 'e'};
// Contains a zero and a 255 byte, so a storage that ended at a terminator or treated the data as
// text would be caught.
const Bytes second{0, 1, 2, 255};

fs::path supportOf(const TemporaryHome& home) { return home.path() / "Library" / "Application Support"; }

// Returns the kind of the FileError the operation throws. An exception of another type passes
// through and fails the test.
FileError::Kind fileErrorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const FileError& error) {
        return error.kind();
    }
    // Not throwing is itself recorded as a failure; the value returned after it merely satisfies
    // the signature.
    ADD_FAILURE() << "no FileError";
    return FileError::Kind::io;
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the caller goes on.
void writeFile(const fs::path& path, std::string_view text) { std::ofstream(path) << text; }

}  // namespace

TEST(MacAuthStoragePolicy, ProductionNeedsADeveloperIdLeafAndAnyNonEmptyTeam) {
    struct Case {
        std::optional<std::string> team;
        std::optional<std::string> subject;
        bool production;
    };
    // Both parts are needed: a subject starting with "Developer ID Application", matched with its
    // case, and a team that is not empty. The second row shows that the team is not compared with
    // a fixed one, and the fifth that "" counts as no team.
    const Case cases[] = {
        {"ABCDE12345", "Developer ID Application: Example Ltd (ABCDE12345)", true},
        {"ZZZ", "Developer ID Application: Someone Else (ZZZ)", true},
        {"ABCDE12345", "Apple Development: someone@example.com (XYZ)", false},
        {"ABCDE12345", "developer id application: lower case", false},
        {"", "Developer ID Application: Example Ltd", false},
        {std::nullopt, "Developer ID Application: Example Ltd", false},
        {"ABCDE12345", std::nullopt, false},
        {std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MacAuthStoragePolicy::isProduction({c.team, c.subject}), c.production)
            << c.team.value_or("<none>") << " / " << c.subject.value_or("<none>");
    }
}

TEST(MacAuthStoragePolicy, ALinuxProgramIsADevelopmentBuildStoringUnderTheCurrentHome) {
    TemporaryHome home;
    EXPECT_FALSE(MacAuthStoragePolicy::usesProductionKeychain());
    EXPECT_EQ(MacAuthStoragePolicy::resolvedSigning(), CodeSigningIdentity{});

    // No home is passed here, so the file lands in the temporary folder only because TemporaryHome
    // makes it the current home. The name comes from the key: "k" in unpadded base64 is "aw".
    MacAuthStoragePolicy::makeStorage()->store("k", first);
    EXPECT_EQ(contentOf(supportOf(home) / "Lumorra" / "Development" / "Auth" / "aw.session"), first);
}

TEST(MacAuthStoragePolicy, PersistedSessionDataReadsTheSessionKeyOfTheGivenHomeOrTheKeychain) {
    TemporaryHome current;
    TemporaryHome other;
    MemoryKeychain keychain;
    // The two places get different bytes under the same key, so the value read back tells which
    // one was asked.
    DevelopmentAuthLocalStorage::inHome(other.path()).store(AuthSessionStorageKey, first);
    ProductionAuthLocalStorage(keychain).store(AuthSessionStorageKey, second);

    EXPECT_EQ(MacAuthStoragePolicy::persistedSessionData(other.path()), first);
    EXPECT_EQ(MacAuthStoragePolicy::persistedSessionData(current.path()), std::nullopt);
    // The longer overload takes the production choice as its first argument, so both branches can
    // be tested on Linux. With false the keychain's item is ignored; with true the home plays no
    // part, and `current` holds no session at this point.
    EXPECT_EQ(MacAuthStoragePolicy::persistedSessionData(false, keychain, other.path()), first);
    EXPECT_EQ(MacAuthStoragePolicy::persistedSessionData(true, keychain, current.path()), second);

    // A keychain failure becomes "no session" here, whereas the storage's own `retrieve` throws a
    // KeychainError for the same status.
    keychain.failNext(KeychainOperation::copy, KeychainStatus::notAvailable);
    EXPECT_EQ(MacAuthStoragePolicy::persistedSessionData(true, keychain, current.path()), std::nullopt);

    // A link in place of the folders gives nothing instead of what it points at.
    const fs::path lumorra = supportOf(current) / "Lumorra";
    // Only the parent is created, because the link itself must take the name Lumorra. It leads to
    // a tree that holds a real session, so following it would return `first`.
    fs::create_directories(lumorra.parent_path());
    fs::create_directory_symlink(supportOf(other) / "Lumorra", lumorra);
    EXPECT_EQ(MacAuthStoragePolicy::persistedSessionData(current.path()), std::nullopt);
}

// What both storages promise.
class AccountSessionStorages : public ::testing::TestWithParam<const char*> {
protected:
    // The order of these members matters: `make` uses the home and the keychain, so both must be
    // initialized before `storage`, and they are destroyed after it.
    TemporaryHome home;
    MemoryKeychain keychain;
    std::unique_ptr<AccountSessionStorage> storage = make();

    // Each call builds a new storage over the same home or keychain, which lets a test reopen what
    // an earlier object wrote.
    std::unique_ptr<AccountSessionStorage> make() {
        // The parameter is a C string; without the conversion, == would compare addresses instead
        // of text.
        if (std::string(GetParam()) == "keychain") return std::make_unique<ProductionAuthLocalStorage>(keychain);
        return std::make_unique<DevelopmentAuthLocalStorage>(supportOf(home));
    }
};

// Each TEST_P of this fixture runs once per name. A name other than "keychain" would select the
// file storage.
INSTANTIATE_TEST_SUITE_P(Forms, AccountSessionStorages, ::testing::Values("keychain", "files"));

TEST_P(AccountSessionStorages, StoreRetrieveReplaceAndRemoveByKey) {
    EXPECT_EQ(storage->retrieve("a"), std::nullopt);
    // Removing a key that was never stored succeeds, in the file form even before any folder
    // exists.
    EXPECT_NO_THROW(storage->remove("never stored"));

    storage->store("a", first);
    storage->store("b", second);
    EXPECT_EQ(storage->retrieve("a"), first);
    EXPECT_EQ(make()->retrieve("b"), second);  // a fresh storage sees the same entries

    storage->store("a", second);
    EXPECT_EQ(storage->retrieve("a"), second);
    // The two keys now hold equal bytes, so this also shows that entries are told apart by key and
    // not by content.
    storage->remove("a");
    EXPECT_EQ(storage->retrieve("a"), std::nullopt);
    EXPECT_EQ(storage->retrieve("b"), second);
}

TEST(ProductionAuthLocalStorage, ItemsOfTheAuthServiceUpdatedInPlaceAndWrittenOnlyWhenChanged) {
    MemoryKeychain keychain;
    ProductionAuthLocalStorage storage(keychain);
    const auto item = ProductionAuthLocalStorage::itemOf("key");
    // Service and account together locate an item, so changing this string would leave sessions
    // already saved out of reach.
    EXPECT_EQ(item.service, "com.lumorra.mac.auth.production.v1");
    EXPECT_EQ(item.account, "key");
    EXPECT_FALSE(item.dataProtection);

    // Another process created the item: the add reports a duplicate and the update follows.
    ASSERT_EQ(keychain.add(item, first, {}), KeychainStatus::success);
    // The first store reads `first`, sees a difference, tries to add, is told the item exists and
    // updates it. The second reads equal bytes and stops there.
    storage.store("key", second);
    storage.store("key", second);
    using Op = KeychainOperation;
    // The first add is the test's own setup call. The lone copy at the end is the whole second
    // store: had it written again, an add and an update would follow.
    const std::vector<KeychainCall> expected{
        {Op::add, item, KeychainStatus::success},       {Op::copy, item, KeychainStatus::success},
        {Op::add, item, KeychainStatus::duplicateItem}, {Op::update, item, KeychainStatus::success},
        {Op::copy, item, KeychainStatus::success},
    };
    // Compared before the retrieve below, which would add a call to the log.
    EXPECT_EQ(keychain.calls(), expected);
    EXPECT_EQ(storage.retrieve("key"), second);
}

TEST(ProductionAuthLocalStorage, OtherStatusesThrowWithTheStatus) {
    MemoryKeychain keychain;
    ProductionAuthLocalStorage storage(keychain);
    // Turns a thrown KeychainError into its status. No throw gives success, which differs from
    // each status expected below, so a missing error fails the comparison.
    const auto statusOf = [](const std::function<void()>& operation) {
        try {
            operation();
        } catch (const KeychainError& error) {
            return error.status();
        }
        return KeychainStatus::success;
    };

    keychain.failNext(KeychainOperation::copy, KeychainStatus::notAvailable);
    EXPECT_EQ(statusOf([&] { storage.retrieve("k"); }), KeychainStatus::notAvailable);

    // An unreadable item counts as none; the failing add is what is reported.
    keychain.failNext(KeychainOperation::copy, KeychainStatus::io);
    // The two injected statuses differ on purpose: a result of io would mean that the failed read
    // had been reported and the add never reached.
    keychain.failNext(KeychainOperation::add, KeychainStatus::notAvailable);
    EXPECT_EQ(statusOf([&] { storage.store("k", first); }), KeychainStatus::notAvailable);

    keychain.failNext(KeychainOperation::remove, KeychainStatus::io);
    EXPECT_EQ(statusOf([&] { storage.remove("k"); }), KeychainStatus::io);

    // A status can be made from a bare number, and that number must appear in both the description
    // and the message.
    KeychainError error(-25291);
    EXPECT_EQ(error.typeName(), "KeychainError");
    EXPECT_EQ(error.description(), "status(-25291)");
    EXPECT_NE(std::string(error.what()).find("Keychain error -25291"), std::string::npos);
}

TEST(DevelopmentAuthLocalStorage, EntryNamesAreUnpaddedUrlSafeBase64OfTheKey) {
    // "abcd" leaves one byte after the first three; it becomes "ZA", and the usual "==" is
    // dropped. The URL-safe alphabet matters because a "/" in a file name would be read as a
    // folder separator. An empty key leaves just the extension.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"abc", "YWJj.session"},
        {"abcd", "YWJjZA.session"},
        {"?>?", "Pz4_.session"},  // "/" in standard base64
        {">>>", "Pj4-.session"},  // "+" in standard base64
        {"", ".session"},
    };
    for (const auto& [key, name] : cases) EXPECT_EQ(DevelopmentAuthLocalStorage::fileNameOf(key), name) << key;
}

TEST(DevelopmentAuthLocalStorage, OwnerOnlyFilesInOwnerOnlyFoldersHoldingExactlyTheBytes) {
    TemporaryHome home;
    DevelopmentAuthLocalStorage storage(supportOf(home));
    storage.store("abcd", second);

    const fs::path lumorra = supportOf(home) / "Lumorra";
    EXPECT_EQ(storage.directory(), lumorra / "Development" / "Auth");
    // The owner-only mode is required on each of the storage's own folders, not just the
    // innermost; the Library folders above them are not checked.
    for (const fs::path& folder : {lumorra, lumorra / "Development", storage.directory()}) {
        EXPECT_EQ(modeOf(folder), 0700) << folder;
    }
    // A single name in the folder also shows that no temporary file is left behind by the write.
    EXPECT_EQ(namesIn(storage.directory()), std::vector<std::string>{"YWJjZA.session"});
    EXPECT_EQ(modeOf(storage.directory() / "YWJjZA.session"), 0600);
    EXPECT_EQ(contentOf(storage.directory() / "YWJjZA.session"), second);
}

TEST(DevelopmentAuthLocalStorage, TheSameBytesTwiceWriteOnceAndAWiderFolderIsResetByTheNextChange) {
    TemporaryHome home;
    FaultInjectingFileSystem counting;
    DevelopmentAuthLocalStorage storage(supportOf(home), counting);
    storage.store("k", first);
    // Baselines taken after the first store. Renames stand for writes of the entry, since a new
    // version is moved into place under its final name.
    const int renames = counting.count(FileOperation::rename);
    const int mkdirs = counting.count(FileOperation::mkdir);
    const auto modified = fs::last_write_time(storage.fileOf("k"));

    // Widened behind the storage's back, so that the next two stores show when the mode is put
    // right.
    fs::permissions(storage.directory(), fs::perms(0755));
    storage.store("k", first);
    EXPECT_EQ(counting.count(FileOperation::rename), renames);
    EXPECT_EQ(counting.count(FileOperation::mkdir), mkdirs);
    EXPECT_EQ(fs::last_write_time(storage.fileOf("k")), modified);
    EXPECT_EQ(modeOf(storage.directory()), 0755);  // nothing changed, so nothing was touched

    // Different bytes cause exactly one more rename, and the folder's mode is reset on that same
    // path.
    storage.store("k", second);
    EXPECT_EQ(counting.count(FileOperation::rename), renames + 1);
    EXPECT_EQ(modeOf(storage.directory()), 0700);
}

// A fresh home's first session is on disk with every folder on its way before the store answers, and so is
// its removal.
TEST(DevelopmentAuthLocalStorage, AFirstStoreFlushesEveryFolderItMakesAndARemovalItsFolder) {
    TemporaryHome home;
    FaultInjectingFileSystem files;
    DevelopmentAuthLocalStorage storage(supportOf(home), files);
    storage.store("k", first);
    const std::string auth = "Library/Application Support/Lumorra/Development/Auth";
    // Folders are made from the outside in, and the entry gets its name last, once its folder
    // exists.
    EXPECT_EQ(lumorra::testing::changeTrace(files.effects(), home.path()),
              (std::vector<std::string>{"mkdir Library", "mkdir Library/Application Support",
                                        "mkdir Library/Application Support/Lumorra",
                                        "mkdir Library/Application Support/Lumorra/Development", "mkdir " + auth,
                                        "rename " + auth + "/aw.session"}));
    EXPECT_EQ(lumorra::testing::unflushedChanges(files.effects()), std::vector<std::string>{});

    storage.remove("k");
    // The removal is the last change traced. Its folder must be flushed as well, or the deleted
    // session could be back after a power loss.
    EXPECT_EQ(lumorra::testing::changeTrace(files.effects(), home.path()).back(), "unlink " + auth + "/aw.session");
    EXPECT_EQ(lumorra::testing::unflushedChanges(files.effects()), std::vector<std::string>{});
}

TEST(DevelopmentAuthLocalStorage, NothingStoredCreatesNoFolder) {
    TemporaryHome home;
    DevelopmentAuthLocalStorage storage(supportOf(home));
    EXPECT_EQ(storage.retrieve("k"), std::nullopt);
    storage.remove("k");
    // Checking the topmost folder of the storage's path is enough: if it is missing, nothing below
    // it was made either.
    EXPECT_FALSE(fs::exists(supportOf(home)));
}

TEST(DevelopmentAuthLocalStorage, ALinkInPlaceOfAFolderOrAnEntryIsRefusedAndNothingOutsideChanges) {
    // Each round replaces one level of the path with a link, from the outermost folder down to the
    // entry file.
    for (const char* planted : {"Lumorra", "Development", "Auth", "entry"}) {
        SCOPED_TRACE(planted);
        // A new home for each round, since the link and the removed folders would spoil the next
        // one.
        TemporaryHome home;
        DevelopmentAuthLocalStorage storage(supportOf(home));
        storage.store("k", first);

        // The link leads to a copy of the real tree outside it, holding an entry of its own.
        const fs::path outside = home.path() / "outside";
        fs::create_directories(outside / "Development" / "Auth");
        // The planted entry carries the very name the storage looks for, so following the link
        // would find a file to read, replace or delete.
        writeFile(outside / "Development" / "Auth" / DevelopmentAuthLocalStorage::fileNameOf("k"), "theirs");
        const fs::path lumorra = supportOf(home) / "Lumorra";
        // Maps each level to the place of the link and the matching spot in the outside tree. The
        // depths correspond, so the rest of the path still resolves beyond the link.
        const std::map<std::string, std::pair<fs::path, fs::path>> places{
            {"Lumorra", {lumorra, outside}},
            {"Development", {lumorra / "Development", outside / "Development"}},
            {"Auth", {storage.directory(), outside / "Development" / "Auth"}},
            {"entry", {storage.fileOf("k"), outside / "Development" / "Auth" / "aw.session"}},
        };
        const auto& [place, target] = places.at(planted);
        // The real folder or file has to go first, because a symlink cannot be created where a
        // name already exists.
        fs::remove_all(place);
        fs::create_symlink(target, place);

        // The storage object was made and used before the link appeared, so the check has to
        // happen in every operation and not once at construction.
        EXPECT_EQ(fileErrorOf([&] { storage.retrieve("k"); }), FileError::Kind::isLink);
        EXPECT_EQ(fileErrorOf([&] { storage.store("k", second); }), FileError::Kind::isLink);
        EXPECT_EQ(fileErrorOf([&] { storage.remove("k"); }), FileError::Kind::isLink);

        // The link must survive: a store that replaced it or a remove that deleted it would show
        // here. The outside folder must still hold its one entry with its old bytes.
        EXPECT_TRUE(fs::is_symlink(place));
        EXPECT_EQ(namesIn(outside / "Development" / "Auth"), std::vector<std::string>{"aw.session"});
        const std::string theirs = "theirs";
        EXPECT_EQ(contentOf(outside / "Development" / "Auth" / "aw.session"), Bytes(theirs.begin(), theirs.end()));
    }
}

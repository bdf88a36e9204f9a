/*
 * Checks how a machine fingerprint is derived from a hardware line and a salt, and how that salt
 * is kept in a keychain item, a mirror file or a development file. The fixture joins an in-memory
 * keychain, the storage over it and a mirror path under a temporary home, so a test arranges
 * stored state, asks for the fingerprint and then inspects both places. Expected digests come from
 * the hash input spelled out here. A wrapper storage slips a second caller in between a read and
 * an add. The later tests take the storages, the mirror and the salt encoding one at a time,
 * without the fixture.
 */
#include "LumorraMacKit/identity/MachineFingerprint.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"
#include "LumorraMacKit/identity/DevelopmentMachineFingerprintStorage.h"
#include "LumorraMacKit/identity/KeychainMachineFingerprintStorage.h"
#include "LumorraMacKit/identity/MachineFingerprintMirror.h"
#include "LumorraMacKit/identity/MachineFingerprintSalt.h"
#include "LumorraPlatform/keychain/SystemKeychain.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace lumorra::mackit {
namespace {

using platform::KeychainItem;
using platform::KeychainStatus;
using testing::KeychainCall;
using testing::KeychainOperation;

// The same identifier in both cases. The expected hardware line uses the upper-case form, so
// passing this one proves that the case is folded before hashing.
const std::string kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
const std::string kUpperUuid = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
// Salts have the form of a digest, 64 lower-case hex characters, because the mirror refuses any
// other. Each letter marks one source, so a result shows which salt went into it.
const std::string kSaltA(64, 'a');
const std::string kSaltB(64, 'b');
const std::string kSaltC(64, 'c');
// The two items differ only in the last flag, which selects the data-protection keychain. Both can
// exist side by side, so a check has to name the one it means.
const KeychainItem kProtectedItem{"com.lumorra.machine-fingerprint.v1", "salt", true};
const KeychainItem kPlainItem{"com.lumorra.machine-fingerprint.v1", "salt", false};

std::string hexOfText(const std::string& text) {
    return core::hexEncode(core::Sha256::hash({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
}
// Written out here rather than through the code under test.
std::string expectedFingerprint(const std::string& hardwareLine, const std::string& salt) {
    // Three lines joined by newlines with none at the end. Any change to the prefix, the order or
    // the separators gives another digest, and with it another fingerprint for the same machine.
    return hexOfText("lumorra.computer.machine-fingerprint.v1\n" + hardwareLine + "\n" + salt);
}
// Built from kUpperUuid at start-up, and the next constant is built from this one. Within one
// source file such constants are initialised from top to bottom, so this order has to stay.
const std::string kHardwareLine = "mac:" + kUpperUuid;
// The item and the mirror hold this digest as their hardware field, not the identifier itself.
const std::string kHardwareID = hexOfText(kHardwareLine);

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
// The parent folders are made first, because a case may place a mirror file before any code under
// test has created its folder.
void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
// lstat describes the path itself and does not follow a link, so the inode and mode belong to the
// entry at that path.
struct stat statOf(const std::filesystem::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

// The members are public because the case table further down passes the fixture by reference to
// lambdas, which could not reach protected members through a base-class reference.
class MachineFingerprintTest : public ::testing::Test {
public:
    std::optional<std::string> current(const std::optional<std::string>& uuid, const std::string& salt) {
        // The last argument is called only when a new salt is needed. Counting its calls tells a
        // reused salt from a new one.
        return MachineFingerprint::current(storage, mirror, uuid, [&, salt] {
            ++saltsMade;
            return salt;
        });
    }
    std::optional<MachineFingerprintSalt> storedItem() {
        // Reads the keychain directly rather than through the storage, so a check does not depend
        // on the storage's own reading. A missing or undecodable item gives nullopt.
        const auto found = keychain.copy(kProtectedItem);
        if (found.status != KeychainStatus::success) return std::nullopt;
        return MachineFingerprintSalt::decode(found.data);
    }
    // An add does not replace an existing item, so a test that stores twice has to remove the
    // first one. A failed assertion here leaves only this helper, not the calling test.
    void store(const MachineFingerprintSalt& item) {
        ASSERT_EQ(keychain.add(kProtectedItem, item.encode(), {}), KeychainStatus::success);
    }
    void storeMirror(const std::string& hardware, const std::string& salt, const std::string& fingerprint) {
        MachineFingerprintMirror::write({1, hardware, salt, fingerprint}, mirror);
        ASSERT_TRUE(std::filesystem::exists(mirror));
    }
    // Adds and removals made by a test's own arrangement are counted too, so a test that expects
    // zero must arrange its state without them.
    std::size_t callsOf(KeychainOperation operation) const {
        std::size_t n = 0;
        for (const auto& call : keychain.calls()) n += call.operation == operation ? 1 : 0;
        return n;
    }

    lumorra::testing::TemporaryHome home;
    testing::MemoryKeychain keychain;
    // Members are initialised in declaration order: the storage refers to the keychain and the
    // mirror path needs the home, so both have to come first.
    KeychainMachineFingerprintStorage storage{keychain};
    std::filesystem::path mirror = MachineFingerprintMirror::fileIn(home.path());
    int saltsMade = 0;
};

// The first call makes and stores a salt, and the second must find it although its identifier is
// written in the other case.
TEST_F(MachineFingerprintTest, OneSaltGivesOneFingerprintWhateverTheCaseOfTheIdentifier) {
    const auto first = current(kUuid, kSaltA);
    EXPECT_EQ(first, expectedFingerprint(kHardwareLine, kSaltA));
    // The salt offered here would give a different digest, so equality means that the stored one
    // was used.
    EXPECT_EQ(current(kUpperUuid, kSaltB), first);
    EXPECT_EQ(saltsMade, 1);

    // The item went to the data-protection keychain, for this device only.
    EXPECT_EQ(storedItem(), (MachineFingerprintSalt{kHardwareID, kSaltA, first}));
    EXPECT_EQ(keychain.attributes(kProtectedItem)->accessibility,
              platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    // The mirror is compact JSON with sorted keys and one newline at the end. Comparing the whole
    // text pins the format as well as the values.
    EXPECT_EQ(fileText(mirror), "{\"fingerprint\":\"" + *first + "\",\"hardware\":\"" + kHardwareID +
                                    "\",\"salt\":\"" + kSaltA + "\",\"version\":1}\n");
    // The mask drops the file type and keeps the permission bits: the file and its folder are open
    // to their owner alone.
    EXPECT_EQ(statOf(mirror).st_mode & 0777, 0600u);
    EXPECT_EQ(statOf(mirror.parent_path()).st_mode & 0777, 0700u);
}

// A stored salt belongs to one hardware digest. When the digest differs, the salt of a matching
// mirror is preferred, and a new one is made only without such a mirror.
TEST_F(MachineFingerprintTest, AnItemOfAnotherHardwareIsReplacedWithANewSaltOrTheMirrors) {
    struct Case {
        const char* what;
        bool mirrored;
        std::string expectedSalt;
    };
    const Case cases[] = {{"no mirror", false, kSaltB}, {"mirror of this hardware", true, kSaltC}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one keychain and one mirror path. Without this clearing the second store
        // would meet an existing item, and a mirror written by the first case could decide the
        // second.
        keychain.remove(kProtectedItem);
        std::filesystem::remove(mirror);
        // Only the first group of the identifier differs, which is enough for another hardware
        // digest.
        store({hexOfText("mac:FFFFFFFF-4B5A-6978-8796-A5B4C3D2E1F0"), kSaltA, std::nullopt});
        if (c.mirrored) storeMirror(kHardwareID, kSaltC, expectedFingerprint(kHardwareLine, kSaltC));

        // With a mirror the offered kSaltB has to be ignored: the result is the digest over
        // kSaltC.
        EXPECT_EQ(current(kUuid, kSaltB), expectedFingerprint(kHardwareLine, c.expectedSalt));
        // The item itself must have been replaced. A correct answer beside the old item would be
        // worked out anew on each call.
        EXPECT_EQ(storedItem()->hardware, kHardwareID);
        EXPECT_EQ(storedItem()->salt, c.expectedSalt);
    }
}

// A failed read does not mean that there is no item, so nothing may be added or removed on the
// strength of it. The mirror can still answer.
TEST_F(MachineFingerprintTest, AnUnreadableStoreBesideAMatchingMirrorGivesTheMirrorsFingerprintAndWritesNothing) {
    const std::string fingerprint = expectedFingerprint(kHardwareLine, kSaltC);
    storeMirror(kHardwareID, kSaltC, fingerprint);
    const auto before = statOf(mirror);
    // The failure applies to the next copy only. A status of this kind is not answered by a second
    // read in the default keychain, so it reaches the caller as a failed read.
    keychain.failNext(KeychainOperation::copy, -25308);

    EXPECT_EQ(current(kUuid, kSaltB), fingerprint);
    EXPECT_EQ(callsOf(KeychainOperation::add), 0u);
    EXPECT_EQ(callsOf(KeychainOperation::remove), 0u);
    // The mirror is replaced by a new file when it changes, so an unchanged inode shows that it
    // was not rewritten.
    EXPECT_EQ(statOf(mirror).st_ino, before.st_ino);

    // Without a mirror there is nothing to trust.
    std::filesystem::remove(mirror);
    // The earlier failure is used up and has to be set again. No new salt is made here, as it
    // could differ from the one in the store that could not be read.
    keychain.failNext(KeychainOperation::copy, -25308);
    EXPECT_EQ(current(kUuid, kSaltB), std::nullopt);
}

// Without an identifier a stored fingerprint cannot be checked against the hardware, so it is
// returned as it stands. A new salt is made only when store and mirror are both empty; unusable or
// unreadable data gives no fingerprint.
TEST_F(MachineFingerprintTest, WithoutAPlatformIdentifierWhatIsStoredDecides) {
    const std::string noneLine = "none";
    // This is not the digest of any salt used here, so getting it back proves that it was returned
    // and not computed.
    const std::string storedFingerprint(64, 'd');
    struct Case {
        const char* what;
        // Takes the fixture, so that a row can prepare the keychain, the mirror or a failure just
        // before its call.
        std::function<void(MachineFingerprintTest&)> arrange;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"nothing anywhere", [](MachineFingerprintTest&) {}, expectedFingerprint(noneLine, kSaltA)},
        {"an item with a fingerprint",
         [&](MachineFingerprintTest& t) { t.store({kHardwareID, kSaltB, storedFingerprint}); }, storedFingerprint},
        {"an item with an upper-case fingerprint",
         [](MachineFingerprintTest& t) { t.store({kHardwareID, kSaltB, std::string(64, 'D')}); }, std::nullopt},
        {"an unusable item",
         [](MachineFingerprintTest& t) {
             // Raw bytes go in directly, because the store helper can only encode a well-formed
             // item. This one has a number for its salt and no hardware.
             ASSERT_EQ(t.keychain.add(kProtectedItem, bytesOf("{\"salt\":1}"), {}), KeychainStatus::success);
         },
         std::nullopt},
        {"a mirror", [&](MachineFingerprintTest& t) { t.storeMirror(kHardwareID, kSaltB, storedFingerprint); },
         storedFingerprint},
        {"an unusable mirror file", [](MachineFingerprintTest& t) { writeText(t.mirror, "{}"); }, std::nullopt},
        {"an unreadable store",
         [](MachineFingerprintTest& t) { t.keychain.failNext(KeychainOperation::copy, -25308); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        keychain.remove(kProtectedItem);
        std::filesystem::remove(mirror);
        // Has to follow the clearing, which would otherwise take away what the row just arranged.
        c.arrange(*this);
        EXPECT_EQ(current(std::nullopt, kSaltA), c.expected);
    }
    // Nothing stored: the "none" salt is kept for the next call.
    keychain.remove(kProtectedItem);
    std::filesystem::remove(mirror);
    // The expected value is the digest over "none" and kSaltA. The next call offers kSaltB and
    // must still give the same result.
    const auto first = current(std::nullopt, kSaltA);
    EXPECT_EQ(current(std::nullopt, kSaltB), first);
}

// Another process adds its item between our read and our add.
class RacingStorage final : public MachineFingerprintSaltStorage {
public:
    // Only a reference to the inner storage is kept, so that storage has to outlive this object.
    RacingStorage(MachineFingerprintSaltStorage& inner, std::function<void()> other) : inner_(inner), other_(std::move(other)) {}
    std::optional<std::vector<std::uint8_t>> read() override { return inner_.read(); }
    void addIfAbsent(std::span<const std::uint8_t> bytes) override {
        // The callback is taken out before it runs, so it happens once, however often an add
        // follows.
        if (other_) std::exchange(other_, nullptr)();
        inner_.addIfAbsent(bytes);
    }
    void remove() override { inner_.remove(); }

private:
    MachineFingerprintSaltStorage& inner_;
    std::function<void()> other_;
};

// Both callers find nothing and make a salt of their own. The one whose add is refused has to read
// again and take over the stored salt, or the two would report different fingerprints for one
// machine.
TEST_F(MachineFingerprintTest, OfTwoProcessesAddingAtOnceTheFirstSaltWinsForBoth) {
    std::optional<std::string> theirs;
    RacingStorage racing(storage, [&] {
        KeychainMachineFingerprintStorage own(keychain);
        // Runs to its end inside our add, with the plain storage and no mirror, so the mirror
        // checked below can only come from our own call.
        theirs = MachineFingerprint::current(own, std::nullopt, kUuid, [] { return kSaltB; });
    });
    const auto ours = MachineFingerprint::current(racing, mirror, kUuid, [] { return kSaltA; });
    // Our generator gave kSaltA, so a digest over kSaltB shows that the item was read back after
    // the add.
    EXPECT_EQ(ours, expectedFingerprint(kHardwareLine, kSaltB));
    EXPECT_EQ(theirs, ours);
    const auto calls = keychain.calls();
    // This is the status recorded for an add that meets an existing item. Finding it proves that
    // the two adds really collided.
    EXPECT_NE(std::find(calls.begin(), calls.end(), KeychainCall{KeychainOperation::add, kProtectedItem, -25299}),
              calls.end());
    // The mirror has to hold the winning salt as well, or it would later answer with a fingerprint
    // that does not match the item.
    EXPECT_EQ(MachineFingerprintMirror::read(mirror, kHardwareID)->salt, kSaltB);
}

// Each failure set here hits one call, the one for the protected item, so the call for the plain
// item that follows can succeed.
TEST(KeychainMachineFingerprintStorageTest, TheDefaultKeychainServesWhereDataProtectionIsOutOfReach) {
    testing::MemoryKeychain keychain;
    KeychainMachineFingerprintStorage storage(keychain);

    // No entitlement for the data-protection keychain: the add and the read fall back to the default one.
    keychain.failNext(KeychainOperation::add, KeychainStatus::missingEntitlement);
    storage.addIfAbsent(bytesOf("salt item"));
    keychain.failNext(KeychainOperation::copy, KeychainStatus::missingEntitlement);
    EXPECT_EQ(storage.read(), bytesOf("salt item"));
    // The item in the default keychain carries default attributes, without the device-only
    // accessibility of the protected one.
    EXPECT_EQ(keychain.attributes(kPlainItem), platform::KeychainAttributes{});
    // The exact sequence shows that the protected item is tried first each time and that the plain
    // one follows only after the missing entitlement.
    EXPECT_EQ(keychain.calls(), (std::vector<KeychainCall>{
                           {KeychainOperation::add, kProtectedItem, KeychainStatus::missingEntitlement},
                           {KeychainOperation::add, kPlainItem, KeychainStatus::success},
                           {KeychainOperation::copy, kProtectedItem, KeychainStatus::missingEntitlement},
                           {KeychainOperation::copy, kPlainItem, KeychainStatus::success},
                       }));

    // An existing item is success and stays as it was.
    keychain.failNext(KeychainOperation::add, KeychainStatus::missingEntitlement);
    // Returning without an error is part of the check, since the plain item already exists at this
    // point.
    storage.addIfAbsent(bytesOf("other"));
    keychain.failNext(KeychainOperation::copy, KeychainStatus::missingEntitlement);
    EXPECT_EQ(storage.read(), bytesOf("salt item"));

    // Another failure of the first read is reported as it is, without a second read.
    keychain.failNext(KeychainOperation::copy, -25308);
    // One more call after this count means that the plain item was not tried. A fallback would
    // have made it two.
    const auto before = keychain.calls().size();
    try {
        storage.read();
        ADD_FAILURE() << "no error";
    } catch (const BridgeCredentialSecretError& error) {
        EXPECT_EQ(error.which(), BridgeCredentialSecretError::Case::status);
        EXPECT_EQ(error.status(), -25308);
    }
    EXPECT_EQ(keychain.calls().size(), before + 1);

    // Both removals run; the first unaccepted status is reported.
    keychain.failNext(KeychainOperation::remove, -25308);
    // The failure hits the first removal. The second still deletes the plain item, and only then
    // is the error thrown, as the empty read below shows.
    try {
        storage.remove();
        ADD_FAILURE() << "no error";
    } catch (const BridgeCredentialSecretError& error) {
        EXPECT_EQ(error.status(), -25308);
    }
    EXPECT_EQ(storage.read(), std::nullopt);
    storage.remove();  // nothing left: accepted
}

TEST(KeychainMachineFingerprintStorageTest, ThisSystemsKeychainKeepsTheSaltInTheDefaultKeychain) {
    // It has no data-protection keychain for a program without a signature.
    lumorra::testing::TemporaryHome home;
    platform::SystemKeychain keychain(platform::PlatformPaths(home.path(), home.sharedRoot(), home.temporaryRoot()));
    KeychainMachineFingerprintStorage storage(keychain);
    // No mirror is passed, so the second call can find the salt only in the keychain.
    const auto first = MachineFingerprint::current(storage, std::nullopt, kUuid, [] { return kSaltA; });
    EXPECT_EQ(first, expectedFingerprint(kHardwareLine, kSaltA));
    // This keychain keeps an item in a file, so the presence of that file tells which of the two
    // items was written.
    EXPECT_TRUE(std::filesystem::exists(keychain.fileOf(kPlainItem)));
    EXPECT_EQ(MachineFingerprint::current(storage, std::nullopt, kUuid, [] { return kSaltB; }), first);
    storage.remove();
    EXPECT_FALSE(std::filesystem::exists(keychain.fileOf(kPlainItem)));
}

TEST(MachineFingerprintMirrorTest, OnlyAValidMirrorOfTheExpectedHardwareReads) {
    const std::string hardware(64, '1');
    const std::string fingerprint(64, '2');
    // The version goes in without added quotes, so a case can give it as a number or, with its own
    // quotes, as text.
    const auto text = [&](const std::string& version, const std::string& hw, const std::string& salt) {
        return "{\"fingerprint\":\"" + fingerprint + "\",\"hardware\":\"" + hw + "\",\"salt\":\"" + salt +
               "\",\"version\":" + version + "}";
    };
    struct Case {
        const char* what;
        std::string text;
        bool reads;
    };
    // Every refused row but the last changes one thing in the valid text, so its refusal has one
    // cause.
    const Case cases[] = {
        {"valid", text("1", hardware, kSaltA), true},
        {"version 2", text("2", hardware, kSaltA), false},
        {"version as text", text("\"1\"", hardware, kSaltA), false},
        {"another hardware", text("1", std::string(64, '3'), kSaltA), false},
        {"a 63-character salt", text("1", hardware, std::string(63, 'a')), false},
        {"an upper-case salt", text("1", hardware, std::string(64, 'A')), false},
        {"no fingerprint", "{\"hardware\":\"" + hardware + "\",\"salt\":\"" + kSaltA + "\",\"version\":1}", false},
        {"not JSON", "version 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MachineFingerprintMirror::decode(bytesOf(c.text), hardware).has_value(), c.reads);
    }
    // Without an expected hardware that comparison is left out: the text refused above as another
    // hardware is read here.
    EXPECT_TRUE(MachineFingerprintMirror::decode(bytesOf(text("1", std::string(64, '3'), kSaltA)), std::nullopt));
}

TEST(MachineFingerprintMirrorTest, IsRewrittenOnlyWhenAFieldChanges) {
    lumorra::testing::TemporaryHome home;
    const auto file = MachineFingerprintMirror::fileIn(home.path());
    const MachineFingerprintMirror mirror{1, std::string(64, '1'), kSaltA, std::string(64, '2')};
    MachineFingerprintMirror::write(mirror, file);
    // The inode stands for the file's identity. A rewrite puts a new file in place, so equal
    // inodes mean that nothing was written.
    const auto first = statOf(file).st_ino;
    MachineFingerprintMirror::write(mirror, file);
    EXPECT_EQ(statOf(file).st_ino, first);

    auto changed = mirror;
    // One changed field is enough for a rewrite; hardware and fingerprint stay equal.
    changed.salt = kSaltB;
    MachineFingerprintMirror::write(changed, file);
    EXPECT_NE(statOf(file).st_ino, first);
    EXPECT_EQ(MachineFingerprintMirror::read(file, mirror.hardware), changed);
    // The mode is checked after the replacement, because a new file does not inherit the mode of
    // the old one.
    EXPECT_EQ(statOf(file).st_mode & 0777, 0600u);
}

TEST(DevelopmentMachineFingerprintStorageTest, AnExistingSaltFileIsLeftAsItIs) {
    lumorra::testing::TemporaryHome home;
    const auto file = DevelopmentMachineFingerprintStorage::fileIn(home.path());
    // The path is written out in full, because a salt kept under another path would not be found
    // and a new one would change the fingerprint.
    EXPECT_EQ(file, home.path() / "Library/Application Support/Lumorra/Development/MachineFingerprint/salt");
    DevelopmentMachineFingerprintStorage storage(file);

    // A missing file is an empty store, not an error, so a caller may go on to make a salt.
    EXPECT_EQ(storage.read(), std::nullopt);
    storage.remove();  // nothing there: success
    storage.addIfAbsent(bytesOf("first"));
    EXPECT_EQ(statOf(file).st_mode & 0777, 0600u);
    EXPECT_EQ(statOf(file.parent_path()).st_mode & 0777, 0700u);
    // The second add neither throws nor writes. As with the keychain, the first salt stays.
    storage.addIfAbsent(bytesOf("second"));
    EXPECT_EQ(fileText(file), "first");
    EXPECT_EQ(storage.read(), bytesOf("first"));
    storage.remove();
    EXPECT_FALSE(std::filesystem::exists(file));

    // A link in its place is no salt file.
    std::filesystem::create_symlink(home.path() / "elsewhere", file);
    try {
        // The link points to nothing, so a read that followed it would report an empty store. The
        // error shows that the link itself is examined.
        storage.read();
        ADD_FAILURE() << "no error";
    } catch (const BridgeCredentialSecretError& error) {
        EXPECT_EQ(error.code(), "BridgeCredentialSecretError.invalidFile");
    }
}

TEST(MachineFingerprintStoreTest, ADevelopmentBuildKeepsTheSaltInItsFile) {
    // No Linux program carries a production signature.
    lumorra::testing::TemporaryHome home;
    const auto store = MachineFingerprint::makeStore(home.path());
    const auto* development = dynamic_cast<DevelopmentMachineFingerprintStorage*>(store.get());
    // Stops the test here when the store is of another type, since the next line uses the pointer.
    ASSERT_NE(development, nullptr);
    EXPECT_EQ(development->file(), DevelopmentMachineFingerprintStorage::fileIn(home.path()));
}

// The one-letter values pass because this type checks only that fields are present and of the
// right type. The digest form of a fingerprint is judged later, when the item is used.
TEST(MachineFingerprintSaltTest, IsCompactWithSortedKeysAndNeedsHardwareAndSalt) {
    const MachineFingerprintSalt item{"h", "s", "f"};
    EXPECT_EQ(item.encode(), bytesOf("{\"fingerprint\":\"f\",\"hardware\":\"h\",\"salt\":\"s\"}"));
    const MachineFingerprintSalt withoutFingerprint{"h", "s", std::nullopt};
    // A missing fingerprint leaves its key out rather than writing null.
    EXPECT_EQ(withoutFingerprint.encode(), bytesOf("{\"hardware\":\"h\",\"salt\":\"s\"}"));
    EXPECT_EQ(MachineFingerprintSalt::decode(item.encode()), item);
    EXPECT_FALSE(MachineFingerprintSalt::decode(bytesOf("{\"hardware\":\"h\"}")));
    // The fingerprint may be absent, but one of the wrong type makes the whole item unusable
    // instead of being dropped.
    EXPECT_FALSE(MachineFingerprintSalt::decode(bytesOf("{\"hardware\":\"h\",\"salt\":\"s\",\"fingerprint\":2}")));
}

TEST(MachineFingerprintSaltTest, RandomSaltsAreDigestsThatDiffer) {
    const auto a = MachineFingerprint::randomSalt();
    // A new salt has to have the digest form, or the mirror holding it would be refused on
    // reading.
    EXPECT_TRUE(MachineFingerprint::isDigest(a));
    EXPECT_NE(a, MachineFingerprint::randomSalt());
}

}  // namespace
}  // namespace lumorra::mackit

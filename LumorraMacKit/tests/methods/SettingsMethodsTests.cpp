/*
 * Runs the settings, permission, storage, receive-folder and auto-unlock methods against in-memory
 * defaults and keychain, a temporary home and a file system that records its effects. The fixture
 * wires these into a Ports value, builds one method table from it and sends each call through its
 * io_context. The port callbacks read fixture members when they are called, so a test can change
 * the machine id or make storage fail after the table exists. Most tests check both the answer and
 * what was stored, posted or created.
 */
#include "LumorraMacKit/methods/SettingsMethods.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"
#include "LumorraPlatform/testing/notifications/RecordingDistributedNotificationCenter.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteMac/identity/SystemAutoUnlockSecretStore.h"
#include "LumorraRemoteMac/identity/SystemHostKeychain.h"
#include "tests/support/MethodCalls.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using lumorra::testing::errorOutcome;
using lumorra::testing::KeychainOperation;
using lumorra::testing::MethodOutcome;
using lumorra::testing::resultOutcome;
using Object = NativeJSON::Object;

// Has the form the auto-unlock store accepts; a later test replaces it with a string the store
// refuses.
const std::string machine(64, '7');

class SettingsMethodsTest : public ::testing::Test {
protected:
    // The members declared below are already initialised when this body runs, so the ports may
    // refer to them.
    SettingsMethodsTest() {
        SettingsMethods::Ports ports{
            .defaults = defaults,
            .paths = lumorra::testing::pathsIn(home),
            .storage = [this] {
                if (storageFails) throw core::FileError(core::FileError::Kind::io, home.path(), 5);
                // The numbers all differ, so a swapped member shows up in the answer: paper 1,
                // audio 2, history 3, components 4, logs 5.
                return MacStorageInventory{{1, 2}, 3, 4, 5};
            },
            .clearCache = [this] {
                if (storageFails) throw core::FileError(core::FileError::Kind::io, home.path(), 5);
                // Paper is 0 and audio 9 in the answer of storage.clearCache.
                return MacRebuildableCache::Usage{0, 9};
            },
            .postPowerChanged = [this] { center.post(SettingsMethods::powerSettingsChangedNotification); },
            .requestPermission = [this](std::string_view name) { requested.emplace_back(name); },
            .machineId = [this] { return machineId; },
            .autoUnlockAvailability = nullptr,
            .autoUnlockEnroll = nullptr,
            .autoUnlockDelete = nullptr,
            .openLoginItems = [this] { ++loginItemsOpened; },
            .ownBundle = [this] { return std::optional(bundle); },
            .files = &files,
        };
        // The three auto-unlock ports start as null, and this call works on the Ports value
        // itself, so it must come before the move into handlers. The store made here sits on the
        // in-memory keychain, which lets tests inject keychain failures and count calls.
        SettingsMethods::useAutoUnlockStore(ports, [this] {
            auto hostKeychain = std::make_shared<host::SystemHostKeychain>(
                std::string(host::SystemAutoUnlockSecretStore::service), keychain, io.get_executor());
            return std::make_shared<host::SystemAutoUnlockSecretStore>(std::move(hostKeychain), io.get_executor());
        });
        table = SettingsMethods::handlers(std::move(ports), io.get_executor());
    }

    MethodOutcome call(const std::string& method, NativeJSON params = Object{}) {
        return lumorra::testing::callMethod(io, table, method, std::move(params));
    }
    // Needs settings.read to succeed, because the result is dereferenced without a check.
    NativeJSON settings() { return *call("settings.read").result; }
    // Looks in the defaults directly, past the methods; nullopt means that nothing is stored under
    // the key.
    std::optional<std::string> stored(std::string_view key) const { return defaults->string(std::string(key)); }

    // Must stay above bundle, whose initialiser calls home.path().
    lumorra::testing::TemporaryHome home;
    lumorra::testing::FaultInjectingFileSystem files;
    boost::asio::io_context io;
    std::shared_ptr<lumorra::testing::MemoryUserDefaults> defaults = std::make_shared<lumorra::testing::MemoryUserDefaults>();
    std::shared_ptr<lumorra::testing::MemoryKeychain> keychain = std::make_shared<lumorra::testing::MemoryKeychain>();
    lumorra::testing::RecordingDistributedNotificationCenter center;
    std::vector<std::string> requested;
    std::optional<std::string> machineId = machine;
    // Only a path: the folder is never created, which lets a test prove that a refused call made
    // nothing there.
    fs::path bundle = home.path() / "Apps" / "Lumorra.app";
    bool storageFails = false;
    int loginItemsOpened = 0;
    // Declared last and so destroyed first, while the members its callbacks point to are still
    // alive.
    NativeMethodTable table;
};

// Modifiers are a sum of bits: 14 is 2 + 4 + 8 and shows as ⌃⌥⌘, while 3 is 2 + 1 and shows as ⌃⇧.
// The display text and isDefault appear only in answers; a write sends just keyCode and modifiers.
NativeJSON hotkey(double keyCode, double modifiers, std::string display, bool isDefault) {
    return Object{{"display", std::move(display)}, {"isDefault", isDefault}, {"keyCode", keyCode}, {"modifiers", modifiers}};
}

// What settings.read answers with nothing stored: every member is present, so a client needs no
// defaults of its own.
NativeJSON defaultSettings() {
    return Object{{"keepAwakeMode", "plugged_in"},
                  {"lockOnSessionEnd", false},
                  {"permissionsGuided", false},
                  {"qualityPreset", "sharp"},
                  {"releaseHotkey", hotkey(35, 14, "\u2303\u2325\u2318P", true)},
                  {"skipConfirm", false}};
}

TEST_F(SettingsMethodsTest, ReadsStoredValuesOrTheirDefaults) {
    EXPECT_EQ(settings(), defaultSettings());

    // Besides valid values, the rows hold unknown words and a wrong type. "sometimes" reads as
    // plugged_in, "ultra" as sharp, and the number 1 as false for a boolean, so a damaged store
    // never fails the read.
    const struct {
        std::string key;
        platform::UserDefaults::Value stored;
        std::string member;
        NativeJSON read;
    } cases[] = {
        {"lumorra.remoteHost.keepAwakeMode", "always", "keepAwakeMode", "always"},
        {"lumorra.remoteHost.keepAwakeMode", "session", "keepAwakeMode", "session"},
        {"lumorra.remoteHost.keepAwakeMode", "plugged_in", "keepAwakeMode", "plugged_in"},
        {"lumorra.remoteHost.keepAwakeMode", "sometimes", "keepAwakeMode", "plugged_in"},
        {"lumorra.remoteHost.lockOnSessionEnd", true, "lockOnSessionEnd", true},
        {"lumorra.remoteHost.lockOnSessionEnd", 1, "lockOnSessionEnd", false},
        {"lumorra.remoteHost.qualityPreset", "smooth", "qualityPreset", "smooth"},
        {"lumorra.remoteHost.qualityPreset", "sharp", "qualityPreset", "sharp"},
        {"lumorra.remoteHost.qualityPreset", "ultra", "qualityPreset", "sharp"},
        {"lumorra.localPrivacy.skipConfirm", true, "skipConfirm", true},
        {"lumorra.remoteAccess.permissionsGuided", true, "permissionsGuided", true},
    };
    for (const auto& c : cases) {
        defaults->setValue(c.key, c.stored);
        EXPECT_EQ(*settings().find(c.member), c.read) << c.key << " " << c.stored.dump();
        // Removed so that the next row for the same member starts from an empty store.
        defaults->remove(c.key);
    }
}

TEST_F(SettingsMethodsTest, WritesOnlyValidValuesAndPostsForPowerSettings) {
    // Keeps a present null apart from an absent value: value(NativeJSON()) sends null, while
    // absent leaves the member out.
    const auto value = [](NativeJSON v) { return std::optional<NativeJSON>(std::move(v)); };
    const std::optional<NativeJSON> absent;
    // The rows run in order on one store, so accepted writes add up to the settings expected at
    // the end. The posts column counts only the notifications of its own row: keepAwakeMode and
    // lockOnSessionEnd announce a change, the other settings do not.
    const struct {
        NativeJSON key;
        std::optional<NativeJSON> value;
        std::string error;  // empty: accepted
        int posts;
    } cases[] = {
        {"keepAwakeMode", value("Session"), "settings_value_invalid", 0},
        {"keepAwakeMode", absent, "settings_value_invalid", 0},
        {"keepAwakeMode", value("always"), "", 1},
        {"keepAwakeMode", value("always"), "", 1},  // unchanged, still announced
        {"lockOnSessionEnd", value(1), "settings_value_invalid", 0},
        {"lockOnSessionEnd", value("true"), "settings_value_invalid", 0},
        {"lockOnSessionEnd", value(true), "", 1},
        {"skipConfirm", value(NativeJSON()), "settings_value_invalid", 0},
        {"skipConfirm", value(true), "", 0},
        {"permissionsGuided", value(true), "", 0},
        {"qualityPreset", value("Balanced"), "settings_value_invalid", 0},
        {"qualityPreset", value("balanced"), "", 0},
        {"releaseHotkey", value(Object{{"keyCode", 65536}, {"modifiers", 2}}), "settings_value_invalid", 0},
        {"releaseHotkey", value(Object{{"keyCode", -1}, {"modifiers", 2}}), "settings_value_invalid", 0},
        {"releaseHotkey", value(Object{{"keyCode", 40.5}, {"modifiers", 2}}), "settings_value_invalid", 0},
        {"releaseHotkey", value(Object{{"keyCode", 40}, {"modifiers", 65536}}), "settings_value_invalid", 0},
        {"releaseHotkey", value(Object{{"keyCode", 40}}), "settings_value_invalid", 0},
        {"releaseHotkey", value("⌃K"), "settings_value_invalid", 0},
        {"releaseHotkey", value(NativeJSON::Array{}), "settings_value_invalid", 0},
        {"releaseHotkey", value(Object{{"keyCode", 40}, {"modifiers", 4 | 1}}), "hotkey_rejected", 0},
        {"releaseHotkey", value(Object{{"keyCode", 37}, {"modifiers", 2 | 4}}), "hotkey_rejected", 0},
        {"releaseHotkey", value(Object{{"keyCode", 40}, {"modifiers", 2 | 1}}), "", 0},
        {"volume", value(1), "settings_key_invalid", 0},
        {7, value(1), "settings_key_invalid", 0},
    };
    // A hotkey can fail in two ways. A wrong shape, a fraction or a number outside 0 to 65535 is
    // settings_value_invalid. A well-formed combination that may not be used is hotkey_rejected:
    // key 40 with 4 | 1 is refused, yet the same key with 2 | 1 is accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(NativeJSON(Object{{"key", c.key}, {"value", c.value.value_or("<absent>")}}).toJson().dump());
        // The key may itself be a non-string such as 7, which must give settings_key_invalid just
        // as an unknown name does.
        Object params{{"key", c.key}};
        if (c.value) params.emplace("value", *c.value);
        const NativeJSON before = settings();
        const std::size_t postsBefore = center.posts().size();
        const MethodOutcome outcome = call("settings.write", params);
        if (c.error.empty()) {
            // A successful write answers with the complete settings after the change, so the
            // caller needs no second read.
            EXPECT_EQ(outcome, resultOutcome(settings()));
        } else {
            EXPECT_EQ(outcome, errorOutcome(c.error));
            // A refused write must leave every setting as it was, not only the one it named.
            EXPECT_EQ(settings(), before);
        }
        // Comparing the growth in posts also catches an announcement sent for a refused write.
        EXPECT_EQ(center.posts().size() - postsBefore, static_cast<std::size_t>(c.posts));
    }
    // Spelled out instead of using the constant, so that a changed constant fails here; listeners
    // in other processes depend on the exact name.
    for (const std::string& name : center.posts()) EXPECT_EQ(name, "ai.lumorra.remote-host.power-settings-changed");

    NativeJSON expected = Object{{"keepAwakeMode", "always"},
                                 {"lockOnSessionEnd", true},
                                 {"permissionsGuided", true},
                                 {"qualityPreset", "balanced"},
                                 {"releaseHotkey", hotkey(40, 3, "\u2303\u21E7K", false)},
                                 {"skipConfirm", true}};
    EXPECT_EQ(settings(), expected);
    // Parameters that are not an object have no key to look up, so they fail as a bad key.
    EXPECT_EQ(call("settings.write", NativeJSON::Array{}), errorOutcome("settings_key_invalid"));
}

TEST_F(SettingsMethodsTest, NullOrAbsentHotkeyRestoresTheDefault) {
    for (const bool asNull : {true, false}) {
        // Stores a hotkey other than the default first; without it the restore below would have
        // nothing to undo.
        ASSERT_TRUE(call("settings.write", Object{{"key", "releaseHotkey"}, {"value", Object{{"keyCode", 40}, {"modifiers", 8}}}}).result);
        Object params{{"key", "releaseHotkey"}};
        if (asNull) params.emplace("value", NativeJSON());
        const MethodOutcome outcome = call("settings.write", params);
        ASSERT_TRUE(outcome.result);
        EXPECT_EQ(*outcome.result->find("releaseHotkey"), hotkey(35, 14, "\u2303\u2325\u2318P", true));
        // The stored value is removed rather than overwritten with the default, so a later change
        // of default would reach this user too.
        EXPECT_FALSE(defaults->value("lumorra.remote.privacy.releaseHotkey").has_value());
    }
}

TEST_F(SettingsMethodsTest, PermissionRequestMarksGuidanceFirstAndDoesNotWait) {
    // Names match exactly, including case: "Accessibility" is refused although "accessibility" is
    // valid.
    for (const NativeJSON& bad : {NativeJSON("camera"), NativeJSON("Accessibility"), NativeJSON(1), NativeJSON()}) {
        EXPECT_EQ(call("permissions.request", Object{{"permission", bad}}), errorOutcome("permission_invalid"));
    }
    EXPECT_EQ(call("permissions.request"), errorOutcome("permission_invalid"));
    // Bad requests must neither set the guidance flag nor reach the permission port.
    EXPECT_FALSE(defaults->boolean("lumorra.remoteAccess.permissionsGuided").has_value());
    EXPECT_TRUE(requested.empty());

    // The answer is null and says nothing about whether the permission was granted.
    EXPECT_EQ(call("permissions.request", Object{{"permission", "accessibility"}}), resultOutcome(NativeJSON()));
    EXPECT_EQ(defaults->boolean("lumorra.remoteAccess.permissionsGuided"), true);
    EXPECT_EQ(call("permissions.request", Object{{"permission", "screenRecording"}}), resultOutcome(NativeJSON()));
    // Only the two valid names arrived, unchanged and in call order.
    EXPECT_EQ(requested, (std::vector<std::string>{"accessibility", "screenRecording"}));

    EXPECT_EQ(call("settings.openLoginItems"), resultOutcome(NativeJSON()));
    EXPECT_EQ(loginItemsOpened, 1);
}

TEST_F(SettingsMethodsTest, StorageAnswersItsPortsOrItsOwnCodes) {
    EXPECT_EQ(call("storage.inventory"),
              resultOutcome(Object{{"audio", 2}, {"components", 4}, {"history", 3}, {"logs", 5}, {"paper", 1}}));
    EXPECT_EQ(call("storage.clearCache"), resultOutcome(Object{{"audio", 9}, {"paper", 0}}));
    // Both ports now throw the same FileError, yet each method answers with its own code, so the
    // caller can tell a failed read from a failed clear.
    storageFails = true;
    EXPECT_EQ(call("storage.inventory"), errorOutcome("storage_read_failed"));
    EXPECT_EQ(call("storage.clearCache"), errorOutcome("storage_clear_failed"));
}

TEST_F(SettingsMethodsTest, ReceiveFolderIsCheckedCreatedAndStored) {
    const fs::path fallback = home.path() / "Downloads" / "Lumorra";
    EXPECT_EQ(call("fileTransfer.directory"), resultOutcome(Object{{"path", fallback.string()}}));
    // Asking for the folder only computes the path; creating it is left to fileTransfer.prepare.
    EXPECT_FALSE(fs::exists(fallback));

    // Only absolute paths are taken, and a leading ~ is not expanded.
    for (const NativeJSON& bad : {NativeJSON("Documents"), NativeJSON("~/Documents"), NativeJSON(3), NativeJSON()}) {
        EXPECT_EQ(call("fileTransfer.setDirectory", Object{{"path", bad}}), errorOutcome("transfer_folder_invalid"));
    }
    EXPECT_EQ(call("fileTransfer.setDirectory"), errorOutcome("transfer_folder_invalid"));

    const fs::path inBundle = bundle / "Contents" / "Inbox";
    EXPECT_EQ(call("fileTransfer.setDirectory", Object{{"path", inBundle.string()}}),
              errorOutcome("transfer_folder_not_writable"));
    // The refusal comes before any folder is made: even the parent of the bundle is still missing.
    EXPECT_FALSE(fs::exists(home.path() / "Apps"));
    const fs::path inShared = home.sharedRoot() / "Inbox";
    EXPECT_EQ(call("fileTransfer.setDirectory", Object{{"path", inShared.string()}}),
              errorOutcome("transfer_folder_not_writable"));
    // The same holds outside the home: the shared root was not created on the way to the refusal.
    EXPECT_FALSE(fs::exists(home.sharedRoot()));

    // A file at the chosen path exists but cannot serve as a folder, so it is not writable. A path
    // below that file fails earlier, when the folder is to be created.
    std::ofstream(home.path() / "file.txt") << "x";
    EXPECT_EQ(call("fileTransfer.setDirectory", Object{{"path", (home.path() / "file.txt").string()}}),
              errorOutcome("transfer_folder_not_writable"));
    EXPECT_EQ(call("fileTransfer.setDirectory", Object{{"path", (home.path() / "file.txt" / "below").string()}}),
              errorOutcome("transfer_folder_create_failed"));
    // None of the refused calls above left a path behind.
    EXPECT_EQ(stored("lumorra.fileTransfer.receiveDirectory"), std::nullopt);

    const fs::path chosen = home.path() / "Received" / "From Phone";
    // The mask applies to the whole process and decides the mode of new folders. Fixing it at 022
    // makes 0755 predictable, whereas 077 would let mkdir give at most 0700. It is put back
    // straight after the call.
    const mode_t mask = ::umask(022);
    // The trailing slash is dropped, so the stored and the answered path have one spelling.
    EXPECT_EQ(call("fileTransfer.setDirectory", Object{{"path", chosen.string() + "/"}}),
              resultOutcome(Object{{"path", chosen.string()}}));
    ::umask(mask);
    EXPECT_EQ(fs::status(chosen).permissions() & fs::perms::all, fs::perms(0755));
    // The folder made on the way gets the same mode as the chosen one.
    EXPECT_EQ(fs::status(chosen.parent_path()).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(call("fileTransfer.directory"), resultOutcome(Object{{"path", chosen.string()}}));

    // A stored folder that is forbidden (written by another program) reads as the default.
    defaults->setString("lumorra.fileTransfer.receiveDirectory", (home.path() / ".ssh").string());
    EXPECT_EQ(call("fileTransfer.directory"), resultOutcome(Object{{"path", fallback.string()}}));
    // Prepare applies the same check as the read, so it creates the default folder and not the
    // forbidden one.
    EXPECT_EQ(call("fileTransfer.prepare"), resultOutcome(Object{{"path", fallback.string()}}));
    EXPECT_TRUE(fs::is_directory(fallback));

    // The forbidden path is still stored, so the default is still in use. A plain file named
    // Downloads now blocks its parent, and creating it has to fail.
    fs::remove_all(home.path() / "Downloads");
    std::ofstream(home.path() / "Downloads") << "in the way";
    EXPECT_EQ(call("fileTransfer.prepare"), errorOutcome("transfer_folder_create_failed"));
}

TEST_F(SettingsMethodsTest, AutoUnlockRoundTripThroughTheKeychain) {
    const Object account{{"accountIdentifier", "user-1"}};
    EXPECT_EQ(call("autoUnlock.status", account), resultOutcome("notConfigured"));
    EXPECT_EQ(call("autoUnlock.enroll", Object{{"accountIdentifier", "user-1"}, {"password", "hunter2"}}),
              resultOutcome("ready"));
    EXPECT_EQ(call("autoUnlock.status", account), resultOutcome("ready"));
    // The one stored record belongs to user-1. Another account therefore sees invalidRecord, not
    // notConfigured, which would mean that no record exists.
    EXPECT_EQ(call("autoUnlock.status", Object{{"accountIdentifier", "user-2"}}), resultOutcome("invalidRecord"));

    // An empty password or a missing account answers at once and keeps the earlier record.
    EXPECT_EQ(call("autoUnlock.enroll", Object{{"accountIdentifier", "user-1"}, {"password", ""}}),
              resultOutcome("unavailableInLoginWindow"));
    EXPECT_EQ(call("autoUnlock.enroll", Object{{"password", "other"}}), resultOutcome("unavailableInLoginWindow"));
    EXPECT_EQ(call("autoUnlock.status", account), resultOutcome("ready"));
    // Covers a missing, an empty and a non-string account; all three give a status value rather
    // than an error.
    for (const Object& params : {Object{}, Object{{"accountIdentifier", ""}}, Object{{"accountIdentifier", 5}}}) {
        EXPECT_EQ(call("autoUnlock.status", params), resultOutcome("unavailableInLoginWindow"));
    }

    // Revoke deletes whatever the parameters.
    EXPECT_EQ(call("autoUnlock.revoke"), resultOutcome("unavailableInLoginWindow"));
    // Proves that the revoke without an account did delete the record, although its answer was
    // unavailableInLoginWindow.
    EXPECT_EQ(call("autoUnlock.status", account), resultOutcome("notConfigured"));
    // Revoking when nothing is stored is no failure and gives the normal answer.
    EXPECT_EQ(call("autoUnlock.revoke", account), resultOutcome("notConfigured"));
}

TEST_F(SettingsMethodsTest, AutoUnlockNeverFails) {
    // Without a machine id the methods answer before any keychain access, as the empty call list
    // below confirms.
    machineId.reset();
    EXPECT_EQ(call("autoUnlock.enroll", Object{{"accountIdentifier", "user-1"}, {"password", "pw"}}),
              resultOutcome("unavailableInLoginWindow"));
    EXPECT_EQ(call("autoUnlock.status", Object{{"accountIdentifier", "user-1"}}), resultOutcome("unavailableInLoginWindow"));
    EXPECT_TRUE(keychain->calls().empty());

    machineId = "not-a-hash";  // refused by the store as invalid input
    EXPECT_EQ(call("autoUnlock.enroll", Object{{"accountIdentifier", "user-1"}, {"password", "pw"}}),
              resultOutcome("unavailableInLoginWindow"));

    machineId = machine;
    // The failure is set on update although nothing is stored, so enrolling has to try an update
    // before it could add a new item.
    keychain->failNext(KeychainOperation::update, platform::KeychainStatus::notAvailable);
    EXPECT_EQ(call("autoUnlock.enroll", Object{{"accountIdentifier", "user-1"}, {"password", "pw"}}),
              resultOutcome("unavailableInLoginWindow"));
    keychain->failNext(KeychainOperation::copy, platform::KeychainStatus::notAvailable);
    EXPECT_EQ(call("autoUnlock.status", Object{{"accountIdentifier", "user-1"}}), resultOutcome("unavailableInLoginWindow"));

    // A failed delete answers at once, without reading the item.
    keychain->failNext(KeychainOperation::remove, platform::KeychainStatus::notAvailable);
    const std::size_t callsBefore = keychain->calls().size();
    EXPECT_EQ(call("autoUnlock.revoke", Object{{"accountIdentifier", "user-1"}}), resultOutcome("unavailableInLoginWindow"));
    // Exactly one more keychain call, the failed removal; a status check after it would make two.
    EXPECT_EQ(keychain->calls().size(), callsBefore + 1);
}

}  // namespace
// The receive folder and each folder made on its way are flushed into their parents before the call answers.
TEST_F(SettingsMethodsTest, ANewReceiveFolderIsFlushedIntoItsParentWithTheFoldersAboveIt) {
    // Neither folder exists yet, so the call has to make both levels.
    const fs::path chosen = home.path() / "Received" / "From Phone";
    EXPECT_EQ(call("fileTransfer.setDirectory", Object{{"path", chosen.string()}}),
              resultOutcome(Object{{"path", chosen.string()}}));
    // The trace is relative to the home and in order: the parent is made before the child.
    EXPECT_EQ(lumorra::testing::changeTrace(files.effects(), home.path()),
              (std::vector<std::string>{"mkdir Received", "mkdir Received/From Phone"}));
    // An empty list means that each new folder entry was flushed, so the folders survive a crash
    // after the answer.
    EXPECT_EQ(lumorra::testing::unflushedChanges(files.effects()), std::vector<std::string>{});
}

}  // namespace lumorra::mackit

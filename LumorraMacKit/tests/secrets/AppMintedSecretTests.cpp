/*
 * Checks that a secret is minted once, stored beside a marker and given back from then on, over a
 * memory keychain and over development files. The parameterised fixture builds a new
 * AppMintedSecret for every call, so what a later call sees has come through the store and not
 * from an object in memory. Value and marker sit in two separate storages, and a read gives a
 * secret only when both are good. The process tests fork children that share one folder and one
 * lock file, and the remaining tests cover the hex text, the kinds and the launch step.
 */
#include "LumorraMacKit/secrets/AppMintedSecret.h"

#include "LumorraMacKit/secrets/AppMintedSecretOwner.h"
#include "LumorraMacKit/secrets/DevelopmentComputerHarnessSecretStorage.h"
#include "LumorraMacKit/secrets/E2EStorageSecrets.h"
#include "LumorraMacKit/secrets/KeychainComputerHarnessSecretStorage.h"

#include "LumorraCore/files/ExclusiveFileLock.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/keychain/KeychainError.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"
#include "LumorraPlatform/testing/system/RecordingSystemLog.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <set>
#include <sstream>
#include <thread>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using lumorra::testing::KeychainOperation;
using Read = AppMintedSecretRead;

// A storage whose every call fails as a keychain would.
class FailingStorage final : public ComputerHarnessSecretStorage {
public:
    std::optional<std::string> read() override { throw platform::KeychainError(-25308); }
    void write(std::string_view) override { throw platform::KeychainError(-25308); }
    void remove() override { throw platform::KeychainError(-25308); }
};

// The store under test: keychain makes the constructor's third argument true, development makes it
// false and keeps the secret as files in the folder.
enum class Form { keychain, development };

// Each test runs once for each Form on a fixture built anew, so keychain, home and log start empty
// every time.
class AppMintedSecretForms : public ::testing::TestWithParam<Form> {
protected:
    AppMintedSecretKind kind = AppMintedSecretKind::e2eStorage();
    lumorra::testing::TemporaryHome home;
    // Taken from home, so home must stay declared above it: members are initialised in declaration
    // order.
    fs::path folder = home.path() / "Library/Application Support/Lumorra/Development/E2EStorage";
    lumorra::testing::MemoryKeychain keychain;
    std::shared_ptr<lumorra::testing::RecordingSystemLog> log = std::make_shared<lumorra::testing::RecordingSystemLog>();

    AppMintedSecretOptions options() { return {home.path() / "Locks", log}; }
    AppMintedSecret secret() { return AppMintedSecret(kind, folder, GetParam() == Form::keychain, keychain, options()); }

    // The value and marker as stored, behind the secret's back.
    void store(std::optional<std::string> value, bool marker) {
        // This only adds. An absent value or a false marker leaves that slot as it was, so a
        // caller that needs it empty has to remove it first.
        AppMintedSecret raw = secret();
        if (value) raw.storage()->write(*value);
        if (marker) raw.marker()->write("1");
    }
    // Reads the value slot alone, without regard to marker or format, so it can give text that
    // secret().read() reports as missing.
    std::optional<std::string> storedValue() { return secret().storage()->read(); }
    // Adds (keychain) or files (development) that exist.
    std::size_t itemsMade() {
        // The keychain count covers the adds since the fixture was built and does not fall on a
        // removal; the development count is of the files there now, 0 while the folder does not
        // exist.
        if (GetParam() == Form::development) return fs::exists(folder) ? lumorra::testing::namesIn(folder).size() : 0;
        std::size_t adds = 0;
        for (const auto& call : keychain.calls()) adds += call.operation == KeychainOperation::add ? 1 : 0;
        return adds;
    }
};

TEST_P(AppMintedSecretForms, TheFirstEnsureMintsAndEveryLaterOneGivesItBack) {
    EXPECT_EQ(secret().read(), Read::missing());
    EXPECT_EQ(itemsMade(), 0u);

    const std::string minted = secret().ensure();
    EXPECT_TRUE(AppMintedSecret::isValidSecret(minted)) << minted;
    EXPECT_EQ(storedValue(), minted);
    EXPECT_EQ(secret().marker()->read(), "1");
    const std::size_t made = itemsMade();
    EXPECT_EQ(made, 2u);

    EXPECT_EQ(secret().ensure(), minted);
    EXPECT_EQ(itemsMade(), made);
    EXPECT_EQ(secret().read(), Read::secret(minted));
    EXPECT_TRUE(secret().ensureLogged());
    EXPECT_TRUE(log->entries().empty());

    if (GetParam() == Form::keychain) {
        // The value is written before its marker, each in the login keychain.
        std::vector<std::string> added;
        // Calls are kept in the order made, so the accounts show the write order. A mint cut short
        // between the two writes leaves a value without a marker, which reads as missing and is
        // minted over.
        for (const auto& call : keychain.calls()) {
            if (call.operation != KeychainOperation::add) continue;
            EXPECT_EQ(call.item.service, "com.lumorra.e2e-storage.v1");
            EXPECT_FALSE(call.item.dataProtection);
            added.push_back(call.item.account);
        }
        EXPECT_EQ(added, (std::vector<std::string>{"secret", "secret-minted"}));
    } else {
        EXPECT_EQ(lumorra::testing::modeOf(folder), 0700u);
        EXPECT_EQ(lumorra::testing::modeOf(folder / "secret"), 0600u);
        EXPECT_EQ(lumorra::testing::modeOf(folder / "secret-minted"), 0600u);
    }
    // The lock file is made in both forms, the keychain one included, and is named after the
    // kind's service.
    EXPECT_EQ(lumorra::testing::modeOf(home.path() / "Locks"), 0700u);
    EXPECT_EQ(lumorra::testing::modeOf(home.path() / "Locks/com.lumorra.e2e-storage.v1.lock"), 0600u);
}

TEST_P(AppMintedSecretForms, AValueThatDoesNotCountIsReadAsMissingAndMintedOver) {
    const std::string valid(64, 'a');
    struct Case {
        const char* name;
        std::optional<std::string> value;
        bool marker;
    };
    // Each row breaks one condition and keeps the others: 63 letters and a "g" have the right
    // length but a wrong character, while 63 or 65 letters "a" have good characters but a wrong
    // length.
    for (const Case& c : std::vector<Case>{{"value without its marker", valid, false},
                                           {"marker without a value", std::nullopt, true},
                                           {"upper case", std::string(64, 'A'), true},
                                           {"63 characters", std::string(63, 'a'), true},
                                           {"65 characters", std::string(65, 'a'), true},
                                           {"not hex", std::string(63, 'a') + "g", true}}) {
        SCOPED_TRACE(c.name);
        store(c.value, c.marker);
        EXPECT_EQ(secret().read(), Read::missing());
        EXPECT_EQ(storedValue(), c.value);  // reading changes nothing

        const std::string minted = secret().ensure();
        EXPECT_TRUE(AppMintedSecret::isValidSecret(minted));
        EXPECT_NE(minted, c.value.value_or(""));
        EXPECT_EQ(storedValue(), minted);
        EXPECT_EQ(secret().read(), Read::secret(minted));
        // Both slots are emptied because store() never removes. Otherwise the row "marker without
        // a value" would still find the value minted for the row before it and read it as a
        // secret.
        secret().storage()->remove();
        secret().marker()->remove();
    }
}

TEST_P(AppMintedSecretForms, AFailingValueStorageIsUnavailableAndLoggedOnce) {
    // The marker is set and readable, so the failure below can come only from the value storage.
    store(std::nullopt, true);
    AppMintedSecret failing(kind, std::make_shared<FailingStorage>(), secret().marker(), options());
    EXPECT_EQ(failing.read(), Read::unavailable());
    EXPECT_THROW(failing.ensure(), platform::KeychainError);
    EXPECT_TRUE(log->entries().empty());

    // Unlike ensure, which throws and leaves the log empty, this turns the failure into false and
    // one log entry.
    EXPECT_FALSE(failing.ensureLogged());
    EXPECT_EQ(log->entries(), (std::vector<lumorra::testing::RecordingSystemLog::Entry>{
                                  {platform::SystemLog::Level::error, "e2e-storage",
                                   "e2e storage key unavailable: status(-25308)"}}));

    // A marker that cannot be read is unavailable too, and nothing is minted behind it.
    AppMintedSecret noMarker(kind, secret().storage(), std::make_shared<FailingStorage>(), options());
    EXPECT_EQ(noMarker.read(), Read::unavailable());
    EXPECT_THROW(noMarker.ensure(), platform::KeychainError);
    EXPECT_EQ(storedValue(), std::nullopt);
}

TEST_P(AppMintedSecretForms, TwoThreadsMintingAtOnceKeepOneValue) {
    std::string first;
    std::string second;
    // Each thread builds its own AppMintedSecret, so the two can agree only through what they
    // share, the lock folder and the store. The joins must come before the comparison, since both
    // strings are written without other synchronisation.
    std::thread a([&] { first = secret().ensure(); });
    std::thread b([&] { second = secret().ensure(); });
    a.join();
    b.join();
    EXPECT_EQ(first, second);
    EXPECT_EQ(storedValue(), first);
}

INSTANTIATE_TEST_SUITE_P(BothStores, AppMintedSecretForms, ::testing::Values(Form::keychain, Form::development),
                         [](const auto& info) { return info.param == Form::keychain ? "Keychain" : "Development"; });

// Runs `ensure` of the development secret in a child process once every write end of `go` is closed;
// the child writes what it got to `out`.
pid_t mintInChild(const fs::path& folder, const fs::path& locks, const int (&go)[2], int out) {
    // The child never returns to the caller: it leaves through _exit, so gtest's reporting and the
    // fixture's destructors do not run a second time in it.
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The child inherits a write end of its own. Left open, it would keep the read below from ever
    // reaching end of file.
    if (go[1] >= 0) ::close(go[1]);
    char byte;
    while (::read(go[0], &byte, 1) > 0) {
    }
    // Stays 1 unless the whole value was written, so an exception or a short write shows up as a
    // failed exit status.
    int status = 1;
    try {
        // Files are used because both processes see them; a memory keychain would be copied by the
        // fork and no longer shared.
        AppMintedSecret secret(AppMintedSecretKind::e2eStorage(),
                               std::make_shared<DevelopmentComputerHarnessSecretStorage>(folder, "secret"),
                               std::make_shared<DevelopmentComputerHarnessSecretStorage>(folder, "secret-minted"),
                               {locks, std::make_shared<lumorra::testing::RecordingSystemLog>()});
        const std::string value = secret.ensure();
        if (::write(out, value.data(), value.size()) == static_cast<ssize_t>(value.size())) status = 0;
    } catch (...) {
    }
    ::_exit(status);
}

// Returns only at end of file, which needs every write end closed, so the parent must close its
// own copy before calling this.
std::string readAll(int fd) {
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

int exitStatusOf(pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // A child ended by a signal has no exit status and gives -1, which no test accepts.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class AppMintedSecretProcesses : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome home;
    fs::path folder = home.path() / "E2EStorage";
    fs::path locks = home.path() / "Locks";
};

TEST_F(AppMintedSecretProcesses, TwoProcessesMintingAtOnceKeepOneValue) {
    int go[2];
    int first[2];
    int second[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(first), 0);
    ASSERT_EQ(::pipe(second), 0);
    const pid_t a = mintInChild(folder, locks, go, first[1]);
    const pid_t b = mintInChild(folder, locks, go, second[1]);
    ::close(first[1]);
    ::close(second[1]);
    ::close(go[0]);
    ::close(go[1]);  // both start now
    // The second child was forked while first[1] was open and holds a copy, so this read ends only
    // when both children are gone. That cannot block them: 64 characters fit in a pipe without a
    // reader.
    const std::string fromA = readAll(first[0]);
    const std::string fromB = readAll(second[0]);
    EXPECT_EQ(exitStatusOf(a), 0);
    EXPECT_EQ(exitStatusOf(b), 0);
    ::close(first[0]);
    ::close(second[0]);

    EXPECT_TRUE(AppMintedSecret::isValidSecret(fromA));
    EXPECT_EQ(fromA, fromB);
    EXPECT_EQ(DevelopmentComputerHarnessSecretStorage(folder, "secret").read(), fromA);
}

// Whether /proc/locks shows `pid` waiting for a lock.
bool waitingForALock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    // The spaces make the number match whole: " 123 " is not found in a line about process 1234.
    const std::string owner = " " + std::to_string(pid) + " ";
    while (std::getline(locks, line)) {
        if (line.find("->") != std::string::npos && line.find(owner) != std::string::npos) return true;
    }
    return false;
}

TEST_F(AppMintedSecretProcesses, AMintWaitsForAnotherProcessAndTakesTheValueItStored) {
    // The parent opens the lock file before the child has run, so the folder has to exist already.
    core::createPrivateDirectory(locks);
    int go[2];
    int out[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = mintInChild(folder, locks, go, out[1]);
    ::close(go[0]);
    ::close(out[1]);
    // Taken after the fork: a child that inherited the descriptor would keep the lock alive.
    std::optional<core::ExclusiveFileLock> held;
    // The child is still blocked on go, so it cannot take the lock first. The path must be the one
    // that ensure locks, or the child would never be seen waiting.
    held.emplace(locks / "com.lumorra.e2e-storage.v1.lock");
    ::close(go[1]);

    // Once the child waits for the lock, this process mints as another process would.
    ASSERT_TRUE(lumorra::testing::eventually([&] { return waitingForALock(child); }));
    const std::string theirs(64, 'c');
    // Whatever the child looked at before it waited, the store was empty then, so it must read
    // again under the lock to answer with this value. Both writes come before the release, since a
    // value without its marker would be minted over.
    DevelopmentComputerHarnessSecretStorage(folder, "secret").write(theirs);
    DevelopmentComputerHarnessSecretStorage(folder, "secret-minted").write("1");
    held.reset();

    EXPECT_EQ(readAll(out[0]), theirs);
    EXPECT_EQ(exitStatusOf(child), 0);
    ::close(out[0]);
}

TEST(AppMintedSecret, MintedTextIsTheBytesInLowerCaseHex) {
    // The injected source fills the span with 0xe0 and upwards; 32 bytes end at 0xff and give 64
    // digits, which shows both the byte order and the lower case.
    const std::string text = AppMintedSecret::generateSecret([](std::span<std::uint8_t> bytes) {
        std::iota(bytes.begin(), bytes.end(), std::uint8_t{0xe0});
    });
    EXPECT_EQ(text, "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    EXPECT_TRUE(AppMintedSecret::isValidSecret(text));

    try {
        // The source's own error type must not come through: it is turned into a KeychainError
        // with status -1.
        AppMintedSecret::generateSecret([](std::span<std::uint8_t>) { throw core::Error("secureRandomUnavailable"); });
        ADD_FAILURE() << "a failing source mints nothing";
    } catch (const platform::KeychainError& error) {
        EXPECT_EQ(error.status(), -1);
    }
}

TEST(AppMintedSecret, TheKindsOfTheSystem) {
    using Kind = AppMintedSecretKind;
    // These strings decide where a secret is kept and how it is logged. A changed service, folder
    // or account would make the program look elsewhere, find nothing and mint a new secret.
    EXPECT_EQ(Kind::e2eStorage(), (Kind{"com.lumorra.e2e-storage.v1", "E2EStorage", "e2e-storage", "e2e storage key",
                                        "secret", "secret-minted"}));
    EXPECT_EQ(Kind::engineChannel(), (Kind{"com.lumorra.engine-channel.v1", "EngineChannel", "engine-channel",
                                           "engine channel secret", "secret", "secret-minted"}));
    EXPECT_EQ(Kind::bridgeAdoption(), (Kind{"com.lumorra.bridge-adoption.v1", "BridgeAdoption", "bridge-adoption",
                                            "bridge adoption recovery key", "secret", "secret-minted"}));
}

TEST(E2EStorageSecrets, TheLaunchStepMintsTheKeyOnlyInAProductionSignedProgram) {
    // The static calls below take no path, yet their files are expected under this home, so it has
    // to be set up before the first of them.
    lumorra::testing::TemporaryHome home;
    const fs::path folder = home.path() / "Library/Application Support/Lumorra/Development/E2EStorage";
    // This build is not production-signed: nothing is minted, no folder or lock is made.
    E2EStorageSecrets::bridgeLaunchEnsure();
    E2EStorageSecrets::bridgeLaunchEnsureIf(false);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(home.path() / "Library/Application Support/Lumorra/Locks"));
    EXPECT_EQ(E2EStorageSecrets::secret().read(), AppMintedSecretRead::missing());

    E2EStorageSecrets::bridgeLaunchEnsureIf(true);
    const auto minted = DevelopmentComputerHarnessSecretStorage(folder, "secret").read();
    ASSERT_TRUE(minted);
    EXPECT_TRUE(AppMintedSecret::isValidSecret(*minted));
    EXPECT_EQ(DevelopmentComputerHarnessSecretStorage(folder, "secret-minted").read(), "1");

    // A second launch keeps the value: the read gives the text minted by the first.
    E2EStorageSecrets::bridgeLaunchEnsureIf(true);
    EXPECT_EQ(E2EStorageSecrets::secret().read(), AppMintedSecretRead::secret(*minted));
}

}  // namespace
}  // namespace lumorra::mackit

/*
 * Installs small fake bundles into a temporary home and checks which version folders, links and
 * pointer text the store leaves behind. A version is named by the SHA-256 of its manifest text, is
 * copied under "versions", must pass the check function given to the store, and becomes current
 * only through a separate switch. The last test repeats an upgrade with one file operation failing
 * at a time, to show that the active link still leads to a complete version.
 */
#include "LumorraMacKit/harness/ComputerHarnessVersionStore.h"

#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "support/BundledRuntime.h"
#include "support/TextFiles.h"

#include <gtest/gtest.h>

using namespace lumorra::mackit;
using lumorra::mackit::testing::textOf;
using lumorra::mackit::testing::sha256Hex;
using lumorra::mackit::testing::writeText;
namespace fs = std::filesystem;

namespace {

// A version passes its check when it holds "ok" in computer-harness/state.
bool marked(const fs::path& version) {
    // The error code overload turns a file system error into "not there" instead of an exception,
    // and testing for the file first means textOf is not asked for one that is missing.
    std::error_code error;
    return fs::exists(version / "computer-harness" / "state", error) && textOf(version / "computer-harness" / "state") == "ok";
}

struct VersionStore : ::testing::Test {
    lumorra::testing::TemporaryHome home;
    fs::path runtime = home.path() / ".lumorra" / "computer-harness" / "runtime";

    // A bundle whose manifest text is `name`; its version id is the text's SHA-256.
    fs::path bundle(const std::string& name, const std::string& state = "ok") {
        const fs::path folder = home.path() / "bundles" / name;
        // Clearing the folder lets a test build the same name twice, with a different state,
        // without files left from the first time.
        fs::remove_all(folder);
        writeText(folder / "manifest.json", name);
        writeText(folder / "bin" / "node", "#!node");
        writeText(folder / "computer-harness" / "state", state);
        writeText(folder / "licenses" / "LICENSE", "terms");
        // This file lies outside the folders a version is made of, and the first test checks that
        // it does not reach the installed copy.
        writeText(folder / "unrelated.txt", "not copied");
        return folder;
    }

    // Lists everything below "versions", including hidden working folders, so a leftover staging
    // folder makes a comparison fail. The names are sorted because directory iteration has no
    // fixed order.
    std::vector<std::string> versions() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(runtime / "versions")) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::optional<std::string> linked(const char* name) const {
        return ComputerHarnessVersionStore::computerHarnessLinkedVersion(runtime / name);
    }
};

TEST_F(VersionStore, InstallsAndSwitchesContentAddressedVersionsAndPrunesTheRest) {
    ComputerHarnessVersionStore store(home.path(), lumorra::core::FileSystem::system(), marked);
    const std::string a = sha256Hex("A"), b = sha256Hex("B"), c = sha256Hex("C");

    // The expected Install holds the prepared version, the version active at that moment and
    // whether the check passed. Nothing is active yet, so the second value is empty here and for A
    // below; installing alone does not activate.
    EXPECT_EQ(store.installComputerHarnessRuntime(bundle("C")), (ComputerHarnessVersionStore::Install{c, std::nullopt, true}));
    EXPECT_EQ(store.installComputerHarnessRuntime(bundle("A")), (ComputerHarnessVersionStore::Install{a, std::nullopt, true}));
    store.switchComputerHarnessActive(a);
    // The pointer is compared as exact text, so key order, indentation, the explicit null and the
    // final newline are all part of the format.
    EXPECT_EQ(textOf(runtime / "pointer.json"),
              "{\n  \"active\": \"" + a + "\",\n  \"previousCompatible\": null,\n  \"protocolVersion\": 2\n}\n");
    EXPECT_FALSE(fs::exists(runtime / "versions" / a / "unrelated.txt"));
    EXPECT_EQ(textOf(runtime / "versions" / a / "licenses" / "LICENSE"), "terms");

    EXPECT_EQ(store.installComputerHarnessRuntime(bundle("B")), (ComputerHarnessVersionStore::Install{b, a, true}));
    store.switchComputerHarnessActive(b);
    EXPECT_EQ(linked("active"), b);
    EXPECT_EQ(linked("previous"), a);
    // The link target is relative, so it resolves from the runtime folder itself and does not
    // contain the home path.
    EXPECT_EQ(fs::read_symlink(runtime / "active"), fs::path("versions/" + b));
    EXPECT_EQ(textOf(runtime / "pointer.json"),
              "{\n  \"active\": \"" + b + "\",\n  \"previousCompatible\": \"" + a + "\",\n  \"protocolVersion\": 2\n}\n");

    // Switching to the active version again keeps what the last switch recorded.
    store.switchComputerHarnessActive(b);
    // Had the second switch recorded the active version as its own predecessor, this would read b
    // and the way back to a would be lost.
    EXPECT_EQ(linked("previous"), a);
    EXPECT_EQ(ComputerHarnessVersionStore::computerHarnessPointer(home.path()),
              (ComputerHarnessVersionStore::Pointer{b, a}));

    fs::create_directories(runtime / "versions" / ".staging-x");
    // Pruning keeps the named version b and the previous one a, and removes C, which was installed
    // but never switched to. The staging folder stays, as its name is not that of a version.
    store.pruneComputerHarnessVersions(b);
    std::vector<std::string> kept{a, b, ".staging-x"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(versions(), kept);

    // The version that already passes is not copied again.
    writeText(runtime / "versions" / b / "computer-harness" / "kept", "1");
    // Active is now b, so both names are equal. The extra file written above survives only if the
    // folder was left in place, which is how the test detects a needless copy.
    EXPECT_EQ(store.installComputerHarnessRuntime(bundle("B")), (ComputerHarnessVersionStore::Install{b, b, true}));
    EXPECT_TRUE(fs::exists(runtime / "versions" / b / "computer-harness" / "kept"));
}

TEST_F(VersionStore, ReplacesABrokenCopyButNeverTheActiveOneAndLeavesNoStaging) {
    ComputerHarnessVersionStore store(home.path(), lumorra::core::FileSystem::system(), marked);
    const std::string a = sha256Hex("A"), b = sha256Hex("B");
    store.installComputerHarnessRuntime(bundle("A"));
    store.switchComputerHarnessActive(a);

    // Version b is laid out by hand under its right name but with content that fails the check,
    // like a copy that was damaged or cut short.
    writeText(runtime / "versions" / b / "computer-harness" / "state", "broken");
    writeText(runtime / "versions" / b / "leftover", "old");
    EXPECT_EQ(store.installComputerHarnessRuntime(bundle("B")), (ComputerHarnessVersionStore::Install{b, a, true}));
    EXPECT_TRUE(marked(runtime / "versions" / b));
    // The broken folder is replaced as a whole and not merged with the new files, so its stray
    // file is gone.
    EXPECT_FALSE(fs::exists(runtime / "versions" / b / "leftover"));
    EXPECT_EQ(versions(), (std::vector<std::string>{a, b}));  // no ".incomplete-" left

    // A bundle whose copy fails its check.
    const std::string bad = sha256Hex("bad");
    // The result still names the version it tried, with the check marked as failed, so a caller
    // must look at that flag before switching. The failed copy is removed again, as the unchanged
    // folder list shows.
    EXPECT_EQ(store.installComputerHarnessRuntime(bundle("bad", "broken")),
              (ComputerHarnessVersionStore::Install{bad, a, false}));
    EXPECT_EQ(versions(), (std::vector<std::string>{a, b}));

    // The active copy broken: not replaced.
    writeText(runtime / "versions" / a / "computer-harness" / "state", "broken");
    // The bundle itself is good, but replacing the active folder would pull files away from
    // whatever runs from it. The store reports a failed check and leaves the content alone.
    EXPECT_EQ(store.installComputerHarnessRuntime(bundle("A")), (ComputerHarnessVersionStore::Install{a, a, false}));
    EXPECT_EQ(textOf(runtime / "versions" / a / "computer-harness" / "state"), "broken");

    // No bundle: what is active.
    EXPECT_EQ(store.installComputerHarnessRuntime(std::nullopt), (ComputerHarnessVersionStore::Install{a, a, true}));
}

// A link whose target is not of the "versions/name" form counts as no link, just like a missing
// one. This keeps a foreign link from being taken for an installed version.
TEST_F(VersionStore, LinksAndPointerReadOnlyTheirOwnForms) {
    fs::create_directories(runtime);
    fs::create_symlink("elsewhere/x", runtime / "active");
    EXPECT_EQ(linked("active"), std::nullopt);
    EXPECT_EQ(linked("previous"), std::nullopt);
    // An empty active name, a document that is not an object and broken JSON each give no pointer.
    // A wrong type in previousCompatible costs only that field, so the last text still yields "x"
    // as active.
    for (const std::string text : {R"({"active":"","previousCompatible":"a"})", "[]", "{", R"({"active":"x","previousCompatible":3})"}) {
        SCOPED_TRACE(text);
        writeText(runtime / "pointer.json", text);
        const auto pointer = ComputerHarnessVersionStore::computerHarnessPointer(home.path());
        if (text.find("\"x\"") != std::string::npos) {
            EXPECT_EQ(pointer, (ComputerHarnessVersionStore::Pointer{"x", std::nullopt}));
        } else {
            EXPECT_EQ(pointer, std::nullopt);
        }
    }
}

TEST_F(VersionStore, EveryFailedFileCallLeavesActiveNamingACompleteVersion) {
    const std::string a = sha256Hex("A"), b = sha256Hex("B");
    // Built once and outside the injected file system, so the faults hit only the store's own
    // calls and not the making of the bundle.
    const fs::path bundleB = bundle("B");
    // Brings the runtime back to version A active, using the real file system, so every fault
    // starts from the same state.
    const auto reset = [&] {
        fs::remove_all(runtime);
        ComputerHarnessVersionStore seed(home.path(), lumorra::core::FileSystem::system(), marked);
        seed.installComputerHarnessRuntime(bundle("A"));
        seed.switchComputerHarnessActive(a);
    };
    // Installs B and switches to it only after a passed check, as a caller should. Exceptions are
    // swallowed because the test judges the state left on disk, not how the failure was reported.
    const auto upgrade = [&](lumorra::core::FileSystem& files) {
        ComputerHarnessVersionStore store(home.path(), files, marked);
        try {
            const auto install = store.installComputerHarnessRuntime(bundleB);
            if (install.selfCheckOK && install.preparedVersion) store.switchComputerHarnessActive(*install.preparedVersion);
        } catch (const std::exception&) {
        }
    };
    reset();
    // A first run without faults records each file operation and its occurrence number. Those
    // records become the list of faults to inject below, so new file calls in the store are
    // covered without changing the test.
    lumorra::testing::FaultInjectingFileSystem counting;
    upgrade(counting);
    ASSERT_EQ(linked("active"), b);
    for (const auto& point : counting.faultPoints()) {
        SCOPED_TRACE(std::to_string(int(point.operation)) + "#" + std::to_string(point.occurrence));
        reset();
        lumorra::testing::FaultInjectingFileSystem files;
        files.inject(point);
        upgrade(files);
        const std::optional<std::string> active = linked("active");
        // Either version is acceptable, since a fault may strike before or after the link changes.
        // A missing link is not, and stopping here also protects the dereference in the next line.
        ASSERT_TRUE(active == a || active == b);
        EXPECT_TRUE(marked(runtime / "versions" / *active));
    }
}

}  // namespace

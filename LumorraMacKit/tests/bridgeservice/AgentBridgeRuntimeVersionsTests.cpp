/*
 * Tests how a bundled runtime becomes an installed copy under "versions", named by the digest of
 * its manifest, with the "current" link choosing the live one. The fixture writes a bundle and
 * builds managers whose disk capacity and launchd answers come from its own fields, then reads the
 * folders back independently of the manager. On that base the tests cover refusals, repair of
 * damaged copies, interrupted installs, flush order, the stamp cache and the pruning of copies
 * that nothing names any more. The last ones check the coordinator's launch agent and the
 * launchctl steps that activate it.
 */
#include "LumorraMacKit/bridgeservice/AgentBridgeRuntimeRetention.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Hex.h"

#include "support/FakeLaunchdDomain.h"
#include "support/ServiceErrorCase.h"
#include "support/TextFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Case = AgentBridgeServiceError::Case;
using Files = std::map<std::string, std::string>;

using testing::caseThrownBy;
using testing::textOf;
using testing::writeText;

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

std::string digest(const std::string& text) { return core::hexEncode(core::Sha256::hash(bytesOf(text))); }

// Label and arguments are inserted without XML escaping, so they must not contain & or <.
std::string plistWithArguments(const std::string& label, const std::vector<std::string>& arguments) {
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Label</key><string>)" +
                      label + "</string><key>ProgramArguments</key><array>";
    for (const auto& argument : arguments) xml += "<string>" + argument + "</string>";
    return xml + "</array></dict></plist>\n";
}

// Three files, one of them two folders deep, so an install has nested folders to make. Together
// with the manifest they give the four stamps that the tests count.
const Files kRuntime = {{"bin/node", "#!/bin/sh\n"}, {"desktop-bridge/dist/main.js", "console.log(1)\n"}, {"LICENSE", "MIT"}};

class RuntimeVersions : public ::testing::Test {
protected:
    // The order of these members matters: layout reads home, root reads layout and versions reads
    // root while the fixture is being built.
    lumorra::testing::TemporaryHome home;
    AgentBridgeServiceLayout layout{home.path(), home.path() / "Support", home.path() / "Bundle/AgentBridgeRuntime"};
    fs::path root = layout.root();
    fs::path versions = root / "versions";
    lumorra::testing::FakeLaunchdDomain domain;
    // One TiB, so free space gets in the way only where a test lowers it.
    std::int64_t capacity = std::int64_t(1) << 40;
    std::map<std::string, AgentBridgeLaunchdServiceIdentity> identities;
    std::map<std::string, std::string> programs;

    // Cleared before any test body makes a manager, so a value inherited from the shell that runs
    // the tests cannot reach it.
    RuntimeVersions() { ::unsetenv("LUMORRA_APP_OWNS_BRIDGES"); }

    // The bundle's runtime: the files, and a manifest of their digests (or of `digests` where given).
    std::string bundle(const Files& files, const std::string& spacing = "", const Files& digests = {}) {
        // Starting from an empty folder keeps files of an earlier bundle from lingering beside a
        // manifest that no longer lists them.
        fs::remove_all(layout.bundledRuntime);
        fs::create_directories(layout.bundledRuntime);
        nlohmann::json listed = nlohmann::json::object();
        for (const auto& [path, content] : files) {
            // An absolute, empty or climbing path is still listed in the manifest but not written,
            // so the fixture itself never writes outside the bundle. The manager then meets the
            // bad path in the manifest alone.
            if (!path.empty() && path.front() != '/' && path.find("..") == std::string::npos)
                writeText(layout.bundledRuntime / path, content);
            listed[path] = digests.contains(path) ? digests.at(path) : digest(content);
        }
        // The spacing follows the JSON text, so the manifest decodes to the same values while its
        // bytes, and with them its digest and version id, change.
        const std::string manifest =
            nlohmann::json{{"version", "1.2.3"}, {"architecture", "arm64"}, {"files", listed}}.dump() + spacing;
        writeText(layout.bundledRuntime / "manifest.json", manifest);
        return manifest;
    }

    // The callbacks capture the fixture, so a manager must not outlive it. They look into the maps
    // when called, which lets a test change an answer after the manager has been built.
    std::unique_ptr<AgentBridgeServiceManager> manager(core::FileSystem* files = nullptr) {
        AgentBridgeServiceManager::Options options;
        options.layout = layout;
        options.fileSystem = files;
        options.userID = domain.userID;
        options.launchctl = domain.launchctl();
        options.availableCapacity = [this](const fs::path& path) {
            // Capacity must be asked of the folder that will hold the copies, since another path
            // could lie on another volume.
            EXPECT_EQ(path, versions);
            return capacity;
        };
        options.launchdServiceIdentity = [this](const std::string& label) -> std::optional<AgentBridgeLaunchdServiceIdentity> {
            const auto found = identities.find(label);
            if (found == identities.end()) return std::nullopt;
            return found->second;
        };
        options.launchdJobProgram = [this](const std::string& label) -> std::optional<std::string> {
            const auto found = programs.find(label);
            if (found == programs.end()) return std::nullopt;
            return found->second;
        };
        return std::make_unique<AgentBridgeServiceManager>(std::move(options));
    }

    // Gives the link's text as stored, such as "versions/abc", without resolving it, so a link to
    // a missing copy still has a value. A missing name and a name that is no link both give
    // nullopt.
    std::optional<std::string> current() const {
        std::error_code error;
        const fs::path target = fs::read_symlink(root / "current", error);
        if (error) return std::nullopt;
        return target.string();
    }

    // The names in "versions" (the staging folders included).
    std::set<std::string> versionNames() const {
        std::set<std::string> names;
        // A missing folder counts as empty, so a test can expect no names whether or not the
        // install got as far as making it.
        if (!fs::exists(versions)) return names;
        for (const auto& entry : fs::directory_iterator(versions)) names.insert(entry.path().filename().string());
        return names;
    }

    // Whether "current" names a copy whose every manifest file has its digest.
    bool currentIsComplete() const {
        const std::optional<std::string> target = current();
        if (!target) return false;
        const fs::path copy = root / *target;
        if (!fs::is_regular_file(copy / "manifest.json")) return false;
        const nlohmann::json manifest = nlohmann::json::parse(textOf(copy / "manifest.json"));
        // The folder's name is checked against the manifest inside it, so a copy with matching
        // files under the wrong id still fails. Files the manifest doesn't list go unnoticed here;
        // tests that care about them look for them directly.
        if (*target != "versions/" + digest(textOf(copy / "manifest.json"))) return false;
        for (const auto& [path, expected] : manifest["files"].items()) {
            if (!fs::is_regular_file(copy / path) || digest(textOf(copy / path)) != expected.get<std::string>()) return false;
        }
        return true;
    }
};

TEST_F(RuntimeVersions, TheManifestNeedsItsThreeKeysAndTheIdIsTheDigestOfItsBytes) {
    // An unknown key such as "other" is ignored and does not spoil the manifest.
    EXPECT_EQ(RuntimeManifest::decode(bytesOf(R"({"version":"1","architecture":"x","files":{"a":"b"},"other":3})")),
              (RuntimeManifest{"1", "x", {{"a", "b"}}}));
    // In turn: no text, an array, cut-off JSON, a missing version, an empty version, an empty
    // architecture, no files, a digest that is a number and a version that is a number. They share
    // one error case, so the text is printed to tell them apart.
    for (const char* bad : {"", "[]", "{", R"({"architecture":"x","files":{"a":"b"}})",
                            R"({"version":"","architecture":"x","files":{"a":"b"}})",
                            R"({"version":"1","architecture":"","files":{"a":"b"}})",
                            R"({"version":"1","architecture":"x","files":{}})",
                            R"({"version":"1","architecture":"x","files":{"a":1}})",
                            R"({"version":1,"architecture":"x","files":{"a":"b"}})"}) {
        EXPECT_EQ(caseThrownBy([&] { RuntimeManifest::decode(bytesOf(bad)); }), Case::invalidManifest) << bad;
    }
    // The well-known SHA-256 of "abc". It pins the id to the raw bytes in lower-case hex, and
    // shows that the id needs no valid manifest.
    EXPECT_EQ(RuntimeManifest::versionID(bytesOf("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A first install's folders, the root and versions among them, are each flushed into their parent as they are made.
TEST_F(RuntimeVersions, AFirstInstallFlushesEveryFolderItMakesIntoItsParent) {
    bundle(kRuntime);
    lumorra::testing::FaultInjectingFileSystem files;
    EXPECT_TRUE(manager(&files)->installRuntime());
    std::size_t made = 0;
    for (const std::string& change : lumorra::testing::changeTrace(files.effects(), layout.root()))
        if (change.starts_with("mkdir ")) ++made;
    EXPECT_GE(made, 3u);  // at least the root, versions and the staging copy
    EXPECT_EQ(lumorra::testing::unflushedChanges(files.effects()), std::vector<std::string>{});
}

TEST_F(RuntimeVersions, ASecondInstallOfOneBundleCopiesNothingAndPrunesWithItsIdLive) {
    const std::string manifest = bundle(kRuntime);
    // Two unlike modes show that a file's permissions are carried over from the bundle, while the
    // folders made for the copy are open to the owner alone.
    fs::permissions(layout.bundledRuntime / "bin/node", fs::perms(0755));
    fs::permissions(layout.bundledRuntime / "LICENSE", fs::perms(0640));
    const std::string id = digest(manifest);
    lumorra::testing::FaultInjectingFileSystem files;
    const auto subject = manager(&files);

    EXPECT_TRUE(subject->installRuntime());
    EXPECT_EQ(current(), "versions/" + id);
    EXPECT_TRUE(currentIsComplete());
    EXPECT_EQ(textOf(versions / id / "manifest.json"), manifest);
    EXPECT_EQ(fs::status(versions / id / "bin/node").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(versions / id / "LICENSE").permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status(versions / id / "desktop-bridge").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(versions).permissions(), fs::perms::owner_all);
    EXPECT_EQ(subject->state().verifiedRuntimeVersionID, id);
    // One stamp for each of the three files and one for the manifest.
    EXPECT_EQ(subject->state().verifiedRuntimeStamps.size(), 4u);

    // Neither folder belongs to an install. The next call finds nothing to copy and returns false,
    // yet still prunes: "unused" goes, while the dot name stays because it could be another
    // install's staging.
    fs::create_directories(versions / "unused");
    fs::create_directories(versions / ".staging-other");
    const int writes = files.count(core::FileOperation::write);
    EXPECT_FALSE(subject->installRuntime());
    EXPECT_EQ(files.count(core::FileOperation::write), writes);
    EXPECT_EQ(versionNames(), (std::set<std::string>{id, ".staging-other"}));

    // White space alone makes another version; the switch keeps the old copy.
    const std::string spaced = bundle(kRuntime, "\n");
    EXPECT_NE(digest(spaced), id);
    EXPECT_TRUE(subject->installRuntime());
    EXPECT_EQ(current(), "versions/" + digest(spaced));
    EXPECT_EQ(versionNames(), (std::set<std::string>{id, digest(spaced), ".staging-other"}));
    EXPECT_TRUE(currentIsComplete());
}

TEST_F(RuntimeVersions, APathOutsideItsRootIsRefusedAndLeavesNothingBehind) {
    // The outside file has the same text as the listed entry, so the link's digest would match if
    // it were followed. Only a check of the path itself can refuse it.
    writeText(home.path() / "outside", "secret");
    for (const std::string& path : {std::string(".."), std::string("/abs"), std::string(""), std::string("a/../../x"),
                                    std::string("link")}) {
        Files files = kRuntime;
        files[path] = "secret";
        bundle(files);
        // bundle() has written "link" as an ordinary file, which has to go first because a symlink
        // cannot be made over an existing name.
        if (path == "link") {
            fs::remove(layout.bundledRuntime / "link");
            fs::create_symlink(home.path() / "outside", layout.bundledRuntime / "link");
        }
        EXPECT_EQ(caseThrownBy([&] { manager()->installRuntime(); }), Case::invalidRuntimePath) << path;
        EXPECT_EQ(current(), std::nullopt);
        // A new manager is made for each path and nothing is cleaned up between them, so a staging
        // folder left by one refusal would show here.
        EXPECT_TRUE(versionNames().empty()) << path;
    }
}

TEST_F(RuntimeVersions, ADigestMismatchRemovesTheStagingAndKeepsCurrent) {
    const std::string first = bundle(kRuntime);
    // Installs a good copy first, so there is a "current" that the failing install could damage.
    manager()->installRuntime();
    // Digests are compared as lower-case text.
    Files upper = {{"LICENSE", core::hexEncode(core::Sha256::hash(bytesOf("MIT")))}};
    // The digest is right except for its letter case, so the mismatch comes from the comparison
    // and not from the content. A manifest with upper-case digests is therefore refused.
    for (char& c : upper["LICENSE"]) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bundle(kRuntime, "", upper);
    EXPECT_EQ(caseThrownBy([&] { manager()->installRuntime(); }), Case::runtimeHashMismatch);
    EXPECT_EQ(current(), "versions/" + digest(first));
    EXPECT_EQ(versionNames(), (std::set<std::string>{digest(first)}));
}

TEST_F(RuntimeVersions, ADamagedCopyIsSwappedForAWholeOneAndItsOldContentRemoved) {
    const std::string id = digest(bundle(kRuntime));
    const auto subject = manager();
    subject->installRuntime();
    // The new text is 8 bytes long against 15 before, so the size in the stamp differs even if the
    // clock has not moved between the two writes.
    writeText(versions / id / "desktop-bridge/dist/main.js", "tampered");
    // No digest covers this file. It disappears because the folder is replaced as a whole and not
    // mended file by file.
    writeText(versions / id / "extra", "left over");
    // The stamps changed, so the check reads the files again and finds the damage.
    EXPECT_TRUE(subject->installRuntime());
    EXPECT_EQ(textOf(versions / id / "desktop-bridge/dist/main.js"), "console.log(1)\n");
    EXPECT_FALSE(fs::exists(versions / id / "extra"));
    // The damaged copy must not survive under a staging name either.
    EXPECT_EQ(versionNames(), (std::set<std::string>{id}));
    EXPECT_TRUE(currentIsComplete());
}

TEST_F(RuntimeVersions, ACurrentLinkToAnotherVersionIsSwitchedAndAFolderThereIsRefused) {
    const std::string id = digest(bundle(kRuntime));
    // Switching reads nothing from the older copy: an empty folder is enough, and it is still
    // there afterwards.
    fs::create_directories(versions / "older");
    fs::create_directory_symlink("versions/older", root / "current");
    EXPECT_TRUE(manager()->installRuntime());
    EXPECT_EQ(current(), "versions/" + id);
    EXPECT_TRUE(fs::exists(versions / "older"));

    fs::remove(root / "current");
    // A real folder under the link's name is not something the manager may delete to make room, so
    // the install fails and the folder stays.
    fs::create_directories(root / "current");
    EXPECT_EQ(caseThrownBy([&] { manager()->installRuntime(); }), Case::invalidRuntimePath);
    EXPECT_TRUE(fs::is_directory(root / "current"));
    // The failure comes late, when the link is to be put in place, so no name beginning with
    // ".current-" may be left in the root.
    for (const auto& entry : fs::directory_iterator(root)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".current-")) << entry.path();
    }
}

// For this bundle the contents are 10 + 15 + 3 = 28 bytes and the three blocks 3 × 4,096 = 12,288.
// With the reserve of 134,217,728 that makes 134,230,044 bytes, plus the length of the manifest.
TEST_F(RuntimeVersions, TheFreeSpaceNeededIsTheManifestTheReserveAndEachFileWithItsBlock) {
    const std::string manifest = bundle(kRuntime);
    std::int64_t needed = static_cast<std::int64_t>(manifest.size()) + 134'217'728;
    for (const auto& [path, content] : kRuntime) needed += static_cast<std::int64_t>(content.size()) + 4'096;
    // One byte short fails and leaves no folder in "versions"; the exact amount is enough. The two
    // runs pin the comparison as well as the sum.
    capacity = needed - 1;
    EXPECT_EQ(caseThrownBy([&] { manager()->installRuntime(); }), Case::insufficientDiskSpace);
    EXPECT_TRUE(versionNames().empty());
    capacity = needed;
    EXPECT_TRUE(manager()->installRuntime());
}

TEST_F(RuntimeVersions, AnUnreadableBundleIsMissing) {
    // Without any bundle the error is a missing runtime. A manifest that can be read but lacks
    // keys is another case, so the two causes stay apart.
    EXPECT_EQ(caseThrownBy([&] { manager()->installRuntime(); }), Case::bundledRuntimeMissing);
    writeText(layout.bundledRuntime / "manifest.json", R"({"version":"1"})");
    EXPECT_EQ(caseThrownBy([&] { manager()->installRuntime(); }), Case::invalidManifest);
}

TEST_F(RuntimeVersions, AnInstallStoppedAtAnyCallLeavesCurrentWholeAndTheNextInstallFinishes) {
    const Files older = {{"bin/node", "old node"}, {"LICENSE", "old"}};
    // Rebuilds the same starting point for each fault: the older version installed, the newer one
    // bundled but not yet installed. It returns the newer manifest, from which the expected id is
    // computed.
    const auto prepare = [&] {
        fs::remove_all(root);
        bundle(older);
        manager()->installRuntime();
        return bundle(kRuntime);
    };
    // A first run without faults records the calls an update makes. Each of those points is then
    // hit once in a run of its own.
    lumorra::testing::FaultInjectingFileSystem counting;
    prepare();
    manager(&counting)->installRuntime();
    const std::vector<lumorra::testing::FaultPoint> points = counting.faultPoints();
    // Guards against an empty or very short list, with which the loop below would pass without
    // testing much.
    ASSERT_GT(points.size(), 20u);
    for (const auto& point : points) {
        const std::string manifest = prepare();
        lumorra::testing::FaultInjectingFileSystem files;
        files.inject(point);
        // The exception is swallowed because the outcome is judged from the disk. A fault in a
        // late step may come after the switch, so the run may or may not have reached the new
        // version.
        try {
            manager(&files)->installRuntime();
        } catch (const std::exception&) {
        }
        const std::string where = std::to_string(static_cast<int>(point.operation)) + "#" +
                                  std::to_string(point.occurrence) + (point.fault == lumorra::testing::Fault::crash ? " crash" : " fail");
        // Either version is acceptable here, but it has to be complete: "current" may not name a
        // half-made copy.
        EXPECT_TRUE(currentIsComplete()) << where;
        // A new manager on the ordinary file system plays the next start. It returns false when
        // the stopped run had already switched, so the second half of the condition accepts that,
        // provided the link names the new version.
        EXPECT_TRUE(manager()->installRuntime() || current() == "versions/" + digest(manifest)) << where;
        EXPECT_EQ(current(), "versions/" + digest(manifest)) << where;
        EXPECT_TRUE(currentIsComplete()) << where;
    }
}

// A power loss keeps a new name (a made folder or file, a rename) only once its folder has been flushed.
// Checked on the calls of an update: whatever "current" is made to name, and whatever the update has
// made when it returns, must be flushed first, or after a power loss "current" could name a copy that
// never reached the disk.
TEST_F(RuntimeVersions, AnUpdateFlushesEveryNameItMakesBeforeCurrentNamesItAndBeforeItReturns) {
    using lumorra::testing::RecordedCall;
    using Op = core::FileOperation;
    // A new copy needs its folder made and then "current" switched. A damaged one is replaced
    // under a name that "current" already holds, so the flushes have to be right without a switch.
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "a damaged copy replaced" : "a new copy");
        fs::remove_all(root);
        bundle({{"bin/node", "old node"}, {"LICENSE", "old"}});
        manager()->installRuntime();
        const std::string manifest = bundle(kRuntime);
        if (damaged) {
            manager()->installRuntime();
            // "current" already names the copy: only the copy itself is traded.
            writeText(versions / digest(manifest) / "desktop-bridge/dist/main.js", "changed");
        }
        // A folder that was there before makes no new name, whatever mkdir is asked.
        std::set<fs::path> existing;
        // Collects the root and its ancestors. The second condition ends the walk at "/", whose
        // parent is itself, and the line after it adds "/" separately.
        for (fs::path up = root; !up.empty() && up != up.parent_path(); up = up.parent_path()) existing.insert(up);
        existing.insert("/");
        for (const auto& entry : fs::recursive_directory_iterator(root)) existing.insert(entry.path());
        lumorra::testing::FaultInjectingFileSystem files;
        ASSERT_TRUE(manager(&files)->installRuntime());

        // The recorded calls are replayed against this set: making a name puts its parent folder
        // in, an fsync of that folder takes it out. Whatever is left at a checkpoint could be lost
        // with the power.
        std::set<fs::path> unflushed;  // folders with names not yet on disk
        const auto flushedAll = [&](const std::string& when) {
            for (const fs::path& folder : unflushed) ADD_FAILURE() << folder << " not flushed " << when;
        };
        for (const RecordedCall& call : files.calls()) {
            const fs::path subject(call.subject);
            switch (call.operation) {
            case Op::mkdir:
                if (!existing.contains(subject)) unflushed.insert(subject.parent_path());
                break;
            case Op::write:
                unflushed.insert(subject.parent_path());
                break;
            case Op::rename:
                // This is checked before the rename's own parent is added, because the link's new
                // name can only be flushed after it exists.
                if (subject.filename() == "current") flushedAll("before current names a copy");
                // A rename into "versions" gives the staged copy its final name, so the folders
                // inside the staging area must be flushed by then. They are looked up by their
                // staging paths, which is how the earlier calls recorded them.
                if (subject.parent_path() == versions) {
                    for (const fs::path& folder : unflushed) {
                        if (folder.string().starts_with((versions / ".staging-").string()))
                            ADD_FAILURE() << folder << " not flushed before the copy is named";
                    }
                }
                unflushed.insert(subject.parent_path());
                break;
            case Op::fsync:
                // An fsync of a file takes nothing out, since the set holds only folders.
                unflushed.erase(subject);
                break;
            default:
                break;
            }
        }
        // What the removal of the replaced copy leaves behind is garbage either way.
        std::erase_if(unflushed, [&](const fs::path& folder) {
            return folder.string().starts_with((versions / ".staging-").string());
        });
        flushedAll("when the update returns");
        EXPECT_TRUE(currentIsComplete());
    }
}

TEST_F(RuntimeVersions, TheCheckTrustsUnchangedStampsKeepsItsCacheOnAMismatchAndClearsItOnAnError) {
    const std::string manifestText = bundle(kRuntime);
    const std::string id = digest(manifestText);
    const auto subject = manager();
    // The install leaves the cache filled for this id, which the first check below relies on.
    subject->installRuntime();
    const RuntimeManifest manifest = RuntimeManifest::decode(bytesOf(manifestText));
    const fs::path copy = versions / id;
    // Unchanged stamps: not even other manifest bytes are noticed.
    EXPECT_TRUE(subject->installedRuntimeIsValid(copy, id, manifest, bytesOf("other")));

    // Five bytes in place of three change the stamp, so the file is read again and its digest
    // fails. That is an answer and not an error, so the cache stays.
    writeText(copy / "LICENSE", "GPL-3");
    EXPECT_FALSE(subject->installedRuntimeIsValid(copy, id, manifest, bytesOf(manifestText)));
    EXPECT_EQ(subject->state().verifiedRuntimeVersionID, id);
    EXPECT_FALSE(subject->state().verifiedRuntimeStamps.empty());

    // A missing file cannot be stamped, which makes the check an error inside. The caller still
    // sees only false, but the id and the stamps are both dropped, so the next check has to read
    // the files.
    fs::remove(copy / "LICENSE");
    EXPECT_FALSE(subject->installedRuntimeIsValid(copy, id, manifest, bytesOf(manifestText)));
    EXPECT_EQ(subject->state().verifiedRuntimeVersionID, std::nullopt);
    EXPECT_TRUE(subject->state().verifiedRuntimeStamps.empty());

    // A fresh check of an intact copy fills the cache again.
    writeText(copy / "LICENSE", "MIT");
    EXPECT_TRUE(subject->installedRuntimeIsValid(copy, id, manifest, bytesOf(manifestText)));
    // The cache must equal a fresh capture, which shows that the stamps of the rewritten file were
    // stored and not those from the install.
    EXPECT_EQ(subject->state().verifiedRuntimeStamps, subject->captureRuntimeStamps(copy, manifest));
}

TEST_F(RuntimeVersions, StampsComeFromLstatOfTheManifestAndEveryFile) {
    const std::string manifestText = bundle(kRuntime);
    const RuntimeManifest manifest = RuntimeManifest::decode(bytesOf(manifestText));
    // Taken from the bundle and not from an installed copy: the method stamps whichever folder it
    // is given.
    const auto stamps = manager()->captureRuntimeStamps(layout.bundledRuntime, manifest);
    ASSERT_EQ(stamps.size(), 4u);
    struct ::stat status {};
    // lstat describes a link itself and not its target, so a file swapped for a link to equal
    // content gets another inode and another stamp.
    ASSERT_EQ(::lstat((layout.bundledRuntime / "LICENSE").c_str(), &status), 0);
    EXPECT_EQ(stamps.at("LICENSE"), (RuntimeFileStamp{status.st_dev, status.st_ino, status.st_size,
                                                      status.st_mtim.tv_sec, status.st_mtim.tv_nsec}));
    // A listed file that is missing ends the capture with an error and is not just left out of the
    // map. A shorter map could otherwise pass for a complete one.
    fs::remove(layout.bundledRuntime / "LICENSE");
    EXPECT_EQ(caseThrownBy([&] { manager()->captureRuntimeStamps(layout.bundledRuntime, manifest); }),
              Case::invalidRuntimePath);
}

// The id is the path component after "versions": "/S/Lumorra/AgentBridge/versions/abc/bin/node"
// gives "abc", and doubled slashes change nothing. A path ending at "versions", a program
// elsewhere, an empty argument array and an unreadable list all give no id, without an exception.
TEST(RuntimeVersionIds, ComeFromTheFirstArgumentUnderVersionsOnly) {
    const auto id = [](const std::string& plist) { return AgentBridgeServiceManager::runtimeVersionID(bytesOf(plist)); };
    EXPECT_EQ(id(plistWithArguments("x", {"/S/Lumorra/AgentBridge/versions/abc/bin/node", "main.js"})), "abc");
    EXPECT_EQ(id(plistWithArguments("x", {"//versions//abc//bin/node"})), "abc");
    EXPECT_EQ(id(plistWithArguments("x", {"/Applications/Lumorra.app/Contents/MacOS/Lumorra", "--exec-agent",
                                           "bridge-supervisor-codex"})),
              std::nullopt);
    EXPECT_EQ(id(plistWithArguments("x", {"/a/versions"})), std::nullopt);
    EXPECT_EQ(id(plistWithArguments("x", {})), std::nullopt);
    EXPECT_EQ(id("not a list"), std::nullopt);
}

TEST_F(RuntimeVersions, TheLiveAndManagedIdsAreReadFromTheLinkAndThePath) {
    const auto subject = manager();
    EXPECT_EQ(subject->liveRuntimeVersionID(), std::nullopt);
    fs::create_directories(root);
    // The copy "abc" does not exist, so the id must come from the link's text. With
    // "elsewhere/abc" the last component is the same, but it is no version because the folder
    // before it is not "versions".
    fs::create_directory_symlink("versions/abc", root / "current");
    EXPECT_EQ(subject->liveRuntimeVersionID(), "abc");
    fs::remove(root / "current");
    fs::create_directory_symlink("elsewhere/abc", root / "current");
    EXPECT_EQ(subject->liveRuntimeVersionID(), std::nullopt);

    // Unlike the lookup in a launch agent, this one accepts only paths under this manager's own
    // folder, so "/other/versions/abc" gives nothing even though it has the same shape.
    EXPECT_EQ(subject->versionInManagedPath((versions / "abc/bin/node").string()), "abc");
    EXPECT_EQ(subject->versionInManagedPath(versions.string() + "/"), std::nullopt);
    EXPECT_EQ(subject->versionInManagedPath("/other/versions/abc/bin/node"), std::nullopt);
}

TEST(RuntimeRetention, DisposesOfEveryUnkeptNameNotBeginningWithADot) {
    // Of the seven names, "live", "agent" and "engine" are kept by the three arguments and
    // ".staging-1" by its dot. The others come back sorted, whatever order they were given in.
    EXPECT_EQ(AgentBridgeRuntimeRetention::disposableVersionIDs({"d", "live", ".staging-1", "agent", "b", "engine", "a"},
                                                               "live", "agent", {"engine", ""}),
              (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(AgentBridgeRuntimeRetention::disposableVersionIDs({"a"}, "", std::nullopt, {}),
              (std::vector<std::string>{"a"}));
}

TEST_F(RuntimeVersions, PruningKeepsEveryCopySomethingStillNames) {
    // Each folder is named after the one source below that mentions it, so a name missing from the
    // result shows which source was overlooked. "unused" has no source and is the only one that
    // may go.
    for (const char* name : {"live", ".staging-1", "upgrade", "grok", "identity", "program", "transaction", "coordinator",
                             "engine", "unused"}) {
        fs::create_directories(versions / name);
    }
    writeText(root / "upgrade-retained-versions.json", R"(["upgrade"])");
    // The wrapper is a shell script, and its version is found through the path in its NODE
    // assignment.
    writeText(home.path() / ".lumorra/bin/grok-bridge", "#!/bin/sh\nNODE='" + (versions / "grok").string() + "/bin/node'\n");
    // These two come from launchd's answers and not from files: a job may still run from a copy
    // that no launch agent on disk mentions.
    identities["ai.lumorra.desktop-bridge.debug.cursor"] =
        AgentBridgeLaunchdServiceIdentity{"l", "", (versions / "identity/bin/node").string(), {}, {}, 7};
    programs["ai.lumorra.desktop-bridge.claude"] = (versions / "program/bin/node").string();
    writeText(home.path() / "Library/LaunchAgents/ai.lumorra.desktop-bridge.plist",
              plistWithArguments("ai.lumorra.desktop-bridge", {(versions / "coordinator/bin/node").string(), "main.js", "coordinator"}));
    writeText(home.path() / "Library/LaunchAgents/ai.lumorra.desktop-bridge.codex.plist",
              plistWithArguments("ai.lumorra.desktop-bridge.codex", {(versions / "engine/bin/node").string()}));
    AgentBridgeServiceTransaction transaction;
    // An open transaction keeps the previous launch agent as bytes. Its copy has to stay, or
    // restoring that agent would start a program that is gone.
    transaction.previousEngineLaunchAgent = bytesOf(plistWithArguments("x", {(versions / "transaction/bin/node").string()}));
    const auto subject = manager();
    subject->state().transactions[AgentEngine::cursor] = transaction;

    subject->pruneUnusedRuntimes(std::string("live"));
    EXPECT_EQ(versionNames(), (std::set<std::string>{"live", ".staging-1", "upgrade", "grok", "identity", "program",
                                                     "transaction", "coordinator", "engine"}));

    // Without an id the link's is live; without either nothing goes.
    subject->state().transactions.clear();
    // The transaction is closed, so its copy is no longer named, but with neither an id nor a link
    // the live copy is unknown and pruning does nothing. Once the link exists, the same call
    // removes it.
    subject->pruneUnusedRuntimes(std::nullopt);
    EXPECT_TRUE(fs::exists(versions / "transaction"));
    fs::create_directory_symlink("versions/live", root / "current");
    subject->pruneUnusedRuntimes(std::nullopt);
    EXPECT_FALSE(fs::exists(versions / "transaction"));
}

TEST_F(RuntimeVersions, AGrokWrapperOfUnknownRuntimeOrEncodingStopsPruning) {
    fs::create_directories(versions / "live");
    fs::create_directories(versions / "unused");
    const auto subject = manager();
    // The first wrapper has no NODE assignment to read a path from; the second has one, but its
    // bytes are not valid UTF-8.
    for (const std::string& wrapper : {std::string("#!/bin/sh\nexec /usr/local/bin/node bridge.js\n"),
                                       std::string("NODE='/x/\xff\xfe'\n")}) {
        writeText(home.path() / ".lumorra/bin/grok-bridge", wrapper);
        // Asked directly, the method throws. Pruning goes through the same knowledge but does not
        // pass the error on; it removes nothing, because a copy that may be in use cannot be told
        // from an unused one.
        EXPECT_EQ(caseThrownBy([&] { subject->retainedUpgradeAndGrokVersions(); }), Case::invalidLocalConfig);
        subject->pruneUnusedRuntimes(std::string("live"));
        EXPECT_TRUE(fs::exists(versions / "unused"));
    }
    // The installed app's runtime names no copy and needs none.
    writeText(home.path() / ".lumorra/bin/grok-bridge",
              "NODE='/Applications/Lumorra.app/Contents/Resources/AgentBridgeRuntime/bin/node'\n");
    // Empty and not an error: this wrapper is understood, so pruning goes ahead and "unused" is
    // removed.
    EXPECT_TRUE(subject->retainedUpgradeAndGrokVersions().empty());
    subject->pruneUnusedRuntimes(std::string("live"));
    EXPECT_FALSE(fs::exists(versions / "unused"));
    // A list larger than its limit, or not a list of texts, is not trusted either.
    fs::create_directories(versions / "unused");
    writeText(root / "upgrade-retained-versions.json", R"({"a":1})");
    subject->pruneUnusedRuntimes(std::string("live"));
    EXPECT_TRUE(fs::exists(versions / "unused"));
    // This is a proper list of one text, 70,004 bytes long, so its size alone is the reason for
    // the refusal.
    writeText(root / "upgrade-retained-versions.json", "[\"" + std::string(70'000, 'a') + "\"]");
    EXPECT_EQ(caseThrownBy([&] { subject->retainedUpgradeAndGrokVersions(); }), Case::invalidLocalConfig);
}

TEST_F(RuntimeVersions, TheCoordinatorCandidateMustBeOurThreeArgumentList) {
    const fs::path list = home.path() / "Library/LaunchAgents/ai.lumorra.desktop-bridge.plist";
    const auto subject = manager();
    // With no list on disk yet, the error is the same as for a wrong one.
    EXPECT_EQ(caseThrownBy([&] { subject->validateCurrentManagedServiceCandidate(); }), Case::invalidLocalConfig);
    // The valid row needs our exact label and exactly three arguments, the last being
    // "coordinator". The refused rows after it break the label, the last argument and the count in
    // both directions, then the format.
    const std::vector<std::pair<std::string, bool>> cases = {
        {plistWithArguments("ai.lumorra.desktop-bridge", {"/n", "main.js", "coordinator"}), true},
        {plistWithArguments("ai.lumorra.desktop-bridge.debug", {"/n", "main.js", "coordinator"}), false},
        {plistWithArguments("ai.lumorra.desktop-bridge", {"/n", "main.js", "supervisor"}), false},
        {plistWithArguments("ai.lumorra.desktop-bridge", {"/n", "coordinator"}), false},
        {plistWithArguments("ai.lumorra.desktop-bridge", {"/n", "main.js", "coordinator", "x"}), false},
        {"garbage", false},
        {"<plist><array/></plist>", false},
    };
    for (const auto& [text, valid] : cases) {
        writeText(list, text);
        // caseThrownBy gives nullopt when nothing is thrown, so accepted and refused rows share
        // one comparison.
        EXPECT_EQ(caseThrownBy([&] { subject->validateCurrentManagedServiceCandidate(); }),
                  valid ? std::nullopt : std::optional<Case>(Case::invalidLocalConfig))
            << text;
    }
    writeText(list, std::string(1'048'577, ' '));
    EXPECT_EQ(caseThrownBy([&] { subject->validateCurrentManagedServiceCandidate(); }), Case::invalidLocalConfig);
}

TEST_F(RuntimeVersions, ActivationDisablesTheDebugJobBootsItOutOnlyWhenItOwnedTheJobAndEnablesOurs) {
    const auto subject = manager();
    // With no previous owner there is nothing to boot out. The debug job is disabled before ours
    // is enabled, so the two are not enabled together.
    subject->activateCurrentManagedService(std::nullopt);
    EXPECT_EQ(domain.commands, (std::vector<std::vector<std::string>>{{"disable", "gui/501/ai.lumorra.desktop-bridge.debug"},
                                                                      {"enable", "gui/501/ai.lumorra.desktop-bridge"}}));
    domain.commands.clear();
    // The job has to exist in the fake domain for bootout to succeed, and that bootout removes it
    // again, which the failing call below depends on.
    domain.jobs["ai.lumorra.desktop-bridge.debug"] = {"/d.plist", "/n", {"/n"}, {}, std::nullopt};
    subject->activateCurrentManagedService(ManagedServiceOwnerSnapshot{"ai.lumorra.desktop-bridge.debug"});
    EXPECT_EQ(domain.commandsOf("bootout"),
              (std::vector<std::vector<std::string>>{{"bootout", "gui/501/ai.lumorra.desktop-bridge.debug"}}));
    EXPECT_EQ(domain.commands.back(), (std::vector<std::string>{"enable", "gui/501/ai.lumorra.desktop-bridge"}));
    // A failed step ends it: the debug job was not there to boot out.
    domain.commands.clear();
    EXPECT_EQ(caseThrownBy([&] {
                  subject->activateCurrentManagedService(ManagedServiceOwnerSnapshot{"ai.lumorra.desktop-bridge.debug"});
              }),
              Case::launchctlFailed);
    // The enable comes after the bootout, so when that fails our job is not enabled while the
    // debug job's state is unclear.
    EXPECT_EQ(domain.commandsOf("enable").size(), 0u);
}

}  // namespace
}  // namespace lumorra::mackit

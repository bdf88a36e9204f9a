/*
 * Runs the legacy update check on packages built on disk and compares whole verdicts, not just the
 * yes or no. A case shapes an app under work/tree, zips it or hands over the folder, and passes it
 * to the check with a fake signature checker whose calls are recorded. How many verdict fields are
 * filled shows how far the check got: identifier and team appear once the signature description is
 * read, version and build only after the signature policy has passed. The last tests swap the fake
 * for the system checker, directly and through the launched program.
 */
#include "LumorraMacKit/update/LegacyUpdateAcceptance.h"

#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/app/SystemCodeSignatureCheck.h"
#include "LumorraPlatform/testing/app/FakeCodeSignatureCheck.h"
#include "tests/update/UpdatePackageFixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace lumorra::mackit;
using namespace lumorra::testing;
using Verdict = LegacyUpdateAcceptance::Verdict;
using Kind = ZipEntry::Kind;

namespace lumorra::mackit {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in the verdict's own
// namespace; in the anonymous namespace below it would not be picked up.
void PrintTo(const LegacyUpdateAcceptance::Verdict& v, std::ostream* os) { *os << LegacyUpdateAcceptance::report(v); }
}  // namespace lumorra::mackit

namespace {

// Only the tab-indented Authority line names a Developer ID Application, so a verdict with
// developerID=true also proves that leading whitespace is trimmed.
const std::string validDump = "Executable=/A/Lumorra.app/Contents/MacOS/Lumorra\n"
                              "Identifier=com.lumorra.mac\n"
                              "Format=app bundle with Mach-O universal (x86_64 arm64)\n"
                              "\tAuthority=Developer ID Application: Lumorra Inc (L7Q3M9R2XA)\n"
                              "Authority=Developer ID Certification Authority\n"
                              "TeamIdentifier=L7Q3M9R2XA\n";

const Verdict accepted{true, "ok", "com.lumorra.mac", "L7Q3M9R2XA", true, "2.4.0", "240"};

// Leaves the other fields at their defaults, so comparing with it also demands that no identifier,
// team, version or build was filled in.
Verdict refused(std::string reason) {
    Verdict verdict;
    verdict.reason = std::move(reason);
    return verdict;
}

// The members initialise in the order they are declared: work needs home and app needs work, so
// keep them in this order.
struct Acceptance : ::testing::Test {
    TemporaryHome home;
    fs::path work = home.path() / "work";
    fs::path app = work / "tree" / "Lumorra.app";
    std::unique_ptr<FakeCodeSignatureCheck> signer = validSigner();
    std::vector<CodeSignatureCall> asked;  // by the last check

    void SetUp() override { fs::create_directories(work / "tree"); }

    static std::unique_ptr<FakeCodeSignatureCheck> validSigner() {
        auto signer = std::make_unique<FakeCodeSignatureCheck>();
        signer->describedAs = validDump;
        return signer;
    }

    // Checks the clean-up after each verdict, refusals included. A "../escaped" entry unpacked in
    // a folder directly under the temporary root would land in that root, so the emptiness check
    // catches it as well. These are EXPECTs because an ASSERT cannot be used in a function that
    // returns a value.
    Verdict check(const fs::path& package, LegacyUpdateAcceptance::Limits limits = {}) {
        const Verdict verdict = LegacyUpdateAcceptance::check(package, *signer, home.temporaryRoot(), limits);
        asked = signer->calls();
        EXPECT_TRUE(fs::is_empty(home.temporaryRoot())) << "the staging folder is left behind";
        EXPECT_FALSE(fs::exists(home.path() / "escaped")) << "something was written outside the staging folder";
        return verdict;
    }

    // The archive is written beside the tree, not in it, so it never packs itself. The extra
    // entries go in on top of what the tree holds, which allows names and modes that could not be
    // laid out on disk.
    fs::path zipOf(const std::string& name, const std::vector<ZipEntry>& extra = {}) {
        const fs::path out = work / name;
        writeZip(out, work / "tree", extra);
        return out;
    }
};

// The table follows the order of the steps: open the archive, find the app, prove its runtime,
// verify the signature, read its description, apply the policy, read the version. A new case
// should have one fault only, or an earlier step may answer for it.
TEST_F(Acceptance, JudgesEachPackageByItsFirstFailingStep) {
    writeApp(app);
    const fs::path plainApp = work / "Plain" / "Lumorra.app";
    writeApp(plainApp);
    const std::string goodManifest = runtimeManifest();

    // The builders capture the fixture by reference and run later, in the loop, so they see the
    // freshly written app and signer of their own case.
    const struct {
        const char* name;
        std::function<fs::path()> build;
        Verdict expected;
    } cases[] = {
        {"an app folder", [&] { return plainApp; }, accepted},
        {"a zip of the app", [&] { return zipOf("p.zip"); }, accepted},
        {"a zip with an upper-case suffix", [&] { return zipOf("p.ZIP"); }, accepted},
        {"the app nested two folders deep",
         [&] {
             fs::rename(work / "tree" / "Lumorra.app", work / "inner");
             fs::create_directories(work / "tree" / "a" / "b");
             fs::rename(work / "inner", work / "tree" / "a" / "b" / "Lumorra.app");
             return zipOf("nested.zip");
         },
         accepted},
        {"a relative link inside the bundle is kept",
         [&] {
             const fs::path framework = app / "Contents" / "Frameworks" / "X.framework" / "Versions";
             writeText(framework / "A" / "X", "binary");
             fs::create_directory_symlink("A", framework / "Current");
             // The staged copy is gone by the time check returns, so the only moment to look at it
             // is while the signature is being verified. Had the link been unpacked as a copied
             // folder, this would fail and the verdict would not be accepted.
             signer->validFor = [](const fs::path& bundle) {
                 return fs::is_symlink(bundle / "Contents/Frameworks/X.framework/Versions/Current");
             };
             return zipOf("framework.zip");
         },
         accepted},
        {"entries with permission bits and no file type, the executable kept",
         [&] {
             const fs::path node = app / "Contents" / "Resources" / "AgentBridgeRuntime" / "bin" / "node";
             // Gives node mode 0750, so the archive has an owner-execute bit that can be lost or
             // kept.
             fs::permissions(node, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
             // Uses symlink_status so that a link to a regular file does not pass for one.
             signer->validFor = [](const fs::path& bundle) {
                 const fs::path staged = bundle / "Contents" / "Resources" / "AgentBridgeRuntime" / "bin" / "node";
                 return fs::is_regular_file(fs::symlink_status(staged)) &&
                        (fs::status(staged).permissions() & fs::perms::owner_exec) != fs::perms::none;
             };
             const fs::path out = work / "untyped.zip";
             // Stores modes without their type bits, for example 0750 where a regular file would
             // otherwise carry 0100750. The entry must still come out as a regular file.
             writeZip(out, work / "tree", {}, ZipModes::permissionsOnly);
             return out;
         },
         accepted},
        {"a file starting PK 3 that is not a zip",
         [&] {
             // The first four bytes are a real local header signature, so only opening the archive
             // shows that it is broken.
             writeText(work / "fake.zip", std::string("PK\x03\x04 not really", 15));
             return work / "fake.zip";
         },
         refused("invalidArchive")},
        {"a file of three bytes",
         [&] {
             // Expects plain invalidArchive, unlike notes.txt further down, which fails at the
             // runtime step: the .zip name alone is enough for a file to be treated as an archive.
             writeText(work / "short.zip", "PK\x03");
             return work / "short.zip";
         },
         refused("invalidArchive")},
        {"a zip path that does not exist", [&] { return work / "missing.zip"; }, refused("invalidArchive")},
        {"a manifest at the top beside a valid app",
         [&] { return zipOf("delta.zip", {{Kind::file, "manifest.json", "{}"}}); },
         refused("deltaRejected")},
        {"no app in the archive",
         [&] {
             fs::remove_all(app);
             return zipOf("empty.zip", {{Kind::file, "readme.txt", "hi"}});
         },
         refused("missingAppBundle")},
        {"no app in an archive of entries without a file type",
         [&] {
             fs::remove_all(app);
             const fs::path out = work / "untyped-empty.zip";
             // The modes 0600 and 0755 hold permission bits only, so the trailing slash is what
             // tells the folder docs/ from a file.
             writeZip(out, work / "tree", {{Kind::file, "readme.txt", "hi", 0600}, {Kind::folder, "docs/", "", 0755}},
                      ZipModes::permissionsOnly);
             return out;
         },
         refused("missingAppBundle")},
        {"the app only inside another app",
         [&] {
             // The search does not go down into a bundle of another name, so the complete app
             // inside it counts as absent.
             fs::create_directories(work / "tree" / "Other.app" / "Contents");
             fs::rename(app, work / "tree" / "Other.app" / "Contents" / "Lumorra.app");
             return zipOf("other.zip");
         },
         refused("missingAppBundle")},
        {"the app as a link",
         [&] {
             // The link points to a folder within the archive, so unpacking has no reason to
             // refuse it. The refusal comes from the search, which does not take a link for the
             // app.
             fs::rename(app, work / "tree" / "real");
             fs::create_directory_symlink("real", work / "tree" / "Lumorra.app");
             return zipOf("linked.zip");
         },
         refused("missingAppBundle")},
        {"a link on the way to the app",
         [&] {
             // The dot hides the real folder from the search, which leaves the link "way" as the
             // only visible route to the app.
             fs::create_directories(work / "tree" / ".stash");
             fs::rename(app, work / "tree" / ".stash" / "Lumorra.app");
             fs::create_directory_symlink(".stash", work / "tree" / "way");
             return zipOf("way.zip");
         },
         refused("missingAppBundle")},
        {"a plain file named as the app",
         [&] {
             // The folder has to go first, since a file cannot be written over it. The search
             // matches by name alone, so this file is found and fails only at the runtime step.
             fs::remove_all(app);
             writeText(app, "not a bundle");
             return zipOf("file.zip");
         },
         refused("invalidArchive:bundledRuntime")},
        {"neither a zip nor a bundle",
         [&] {
             writeText(work / "notes.txt", "hello");
             return work / "notes.txt";
         },
         refused("invalidArchive:bundledRuntime")},
        {"an upper-case controller digest",
         [&] {
             // The digest is right except for its letter case, so the comparison must be exact and
             // lower-case.
             std::string upper = sha256Hex(controllerScript);
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             writeApp(app, runtimeManifest({{"lumorra-remote-controller.cjs", upper}}));
             return app;
         },
         refused("invalidArchive:bundledRuntime")},
        {"a manifest past 16 MiB",
         [&] {
             // Puts 16,777,216 spaces before the closing brace. The manifest stays valid JSON with
             // the right content, so its size is the only ground for refusal.
             writeApp(app, goodManifest.substr(0, goodManifest.size() - 1) + std::string(16u << 20, ' ') + "}");
             return app;
         },
         refused("invalidArchive:bundledRuntime")},
        {"failed verification",
         [&] {
             signer->valid = false;
             return app;
         },
         refused("untrustedSignature:verify")},
        {"a failed description",
         [&] {
             signer->describedAs = std::nullopt;
             return app;
         },
         refused("untrustedSignature:dump")},
        {"a description without a team",
         [&] {
             // The identifier alone is not enough: without a team the description yields no
             // signature at all, so the verdict does not report the identifier either.
             signer->describedAs = "Identifier=com.lumorra.mac\nAuthority=Developer ID Application: X\n";
             return app;
         },
         refused("untrustedSignature:dump")},
        {"another identifier of the right team",
         [&] {
             // The team and authority are right, so the identifier alone decides. Version and
             // build stay absent because they are not read before the policy passes.
             signer->describedAs = "Identifier=com.other.app\nTeamIdentifier=L7Q3M9R2XA\n"
                                   "Authority=Developer ID Application: X\n";
             return app;
         },
         Verdict{false, "untrustedSignature:policy", "com.other.app", "L7Q3M9R2XA", true, {}, {}}},
        {"another team",
         [&] {
             signer->describedAs = "Identifier=com.lumorra.mac\nTeamIdentifier=ZZZZZZZZZZ\n";
             return app;
         },
         Verdict{false, "untrustedSignature:policy", "com.lumorra.mac", "ZZZZZZZZZZ", false, {}, {}}},
        {"an Installer authority is not Developer ID",
         [&] {
             // The authority must begin with "Developer ID Application"; sharing the "Developer
             // ID" part leaves developerID false even for the right team.
             signer->describedAs = "Identifier=com.lumorra.mac\nTeamIdentifier=L7Q3M9R2XA\n"
                                   "Authority=Developer ID Installer: Lumorra Inc (L7Q3M9R2XA)\n";
             return app;
         },
         Verdict{false, "untrustedSignature:policy", "com.lumorra.mac", "L7Q3M9R2XA", false, {}, {}}},
        {"an empty build",
         [&] {
             // The key is present but empty, so the verdict carries an empty build, as distinct
             // from the absent one in the next case.
             writeApp(app, {}, infoPlist("2.4.0", ""));
             return app;
         },
         Verdict{false, "missingAppBundle:version", "com.lumorra.mac", "L7Q3M9R2XA", true, "2.4.0", ""}},
        {"an Info.plist past 1 MiB",
         [&] {
             // The padding is 1,048,576 spaces, so the plist passes the limit by its own length.
             // Neither value is reported, although both stand at the front of the file.
             writeApp(app, {}, infoPlist("2.4.0", "240") + std::string(1u << 20, ' '));
             return app;
         },
         Verdict{false, "missingAppBundle:version", "com.lumorra.mac", "L7Q3M9R2XA", true, {}, {}}},
        {"an entry climbing out",
         [&] { return zipOf("climb.zip", {{Kind::file, "../escaped", "x"}}); },
         refused("invalidArchive")},
        {"an entry with an absolute path",
         [&] { return zipOf("absolute.zip", {{Kind::file, "/tmp/escaped", "x"}}); },
         refused("invalidArchive")},
        {"an absolute link",
         [&] { return zipOf("abslink.zip", {{Kind::link, "Lumorra.app/Contents/l", "/etc"}}); },
         refused("invalidArchive")},
        {"a relative link leading outside",
         [&] { return zipOf("outlink.zip", {{Kind::link, "Lumorra.app/l", "../../escaped"}}); },
         refused("invalidArchive")},
        {"links that lead outside only together",
         [&] {
             // Each link looks harmless as text. From deep/er, "../.." is the root of the archive,
             // so u leads to the root; w then goes through u and up once more, which is above the
             // root. Reading "deep/er/u/.." as text alone would give deep/er, so the links have to
             // be resolved together.
             return zipOf("chain.zip", {{Kind::folder, "deep/er/", ""},
                                        {Kind::link, "deep/er/u", "../.."},
                                        {Kind::link, "w", "deep/er/u/.."}});
         },
         refused("invalidArchive")},
        {"a pipe", [&] { return zipOf("fifo.zip", {{Kind::file, "Lumorra.app/p", "", S_IFIFO | 0644}}); },
         refused("invalidArchive")},
        {"a character device",
         [&] { return zipOf("chr.zip", {{Kind::file, "Lumorra.app/d", "", S_IFCHR | 0644}}); },
         refused("invalidArchive")},
        {"a block device",
         [&] { return zipOf("blk.zip", {{Kind::file, "Lumorra.app/d", "", S_IFBLK | 0644}}); },
         refused("invalidArchive")},
        {"a socket", [&] { return zipOf("sock.zip", {{Kind::file, "Lumorra.app/s", "", S_IFSOCK | 0644}}); },
         refused("invalidArchive")},
        {"a file written through a link",
         [&] { return zipOf("through.zip", {{Kind::link, "l", "Lumorra.app"}, {Kind::file, "l/x", "y"}}); },
         refused("invalidArchive")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The builders move, delete and overwrite the app and change the signer, so each case
        // starts from a new folder and a new signer.
        fs::remove_all(work);
        fs::create_directories(work / "tree");
        writeApp(app);
        writeApp(plainApp);
        signer = validSigner();
        EXPECT_EQ(check(c.build()), c.expected);
    }
}

TEST_F(Acceptance, RefusesArchivesPastTheUnpackingLimits) {
    writeApp(app);
    const fs::path package = zipOf("p.zip");
    int error = 0;
    // The number of entries depends on what writeApp lays out, so it is counted from the archive
    // instead of being written here.
    zip_t* zip = zip_open(package.c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(zip, nullptr);
    const auto entries = static_cast<std::uint64_t>(zip_get_num_entries(zip, 0));
    // Closes the archive without writing anything back to the package under test.
    zip_discard(zip);
    // A limit equal to the number of entries passes, and one less refuses. The last row keeps the
    // entry limit and lowers only the second value.
    const struct {
        LegacyUpdateAcceptance::Limits limits;
        const char* reason;
    } cases[] = {
        {{1'500'000'000, 1u << 20, entries}, "ok"},
        {{1'500'000'000, 1u << 20, entries - 1}, "invalidArchive"},
        {{1'500'000'000, 40, entries}, "invalidArchive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limits.maximumEntries);
        EXPECT_EQ(check(package, c.limits).reason, c.reason);
    }
}

// A valid zip stretched to `size` bytes by a hole between its entries and its directory.
void stretchZip(const fs::path& zip, const fs::path& out, std::uint64_t size) {
    std::ifstream in(zip, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    // The end record of a zip without a comment is 22 bytes long, so a shorter file cannot hold
    // one.
    ASSERT_GE(bytes.size(), 22u);
    const std::size_t eocd = bytes.size() - 22;  // no archive comment
    // Finding the signature exactly here proves that no comment follows the record.
    ASSERT_EQ(bytes.substr(eocd, 4), "PK\x05\x06");
    std::uint32_t directory = 0;
    // Bytes 16 to 19 of the end record hold the offset at which the central directory starts,
    // little-endian. Copying them straight into an integer relies on a little-endian host.
    std::memcpy(&directory, bytes.data() + eocd + 16, 4);
    std::string tail = bytes.substr(directory);
    // Places the tail so that it ends exactly at size: with 1,500,000,000 and a tail of 1,000
    // bytes it starts at 1,499,999,000. Sizes must stay below 4 GiB, as the offset has 32 bits.
    const auto moved = static_cast<std::uint32_t>(size - tail.size());
    // Only the directory moves. The entries keep their place at the front, so the offsets that the
    // directory holds for them stay right.
    std::memcpy(tail.data() + (eocd - directory) + 16, &moved, 4);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The gap between the two writes is never filled. It reads as zeros, and where the file system
    // supports holes it takes up almost no disk space.
    ASSERT_EQ(::pwrite(fd, bytes.data(), directory, 0), static_cast<ssize_t>(directory));
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), moved), static_cast<ssize_t>(tail.size()));
    ::close(fd);
    ASSERT_EQ(fs::file_size(out), size);
}

TEST_F(Acceptance, AnArchiveOfExactlyTheLargestSizePasses) {
    writeApp(app);
    const fs::path small = zipOf("small.zip");
    // Both files come from the same small archive and differ by one byte of hole, so the size
    // alone separates the two verdicts.
    stretchZip(small, work / "largest.zip", 1'500'000'000);
    stretchZip(small, work / "larger.zip", 1'500'000'001);
    EXPECT_EQ(check(work / "largest.zip"), accepted);
    EXPECT_EQ(check(work / "larger.zip"), refused("invalidArchive"));
}

TEST_F(Acceptance, AsksAboutTheSignatureOfTheUnpackedAppOnlyWhileItVerifies) {
    writeApp(app);
    EXPECT_EQ(check(zipOf("p.zip")).reason, "ok");
    // Stops the test here if the count is wrong, since asked[0] is read next.
    ASSERT_EQ(asked.size(), 2u);
    const fs::path staged = asked[0].bundle;
    const std::string prefix = home.temporaryRoot().string() + "/lumorra-legacy-accept-";
    ASSERT_TRUE(staged.string().starts_with(prefix)) << staged;
    // Exactly 36 characters stand between the prefix and the app's name, so the length is checked
    // while the varying part is left open.
    EXPECT_EQ(staged.string().size(), prefix.size() + 36 + std::string("/Lumorra.app").size());
    EXPECT_EQ(staged.filename(), "Lumorra.app");
    EXPECT_EQ(asked, (std::vector<CodeSignatureCall>{{CodeSignatureCall::Kind::verify, staged},
                                                     {CodeSignatureCall::Kind::describe, staged}}));

    // A new signer starts with an empty call list. After a failed verification the description
    // must not be asked for, so a single call is expected, and for a folder it names the app
    // itself and no staged copy.
    signer = std::make_unique<FakeCodeSignatureCheck>();
    signer->valid = false;
    EXPECT_EQ(check(app), refused("untrustedSignature:verify"));
    EXPECT_EQ(asked, (std::vector<CodeSignatureCall>{{CodeSignatureCall::Kind::verify, app}}));
}

TEST_F(Acceptance, TheSystemCheckRefusesEveryValidPackage) {
    writeApp(app);
    const lumorra::platform::SystemCodeSignatureCheck system;
    for (const fs::path& package : {app, zipOf("p.zip")}) {
        SCOPED_TRACE(package);
        // Calls the check directly, because the fixture's helper works only with the fake signer;
        // the emptiness check is therefore repeated below. Reaching the verify step shows that
        // archive, search and runtime all passed.
        EXPECT_EQ(LegacyUpdateAcceptance::check(package, system, home.temporaryRoot()),
                  refused("untrustedSignature:verify"));
        EXPECT_TRUE(fs::is_empty(home.temporaryRoot()));
    }
}

TEST(LegacyUpdateAcceptanceReport, WritesEveryFieldWithADashForAbsentOnes) {
    EXPECT_EQ(LegacyUpdateAcceptance::report(accepted),
              "accepted=true reason=ok identifier=com.lumorra.mac team=L7Q3M9R2XA developerID=true version=2.4.0 "
              "build=240");
    EXPECT_EQ(LegacyUpdateAcceptance::report(refused("invalidArchive")),
              "accepted=false reason=invalidArchive identifier=- team=- developerID=false version=- build=-");
}

// The program uses the real signature check, so even the well-formed app is refused and both rows
// expect exit status 1.
TEST_F(Acceptance, TheLaunchModePrintsTheVerdictLineAndExitsWithIt) {
    writeApp(app);
    const struct {
        fs::path path;
        const char* line;
    } cases[] = {
        {app, "accepted=false reason=untrustedSignature:verify identifier=- team=- developerID=false version=- "
              "build=-\n"},
        {work / "missing.zip",
         "accepted=false reason=invalidArchive identifier=- team=- developerID=false version=- build=-\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ChildProcess process(LUMORRA_NATIVE_PROGRAM, {"--legacy-update-acceptance", c.path.string()});
        process.closeInput();
        // Reads to the end before waiting, so the child cannot block on a full pipe while the test
        // waits for its exit. The comparison also rules out any text besides the one line.
        EXPECT_EQ(process.readOutputToEnd(), c.line);
        EXPECT_EQ(process.readErrorToEnd(), "");
        EXPECT_EQ(process.wait(), 1);
    }
}

}  // namespace

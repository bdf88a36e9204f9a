/*
 * Tests the rules that judge an unpacked update: the zip signature, the text of the signature
 * description, the search for the app and the proof that its bundled runtime is complete. The
 * first two work on values in memory, the others on folders that are rebuilt for each case. The
 * file cases change one thing in a good layout, so a wrong answer points at one rule.
 */
#include "LumorraMacKit/update/MacAppUpdateInstaller.h"
#include "LumorraMacKit/update/MacAppUpdatePackagePolicy.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "tests/update/UpdatePackageFixtures.h"

#include <gtest/gtest.h>

using namespace lumorra::mackit;
using namespace lumorra::testing;
using Policy = MacAppUpdatePackagePolicy;

namespace {

// The third byte may be 3, 5 or 7, and the fourth may be anything, as 0xFF shows. Yet four bytes
// must be there: P, K, 3 on its own is refused.
TEST(MacAppUpdatePackagePolicy, RecognisesTheZipSignatureByItsFirstThreeBytes) {
    const struct {
        std::vector<std::uint8_t> bytes;
        bool zip;
    } cases[] = {
        {{'P', 'K', 3, 4}, true},  {{'P', 'K', 5, 6}, true},       {{'P', 'K', 7, 0xFF}, true},
        {{'P', 'K', 4, 3}, false}, {{'P', 'K', 3}, false},          {{'p', 'K', 3, 4}, false},
        {{}, false},               {{'P', 'K', 3, 4, 20, 0}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(Policy::isZip(c.bytes), c.zip) << ::testing::PrintToString(c.bytes);
}

TEST(MacAppUpdatePackagePolicy, ReadsTheSignatureDescription) {
    using S = Policy::Signature;
    // Lines end at U+2028, U+0085, vertical tab and form feed as well as at the usual breaks, and
    // are trimmed of blanks and tabs. Of a repeated key the last value wins, so a then b gives b.
    // An empty or missing identifier or team yields no signature, while a missing authority only
    // leaves the flag false.
    const struct {
        const char* text;
        std::optional<S> signature;
    } cases[] = {
        {"Identifier=a\nTeamIdentifier=T\nAuthority=Developer ID Application: X (T)\n", S{"a", "T", true}},
        {"  Identifier=a \r\n\tTeamIdentifier=T\t\r\n", S{"a", "T", false}},
        {"Identifier=a\u2028TeamIdentifier=T\u0085Authority=Developer ID Application: X", S{"a", "T", true}},
        {"Identifier=a\x0bTeamIdentifier=T\x0c", S{"a", "T", false}},
        {"Identifier=a\nTeamIdentifier=T\nAuthority=Developer ID Installer: X (T)\n", S{"a", "T", false}},
        {"Identifier=a\nIdentifier=b\nTeamIdentifier=T\nTeamIdentifier=U\n", S{"b", "U", false}},
        {"Identifier=\nTeamIdentifier=T\n", std::nullopt},
        {"Identifier=a\nTeamIdentifier=\n", std::nullopt},
        {"Identifier=a\n", std::nullopt},
        {"", std::nullopt},
        {"\n\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Policy::parseCodeSignDump(c.text), c.signature) << c.text;
}

TEST(MacAppUpdatePackagePolicy, FindsTheAppByNameWithoutFollowingLinks) {
    TemporaryHome home;
    // Not created here: each builder makes it as needed, which lets the last case run against a
    // folder that does not exist.
    const fs::path root = home.path() / "x";
    const struct {
        const char* name;
        std::function<void()> build;
        std::optional<std::string> found;  // relative to root
    } cases[] = {
        {"at the top", [&] { fs::create_directories(root / "Lumorra.app"); }, "Lumorra.app"},
        {"two folders deep", [&] { fs::create_directories(root / "a" / "b" / "Lumorra.app"); }, "a/b/Lumorra.app"},
        {"not inside another app", [&] { fs::create_directories(root / "Other.app" / "Contents" / "Lumorra.app"); },
         std::nullopt},
        {"a plain file of that name", [&] { writeText(root / "Lumorra.app", "x"); }, "Lumorra.app"},
        {"not in a hidden folder", [&] { fs::create_directories(root / ".h" / "Lumorra.app"); }, std::nullopt},
        {"the first in name order",
         [&] {
             // Made in the opposite order to their names, so a search that took folders as they
             // were created would answer b.
             fs::create_directories(root / "b" / "Lumorra.app");
             fs::create_directories(root / "a" / "Lumorra.app");
         },
         "a/Lumorra.app"},
        {"not a link to an app",
         [&] {
             // The plain folders c/d give the search something to walk through. The linked app is
             // real but lies outside the root, and must not be found through the link.
             fs::create_directories(root / "c" / "d");
             fs::create_directories(home.path() / "installed" / "Lumorra.app");
             fs::create_directory_symlink(home.path() / "installed" / "Lumorra.app", root / "Lumorra.app");
         },
         std::nullopt},
        {"not through a linked folder",
         [&] {
             fs::create_directories(home.path() / "installed" / "Lumorra.app");
             // The root must exist before a link can be made in it; here nothing else creates it.
             fs::create_directories(root);
             fs::create_directory_symlink(home.path() / "installed", root / "way");
         },
         std::nullopt},
        {"a missing folder", [] {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders are cleared, as some builders put an app outside the root. Removing a
        // folder that is not there is no error, so the first round needs no special care.
        fs::remove_all(root);
        fs::remove_all(home.path() / "installed");
        c.build();
        const auto found = Policy::findApp(root);
        // Both paths are resolved before they are compared, so a temporary folder that is itself
        // reached through a link does not disturb the result.
        EXPECT_EQ(found ? std::optional(fs::relative(*found, root).generic_string()) : std::nullopt, c.found);
    }
}

// The controller script is held to its digest in the manifest, while the other listed values need
// only be strings of 64 characters: 64 times Z passes although it is not hexadecimal, and 63 times
// a does not. The required files must exist on disk as well as in the list.
TEST(MacAppUpdateInstaller, ProvesTheBundledRuntimeComplete) {
    TemporaryHome home;
    const fs::path app = home.path() / "Lumorra.app";
    const fs::path runtime = app / "Contents" / "Resources" / "AgentBridgeRuntime";
    const struct {
        const char* name;
        std::function<void()> change;
        bool complete;
    } cases[] = {
        {"as written", [] {}, true},
        {"other values are only checked for length",
         [&] { writeText(runtime / "manifest.json", runtimeManifest({{"bin/node", std::string(64, 'Z')}})); }, true},
        {"a 63-character value",
         [&] { writeText(runtime / "manifest.json", runtimeManifest({{"bin/node", std::string(63, 'a')}})); }, false},
        {"a number among the files",
         [&] { writeText(runtime / "manifest.json", runtimeManifest({{"extra", "#5"}})); }, false},
        {"a required path missing from the manifest",
         [&] {
             // The one entry left has the right digest, so the refusal can only come from the
             // other required paths being absent from the list, although their files are still on
             // disk.
             writeText(runtime / "manifest.json", "{\"files\":{\"lumorra-remote-controller.cjs\":\"" +
                                                      sha256Hex(controllerScript) + "\"}}");
         },
         false},
        {"a required file missing", [&] { fs::remove(runtime / "computer-harness/qvt/lib/bin.js"); }, false},
        {"a changed controller", [&] { writeText(runtime / "lumorra-remote-controller.cjs", "changed"); }, false},
        {"a controller that is a link",
         [&] {
             // The link leads to the untouched script, so its digest would still match; being a
             // link is what fails. The script is moved within the app, so clearing the app also
             // clears it.
             fs::rename(runtime / "lumorra-remote-controller.cjs", app / "controller");
             fs::create_symlink(app / "controller", runtime / "lumorra-remote-controller.cjs");
         },
         false},
        {"no manifest", [&] { fs::remove(runtime / "manifest.json"); }, false},
        {"a manifest that is not JSON", [&] { writeText(runtime / "manifest.json", "{"); }, false},
        {"files not an object", [&] { writeText(runtime / "manifest.json", "{\"files\":[]}"); }, false},
        {"a top level that is not an object", [&] { writeText(runtime / "manifest.json", "[]"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a complete app each time, because files that a previous change removed or
        // replaced would otherwise decide the next case.
        fs::remove_all(app);
        writeApp(app);
        c.change();
        EXPECT_EQ(MacAppUpdateInstaller::hasBundledRuntime(app), c.complete);
    }
}

}  // namespace

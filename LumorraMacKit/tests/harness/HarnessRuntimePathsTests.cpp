/*
 * Checks that the file paths of a runtime version are derived from its folder, and which link
 * texts are accepted as naming the active version. Both are computed from the given values, and
 * the folders used here need not exist.
 */
#include "LumorraMacKit/harness/HarnessRuntimePaths.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

TEST(HarnessRuntimePaths, TheFilesOfAVersionLieUnderItsFolder) {
    // The version folder is given with a trailing slash and expected without it. Otherwise the
    // same folder could appear in two spellings and fail a comparison.
    const HarnessRuntimePaths paths("/h/.lumorra/computer-harness/runtime/versions/abc/", "/h/.lumorra/computer-harness");
    const std::string v = "/h/.lumorra/computer-harness/runtime/versions/abc";
    EXPECT_EQ(paths.versionDirectory, v);
    EXPECT_EQ(paths.node, v + "/bin/node");
    EXPECT_EQ(paths.cli, v + "/computer-harness/dist/cli.js");
    EXPECT_EQ(paths.qvtBin, v + "/computer-harness/qvt/lib/bin.js");
    EXPECT_EQ(paths.runtimeBin, v + "/bin");
    EXPECT_EQ(paths.harnessPackage, v + "/computer-harness");
    EXPECT_EQ(paths.harnessRoot, "/h/.lumorra/computer-harness");
    EXPECT_EQ(paths.tui, v + "/computer-harness/dist/lumorra.js");
    EXPECT_EQ(paths.browserHost, v + "/computer-harness/dist/browser-host/lumorra-browser-host.js");
}

TEST(HarnessRuntimePaths, TheActiveLinkNamesOnePlainVersionName) {
    const std::filesystem::path root = "/h/.lumorra/computer-harness";
    // The link text is relative to the "runtime" folder, so "versions/a" becomes
    // "runtime/versions/a" under the root.
    EXPECT_EQ(HarnessRuntimePaths::activeVersionDirectory(root, "versions/a"), root / "runtime/versions/a");
    // Exactly one plain name may follow "versions/". An empty name, "." and "..", a deeper path,
    // an absolute path and another folder are all refused, so the result cannot point outside the
    // versions folder.
    for (const std::optional<std::string>& text : {std::optional<std::string>("versions/"), std::optional<std::string>("versions/.."),
                                                   std::optional<std::string>("versions/."), std::optional<std::string>("versions/a/b"),
                                                   std::optional<std::string>("/h/versions/a"), std::optional<std::string>("other/a"),
                                                   std::optional<std::string>()}) {
        EXPECT_EQ(HarnessRuntimePaths::activeVersionDirectory(root, text), std::nullopt) << text.value_or("(none)");
    }
}

}  // namespace
}  // namespace lumorra::mackit

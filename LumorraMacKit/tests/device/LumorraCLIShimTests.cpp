/*
 * Checks the shim on three levels: the script text built for an executable, the pure decision
 * taken from existing text, executable and bundle, and the installation that carries the decision
 * out in a temporary home. The installation tests read back content, modes and folder entries, so
 * that a refused or failed install can be shown to change nothing. A fault-injecting file system
 * serves both to record the order of changes and to make single steps fail.
 */
#include "LumorraMacKit/device/LumorraCLIShim.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using namespace lumorra::mackit;
using lumorra::core::FileOperation;
using lumorra::testing::contentOf;
using lumorra::testing::Fault;
using lumorra::testing::FaultInjectingFileSystem;
using lumorra::testing::modeOf;
using lumorra::testing::namesIn;
using lumorra::testing::TemporaryHome;
using Decision = LumorraCLIShim::Decision;

namespace {

constexpr const char* app = "/Applications/Lumorra.app";
constexpr const char* executable = "/Applications/Lumorra.app/Contents/MacOS/Lumorra";

std::string text(const std::filesystem::path& file) {
    const auto bytes = contentOf(file);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

TEST(LumorraCLIShim, ContentQuotesTheExecutableOrRefusesWhatTheQuoteCannotHold) {
    // Spaces and an apostrophe are literal inside the shell's double quotes, so such a path is
    // accepted unescaped.
    EXPECT_EQ(LumorraCLIShim::content("/Applications/My App's.app/Contents/MacOS/Lumorra"),
              "#!/bin/sh\n# lumorra-cli-shim v1\n"
              "exec \"/Applications/My App's.app/Contents/MacOS/Lumorra\" --exec-agent lumorra-tui \"$@\"\n");
    // A path must be absolute, and it may not hold a character that ends the quotes, keeps a
    // special meaning inside them or breaks the line.
    for (const char* refused : {"relative/Lumorra", "", "/a\"b", "/a$b", "/a`b", "/a\\b", "/a\nb", "/a\rb"}) {
        EXPECT_EQ(LumorraCLIShim::content(refused), std::nullopt) << refused;
    }
}

TEST(LumorraCLIShim, DecidesByBundlePlaceExecutableAndMarker) {
    const std::string wanted = *LumorraCLIShim::content(executable);
    struct Case {
        std::optional<std::string> existing;
        const char* executable;
        const char* bundle;
        Decision expected;
    };
    // The skip checks come before the look at the existing file: the fifth case has foreign
    // content, yet its executable cannot be quoted and the answer is skip. The /Applications
    // folder itself is not a bundle inside it. With a usable bundle, equal text is kept, marked
    // text with another path is rewritten, and anything unmarked is foreign, including an empty
    // file, which is not the same as no file.
    const Case cases[] = {
        {std::nullopt, executable, "/Users/me/Build/Lumorra.app", Decision::skip},
        {std::nullopt, executable, "/Volumes/Lumorra/Lumorra.app", Decision::skip},
        {std::nullopt, executable, "/Applications", Decision::skip},
        {std::nullopt, "/Applications/Lu$orra.app/x", app, Decision::skip},
        {std::string("foreign"), "/Applications/Lu\"orra.app/x", app, Decision::skip},
        {std::nullopt, executable, app, Decision::write},
        {wanted, executable, app, Decision::keep},
        {"#!/bin/sh\n# lumorra-cli-shim v1\nexec \"/old/path\" --exec-agent lumorra-tui \"$@\"\n", executable, app,
         Decision::write},
        {"#!/bin/sh\necho mine\n", executable, app, Decision::foreign},
        {std::string(), executable, app, Decision::foreign},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LumorraCLIShim::decide(c.existing, c.executable, c.bundle), c.expected)
            << c.bundle << " " << c.existing.value_or("<none>");
    }
}

struct ShimInstall : ::testing::Test {
    TemporaryHome home;
    std::filesystem::path shim = LumorraCLIShim::shimPath(home.path());
    // The umask belongs to the whole process, so the destructor puts the old one back for later
    // tests. Under 077 a plain mkdir would give 0700 rather than the 0755 expected below.
    mode_t previousMask = ::umask(077);  // the shim and its folder get their modes whatever the umask
    ~ShimInstall() override { ::umask(previousMask); }

    Decision install(const char* exe = executable, const char* bundle = app) {
        return LumorraCLIShim::install(home.path(), exe, bundle);
    }
};

TEST_F(ShimInstall, WritesAnExecutableScriptOnceAndReplacesAnOlderShim) {
    EXPECT_EQ(install(), Decision::write);
    EXPECT_EQ(modeOf(shim), 0755u);
    EXPECT_EQ(modeOf(shim.parent_path()), 0755u);
    EXPECT_EQ(modeOf(shim.parent_path().parent_path()), 0755u);
    EXPECT_EQ(text(shim), *LumorraCLIShim::content(executable));
    EXPECT_TRUE(text(shim).ends_with("\n"));
    EXPECT_EQ(install(), Decision::keep);

    // An app under another name gives a different exec line, so the marked shim is overwritten
    // once and then kept.
    EXPECT_EQ(install("/Applications/Lumorra 2.app/Contents/MacOS/Lumorra", "/Applications/Lumorra 2.app"),
              Decision::write);
    EXPECT_EQ(text(shim), *LumorraCLIShim::content("/Applications/Lumorra 2.app/Contents/MacOS/Lumorra"));
    EXPECT_EQ(install("/Applications/Lumorra 2.app/Contents/MacOS/Lumorra", "/Applications/Lumorra 2.app"),
              Decision::keep);
    // The folder holds the shim alone, so no temporary file survives the replacement.
    EXPECT_EQ(namesIn(shim.parent_path()), std::vector<std::string>{"lumorra"});
}

TEST_F(ShimInstall, EveryFolderMadeAndTheShimAreFlushedIntoTheirFolders) {
    // No fault is injected here; the object just records the effects of the install.
    FaultInjectingFileSystem files;
    EXPECT_EQ(LumorraCLIShim::install(home.path(), executable, app, files), Decision::write);
    // The parent folder is made before its child, and the shim appears by a rename, so a reader of
    // that name does not meet a half-written script.
    EXPECT_EQ(lumorra::testing::changeTrace(files.effects(), home.path()),
              (std::vector<std::string>{"mkdir .lumorra", "mkdir .lumorra/bin", "rename .lumorra/bin/lumorra"}));
    EXPECT_EQ(lumorra::testing::unflushedChanges(files.effects()), std::vector<std::string>{});
}

TEST_F(ShimInstall, LeavesEverythingThatIsNotItsOwnShimAlone) {
    EXPECT_EQ(install(executable, "/tmp/Build/Lumorra.app"), Decision::skip);
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".lumorra"));

    std::filesystem::create_directories(shim.parent_path());
    const std::string mine = "#!/bin/sh\necho my own lumorra\n";
    std::ofstream(shim) << mine;
    EXPECT_EQ(install(), Decision::foreign);
    EXPECT_EQ(text(shim), mine);

    // The marker is the first line, as in the old shim that the failed-write test below treats as
    // its own. The invalid bytes alone make this file foreign.
    std::ofstream(shim, std::ios::binary) << "# lumorra-cli-shim v1\n\xff\xfe";  // marked, but not UTF-8
    EXPECT_EQ(install(), Decision::foreign);

    // A link is foreign even when it leads to a valid shim.
    std::filesystem::remove(shim);
    const auto real = home.path() / "real-shim";
    // The link's target holds exactly the wanted content, so following the link would have
    // answered keep.
    std::ofstream(real) << *LumorraCLIShim::content(executable);
    std::filesystem::create_symlink(real, shim);
    EXPECT_EQ(install(), Decision::foreign);
    EXPECT_TRUE(std::filesystem::is_symlink(shim));

    std::filesystem::remove(shim);
    std::filesystem::create_directory(shim);
    EXPECT_EQ(install(), Decision::foreign);
    EXPECT_TRUE(std::filesystem::is_directory(shim));
}

TEST_F(ShimInstall, AFailedWriteLeavesTheOldShimAndNoTemporary) {
    const std::string old = "# lumorra-cli-shim v1\nexec \"/old\" --exec-agent lumorra-tui \"$@\"\n";
    std::filesystem::create_directories(shim.parent_path());
    std::ofstream(shim) << old;
    // The old shim is marked, so each round decides to write and then fails at the first call of
    // one step. Every round must leave the folder as it found it, since the next one starts from
    // the same file.
    for (const FileOperation step : {FileOperation::write, FileOperation::fchmod, FileOperation::rename}) {
        FaultInjectingFileSystem fs;
        fs.inject({step, 1, Fault::fail}, ENOSPC);
        try {
            LumorraCLIShim::install(home.path(), executable, app, fs);
            // This line is reached when install returns normally, which would mean the injected
            // error was swallowed.
            ADD_FAILURE() << "no error for step " << static_cast<int>(step);
        } catch (const lumorra::core::FileError& error) {
            EXPECT_EQ(error.errorNumber(), ENOSPC);
        }
        EXPECT_EQ(text(shim), old);
        EXPECT_EQ(namesIn(shim.parent_path()), std::vector<std::string>{"lumorra"});
    }
}

}  // namespace

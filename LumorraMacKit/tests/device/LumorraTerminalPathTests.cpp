/*
 * Checks how one marked line is put into and taken out of a login shell's profile. The pure parts
 * come first: editing the text, choosing the profile for a shell and shortening its path for
 * display. The fixture then runs status and set on real files in a temporary home, where they
 * combine these parts, and compares whole Status values. Bytes, modes, links and leftover files
 * are checked after each change, because the profile belongs to the user and everything except the
 * marked lines must survive.
 */
#include "LumorraMacKit/device/LumorraTerminalPath.h"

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
using Path = LumorraTerminalPath;
using State = Path::Status::State;
using Kind = Path::Failure::Kind;

namespace {

const std::string line = std::string(Path::line) + "\n";

TEST(LumorraTerminalPath, TextOperationsTouchOnlyMarkedLines) {
    EXPECT_EQ(Path::line.size(), 76u);
    struct Case {
        std::string text;
        bool contains;
        std::string added;
        std::string removed;
    };
    // A line counts as marked by its ending, after spaces and tabs are trimmed, so this edited
    // version is still recognized and removed although its command differs.
    const std::string handEdited = "\t export PATH=/x:$PATH   # lumorra-cli-path (added by Lumorra) \t";
    // If a marked line is present, adding returns the text unchanged; if none is, removing does.
    // "alias a=b" without a line feed gets one before the added line, so the two commands do not
    // join. Removing takes out each marked line, as in the fifth case with two of them. The line
    // ending in CR LF is not recognized, so a second one is added after it.
    const Case cases[] = {
        {"", false, line, ""},
        {"alias a=b", false, "alias a=b\n" + line, "alias a=b"},
        {"alias a=b\n", false, "alias a=b\n" + line, "alias a=b\n"},
        {"a\n" + line + "b\n", true, "a\n" + line + "b\n", "a\nb\n"},
        {"a\n" + handEdited + "\nb\n" + line, true, "a\n" + handEdited + "\nb\n" + line, "a\nb\n"},
        {line + "  keep  \r\n\n", true, line + "  keep  \r\n\n", "  keep  \r\n\n"},
        // The marker must end the line; a CR is not trimmed.
        {"x # lumorra-cli-path (added by Lumorra) more\n", false,
         "x # lumorra-cli-path (added by Lumorra) more\n" + line, "x # lumorra-cli-path (added by Lumorra) more\n"},
        {std::string(Path::line) + "\r\n", false, std::string(Path::line) + "\r\n" + line, std::string(Path::line) + "\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Path::contains(c.text), c.contains) << c.text;
        EXPECT_EQ(Path::adding(c.text), c.added) << c.text;
        EXPECT_EQ(Path::removing(c.text), c.removed) << c.text;
    }
}

TEST(LumorraTerminalPath, ChoosesTheLoginShellsProfile) {
    TemporaryHome home;
    const auto h = home.path();
    EXPECT_EQ(Path::target(h, std::nullopt), Path::Target(Path::ProfileFile{h / ".zprofile"}));
    EXPECT_EQ(Path::target(h, "/bin/zsh"), Path::Target(Path::ProfileFile{h / ".zprofile"}));
    // An empty shell name is treated like an unknown one and falls back to the zsh profile.
    EXPECT_EQ(Path::target(h, ""), Path::Target(Path::ProfileFile{h / ".zprofile"}));
    EXPECT_EQ(Path::target(h, "/usr/local/bin/fish"), Path::Target(Path::UnsupportedShell{"fish"}));
    EXPECT_EQ(Path::target(h, "/bin/sh"), Path::Target(Path::UnsupportedShell{"sh"}));

    // With no bash profile present, .bash_profile is the one to create. Otherwise the first
    // existing file in bash's own order wins: .bash_profile, .bash_login, .profile. Creating
    // .bash_profile beside an existing .profile would stop a login bash from reading the user's
    // .profile. Empty files count, as existence alone decides.
    EXPECT_EQ(Path::target(h, "/bin/bash"), Path::Target(Path::ProfileFile{h / ".bash_profile"}));
    std::ofstream(h / ".profile") << "";
    EXPECT_EQ(Path::target(h, "/bin/bash"), Path::Target(Path::ProfileFile{h / ".profile"}));
    std::ofstream(h / ".bash_login") << "";
    EXPECT_EQ(Path::target(h, "/bin/bash"), Path::Target(Path::ProfileFile{h / ".bash_login"}));
    std::ofstream(h / ".bash_profile") << "";
    EXPECT_EQ(Path::target(h, "/opt/homebrew/bin/bash"), Path::Target(Path::ProfileFile{h / ".bash_profile"}));
}

TEST(LumorraTerminalPath, DisplaysFilesInsideTheHomeWithATilde) {
    EXPECT_EQ(Path::displayPath("/home/me", "/home/me/.zprofile"), "~/.zprofile");
    // Both paths are normalized first: the trailing slash, the "." and the "a/.." disappear before
    // the comparison.
    EXPECT_EQ(Path::displayPath("/home/me/", "/home/me/./a/../.profile"), "~/.profile");
    // "/home/me" is a textual prefix of "/home/meme", so the comparison has to go by whole path
    // components.
    EXPECT_EQ(Path::displayPath("/home/me", "/home/meme/.zprofile"), "/home/meme/.zprofile");
    EXPECT_EQ(Path::displayPath("/home/me", "/etc/profile"), "/etc/profile");
}

struct ProfileFixture : ::testing::Test {
    TemporaryHome home;
    std::filesystem::path zprofile = home.path() / ".zprofile";
    std::optional<std::string> zsh = "/bin/zsh";
    // The mask is process-wide and is restored in the destructor. With 077 in force, a file merely
    // created with 0644 would end up as 0600.
    mode_t previousMask = ::umask(077);  // a new profile is 0644 whatever the umask
    ~ProfileFixture() override { ::umask(previousMask); }

    std::string text(const std::filesystem::path& file) {
        const auto bytes = contentOf(file);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
    }
    Path::Status on(std::string file = "~/.zprofile") { return {State::on, std::move(file), std::nullopt}; }
    Path::Status off(std::string file = "~/.zprofile") { return {State::off, std::move(file), std::nullopt}; }
    // A failed status leaves its own file empty; the path, when there is one, sits inside the
    // failure.
    Path::Status failed(Path::Failure failure) { return {State::failed, "", std::move(failure)}; }
};

TEST_F(ProfileFixture, EnablingCreatesTheProfileOnceAndDisablingKeepsEveryOtherByte) {
    EXPECT_EQ(Path::status(home.path(), zsh), off());
    EXPECT_EQ(Path::set(false, home.path(), zsh), off());
    EXPECT_FALSE(std::filesystem::exists(zprofile));  // disabling a missing profile creates nothing

    EXPECT_EQ(Path::set(true, home.path(), zsh), on());
    EXPECT_EQ(text(zprofile), line);
    EXPECT_EQ(modeOf(zprofile), 0644u);

    // Unchanged text is not written again.
    FaultInjectingFileSystem counting;
    Path::Files files;
    files.fs = &counting;
    EXPECT_EQ(Path::set(true, home.path(), zsh, files), on());
    // The profile is replaced by a rename, so a count of zero shows that the second call left the
    // file alone.
    EXPECT_EQ(counting.count(FileOperation::rename), 0);

    // The middle line has the marker but no command and goes too, together with the regular line
    // appended below. The two user lines stay in order.
    const std::string mine = "export EDITOR=vi\n  # lumorra-cli-path (added by Lumorra)\t\nalias ll='ls -l'";
    std::ofstream(zprofile) << mine << "\n" << line;
    ::chmod(zprofile.c_str(), 0600);
    EXPECT_EQ(Path::set(false, home.path(), zsh), off());
    EXPECT_EQ(text(zprofile), "export EDITOR=vi\nalias ll='ls -l'\n");
    // An existing file keeps its own mode; 0644 is for a newly created profile.
    EXPECT_EQ(modeOf(zprofile), 0600u);

    std::ofstream(zprofile) << "no line feed";
    EXPECT_EQ(Path::set(true, home.path(), zsh), on());
    EXPECT_EQ(Path::set(true, home.path(), zsh), on());
    // Two enabling calls add one line feed and one marked line, not two of each.
    EXPECT_EQ(text(zprofile), "no line feed\n" + line);
    for (const std::string& name : namesIn(home.path())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

TEST_F(ProfileFixture, BashAndOtherShells) {
    std::ofstream(home.path() / ".profile") << "PS1=x\n";
    EXPECT_EQ(Path::set(true, home.path(), "/bin/bash"), on("~/.profile"));
    EXPECT_EQ(text(home.path() / ".profile"), "PS1=x\n" + line);
    // Without .profile no bash profile is left, so the choice moves to .bash_profile, which is
    // then created.
    std::filesystem::remove(home.path() / ".profile");
    EXPECT_EQ(Path::set(true, home.path(), "/bin/bash"), on("~/.bash_profile"));

    const Path::Status fish = failed({Kind::unsupportedShell, "fish", "", ""});
    EXPECT_EQ(Path::status(home.path(), "/usr/bin/fish"), fish);
    EXPECT_EQ(Path::set(true, home.path(), "/usr/bin/fish"), fish);
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".config"));
}

// The new profile's name is on disk before the call answers: its folder, the home, is flushed after the rename.
TEST_F(ProfileFixture, AWrittenProfileIsFlushedWithItsFolder) {
    FaultInjectingFileSystem files;
    Path::Files recorded;
    recorded.fs = &files;
    EXPECT_EQ(Path::set(true, home.path(), "/bin/bash", recorded), on("~/.bash_profile"));
    EXPECT_EQ(lumorra::testing::changeTrace(files.effects(), home.path()),
              std::vector<std::string>{"rename .bash_profile"});
    EXPECT_EQ(lumorra::testing::unflushedChanges(files.effects()), std::vector<std::string>{});
}

TEST_F(ProfileFixture, ALinkedProfileIsWrittenThroughAndStaysALink) {
    const auto dotfiles = home.path() / "dotfiles";
    std::filesystem::create_directories(dotfiles);
    std::ofstream(dotfiles / "zprofile") << "export A=1\n";
    ::chmod((dotfiles / "zprofile").c_str(), 0640);
    // The link is relative, so its target has to be resolved against the home and not against the
    // current folder.
    std::filesystem::create_symlink("dotfiles/zprofile", zprofile);

    EXPECT_EQ(Path::set(true, home.path(), zsh), on());
    // A rename onto the link's own name would have replaced it with a plain file, so the rewrite
    // has to happen at the target, which also keeps its 0640 mode.
    EXPECT_TRUE(std::filesystem::is_symlink(zprofile));
    EXPECT_EQ(text(dotfiles / "zprofile"), "export A=1\n" + line);
    EXPECT_EQ(modeOf(dotfiles / "zprofile"), 0640u);
    EXPECT_EQ(namesIn(dotfiles), std::vector<std::string>{"zprofile"});
}

TEST_F(ProfileFixture, RefusesWhatItCannotReadOrWriteAndLeavesItAsItWas) {
    // Another encoding than UTF-8: unreadable for both, never rewritten.
    std::ofstream(zprofile, std::ios::binary) << "export NAME=Andr\xe9\n";
    const Path::Status unreadable = failed({Kind::unreadable, "", "~/.zprofile", ""});
    EXPECT_EQ(Path::status(home.path(), zsh), unreadable);
    EXPECT_EQ(Path::set(true, home.path(), zsh), unreadable);
    EXPECT_EQ(text(zprofile), "export NAME=Andr\xe9\n");

    // A link into a place that cannot be written.
    std::filesystem::remove(zprofile);
    const auto locked = home.path() / "locked";
    std::filesystem::create_directories(locked);
    std::ofstream(locked / "profile") << "A=1\n";
    std::filesystem::create_symlink(locked / "profile", zprofile);
    Path::Files files;
    // The injected check denies the folder and the files directly in it, whatever their real
    // permission bits say.
    files.writable = [&](const std::filesystem::path& path) { return path.parent_path() != locked && path != locked; };
    // The failure names the profile as the user knows it, ~/.zprofile, not the file behind the
    // link.
    const Path::Status notWritable = failed({Kind::notWritable, "", "~/.zprofile", ""});
    EXPECT_EQ(Path::set(true, home.path(), zsh, files), notWritable);
    EXPECT_EQ(text(locked / "profile"), "A=1\n");
    EXPECT_TRUE(std::filesystem::is_symlink(zprofile));

    // A failing step of the rewrite: the old text, no temporary, the system's reason.
    for (const FileOperation step : {FileOperation::open, FileOperation::write, FileOperation::rename}) {
        FaultInjectingFileSystem failing;
        // The first open is the read of the profile.
        failing.inject({step, step == FileOperation::open ? 2 : 1, Fault::fail}, ENOSPC);
        // The writable check keeps its default here, so the call gets past it and reaches the step
        // that fails.
        Path::Files faulty;
        faulty.fs = &failing;
        // The reason is the system's text for the injected ENOSPC.
        EXPECT_EQ(Path::set(true, home.path(), zsh, faulty),
                  failed({Kind::writeFailed, "", "~/.zprofile", "No space left on device"}))
            << static_cast<int>(step);
        EXPECT_EQ(text(locked / "profile"), "A=1\n");
        EXPECT_EQ(namesIn(locked), std::vector<std::string>{"profile"});
    }
}

}  // namespace

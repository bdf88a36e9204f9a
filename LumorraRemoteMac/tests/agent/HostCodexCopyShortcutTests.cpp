/*
 * Exercises the checks that decide whether the Codex copy shortcut can be used: what the app's
 * archive declares, what a keybindings file changes, and which keyboard layout is set. The shared
 * fixture lays out an app bundle in a temporary home and hands one shortcut object a manual clock,
 * a recording log and a settable layout. Tests arrange real files or a made-up process table, ask,
 * and compare the answer with the log lines and the cached result. An empty optional means the
 * question could not be settled, which is kept apart from a plain no.
 */
#include "LumorraRemoteMac/agent/HostCodexCopyShortcut.h"

#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/app/ProcProcessTable.h"
#include "LumorraPlatform/testing/app/FakeProcessTable.h"
#include "LumorraPlatform/testing/input/FixedKeyboardLayout.h"
#include "tests/agent/CodexAsarArchive.h"
#include "tests/capture/ShareableContentFixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::CodexAsarArchive;

// Opening with trunc rewrites an existing file in place, so it stays the same file to the system.
// The cache test relies on this; the replacement test renames a second file over the path instead.
void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeFile(const fs::path& path, const std::string& text) { writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end())); }

// The index is built first because place is handed data, and bytes then packs that same data
// behind the index.
std::vector<std::uint8_t> archiveOf(const std::string& script) {
    std::string data;
    const auto index = CodexAsarArchive::index({{"main.js", CodexAsarArchive::place(data, script)}});
    return CodexAsarArchive::bytes(index, data);
}

class HostCodexCopyShortcutTest : public ::testing::Test {
protected:
    // The elapsed time defaults to 0 because the manual clock stands still unless a test moves it.
    std::string line(std::string_view outcome, int elapsedMs = 0) const {
        return "agent resolution codex catalog outcome=" + std::string(outcome) + " elapsedMs=" + std::to_string(elapsedMs);
    }
    // The deadline lies one second ahead on the manual clock, so it passes only if the test
    // advances that clock.
    std::optional<bool> route(const std::function<bool()>& cancelled = {}) {
        return shortcut.supportsCopyRoute(bundle, clock.continuous() + 1s, cancelled);
    }

    // Members are initialised in this order, and it matters: shortcut and bundle call home.path(),
    // and archive is built from bundle.
    testing::TemporaryHome home;
    testing::ManualClock clock;
    testsupport::RecordingDiagLog log;
    platform::ProcProcessTable processes;
    testing::FixedKeyboardLayout layout;
    HostCodexCopyShortcut shortcut{{clock, log, processes, layout, home.path()}};
    fs::path bundle = home.path() / "Applications" / "Codex.app";
    fs::path archive = bundle / "Contents" / "Resources" / "app.asar";
};

TEST_F(HostCodexCopyShortcutTest, ASettledAnswerIsCachedForTheSameFile) {
    writeFile(archive, archiveOf(testsupport::declaringScript));
    EXPECT_EQ(route(), true);
    ASSERT_TRUE(shortcut.copyRouteCache());
    EXPECT_TRUE(shortcut.copyRouteCache()->ok);
    EXPECT_EQ(shortcut.copyRouteCache()->path, archive.string());

    // Rewritten in place with the same size and time: the cache answers without reading the new bytes.
    struct ::stat before {};
    // The size and times are taken before the rewrite so that they can be compared and put back
    // afterwards.
    ASSERT_EQ(::stat(archive.c_str(), &before), 0);
    // Spaces pad the plain script to the length of the declaring one, which keeps the archive size
    // equal. The declaring script must be at least as long, or the unsigned subtraction would
    // wrap.
    const auto plain = archiveOf(testsupport::plainScript + std::string(testsupport::declaringScript.size() -
                                                                         testsupport::plainScript.size(), ' '));
    ASSERT_EQ(plain.size(), static_cast<std::size_t>(before.st_size));
    writeFile(archive, plain);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, archive.c_str(), times, 0), 0);
    // The bytes on disk now declare nothing, so a yes can only come from the cache.
    EXPECT_EQ(route(), true);

    // A new time makes it read again; a no is cached like a yes.
    const struct timespec later[2] = {{before.st_atim.tv_sec, 0}, {before.st_mtim.tv_sec + 10, 0}};
    // Only the modification time moves, by about ten seconds; the size is still the same, so the
    // time alone must invalidate the entry.
    ASSERT_EQ(::utimensat(AT_FDCWD, archive.c_str(), later, 0), 0);
    EXPECT_EQ(route(), false);
    EXPECT_EQ(shortcut.copyRouteCache()->ok, false);
    EXPECT_EQ(route(), false);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{line("supported"), line("cached"), line("unsupported"),
                                                     line("cached")}));

    // A malformed archive is a settled no as well.
    writeFile(archive, std::string("not an archive at all"));
    // The last log line must say unsupported and not cached, which shows that the new file was
    // read.
    EXPECT_EQ(route(), false);
    EXPECT_EQ(log.lines().back(), line("unsupported"));
}

TEST_F(HostCodexCopyShortcutTest, WhatCannotBeReadOrChangedMeanwhileIsNotAnswered) {
    EXPECT_EQ(route(), std::nullopt);  // no archive
    fs::create_directories(archive);
    EXPECT_EQ(route(), std::nullopt);  // a folder
    fs::remove(archive);
    writeFile(bundle / "real.asar", archiveOf(testsupport::declaringScript));
    // The link's target is a valid declaring archive, so the refusal comes from the link and not
    // from the content.
    fs::create_symlink(bundle / "real.asar", archive);
    EXPECT_EQ(route(), std::nullopt);  // a link
    fs::remove(archive);
    writeFile(archive, std::vector<std::uint8_t>{});
    EXPECT_EQ(route(), std::nullopt);  // empty
    EXPECT_EQ(log.lines(), std::vector<std::string>(4, line("unreadable")));
    log.clear();

    // Replaced by another file while it is read.
    writeFile(archive, archiveOf(testsupport::declaringScript));
    bool replaced = false;
    // The cancellation callback serves as a hook into the read. On its first call it swaps the
    // file and still reports that nothing was cancelled. The replacement has identical content, so
    // only the change of file can withhold the answer.
    EXPECT_EQ(route([&] {
                  if (!replaced) {
                      replaced = true;
                      writeFile(bundle / "new.asar", archiveOf(testsupport::declaringScript));
                      fs::rename(bundle / "new.asar", archive);
                  }
                  return false;
              }),
              std::nullopt);
    EXPECT_TRUE(replaced);
    // The deadline passes mid-read; then the task is cancelled.
    const auto deadline = clock.continuous() + 1s;
    // Each call moves the clock 2 s against a deadline 1 s away. The 2000 ms logged below means
    // that the read gave up after a single call.
    EXPECT_EQ(shortcut.supportsCopyRoute(bundle, deadline, [&] {
        clock.advance(2s);
        return false;
    }), std::nullopt);
    EXPECT_EQ(route([] { return true; }), std::nullopt);
    // None of the unsettled outcomes may fill the cache, or a passing condition would be answered
    // from it later.
    EXPECT_EQ(shortcut.copyRouteCache(), std::nullopt);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{line("changed_or_expired"), line("cancelled_or_unreadable", 2000),
                                                     line("cancelled_or_unreadable")}));
}

class CodexKeyBindings : public HostCodexCopyShortcutTest {
protected:
    // The app, as a child whose environment holds these variables; answers once it runs.
    bool availableFor(std::vector<std::pair<std::string, std::string>> environment) {
        testing::ChildProcess::Options options;
        options.environment = std::move(environment);
        // The shell blocks in read after its echo, which keeps the process and its environment in
        // place while it is inspected.
        testing::ChildProcess app("/bin/sh", {"-c", "echo ready; read line"}, options);
        // Waiting for the line ensures that the shell already runs with the given environment when
        // its pid is queried.
        if (app.readLine() != "ready") return false;
        return shortcut.defaultShortcutIsAvailable(app.pid());
    }
    fs::path codexHome = home.path() / "codex-home";
    fs::path file = codexHome / "keybindings.json";
};

TEST_F(CodexKeyBindings, TheFileIsFoundThroughTheAppsEnvironment) {
    const std::vector<std::pair<std::string, std::string>> atCodexHome{{"CODEX_HOME", codexHome.string()}};
    EXPECT_TRUE(availableFor(atCodexHome));  // no file: the defaults apply
    writeFile(file, std::string(" \n\t\n"));
    EXPECT_TRUE(availableFor(atCodexHome));
    // An entry that names the command without any key already counts as a changed shortcut.
    writeFile(file, std::string(R"([{"command":"copyDeeplink"}])"));
    EXPECT_FALSE(availableFor(atCodexHome));
    writeFile(file, std::string());
    EXPECT_FALSE(availableFor(atCodexHome));  // an empty file reads as no data
    // This is one byte over 64 KiB. Shorter whitespace was accepted above, so the size is what is
    // refused.
    writeFile(file, std::string(65'537, ' '));
    EXPECT_FALSE(availableFor(atCodexHome));
    fs::remove(file);
    writeFile(codexHome / "real.json", std::string("[]"));
    fs::create_symlink(codexHome / "real.json", file);
    EXPECT_FALSE(availableFor(atCodexHome));
    fs::remove(file);
    fs::create_directories(file);
    EXPECT_FALSE(availableFor(atCodexHome));

    EXPECT_FALSE(availableFor({{"CODEX_HOME", "codex-home"}}));  // relative
    // With the leading slash the path has 4,097 characters.
    EXPECT_FALSE(availableFor({{"CODEX_HOME", "/" + std::string(4'096, 'a')}}));
    // Empty or unset: the home folder's ".codex".
    writeFile(home.path() / ".codex" / "keybindings.json", std::string(R"([{"command":"x","key":"cmd+l"}])"));
    EXPECT_FALSE(availableFor({{"CODEX_HOME", ""}}));
    EXPECT_FALSE(shortcut.defaultShortcutIsAvailable(0));  // no such process
}

TEST_F(HostCodexCopyShortcutTest, AnArgumentAreaThatEndsEarlyIsANo) {
    testing::FakeProcessTable table;
    const auto area = testing::FakeProcessTable::area;
    // An empty list changes no shortcut, so a no below comes from the argument area. Process 1 is
    // the control that must pass.
    writeFile(home.path() / ".codex" / "keybindings.json", std::string("[]"));
    table.processes[1].argumentArea = area("/app", {"app"}, {"HOME=/x"}, std::nullopt);
    table.processes[2].argumentArea = area("/app", {"app"}, {}, 2);  // two arguments, one there
    table.processes[3].argumentArea = area("/app", {"app"}, {}, 0);
    table.processes[4].argumentArea = area("/app", {"app"}, {}, 4'096);
    table.processes[5].argumentArea = std::vector<std::uint8_t>{1, 0, 0, 0};
    HostCodexCopyShortcut checks({clock, log, table, layout, home.path()});
    EXPECT_TRUE(checks.defaultShortcutIsAvailable(1));
    // Process 6 has no entry in the table at all.
    for (std::int32_t pid : {2, 3, 4, 5, 6}) EXPECT_FALSE(checks.defaultShortcutIsAvailable(pid)) << pid;
}

TEST_F(HostCodexCopyShortcutTest, OnlyTheUsLayoutsPutLUnderTheKey) {
    const struct {
        std::optional<std::string> id;
        bool supported;
    } cases[] = {{"com.apple.keylayout.US", true},
                 {"com.apple.keylayout.ABC", true},
                 {"com.apple.keylayout.British", false},
                 {"gb", false},
                 {std::nullopt, false}};
    for (const auto& c : cases) {
        // The shortcut object is built once per test, so it has to ask for the layout on each call
        // to follow these changes.
        layout.set(c.id);
        EXPECT_EQ(shortcut.supportedKeyboardLayout(), c.supported) << c.id.value_or("none");
    }
}

}  // namespace
}  // namespace lumorra::host

/*
 * Checks how a launch is chosen, located and handed over, using real folders, links, descriptors
 * and child processes. Two fixtures lay out runtimes in a temporary home and test which layouts
 * resolve to a node and an entry script. The request tests then map command-line words to a kind
 * of launch, and the rest cover the account, the cleaned environment, the secrets descriptor and
 * the final exec. Whatever closes descriptors, replaces the environment or execs runs in a forked
 * child, since it would ruin the test process; the child answers through its exit code or its
 * captured output.
 */
#include "LumorraMacKit/execagent/BridgeRuntimeLaunch.h"
#include "LumorraMacKit/execagent/ExecAgentBridgeJob.h"
#include "LumorraMacKit/execagent/ExecAgentBrowserHost.h"
#include "LumorraMacKit/execagent/ExecAgentComputerRuntime.h"
#include "LumorraMacKit/execagent/ExecAgentHandOver.h"
#include "LumorraMacKit/execagent/ExecAgentLauncher.h"
#include "LumorraMacKit/execagent/ExecAgentTerminalClient.h"
#include "LumorraMacKit/execagent/ProcessEnvironmentSanitizer.h"

#include "LumorraMacKit/engines/AgentEngine.h"

#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders and sets the mode explicitly, so the result does not depend on
// the umask: 0700 for a program, 0600 otherwise. A link at the path would be followed and its
// target overwritten, so tests remove a link before writing in its place.
void writeFile(const fs::path& path, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

// Real folders and links in a temporary home: the computer runtime's versions under the harness root.
class InstalledRuntime : public ::testing::Test {
protected:
    InstalledRuntime() { fs::create_directories(root / "runtime/versions"); }

    // A complete version folder.
    fs::path version(const std::string& id) {
        const fs::path v = root / "runtime/versions" / id;
        // Only node has to be executable; the scripts are files that node reads, so they keep mode
        // 0600.
        writeFile(v / "bin/node", true);
        writeFile(v / "computer-harness/dist/cli.js");
        writeFile(v / "computer-harness/qvt/lib/bin.js");
        return v;
    }
    // Stores the text in the link exactly as given, so malformed targets can be tested too. A
    // relative text counts from the runtime folder: "versions/a" leads to runtime/versions/a. The
    // old link must go first, because create_symlink throws if the name is taken; removing a link
    // leaves its target alone.
    void activate(const std::string& text) {
        fs::remove(root / "runtime/active");
        fs::create_symlink(text, root / "runtime/active");
    }
    // Bypasses the active link, so that the checks on a version's files are tested apart from the
    // checks on the link.
    bool usable(const fs::path& v) { return ExecAgentComputerRuntime::isUsable(HarnessRuntimePaths(v, root), ExecAgentFiles::live()); }

    // Must stay declared before root, whose initializer calls home.path(): members are initialized
    // in declaration order, and both are ready before the constructor body creates folders.
    lumorra::testing::TemporaryHome home;
    fs::path root = home.path() / ".lumorra/computer-harness";
};

TEST_F(InstalledRuntime, OnlyAnActiveLinkNamingOneVersionFolderResolves) {
    const fs::path a = version("a");
    activate("versions/a");
    const auto resolved = ExecAgentComputerRuntime::resolveInstalled(root);
    ASSERT_TRUE(resolved);
    // The version folder keeps its path through the root as given, while the second value is
    // node's canonical path. The two can have different beginnings if a parent of the temporary
    // home is itself a link.
    EXPECT_EQ(resolved->first.versionDirectory, (root / "runtime/versions/a").string());
    EXPECT_EQ(resolved->second, fs::canonical(a / "bin/node").string());

    // The form of the link text decides, not just where it leads: the absolute path names the same
    // usable version as "versions/a" and is still refused. The others have an empty name, a dot
    // name, one level too many or the wrong parent folder.
    for (const std::string& text : {std::string("versions/"), std::string("versions/.."), std::string("versions/."),
                                    std::string("versions/a/b"), (root / "runtime/versions/a").string(), std::string("other/a")}) {
        activate(text);
        EXPECT_EQ(ExecAgentComputerRuntime::resolveInstalled(root), std::nullopt) << text;
    }
    fs::remove(root / "runtime/active");
    EXPECT_EQ(ExecAgentComputerRuntime::resolveInstalled(root), std::nullopt);
    // A plain file in the link's place counts as no active version, just like a missing one.
    writeFile(root / "runtime/active");
    EXPECT_EQ(ExecAgentComputerRuntime::resolveInstalled(root), std::nullopt);
}

TEST_F(InstalledRuntime, AVersionIsUsableOnlyWithItsFilesInsideIt) {
    const fs::path a = version("a");
    EXPECT_TRUE(usable(a));

    // A node that cannot be run.
    fs::permissions(a / "bin/node", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(usable(a));
    // Restored so that the next refusal can only come from cli.js.
    fs::permissions(a / "bin/node", fs::perms::owner_all);

    // cli.js a link out of the version, or within it.
    writeFile(home.path() / "elsewhere/cli.js");
    fs::remove(a / "computer-harness/dist/cli.js");
    // The file behind the link exists and can be read; its real path outside the version is what
    // rules it out.
    fs::create_symlink(home.path() / "elsewhere/cli.js", a / "computer-harness/dist/cli.js");
    EXPECT_FALSE(usable(a));
    fs::remove(a / "computer-harness/dist/cli.js");
    writeFile(a / "computer-harness/dist/real-cli.js");
    // The link text counts from the dist folder, so the real path is a sibling inside the version
    // and the link is accepted.
    fs::create_symlink("real-cli.js", a / "computer-harness/dist/cli.js");
    EXPECT_TRUE(usable(a));

    // The qvt entry must exist, though its real path is not checked.
    fs::remove(a / "computer-harness/qvt/lib/bin.js");
    EXPECT_FALSE(usable(a));
    fs::create_symlink(home.path() / "elsewhere/cli.js", a / "computer-harness/qvt/lib/bin.js");
    EXPECT_TRUE(usable(a));

    // The version folder itself a link out of "versions".
    const fs::path outside = home.path() / "outside-version";
    // After the move and the new link, each file can still be reached through the old path, so
    // only the real location of the version folder can cause the refusal. The links inside keep
    // working, as one is absolute and the other names its sibling.
    fs::rename(a, outside);
    fs::create_directory_symlink(outside, a);
    EXPECT_FALSE(usable(a));
}

// Resolving the installed runtime does not look for the terminal client or the browser host; each
// has its own check, made on the already resolved paths.
TEST_F(InstalledRuntime, TheTerminalClientAndBrowserHostEntriesMustLieInsideTheVersion) {
    const fs::path a = version("a");
    activate("versions/a");
    const auto resolved = ExecAgentComputerRuntime::resolveInstalled(root);
    ASSERT_TRUE(resolved);
    // Usable for the runtime without the terminal client.
    EXPECT_FALSE(ExecAgentTerminalClient::installedEntryIsUsable(resolved->first));
    // The resolved paths are not computed again, so the changed answer shows that the check looks
    // at the disk on each call.
    writeFile(a / "computer-harness/dist/lumorra.js");
    EXPECT_TRUE(ExecAgentTerminalClient::installedEntryIsUsable(resolved->first));
    writeFile(home.path() / "host.js");
    fs::create_directories(a / "computer-harness/dist/browser-host");
    fs::create_symlink(home.path() / "host.js", a / "computer-harness/dist/browser-host/lumorra-browser-host.js");
    EXPECT_FALSE(ExecAgentBrowserHost::installedEntryIsUsable(resolved->first));
}

// The app bundle and the supervisor's versioned runtime, laid out for real.
class BridgeRuntimes : public ::testing::Test {
protected:
    // Builds an app folder with its runtime under Contents/Resources and its executable under
    // Contents/MacOS. The test passes only the executable's path, so the runtime has to be found
    // from that position.
    fs::path bundleRuntime(const fs::path& app) {
        const fs::path runtime = app / "Contents/Resources/AgentBridgeRuntime";
        writeFile(runtime / "bin/node", true);
        writeFile(runtime / "cc-bridge/dist/cli.js");
        writeFile(app / "Contents/MacOS/Lumorra", true);
        return runtime;
    }

    lumorra::testing::TemporaryHome home;
    // Has to match the place that the bridge job derives from the home folder, since the job is
    // given only the home. The folder itself does not exist until a test writes a version into it.
    fs::path supervisorRoot = home.path() / "Library/Application Support/Lumorra/AgentBridge";
};

TEST_F(BridgeRuntimes, ASupervisorRunsTheVersionItsCurrentLinkNames) {
    const fs::path v = supervisorRoot / "versions/v1";
    writeFile(v / "bin/node", true);
    writeFile(v / "desktop-bridge/dist/main.js");
    // Comes after the writes, which create the supervisor folder that this link is placed in.
    fs::create_symlink("versions/v1", supervisorRoot / "current");
    const auto claude = BridgeExecAgent::supervisor(credentialEngine(AgentEngine::claude));
    const auto launch = ExecAgentBridgeJob::runtime(claude, home.path(), std::nullopt);
    ASSERT_TRUE(launch);
    // A supervisor launch carries its version folder and no path prefix; the per-engine launch in
    // the next test has it the other way round.
    EXPECT_EQ(*launch, (BridgeRuntimeLaunch{fs::canonical(v / "bin/node"), fs::canonical(v / "desktop-bridge/dist/main.js"),
                                            std::nullopt, fs::canonical(v)}));

    // A node linked out of the version resolves to nothing.
    writeFile(home.path() / "node", true);
    fs::remove(v / "bin/node");
    // The outside node is executable as well, so its location alone makes the launch fail.
    fs::create_symlink(home.path() / "node", v / "bin/node");
    EXPECT_EQ(ExecAgentBridgeJob::runtime(claude, home.path(), std::nullopt), std::nullopt);
    // And so do link texts of another form.
    for (const char* text : {"v1", "versions/", "versions/..", "/abs/versions/v1"}) {
        fs::remove(supervisorRoot / "current");
        fs::create_symlink(text, supervisorRoot / "current");
        EXPECT_EQ(BridgeRuntimeLaunch::versioned(supervisorRoot, "desktop-bridge/dist/main.js"), std::nullopt) << text;
    }
}

TEST_F(BridgeRuntimes, APerEngineBridgeRunsTheBundlesRuntimeWithAPathPrefix) {
    const fs::path app = home.path() / "Lumorra.app";
    const fs::path runtime = bundleRuntime(app);
    const auto launch = ExecAgentBridgeJob::runtime(BridgeExecAgent::kimi(), home.path(), app / "Contents/MacOS/Lumorra");
    ASSERT_TRUE(launch);
    // Expected paths are made canonical because the launch holds real paths, and the temporary
    // home may itself be reached through a link.
    EXPECT_EQ(launch->node, fs::canonical(runtime / "bin/node"));
    EXPECT_EQ(launch->entry, fs::canonical(runtime / "cc-bridge/dist/cli.js"));
    EXPECT_EQ(launch->pathPrefix, fs::path(fs::canonical(runtime).string() + "/bin"));
    EXPECT_EQ(launch->versionDirectory, std::nullopt);

    // An executable copied out of its bundle, a relative one, or none.
    fs::create_directories(home.path() / "copy/bin");
    // Copies the executable alone: copy/bin has no Contents/Resources next to it, so there is no
    // bundle to take a runtime from.
    fs::copy_file(app / "Contents/MacOS/Lumorra", home.path() / "copy/bin/Lumorra");
    EXPECT_EQ(ExecAgentBridgeJob::runtime(BridgeExecAgent::kimi(), home.path(), home.path() / "copy/bin/Lumorra"),
              std::nullopt);
    EXPECT_EQ(ExecAgentBridgeJob::runtime(BridgeExecAgent::kimi(), home.path(), fs::path("Lumorra.app/Contents/MacOS/Lumorra")),
              std::nullopt);
    EXPECT_EQ(ExecAgentBridgeJob::runtime(BridgeExecAgent::kimi(), home.path(), std::nullopt), std::nullopt);
    // The runtime folder a link out of the bundle.
    const fs::path moved = home.path() / "moved-runtime";
    // Everything is still reachable under the bundle's path afterwards, but its real location is
    // outside the app, and that is what counts.
    fs::rename(runtime, moved);
    fs::create_directory_symlink(moved, runtime);
    EXPECT_EQ(ExecAgentBridgeJob::runtime(BridgeExecAgent::kimi(), home.path(), app / "Contents/MacOS/Lumorra"),
              std::nullopt);
}


// The flag is searched for and need not be at a fixed position, so the rows work with or without a
// program name in front. No flag gives notRequested; a flag followed by words that fit no launch
// gives unsupported.
TEST(ExecAgentRequest, OnlyTheWordsAfterTheFirstFlagChooseTheMode) {
    using Kind = ExecAgentRequest::Kind;
    const std::string origin = ExecAgentLauncher::browserExtensionOrigins().front();
    const std::string kimi = BridgeExecAgent::kimi().name;
    struct Case {
        std::vector<std::string> arguments;
        Kind kind;
        // The words after lumorra-tui, filled only for an accepted terminal launch; a refused one
        // such as "--socket=/tmp/s" hands none of them on.
        std::vector<std::string> tuiArguments;
    };
    // A second flag is not a new choice: with hermes-bridge first, the later "--exec-agent
    // computer-harness" is just extra words, which that mode refuses. The browser's origin must
    // match whole, so leaving off its last character is enough to refuse it.
    const Case cases[] = {
        {{"/app/LumorraNative"}, Kind::notRequested, {}},
        {{"/app/LumorraNative", "--exec-agent"}, Kind::unsupported, {}},
        {{"/app/LumorraNative", "--exec-agent", "computer-harness"}, Kind::computerHarness, {}},
        {{"--exec-agent", "computer-harness", "x"}, Kind::unsupported, {}},
        {{"/app/LumorraNative", "--exec-agent", "hermes-bridge", "--exec-agent", "computer-harness"}, Kind::unsupported, {}},
        {{"/app/LumorraNative", "--exec-agent", "hermes-bridge"}, Kind::hermesBridge, {}},
        {{"--exec-agent", "lumorra-tui"}, Kind::tui, {}},
        {{"--exec-agent", "lumorra-tui", "ls", "--json"}, Kind::tui, {"ls", "--json"}},
        {{"--exec-agent", "lumorra-tui", "--socket=/tmp/s"}, Kind::unsupported, {}},
        {{"--exec-agent", "browser-host", origin}, Kind::browserHost, {}},
        {{"--exec-agent", "browser-host", origin.substr(0, origin.size() - 1)}, Kind::unsupported, {}},
        {{"--exec-agent", "browser-host"}, Kind::unsupported, {}},
        {{"--exec-agent", kimi}, Kind::bridge, {}},
        {{"--exec-agent", kimi, "x"}, Kind::unsupported, {}},
        {{"--exec-agent", "unknown-bridge"}, Kind::unsupported, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const ExecAgentRequest request = ExecAgentLauncher::request(c.arguments);
        EXPECT_EQ(request.kind, c.kind);
        EXPECT_EQ(request.arguments, c.tuiArguments);
    }
    EXPECT_EQ(ExecAgentLauncher::request({"--exec-agent", kimi}).agent, BridgeExecAgent::kimi());
    EXPECT_EQ(ExecAgentLauncher::request({"--exec-agent", "browser-host", origin}).origin, origin);
}

TEST(ExecAgentRequest, TerminalClientWordsAreBoundedAndFreeOfControlsAndSockets) {
    const std::vector<std::string> sixtyFour(64, "a");
    std::vector<std::string> sixtyFive = sixtyFour;
    sixtyFive.push_back("a");
    // The limits are 64 words and 4,096 bytes for a word, both inclusive. Tab and delete are
    // refused as control characters, while the bytes of accented letters pass. The socket option
    // is refused alone or with "=", but "--socketx" is a different word. At most one --permission
    // may appear, counting the "=" form; "--permissions" does not count, so the last row has just
    // one and passes.
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{}, true},
        {sixtyFour, true},
        {sixtyFive, false},
        {{std::string(4'096, 'x')}, true},
        {{std::string(4'097, 'x')}, false},
        {{"a\tb"}, false},
        {{"a\x7f"}, false},
        {{"\xc3\xa9t\xc3\xa9"}, true},
        {{"--socket"}, false},
        {{"--socket=/tmp/s"}, false},
        {{"--socketx"}, true},
        {{"--permission", "read"}, true},
        {{"--permission=read", "--permission"}, false},
        {{"--permissions", "--permission"}, true},
    };
    for (const auto& [arguments, allowed] : cases) {
        // Shortened because one word is over 4,000 characters long; an empty list has no front()
        // to read.
        SCOPED_TRACE(arguments.empty() ? std::string() : arguments.front().substr(0, 20));
        EXPECT_EQ(ExecAgentLauncher::tuiArgumentsAreAllowed(arguments), allowed);
    }
    const std::string origin = ExecAgentLauncher::browserExtensionOrigins().front();
    // Scheme, 32-character extension id and closing slash: 19 + 32 + 1 = 52 characters.
    EXPECT_EQ(origin.size(), std::string("chrome-extension://").size() + 32 + 1);
}


// Runs `body` in a child process (whose descriptors it may change freely); its answer is the exit code.
int inChild(const std::function<int()>& body) {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and does not flush stdio buffers copied from the parent, which
    // could otherwise print the test output twice.
    if (child == 0) ::_exit(body());
    int status = 0;
    // A failed fork is tested first, because waitpid(-1) would wait for any child. A child killed
    // by a signal also gives -1, so a crash cannot pass for the expected 0.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(ExecAgentHandOver, TheSecretsDescriptorHoldsThePayloadThenEndOfFileAndSurvivesExec) {
    // The same process installs the payload and then reads it, so installing must not wait for a
    // reader, even at the largest size. Size zero must still give an open descriptor that is at
    // its end.
    for (const std::size_t size : {std::size_t{0}, std::size_t{100}, ExecAgentHandOver::maximumSecretsBytes}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(inChild([size] {
                      std::vector<std::uint8_t> payload(size);
                      // A changing pattern shows lost or swapped bytes: the values run 0, 7, 14 up
                      // to 252, and then index 37 gives 259, stored as 3.
                      for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
                      if (!ExecAgentHandOver::installSecretsDescriptor(payload, 200)) return 1;
                      // Zero means open with close-on-exec clear, which is what lets the
                      // descriptor outlive exec; a closed descriptor would give -1.
                      if (::fcntl(200, F_GETFD) != 0) return 2;
                      std::vector<std::uint8_t> read;
                      std::uint8_t buffer[4'096];
                      // Ends only when read reports end of file or an error. If a pipe's writing
                      // end were still open here, the loop would hang instead.
                      for (ssize_t n; (n = ::read(200, buffer, sizeof(buffer))) > 0;) read.insert(read.end(), buffer, buffer + n);
                      return read == payload ? 0 : 3;
                  }),
                  0);
    }
    const std::vector<std::uint8_t> tooLarge(ExecAgentHandOver::maximumSecretsBytes + 1);
    EXPECT_EQ(inChild([&] { return ExecAgentHandOver::installSecretsDescriptor(tooLarge, 200) ? 1 : 0; }), 0);
}

TEST(ExecAgentHandOver, ClosingDescriptorsKeepsOnlyTheNamedOnes) {
    EXPECT_EQ(inChild([] {
                  const int file = ::open("/dev/null", O_RDONLY);
                  // The numbers include 200 and 1,000 so that closing only a low range would be
                  // noticed. The kept 3 and 200 lie between closed ones, and the -1 in the list
                  // must do no harm.
                  for (const int fd : {3, 4, 5, 200, 1'000}) ::dup2(file, fd);
                  ExecAgentHandOver::closeDescriptors({0, 1, 2, 3, 200, -1});
                  for (const int fd : {0, 1, 2, 3, 200}) {
                      // A wrongly closed descriptor gives a code from 10 to 13, where 10 stands
                      // for 0 or 200; a wrongly open one gives 1.
                      if (::fcntl(fd, F_GETFD) < 0) return 10 + fd % 10;
                  }
                  for (const int fd : {4, 5, 1'000}) {
                      if (::fcntl(fd, F_GETFD) >= 0) return 1;
                  }
                  return 0;
              }),
              0);
}


TEST(ExecAgentHome, TheCleanedEnvironmentAndTheFoldersComeFromTheAccount) {
    const ExecAgentAccount account{"/home/ann", "ann", std::nullopt, "/bin/bash"};
    // Only the locale passes; the caller's own home, user, folders, search paths and runtime settings never do.
    const ExecAgentLauncher::Environment inherited{
        {"LANG", "de_DE.UTF-8"}, {"LC_ALL", ""}, {"HOME", "/elsewhere"}, {"USER", "eve"}, {"LOGNAME", "eve"},
        {"TMPDIR", "/tmp/eve"}, {"PATH", "/bin"}, {"HTTP_PROXY", "x"}, {"LD_LIBRARY_PATH", "/opt/lib"},
        {"NODE_OPTIONS", "--require=/tmp/hook.js"}, {"LC_CTYPE", "C"}};
    // LANG and LC_ALL pass but LC_CTYPE does not, and the empty LC_ALL is kept with its empty
    // value. HOME, USER and LOGNAME are present with the account's values, not the caller's.
    EXPECT_EQ(ExecAgentHandOver::sanitizedEnvironment(inherited, account),
              (ExecAgentLauncher::Environment{{"HOME", "/home/ann"}, {"LANG", "de_DE.UTF-8"}, {"LC_ALL", ""},
                                              {"LOGNAME", "ann"}, {"USER", "ann"}}));
    ExecAgentAccount withTemporary = account;
    withTemporary.temporaryDirectory = "/tmp/ann";
    EXPECT_EQ(ExecAgentHandOver::sanitizedEnvironment({}, withTemporary).at("TMPDIR"), "/tmp/ann");
    // An empty temporary folder counts as none, so TMPDIR is left out instead of being set to
    // nothing.
    withTemporary.temporaryDirectory = "";
    EXPECT_FALSE(ExecAgentHandOver::sanitizedEnvironment({}, withTemporary).contains("TMPDIR"));

    EXPECT_EQ(ExecAgentHandOver::preflight(inherited, account),
              (ExecAgentPreflight{"/home/ann", "/home/ann/.lumorra/computer-harness",
                                  "/home/ann/.lumorra/computer-harness/local-auth-token"}));
    // The mere presence of CFFIXED_USER_HOME is enough to refuse, even with an empty value. An
    // account needs a user name and an absolute home other than "/".
    const std::pair<ExecAgentLauncher::Environment, std::optional<ExecAgentAccount>> refused[] = {
        {{{"CFFIXED_USER_HOME", ""}}, account},
        {{}, std::nullopt},
        {{}, ExecAgentAccount{"/", "ann", std::nullopt, std::nullopt}},
        {{}, ExecAgentAccount{"home/ann", "ann", std::nullopt, std::nullopt}},
        {{}, ExecAgentAccount{"/home/ann", "", std::nullopt, std::nullopt}},
    };
    for (const auto& [environment, who] : refused) EXPECT_EQ(ExecAgentHandOver::preflight(environment, who), std::nullopt);
}

TEST(ExecAgentHome, TheAccountIsThePasswordDatabasesNotTheHomeVariable) {
    const testing::TemporaryHome home;  // HOME now points elsewhere
    const std::optional<ExecAgentAccount> account = ExecAgentHandOver::currentAccount();
    ASSERT_TRUE(account);
    // getpwuid returns storage that a later call may overwrite, so the entry is fetched after
    // currentAccount() and read straight away.
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(account->home, entry->pw_dir);
    EXPECT_EQ(account->user, entry->pw_name);
    EXPECT_NE(account->home, home.path().string());
    EXPECT_EQ(account->temporaryDirectory, std::nullopt);
}

// Runs `body` in a child whose standard output is captured; the exit code and the output.
std::pair<int, std::string> capturedChild(const std::function<int()>& body) {
    int out[2];
    if (::pipe(out) != 0) return {-1, {}};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::_exit(body());
    }
    ::close(out[1]);
    // The parent has closed its own writing end by now, or read would never see the end. Reading
    // comes before waitpid because a child that fills the pipe would block and never exit.
    std::string text;
    char buffer[1'024];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(ExecAgentHandOver, TheChildGetsExactlyItsArgumentsEnvironmentAndSecrets) {
    const std::string secrets = R"({"token":"t"})";
    const std::vector<std::uint8_t> bytes(secrets.begin(), secrets.end());
    // Descriptors 4 and 200 are opened on purpose as copies of standard output; the script prints
    // a line for each one that is still open after the exec.
    const auto [code, output] = capturedChild([&] {
        ::dup2(1, 4);
        ::dup2(1, 200);
        // Returns only when the exec did not happen. On success the shell takes over the process,
        // and the exit code is the shell's.
        const ExecAgentFailure failure = ExecAgentHandOver::execute(
            "computer-harness", "/bin/sh",
            {"sh", "-c",
             "cat <&3; echo; echo \"A=$A B=$B HOME=${HOME-unset}\"; for fd in 4 200; do [ -e /proc/self/fd/$fd ] && echo open $fd; done; echo \"$0\" \"$1\"",
             "first", "two words"},
            {{"A", "1"}, {"B", "x=y"}}, bytes);
        return failure.code;
    });
    EXPECT_EQ(code, 0);
    // The secrets end without a newline, so the first echo adds it. No "open" line appears, "x=y"
    // keeps its second equals sign, and "two words" arrives as one argument.
    EXPECT_EQ(output, secrets + "\nA=1 B=x=y HOME=unset\nfirst two words\n");
}

TEST(ExecAgentHandOver, AFailedExecSaysWhy) {
    testing::TemporaryHome home;
    // Executable, but with neither a known binary format nor a "#!" line, so the kernel refuses it
    // with errno 8. The expected message also shows that no shell is tried on it instead.
    const std::filesystem::path noFormat = home.path() / "no-format";
    std::ofstream(noFormat) << "\x01\x02\x03";
    std::filesystem::permissions(noFormat, std::filesystem::perms::owner_all);
    const struct {
        std::string path;
        std::string launch;
        std::string message;
    } cases[] = {
        {noFormat.string(), "computer-harness", "computer-harness: exec failed (errno 8)"},
        {(home.path() / "missing").string(), "computer-harness", "computer-harness: exec failed (errno 2)"},
        // Each launch names itself.
        {(home.path() / "missing").string(), "lumorra", "lumorra: exec failed (errno 2)"},
    };
    for (const auto& [path, launch, message] : cases) {
        // Plain copies for the lambda, since structured bindings cannot be captured before C++20.
        const std::string program = path;
        const std::string name = launch;
        const auto [code, output] = capturedChild([&] {
            const ExecAgentFailure failure = ExecAgentHandOver::execute(name, program, {program}, {}, {});
            // Sent with write because the child ends in _exit, which would drop text still held in
            // a stdio buffer.
            const std::string line = failure.message + "\n";
            (void)!::write(1, line.data(), line.size());
            return failure.code;
        });
        EXPECT_EQ(code, 71);
        EXPECT_EQ(output, message + "\n");
    }
    const std::vector<std::uint8_t> tooLarge(ExecAgentHandOver::maximumSecretsBytes + 1);
    const auto [code, output] = capturedChild([&] {
        // /bin/true would exit with 0, so code 75 shows that the program is not started when its
        // secrets cannot be handed over. A failed exec has its own code, 71.
        const ExecAgentFailure failure = ExecAgentHandOver::execute("browser-host", "/bin/true", {"true"}, {}, tooLarge);
        (void)!::write(1, failure.message.data(), failure.message.size());
        return failure.code;
    });
    EXPECT_EQ(code, 75);
    EXPECT_EQ(output, "browser-host: could not hand over secrets");
}

TEST(ExecAgentHandOver, TheProcessEnvironmentBecomesExactlyTheGivenOne) {
    EXPECT_EQ(inChild([] {
                  ::setenv("LEFTOVER", "1", 1);
                  ProcessEnvironmentSanitizer().replaceProcessEnvironment({{"HOME", "/home/ann"}, {"LANG", "C"}});
                  std::vector<std::string> entries;
                  for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
                  // Sorted because the order of entries in environ carries no meaning; only the
                  // exact set counts.
                  std::sort(entries.begin(), entries.end());
                  return entries == std::vector<std::string>{"HOME=/home/ann", "LANG=C"} ? 0 : 1;
              }),
              0);
}

}  // namespace
}  // namespace lumorra::mackit

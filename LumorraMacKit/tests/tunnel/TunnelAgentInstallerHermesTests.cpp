/*
 * Exercises the Hermes side of the installer in layers: copying a runtime and moving the "current"
 * link, working out configuration values, whole installs with their recorded transaction, and
 * rollbacks. Most tests replace the launch agent with RecordingJob and launchctl with
 * LaunchctlLog; others keep the installer's own job, and the last group talks to a running
 * supervisor. Coroutines are driven on `io`, which serves as the main executor, with blocking work
 * on a one-thread pool. A rollback acts only on a held record of the same generation, so a test
 * first installs or stores one.
 */
#include "LumorraMacKit/tunnel/TunnelAgentInstaller.h"

#include "support/DurabilityTrace.h"
#include "support/TunnelProbeDoubles.h"

#include "LumorraMacKit/tunnel/HermesBridgeSecrets.h"
#include "LumorraMacKit/tunnel/HermesTransactionGate.h"
#include "LumorraMacKit/secrets/DevelopmentComputerHarnessSecretStorage.h"
#include "LumorraMacKit/tunnel/SystemTunnelProbeFileSystem.h"
#include "LumorraMacKit/tunnel/TunnelProbeFileError.h"
#include "LumorraMacKit/tunnel/TunnelAgentInstallFailure.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Hex.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Installer = TunnelAgentInstaller;
using Failure = TunnelAgentInstallFailure;
using Case = Failure::Case;

// A file that is missing or cannot be opened reads as empty text without an error. Polling loops
// can therefore call this before the file exists, and a match with non-empty text also proves that
// the file is there.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The digest as the manifest spells it, in hexadecimal. The same function names a version, by
// hashing the manifest's own text.
std::string digestOf(std::string_view text) {
    const std::vector<std::uint8_t> data(text.begin(), text.end());
    const std::vector<std::uint8_t> sum = core::Sha256::hash(data);
    return core::hexEncode(sum);
}

// Looks at the entry itself and does not follow a link, then keeps the nine permission bits so
// that results compare with values such as 0600.
unsigned modeOf(const fs::path& path) { return static_cast<unsigned>(fs::symlink_status(path).permissions()) & 0777U; }

// A missing folder gives an empty list. Names are sorted because directory iteration has no fixed
// order, and dot names are included, so a temporary link or file left behind shows up in the
// comparisons.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every regular file under `folder`, relative, in order.
std::vector<std::string> filesUnder(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The job as the installer sees it: notes what it was given and what the installer had recorded by then,
// runs beforeFiles and writes the configuration and property list through writeFile. Its rollback does
// the launch agent's steps over a store of its own (`storeFails` refuses the restore).
class RecordingJob final : public HermesJobInstalling {
public:
    // Not owned. The fixture's make() sets it once the installer exists, since the installer takes
    // the job in its constructor, so it points at the installer made last and has to be alive when
    // install or rollback runs.
    TunnelAgentInstaller* installer = nullptr;
    fs::path configuration;
    // Handed to the installer unchanged by startSteps. Each step is a command and whether a
    // failure of it ends the install; the flag after the steps says that the job is being
    // reloaded, and the installer copies it into its record.
    HermesJobStartPlan plan;
    bool legacy = false;
    // A copy taken as install begins, before any file is written. It lets a test tell that the
    // snapshot was stored first; it stays empty when the installer gives up before reaching the
    // job.
    std::optional<TunnelAgentInstaller::HermesTransaction> recordAtInstall;
    bool busyAtInstall = false;
    std::optional<HermesBridgeSecretValue> secret;
    std::optional<HermesJobConfigFields> fields;
    std::optional<fs::path> form;
    int strips = 0;
    std::optional<std::string> plistText;  // the property list install writes

    // The arguments of one rollback call, with equality so that a test can compare the whole list:
    // how often the job was asked and with what.
    struct Rollback {
        std::optional<HermesBridgeSecretValue> previousStore;
        bool serviceWasLoaded = false;
        bool reloaded = false;
        bool operator==(const Rollback&) const = default;
    };
    std::vector<Rollback> rollbacks;
    bool storeFails = false;
    bool throwsAtEnd = false;
    bool busyDuringRollback = false;
    std::optional<HermesBridgeSecretValue> store;
    std::vector<std::vector<std::string>> extraCommands;  // run after the job's own steps
    // What the installer's launchctl callback returned for each command, in order, the job's own
    // steps first and then `extraCommands`.
    std::vector<std::int32_t> statuses;

    core::asio::awaitable<void> install(HermesBridgeSecretValue value, HermesJobConfigFields config,
                                        std::optional<fs::path> execAgent, BeforeFiles beforeFiles,
                                        WriteFile writeFile) override {
        recordAtInstall = installer->hermesTransaction();
        busyAtInstall = installer->hermesGate().busy();
        secret = value;
        fields = config;
        form = execAgent;
        // Awaited before either file is written, so an exception from it leaves the configuration
        // and property list as they were.
        co_await beforeFiles();
        const std::string text = "{\"subdomain\":\"" + config.subdomain + "\"}\n";
        const std::vector<std::uint8_t> data(text.begin(), text.end());
        writeFile(data, configuration);
        // The subdomain goes into both files so that their new contents differ from what a test
        // put there before. This default is no real property list; tests with a supervisor set
        // `plistText` to one that can be loaded.
        const std::string plist = plistText.value_or("<plist>" + config.subdomain + "</plist>");
        writeFile(std::vector<std::uint8_t>(plist.begin(), plist.end()), installer->layout().hermesPropertyList());
    }
    core::asio::awaitable<HermesJobStartPlan> startSteps(std::optional<fs::path>, bool) override { co_return plan; }
    bool stripAfterExecAgentLoaded() override {
        ++strips;
        return true;
    }
    bool legacyLauncherLoaded() override { return legacy; }
    core::asio::awaitable<bool> rollback(std::optional<HermesBridgeSecretValue> previousStore, RestoreFiles restoreFiles,
                                         bool serviceWasLoaded, bool reloaded, IsLoaded isLoaded,
                                         LaunchctlStatus launchctl) override {
        // Noted before any step runs, so the call is on record even when the rollback later ends
        // in an exception.
        rollbacks.push_back({previousStore, serviceWasLoaded, reloaded});
        busyDuringRollback = installer->hermesGate().busy();
        const bool restored = !storeFails;
        if (restored) store = previousStore;
        // The files go back before any launchctl command. A bootstrap reads the property list from
        // disk, so in the other order it would load the definition that is being undone.
        restoreFiles();
        const std::string target = "gui/" + std::to_string(installer->userID()) + "/ai.lumorra.hermes-bridge";
        std::vector<std::vector<std::string>> commands;
        // What happens to the job depends on how the install found it. Loaded before and reloaded
        // by the install: bootout, then bootstrap of the restored list. Loaded before and merely
        // restarted: one kickstart -k. Not loaded before: the job is asked for now and booted out
        // if it is there. When the store refused the restore, a job that was loaded before gets no
        // command at all.
        if (serviceWasLoaded) {
            if (restored && reloaded) {
                commands = {{"bootout", target},
                            {"bootstrap", "gui/" + std::to_string(installer->userID()),
                             installer->layout().hermesPropertyList().string()}};
            } else if (restored) {
                commands = {{"kickstart", "-k", target}};
            }
        } else {
            const bool loadedNow = co_await isLoaded();
            if (loadedNow) commands = {{"bootout", target}};
        }
        for (const std::vector<std::string>& extra : extraCommands) commands.push_back(extra);
        for (std::vector<std::string>& command : commands) {
            const std::int32_t status = co_await launchctl(std::move(command));
            statuses.push_back(status);
        }
        // Thrown after the files and commands are done, so a test can see that the installer still
        // drops its record and lowers the gate when the job fails at the very end.
        if (throwsAtEnd) throw std::runtime_error("job gone");
        co_return restored;
    }
};

// launchctl by verb: the status given, an exception for "throws", else 0; every call noted.
struct LaunchctlLog {
    std::vector<std::string> calls;
    std::map<std::string, std::int32_t> status;
};
// The log and the arguments are taken by value because this is a coroutine: its frame keeps them
// until it finishes, whatever happens to the caller's copies.
core::asio::awaitable<AgentBridgeCommandResult> answer(std::shared_ptr<LaunchctlLog> log,
                                                       std::vector<std::string> arguments) {
    std::string line;
    for (const std::string& argument : arguments) line += (line.empty() ? "" : " ") + argument;
    log->calls.push_back(line);
    // The last argument decides about throwing and the first one picks the status, so {"remove",
    // "throws"} fails while {"kickstart", "5"} returns what is stored under "kickstart". The call
    // is noted before this line and so appears in `calls` even when it throws. The command must
    // not be empty.
    if (arguments.back() == "throws") throw std::runtime_error("no launchctl");
    const auto found = log->status.find(arguments.front());
    co_return AgentBridgeCommandResult{found == log->status.end() ? 0 : found->second};
}

// One temporary home with doubles that every installer of a test shares, so a second make() works
// on the files, secrets and logs the first one left. `ownJob` and `launchctlProgram` are read
// inside make() and have to be set before it; `jobPrint` is looked up at each print and can change
// later. The callbacks hold `this`, so installers must not outlive the fixture.
class TunnelHermesInstall : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome home;
    fs::path runtime = home.path() / "Runtime";
    fs::path root = home.path() / "Library" / "Application Support" / "Lumorra" / "HermesBridge";
    boost::asio::io_context io;
    boost::asio::thread_pool blocking{1};

    // Lets the pool finish while the members its work may touch still exist.
    void TearDown() override { blocking.join(); }

    std::shared_ptr<RecordingJob> job = std::make_shared<RecordingJob>();
    std::shared_ptr<LaunchctlLog> launchctl = std::make_shared<LaunchctlLog>();
    std::shared_ptr<HermesBridgeSecrets> secrets = std::make_shared<HermesBridgeSecrets>(home.path());
    bool ownJob = false;  // the installer's own HermesBridgeLaunchAgent instead of the recording job
    // The job's print for the installer's own job.
    std::function<std::optional<LaunchctlPrint>()> jobPrint = [] { return std::optional<LaunchctlPrint>(); };

    // A launchctl program of the test's own in place of the recording double, run as the installer runs it.
    std::optional<fs::path> launchctlProgram;

    // The file system is passed as a raw pointer. Tests declare it ahead of the installer so that
    // it is destroyed after it.
    std::unique_ptr<Installer> make(core::FileSystem* fileManager = nullptr,
                                    std::optional<fs::path> execAgent = std::nullopt) {
        Installer::Arguments arguments;
        if (!ownJob) arguments.hermesJobWriter = job;
        arguments.hermesLaunchctlPrint = [this](const std::string&) { return jobPrint(); };
        arguments.hermesSecrets = secrets;
        // With a program of the test's own, the callback stays unset and the installer starts the
        // program named in `launchControl` below.
        if (!launchctlProgram) {
            arguments.launchctl = [log = launchctl](std::vector<std::string> command) {
                return answer(log, std::move(command));
            };
        }
        arguments.fileManager = fileManager;
        // The same fixed user ID as in the "gui/501" targets the tests spell out, so the expected
        // commands do not depend on who runs them.
        arguments.fileSystem = std::make_shared<SystemTunnelProbeFileSystem>(home.path().string(), 501);
        arguments.processRunner = std::make_shared<testing::FakeRunner>();
        arguments.layout = {home.path(), home.path() / "Library" / "Application Support", runtime};
        arguments.temporaryDirectory = home.temporaryRoot();
        arguments.hermesExecAgentExecutable = std::move(execAgent);
        Installer::Surroundings surroundings;
        surroundings.main = io.get_executor();
        surroundings.blocking = blocking.get_executor();
        if (launchctlProgram) {
            surroundings.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
            surroundings.launchControl.program = *launchctlProgram;
        }
        auto installer = std::make_unique<Installer>(std::move(arguments), std::move(surroundings));
        // Also resets the configuration path, so a test that wants the job to write elsewhere has
        // to change `job->configuration` after make().
        job->installer = installer.get();
        job->configuration = home.path() / ".lumorra" / "hermes-bridge.json";
        return installer;
    }

    std::vector<TunnelAgentTransactionStep> steps;
    // Each install started here has generation 7, the number a later rollback must name. The error
    // is returned, null on success. `steps` keeps growing over several installs, so it can be
    // compared as a whole only where a test runs one.
    std::exception_ptr installHermes(Installer& installer, TunnelProvision provision,
                                     std::optional<HermesProviderEvidence> provider, bool installRuntime) {
        auto progress = [this](TunnelAgentTransactionStep step) { steps.push_back(step); };
        lumorra::testing::TestTask<void> task(
            io.get_executor(), installer.installHermes(std::move(provision), std::move(provider), 7, installRuntime, progress));
        lumorra::testing::runUntil(io, [&] { return task.done(); });
        return task.error();
    }

    // The path is relative to the bundled runtime and may climb out of it, as "../outside.js"
    // does. The unnamed stream closes at the end of its statement, so the bytes are on file before
    // the mode is set.
    void put(const std::string& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
        const fs::path file = runtime / path;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
        fs::permissions(file, mode);
    }
    // "manifest.json" naming each path with its digest as given.
    void writeManifest(const std::map<std::string, std::string>& digests) {
        // The map hands out its paths in sorted order, so equal digests give byte-identical text
        // and with it the same version name. Paths are written unescaped and must not hold quotes
        // or backslashes.
        std::string files;
        for (const auto& [path, digest] : digests) {
            files += (files.empty() ? "" : ",") + ("\"" + path + "\":\"" + digest + "\"");
        }
        put("manifest.json", R"({"version":"1.0.0","architecture":"x86_64","files":{)" + files + "}}");
    }
    // Writes the files and a manifest with their true digests.
    void bundle(const std::map<std::string, std::string>& texts) {
        // Files from an earlier bundle stay in the folder; what counts is the new manifest, which
        // lists just these texts. They get mode 0644, and a test that needs an executable node
        // sets that afterwards. The manifest holds no modes, so this leaves the version name
        // alone.
        std::map<std::string, std::string> digests;
        for (const auto& [path, text] : texts) {
            put(path, text);
            digests[path] = digestOf(text);
        }
        writeManifest(digests);
    }
    // Worked out from the manifest lying in the runtime at the time of the call. After another
    // bundle() it names the new version, so a test that still needs the earlier folder keeps its
    // path.
    std::string versionID() const { return digestOf(contents(runtime / "manifest.json")); }

    // Runs the runtime copy and the link alone, with no job and no record, and throws the
    // installer's own exception on to the caller.
    void install(Installer& installer) {
        lumorra::testing::TestTask<void> task(io.get_executor(), installer.installHermesRuntime());
        lumorra::testing::runUntil(io, [&] { return task.done(); });
        if (task.error()) std::rethrow_exception(task.error());
    }
    // No value means that the install succeeded. An exception of another type passes through and
    // fails the test, so it cannot be taken for a refusal.
    std::optional<Case> failureOf(Installer& installer) {
        try {
            install(installer);
        } catch (const Failure& failure) {
            return failure.which();
        }
        return std::nullopt;
    }
    // A copy is built in a ".staging-" folder under "versions" and renamed when complete, so any
    // name returned here is an unfinished copy. Without a "versions" folder there is nothing to
    // list.
    std::vector<std::string> stagingLeft() const {
        std::vector<std::string> left;
        for (const std::string& name : namesIn(root / "versions")) {
            if (name.starts_with(".staging-")) left.push_back(name);
        }
        return left;
    }
};

// Each row is a manifest that must be refused with a given case, and afterwards there may be no
// staging folder, no version and no link. A manifest needs "bin/node" and at least one file under
// "hermes-bridge/", paths that stay inside the runtime and exist, and digests that match the
// files.
TEST_F(TunnelHermesInstall, RefusesManifestsWithoutNodeAndABridgeFileOrWithBadPaths) {
    struct Row {
        const char* name;
        std::map<std::string, std::string> files;  // path -> content
        std::map<std::string, std::string> digestOverride;
        Case expected;
    };
    const std::vector<Row> rows{
        {"node only", {{"bin/node", "N"}, {"other/x", "X"}}, {}, Case::invalidBundledManifest},
        {"bridge without node", {{"hermes-bridge/a.js", "A"}, {"hermes-bridge/b.js", "B"}}, {},
         Case::invalidBundledManifest},
        {"climbs out", {{"bin/node", "N"}, {"hermes-bridge/../../x", "X"}}, {}, Case::invalidRuntimePath},
        {"missing file", {{"bin/node", "N"}}, {{"hermes-bridge/gone.js", digestOf("G")}}, Case::invalidRuntimePath},
        {"upper-case digest", {{"bin/node", "N"}, {"hermes-bridge/index.js", "I"}},
         {{"hermes-bridge/index.js", [] {
               // Only letters change, so the value is still the same number. The refusal shows
               // that digests are compared as text and that a manifest has to use lower case.
               std::string upper = digestOf("I");
               for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
               return upper;
           }()}},
         Case::runtimeHashMismatch},
        {"another file's digest", {{"bin/node", "N"}, {"hermes-bridge/index.js", "I"}},
         {{"bin/node", digestOf("I")}}, Case::runtimeHashMismatch},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both trees are cleared so that a file, version or link from an earlier row cannot decide
        // this one.
        fs::remove_all(runtime);
        fs::remove_all(root);
        std::map<std::string, std::string> digests;
        for (const auto& [path, text] : row.files) {
            // A path with ".." goes into the manifest alone, so the test writes nothing outside
            // its runtime.
            if (path.find("..") == std::string::npos) put(path, text);
            digests[path] = digestOf(text);
        }
        // Applied after the true digests, so an override can replace one, as when "bin/node" gets
        // the digest of "I", or add an entry that has no file, as with "gone.js".
        for (const auto& [path, digest] : row.digestOverride) digests[path] = digest;
        writeManifest(digests);
        auto installer = make();
        EXPECT_EQ(failureOf(*installer), row.expected);
        EXPECT_EQ(stagingLeft(), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(root / "versions" / versionID()));
        EXPECT_FALSE(fs::is_symlink(root / "current"));
    }
}

// The manifest lists three files, but "docs/readme" is neither the node nor part of the bridge and
// must not be copied. The manifest itself goes along, which keeps the installed version tied to
// the digest it is named after.
TEST_F(TunnelHermesInstall, InstallsNodeAndBridgeFilesWithTheirModesAndPointsCurrentAtThem) {
    bundle({{"bin/node", "#!node"}, {"hermes-bridge/lib/index.js", "bridge"}, {"docs/readme", "ignored"}});
    // bundle() wrote the file with 0644. The executable bit set here has to reach the copy, while
    // the folders the installer makes are closed to other users.
    fs::permissions(runtime / "bin" / "node", fs::perms(0755));
    auto installer = make();
    install(*installer);

    const fs::path version = root / "versions" / versionID();
    EXPECT_EQ(filesUnder(version), (std::vector<std::string>{"bin/node", "hermes-bridge/lib/index.js", "manifest.json"}));
    EXPECT_EQ(contents(version / "manifest.json"), contents(runtime / "manifest.json"));
    EXPECT_EQ(contents(version / "hermes-bridge" / "lib" / "index.js"), "bridge");
    EXPECT_EQ(modeOf(version / "bin" / "node"), 0755U);
    EXPECT_EQ(modeOf(version / "hermes-bridge" / "lib"), 0700U);
    EXPECT_EQ(modeOf(root / "versions"), 0700U);
    // The link's target is relative to the folder it lies in and holds no path of this home.
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/" + versionID()));
    // A temporary link that was not renamed or removed would be listed here as well.
    EXPECT_EQ(namesIn(root), (std::vector<std::string>{"current", "versions"}));
}

TEST_F(TunnelHermesInstall, ReusesAnInstalledVersionAsItLiesAndOnlyReplacesTheLink) {
    bundle({{"bin/node", "N"}, {"hermes-bridge/index.js", "I"}});
    auto first = make();
    install(*first);
    const fs::path version = root / "versions" / versionID();
    // A changed file in the installed version shows that nothing is copied again.
    std::ofstream(version / "bin" / "node", std::ios::trunc) << "kept";
    // Points the link at a version that does not exist, so the second install has something to
    // replace although its version is already complete.
    fs::remove(root / "current");
    fs::create_symlink("versions/older", root / "current");

    lumorra::testing::FaultInjectingFileSystem counting;
    // A new installer whose file operations are counted; the first one ran without the counter, so
    // the numbers below belong to the second install alone.
    auto second = make(&counting);
    install(*second);
    EXPECT_EQ(contents(version / "bin" / "node"), "kept");
    // Nothing copied: the one folder opened is the link's, the one rename the link's.
    EXPECT_EQ(counting.count(core::FileOperation::open), 1);
    EXPECT_EQ(counting.count(core::FileOperation::openAt), 0);
    EXPECT_EQ(counting.count(core::FileOperation::renameAt), 1);
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/" + versionID()));

    // Another manifest is another version; the first stays.
    bundle({{"bin/node", "N2"}, {"hermes-bridge/index.js", "I"}});
    install(*second);
    EXPECT_TRUE(fs::exists(version));
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/" + versionID()));
}

// The version is copied in full before the link moves, so a failure at that last step has to leave
// users of "current" on the older target.
TEST_F(TunnelHermesInstall, AFailedLinkRenameLeavesTheOldLinkAndNoNewOne) {
    bundle({{"bin/node", "N"}, {"hermes-bridge/index.js", "I"}});
    fs::create_directories(root);
    fs::create_symlink("versions/older", root / "current");
    lumorra::testing::FaultInjectingFileSystem files;
    // The copy's two renames (manifest, staging) come first; the third is the link's.
    files.inject({core::FileOperation::renameAt, 3, lumorra::testing::Fault::fail});
    auto installer = make(&files);
    EXPECT_EQ(failureOf(*installer), Case::invalidRuntimePath);
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/older"));
    // The new link is made under another name and renamed into place. Had it stayed after the
    // failed rename, it would be a third entry.
    EXPECT_EQ(namesIn(root), (std::vector<std::string>{"current", "versions"}));
}

TEST_F(TunnelHermesInstall, ValidatesRuntimePathsInsideTheRoot) {
    put("hermes-bridge/ok.js", "ok");
    fs::create_directories(runtime / "hermes-bridge" / "folder");
    fs::create_symlink(runtime / "hermes-bridge" / "ok.js", runtime / "hermes-bridge" / "link.js");
    // A real file beside the runtime: "hermes-bridge//../../outside.js" leads to it, so that path
    // is refused for leaving the root and not for a missing file.
    put("../outside.js", "x");
    auto installer = make();
    // An empty or absolute path is refused, and so is any ".." part, even in
    // "hermes-bridge/../hermes-bridge/ok.js", which ends at a good file. A link is refused
    // although its target lies inside the runtime, as are a folder and a name that does not exist.
    for (const char* bad : {"", "/etc/passwd", "hermes-bridge/../hermes-bridge/ok.js", "..", "hermes-bridge//../../outside.js",
                            "hermes-bridge/link.js", "hermes-bridge/folder", "hermes-bridge/none.js"}) {
        SCOPED_TRACE(bad);
        try {
            installer->validatedRuntimeFile(bad, runtime);
            ADD_FAILURE() << "accepted";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.which(), Case::invalidRuntimePath);
        }
    }
    // A "." part is harmless and is dropped, so the returned path is the plain one.
    EXPECT_EQ(installer->validatedRuntimeFile("hermes-bridge/./ok.js", runtime), runtime / "hermes-bridge" / "ok.js");
}

// The checks made before an install changes anything, one condition to a row. The app has to lie
// at an absolute path outside disk images and translocated folders, since the job's property list
// keeps that path. The provider has to be plain http on the loopback host: the LAN row fails on
// its address, the https row on its scheme. A missing runtime matters only when the caller asks
// for one.
TEST_F(TunnelHermesInstall, VerifiesLocationProviderAndRuntime) {
    const HermesProviderEvidence lan{"http://192.168.1.20:11434", 11434, TunnelProbe::Ok{}, {}, false};
    const HermesProviderEvidence secure{"https://127.0.0.1:11434", 11434, TunnelProbe::Ok{}, {}, false};
    struct Row {
        const char* name;
        std::optional<fs::path> execAgent;
        std::optional<HermesProviderEvidence> provider;
        bool requireRuntime;
        bool manifest;
        std::optional<Case> expected;
    };
    const std::vector<Row> rows{
        {"node form, default provider", std::nullopt, std::nullopt, false, false, std::nullopt},
        {"installed app", fs::path("/Applications/Lumorra.app/Contents/MacOS/Lumorra"), std::nullopt, true, true,
         std::nullopt},
        {"relative app", fs::path("Lumorra.app/Contents/MacOS/Lumorra"), std::nullopt, false, false,
         Case::appLocationNotInstallable},
        {"translocated", fs::path("/private/var/folders/x/AppTranslocation/1/d/Lumorra.app/Contents/MacOS/Lumorra"),
         std::nullopt, false, false, Case::appLocationNotInstallable},
        {"disk image", fs::path("/Volumes/Lumorra/Lumorra.app/Contents/MacOS/Lumorra"), std::nullopt, false, false,
         Case::appLocationNotInstallable},
        {"lan provider", std::nullopt, lan, false, false, Case::nonLoopbackProvider},
        {"https provider", std::nullopt, secure, false, false, Case::nonLoopbackProvider},
        {"runtime needed and missing", std::nullopt, std::nullopt, true, false, Case::bundledArtifactMissing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removed for each row, so the manifest is there exactly when the row asks for it.
        fs::remove_all(runtime);
        if (row.manifest) bundle({{"bin/node", "N"}, {"hermes-bridge/index.js", "I"}});
        auto installer = make(nullptr, row.execAgent);
        std::optional<Case> got;
        try {
            installer->verifyHermes(row.provider, row.requireRuntime);
        } catch (const Failure& failure) {
            got = failure.which();
        }
        EXPECT_EQ(got, row.expected);
    }
}

TunnelProvision provisionWith(std::string relayToken, std::string wsUrl) {
    return TunnelProvision{"t1", "hermes", "pine", "tok", std::move(relayToken), std::move(wsUrl), false, true};
}

// The port stays 11434 even when the URL names another, as in the 8080 row below; what decides
// there is the base URL's text.
HermesProviderEvidence providerAt(std::string baseURL, std::vector<std::string> models) {
    return HermesProviderEvidence{std::move(baseURL), 11434, TunnelProbe::Ok{}, std::move(models), false};
}

// The previous configuration, the secret store and the new provision are merged without any
// installer object. Key and model survive only while the base URL stays the same text, so a key is
// not carried over to another provider.
TEST(TunnelHermesConfigValues, KeepsKeyAndModelOnlyForTheSameProvider) {
    const nlohmann::json previous = {
        {"providerBaseURL", "http://127.0.0.1:11434"}, {"model", "llama3"}, {"apiKey", " file-key "}};
    // The stored key differs from the one in the file, so each row shows which source was used.
    const HermesBridgeSecretValue stored{"old-token", "store-key"};
    const std::string custom = "wss://relay.example:8443";
    // `apiKey`, `model` and `relayUrl` are the expected results, and no value means that the field
    // is left out of the configuration.
    struct Row {
        const char* name;
        HermesProviderEvidence provider;
        bool legacy;
        std::string wsUrl;
        std::optional<std::string> apiKey;
        std::optional<std::string> model;
        std::optional<std::string> relayUrl;
    };
    const std::vector<Row> rows{
        {"same provider, model listed", providerAt("http://127.0.0.1:11434", {"qwen", "llama3"}), false,
         custom + "/relay", "store-key", "llama3", custom},
        {"legacy launcher reads the file", providerAt("http://127.0.0.1:11434", {"llama3"}), true, custom,
         "file-key", "llama3", custom},
        {"no models listed", providerAt("http://127.0.0.1:11434", {}), false, custom, "store-key", "llama3", custom},
        {"model gone", providerAt("http://127.0.0.1:11434", {"qwen"}), false, custom, "store-key", "qwen", custom},
        {"other base URL", providerAt("http://localhost:11434", {"qwen", "llama3"}), false, custom, std::nullopt,
         "qwen", custom},
        {"other base URL, no models", providerAt("http://127.0.0.1:8080", {}), false,
         std::string(Installer::kProductionRelayOrigin) + "/v1/relay", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The token goes in as " token\n" and must come out trimmed in every row. With the legacy
        // launcher the key comes from the file, trimmed as well: " file-key " becomes "file-key".
        const auto values = Installer::hermesConfigValues(provisionWith(" token\n", row.wsUrl), row.provider, previous,
                                                          stored, row.legacy);
        EXPECT_EQ(values.secret, (HermesBridgeSecretValue{"token", row.apiKey}));
        EXPECT_EQ(values.fields, (HermesJobConfigFields{"pine", row.provider.baseURL, row.model, row.relayUrl}));
    }
    // No previous configuration: nothing kept.
    const auto fresh = Installer::hermesConfigValues(provisionWith("token", custom), providerAt("http://127.0.0.1:11434", {}),
                                                     std::nullopt, stored, false);
    EXPECT_EQ(fresh.secret.apiKey, std::nullopt);
    EXPECT_EQ(fresh.fields.model, std::nullopt);
    // Empty text, text that is blank once trimmed, and a control character inside a token are all
    // refused. The hex escape ends before the "t", which is no hexadecimal digit, so the last
    // value is "bad", one control character and "token".
    for (const char* token : {"", "  \n", "bad\x01token"}) {
        try {
            Installer::hermesConfigValues(provisionWith(token, custom), providerAt("http://127.0.0.1:11434", {}), previous,
                                          stored, false);
            ADD_FAILURE() << "accepted a blank or invalid relay token";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.which(), Case::configWriteFailed);
        }
    }
}

// Follows one install from end to end over an earlier configuration, link and stored secret. The
// snapshot must be on record before the job is written, because a rollback after a failure at any
// later point depends on it.
TEST_F(TunnelHermesInstall, RecordsTheSnapshotThenWritesTheJobWithItsRuntimeAndStartsIt) {
    bundle({{"bin/node", "N"}, {"hermes-bridge/index.js", "I"}});
    const std::string old = R"({"providerBaseURL":"http://127.0.0.1:11434","model":"llama3"})";
    fs::create_directories(home.path() / ".lumorra");
    std::ofstream(home.path() / ".lumorra" / "hermes-bridge.json") << old;
    fs::create_directories(root);
    fs::create_symlink("versions/older", root / "current");
    // The first two steps are optional and both fail, bootout with status 5 and remove by
    // throwing. The install has to go on to the required bootstrap and kickstart regardless.
    job->plan = {{{{"bootout", "gui/501/ai.lumorra.hermes-bridge"}, false},
                  {{"remove", "throws"}, false},
                  {{"bootstrap", "gui/501", "plist"}, true},
                  {{"kickstart", "-k", "gui/501/ai.lumorra.hermes-bridge"}, true}},
                 true};
    launchctl->status["bootout"] = 5;
    secrets->write({"old-token", "store-key"});
    auto installer = make();
    const auto error = installHermes(*installer, provisionWith("token", "wss://relay.example/r"),
                                     providerAt("http://127.0.0.1:11434", {"llama3"}), true);
    ASSERT_FALSE(error);

    // The state before the install: generation 7, the old configuration's bytes, no property list,
    // the stored secret, the old link's target, a job that was loaded, and no reload yet. The job
    // counts as loaded because the log answers 0 to print when no status is set.
    const Installer::HermesTransaction before{7, std::vector<std::uint8_t>(old.begin(), old.end()), std::nullopt,
                                              HermesBridgeSecretValue{"old-token", "store-key"}, "versions/older",
                                              true, false};
    EXPECT_EQ(job->recordAtInstall, before);
    EXPECT_TRUE(job->busyAtInstall);
    auto after = before;
    // The one field that changes after the snapshot. It comes from the plan, which the installer
    // learns when the job is about to start.
    after.reloaded = true;
    EXPECT_EQ(installer->hermesTransaction(), after);
    EXPECT_EQ(job->fields, (HermesJobConfigFields{"pine", "http://127.0.0.1:11434", "llama3", "wss://relay.example"}));
    // The base URL is the same as before, so the key from the store is kept beside the new token.
    EXPECT_EQ(job->secret, (HermesBridgeSecretValue{"token", "store-key"}));
    EXPECT_EQ(job->form, std::nullopt);
    EXPECT_EQ(steps, (std::vector<TunnelAgentTransactionStep>{
                         TunnelAgentTransactionStep::selectingProvider, TunnelAgentTransactionStep::installingRuntime,
                         TunnelAgentTransactionStep::writingService, TunnelAgentTransactionStep::startingService}));
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/" + versionID()));
    EXPECT_EQ(modeOf(root / "logs"), 0700U);
    // The old file was made with the process's default mode; the replacement has to be readable by
    // its owner alone.
    EXPECT_EQ(modeOf(job->configuration), 0600U);
    EXPECT_EQ(contents(job->configuration), "{\"subdomain\":\"pine\"}\n");
    // The print comes first because it tells the snapshot whether the job was loaded. After that
    // the plan's commands run in their given order, failed optional ones included.
    EXPECT_EQ(launchctl->calls, (std::vector<std::string>{"print gui/501/ai.lumorra.hermes-bridge",
                                                          "bootout gui/501/ai.lumorra.hermes-bridge",
                                                          "remove throws",
                                                          "bootstrap gui/501 plist",
                                                          "kickstart -k gui/501/ai.lumorra.hermes-bridge"}));
    // In the Node form the job reads its secrets from the configuration file, so they must not be
    // stripped from it.
    EXPECT_EQ(job->strips, 0);
    // Still pending for the commit; the run itself is over.
    EXPECT_TRUE(installer->hermesGate().busy());
    // Lowered by hand here, where a caller would commit or roll back. The gate then shows free, so
    // the install's own run no longer counts.
    installer->hermesGate().setPending(false);
    EXPECT_FALSE(installer->hermesGate().busy());
}

TEST_F(TunnelHermesInstall, TheExecAgentFormIsPassedOnAndStripsTheFileSecrets) {
    // No reload in this plan and a single required step. The strip of the file's secrets has to
    // follow from the app's form, not from a reload.
    job->plan = {{{{"bootstrap", "gui/501", "plist"}, true}}, false};
    auto installer = make(nullptr, fs::path("/Applications/Lumorra.app/Contents/MacOS/Lumorra"));
    ASSERT_FALSE(installHermes(*installer, provisionWith("token", "wss://relay.example"), std::nullopt, false));
    EXPECT_EQ(job->form, fs::path("/Applications/Lumorra.app/Contents/MacOS/Lumorra"));
    EXPECT_EQ(job->strips, 1);
    EXPECT_EQ(installer->hermesTransaction()->reloaded, false);
    // No provider was passed, so the default one is written to the configuration.
    EXPECT_EQ(job->fields->providerBaseURL, Installer::defaultHermesProvider().baseURL);
}

TEST_F(TunnelHermesInstall, FailuresAfterTheSnapshotLeaveTheRecordAndEarlierOnesChangeNothing) {
    // Turns an exception into a comparable value. An exception of another type becomes
    // `cancelled`, a case that no check in this test expects, so it shows up as a mismatch.
    auto failureCase = [](std::exception_ptr error) -> std::optional<Failure> {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const Failure& failure) {
            return failure;
        } catch (...) {
            return Failure(Case::cancelled);  // not expected here: any other error
        }
        return std::nullopt;
    };
    {
        SCOPED_TRACE("a required step exits non-zero");
        // The bootstrap fails with 37, so the kickstart after it must not run: the last call noted
        // is the bootstrap. The status is passed on inside the failure.
        job->plan = {{{{"bootstrap", "gui/501", "plist"}, true}, {{"kickstart", "-k", "x"}, true}}, false};
        launchctl->status["bootstrap"] = 37;
        auto installer = make();
        EXPECT_EQ(failureCase(installHermes(*installer, provisionWith("token", "wss://relay.example"), std::nullopt, false)),
                  Failure::launchctlFailed(37));
        EXPECT_EQ(launchctl->calls.back(), "bootstrap gui/501 plist");
        EXPECT_TRUE(installer->hermesTransaction().has_value());
        launchctl->status.clear();
    }
    {
        SCOPED_TRACE("the configuration cannot be written");
        // A regular file where the configuration's folder should be, so no folder can be made
        // there and the write has to fail. That happens after the snapshot, and so the record
        // stays.
        std::ofstream(home.path() / "blocker") << "x";
        auto installer = make();
        job->configuration = home.path() / "blocker" / "hermes-bridge.json";
        EXPECT_EQ(failureCase(installHermes(*installer, provisionWith("token", "wss://relay.example"), std::nullopt, false)),
                  Failure(Case::configWriteFailed));
        EXPECT_TRUE(installer->hermesTransaction().has_value());
    }
    {
        SCOPED_TRACE("a linked previous configuration");
        fs::create_directories(home.path() / ".lumorra");
        fs::remove(home.path() / ".lumorra" / "hermes-bridge.json");  // the first case's job wrote one
        std::ofstream(home.path() / "elsewhere.json") << "{}";
        fs::create_symlink(home.path() / "elsewhere.json", home.path() / ".lumorra" / "hermes-bridge.json");
        // The job is shared with the cases above and still holds their record. Once it is cleared,
        // a value here would mean that the job was reached.
        job->recordAtInstall.reset();
        auto installer = make();
        const auto error = installHermes(*installer, provisionWith("token", "wss://relay.example"), std::nullopt, false);
        // The read error keeps its own type and is not turned into an install failure. It comes up
        // while the snapshot is being taken, so there is no record, nothing for a rollback to do,
        // and a free gate.
        EXPECT_THROW(std::rethrow_exception(error), TunnelProbeFileError);
        EXPECT_FALSE(installer->hermesTransaction().has_value());
        EXPECT_FALSE(job->recordAtInstall.has_value());
        EXPECT_FALSE(installer->hermesGate().busy());
    }
    {
        SCOPED_TRACE("a non-loopback provider");
        auto installer = make();
        EXPECT_EQ(failureCase(installHermes(*installer, provisionWith("token", "wss://relay.example"),
                                            providerAt("http://10.0.0.2:11434", {}), false)),
                  Failure(Case::nonLoopbackProvider));
        // The provider is checked ahead of the snapshot, so a refusal leaves no record.
        EXPECT_FALSE(installer->hermesTransaction().has_value());
    }
}

// The job's print through the real process runner: a cancel while launchctl runs ends the install as
// cancelled before any record is stored, so no rollback takes the job for one that was not loaded.
TEST_F(TunnelHermesInstall, ACancelDuringTheJobPrintEndsAsCancelledBeforeAnythingIsRecorded) {
    const fs::path started = home.path() / "started";
    launchctlProgram = home.path() / "launchctl";
    // Creates the marker file and then becomes sleep through exec, so the process started as
    // launchctl is itself the one that hangs, with no shell in between.
    std::ofstream(*launchctlProgram) << "#!/bin/sh\n: > '" << started.string() << "'\nexec sleep 600\n";
    fs::permissions(*launchctlProgram, fs::perms::owner_all);
    auto installer = make();
    auto progress = [](TunnelAgentTransactionStep) {};
    lumorra::testing::TestTask<void> task(
        io.get_executor(),
        installer->installHermes(provisionWith("token", "wss://relay.example"), std::nullopt, 7, false, progress));
    // Waiting for the marker makes the cancel land while the program is running. An earlier cancel
    // could end the install before it got to the print.
    lumorra::testing::runUntil(io, [&] { return fs::exists(started); });
    task.cancel();
    lumorra::testing::runUntil(io, [&] { return task.done(); });
    ASSERT_TRUE(task.error());
    try {
        std::rethrow_exception(task.error());
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.which(), Case::cancelled);
    } catch (...) {
        ADD_FAILURE() << "not a TunnelAgentInstallFailure";
    }
    EXPECT_EQ(installer->hermesTransaction(), std::nullopt);
    EXPECT_FALSE(installer->hermesGate().busy());
    EXPECT_FALSE(job->recordAtInstall.has_value());  // the job was never written
}

// Adds the paths an install changes and a way to run a rollback to its end. Tests set up the
// earlier state with write(), install or store a record, and then compare files, link, store and
// launchctl calls with what was there before.
class TunnelHermesRollback : public TunnelHermesInstall {
protected:
    fs::path configuration = home.path() / ".lumorra" / "hermes-bridge.json";
    fs::path plist() const { return home.path() / "Library" / "LaunchAgents" / "ai.lumorra.hermes-bridge.plist"; }
    std::string target = "gui/501/ai.lumorra.hermes-bridge";

    // A rollback must not throw, not even when its steps fail or its generation is not the
    // recorded one, so the check sits here and covers each call.
    void rollback(Installer& installer, std::int64_t generation) {
        lumorra::testing::TestTask<void> task(io.get_executor(), installer.rollbackHermes(generation));
        lumorra::testing::runUntil(io, [&] { return task.done(); });
        EXPECT_FALSE(task.error());
    }
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
};

TEST_F(TunnelHermesRollback, AFreshInstallLeavesNoneOfItsFilesAndTheJobIsBootedOut) {
    bundle({{"bin/node", "N"}, {"hermes-bridge/index.js", "I"}});
    job->plan = {{{{"bootstrap", "gui/501", "plist"}, true}, {{"kickstart", "-k", target}, true}}, false};
    // Print fails, so the snapshot notes a job that was not loaded. A rollback then has to end
    // with no job, not with a restart of the old one.
    launchctl->status["print"] = 113;
    auto installer = make();
    ASSERT_FALSE(installHermes(*installer, provisionWith("token", "wss://relay.example"), std::nullopt, true));
    ASSERT_TRUE(fs::exists(configuration));
    ASSERT_TRUE(fs::exists(plist()));
    ASSERT_TRUE(fs::is_symlink(root / "current"));

    // From here on print answers 0, as it would after the bootstrap. That is what makes the
    // rollback send a bootout.
    launchctl->status.erase("print");  // loaded now
    launchctl->calls.clear();
    rollback(*installer, 7);
    EXPECT_EQ(job->rollbacks, (std::vector<RecordingJob::Rollback>{{std::nullopt, false, false}}));
    EXPECT_FALSE(fs::exists(configuration));
    EXPECT_FALSE(fs::exists(plist()));
    EXPECT_FALSE(fs::is_symlink(root / "current"));
    EXPECT_TRUE(fs::exists(root / "versions" / versionID()));  // versions are never undone
    EXPECT_EQ(launchctl->calls, (std::vector<std::string>{"print " + target, "bootout " + target}));
    EXPECT_TRUE(job->busyDuringRollback);
    EXPECT_FALSE(installer->hermesGate().busy());
    EXPECT_EQ(installer->hermesTransaction(), std::nullopt);
}

TEST_F(TunnelHermesRollback, AnInstallOverAnEarlierOneIsPutBackByteForByte) {
    // The stray whitespace at the end would be lost if the configuration were parsed and written
    // again, so equality shows that the very bytes were kept.
    const std::string oldConfig = "{\"providerBaseURL\":\"http://127.0.0.1:11434\"}\n\t";
    const std::string oldPlist = "<?xml version=\"1.0\"?>\n<plist>old</plist>";
    const HermesBridgeSecretValue oldStore{"old-token", "store-key"};
    struct Row {
        const char* name;
        bool reload;
        std::vector<std::string> restart;
    };
    // The same install with the plan's reload flag off and on. A job that was just restarted needs
    // one kickstart to pick up the old files; a reloaded one has to be booted out and
    // bootstrapped, so that the old property list is the one loaded.
    const std::vector<Row> rows{
        {"kickstarted", false, {"kickstart -k " + target}},
        {"reloaded", true, {"bootout " + target, "bootstrap gui/501 " + plist().string()}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row's name is the bridge file's text, so each round has its own version to copy and
        // link.
        bundle({{"bin/node", "N"}, {"hermes-bridge/index.js", row.name}});
        write(configuration, oldConfig);
        write(plist(), oldPlist);
        // The rollback of the round before put this link back, and create_symlink fails when the
        // name is taken. In the first round there is nothing to remove, which is no error.
        fs::remove(root / "current");
        fs::create_directories(root);
        fs::create_symlink("versions/older", root / "current");
        secrets->write(oldStore);
        job->plan = {{{{"kickstart", "-k", target}, true}}, row.reload};
        job->rollbacks.clear();
        auto installer = make();
        ASSERT_FALSE(installHermes(*installer, provisionWith("token", "wss://relay.example"), std::nullopt, true));
        // Makes sure that the install really changed both files; otherwise finding the old text
        // after the rollback would prove nothing.
        ASSERT_NE(contents(configuration), oldConfig);
        ASSERT_NE(contents(plist()), oldPlist);

        launchctl->calls.clear();
        rollback(*installer, 7);
        EXPECT_EQ(job->rollbacks, (std::vector<RecordingJob::Rollback>{{oldStore, true, row.reload}}));
        EXPECT_EQ(contents(configuration), oldConfig);
        EXPECT_EQ(contents(plist()), oldPlist);
        EXPECT_EQ(modeOf(configuration), 0600U);
        EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/older"));
        EXPECT_EQ(launchctl->calls, row.restart);
    }
}

TEST_F(TunnelHermesRollback, OnlyTheRecordedGenerationRollsBackAndCommitForgetsAnyGeneration) {
    auto installer = make();
    // Stored by hand, with no install behind it. Generation 4 was loaded before and had no files,
    // secret or link.
    const Installer::HermesTransaction record{4, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, false};
    installer->storeHermesTransaction(record);
    // Generation 3 is not the recorded one, so nothing is undone and the record stays for the
    // right call.
    rollback(*installer, 3);
    EXPECT_EQ(job->rollbacks.size(), 0U);
    EXPECT_EQ(installer->hermesTransaction(), record);
    EXPECT_TRUE(installer->hermesGate().busy());  // still pending

    {
        // Another run in progress keeps the gate busy after the rollback, which lowers only its own count.
        const Installer::HermesRun other = installer->hermesRun();
        rollback(*installer, 4);
        EXPECT_EQ(job->rollbacks.size(), 1U);
        EXPECT_TRUE(job->busyDuringRollback);
        EXPECT_TRUE(installer->hermesGate().busy());
    }
    EXPECT_FALSE(installer->hermesGate().busy());
    // The first rollback used up the record, so asking again for the same generation does not
    // reach the job.
    rollback(*installer, 4);
    EXPECT_EQ(job->rollbacks.size(), 1U);

    installer->commit(TunnelAgentMode::hermes);  // nothing open
    installer->storeHermesTransaction({8, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false});
    // Committing the other mode leaves the Hermes record open. The commit of the Hermes mode then
    // drops it whatever its generation, and the rollback of 8 finds nothing left to undo.
    installer->commit(TunnelAgentMode::varnicle);
    EXPECT_TRUE(installer->hermesTransaction().has_value());
    installer->commit(TunnelAgentMode::hermes);
    EXPECT_EQ(installer->hermesTransaction(), std::nullopt);
    EXPECT_FALSE(installer->hermesGate().busy());
    rollback(*installer, 8);
    EXPECT_EQ(job->rollbacks.size(), 1U);
}

TEST_F(TunnelHermesRollback, EachRestoreStepStandsAloneAndNothingFails) {
    // The link's rename fails; the property list and configuration are still put back.
    write(configuration, "B");
    fs::create_directories(root);
    fs::create_symlink("versions/new", root / "current");
    lumorra::testing::FaultInjectingFileSystem files;
    files.inject({core::FileOperation::renameAt, 1, lumorra::testing::Fault::fail});
    // These follow the job's own bootout, which is sent because the record says the job was not
    // loaded and print now answers 0. The statuses below are therefore 0 for the bootout, 5 for
    // the kickstart and -1 for the command that throws.
    job->extraCommands = {{"kickstart", "5"}, {"remove", "throws"}};
    launchctl->status["kickstart"] = 5;
    // The job itself fails as well, after all its steps. The rollback still has to finish without
    // an error and free the gate.
    job->throwsAtEnd = true;
    auto installer = make(&files);
    // Unlike after an install, the files on disk and this record were made by hand: "A" has to
    // replace "B" in the configuration, "P" has to appear as the property list, and the link would
    // go back to "versions/older".
    installer->storeHermesTransaction({2, std::vector<std::uint8_t>{'A'}, std::vector<std::uint8_t>{'P'}, std::nullopt,
                                       "versions/older", false, false});
    rollback(*installer, 2);
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/new"));
    // The link that could not be renamed into place must be cleared away too.
    EXPECT_EQ(namesIn(root), std::vector<std::string>{"current"});
    EXPECT_EQ(contents(plist()), "P");
    EXPECT_EQ(contents(configuration), "A");
    // launchctl's status, and -1 for a run that failed.
    EXPECT_EQ(job->statuses, (std::vector<std::int32_t>{0, 5, -1}));
    EXPECT_FALSE(installer->hermesGate().busy());

    // Without an earlier link a folder at "current" is not the install's and stays.
    fs::remove(root / "current");
    fs::create_directories(root / "current" / "mine");
    job->throwsAtEnd = false;
    job->extraCommands.clear();
    // A record with no earlier files, so the property list and configuration that the first
    // rollback wrote are now removed.
    installer->storeHermesTransaction({3, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false});
    rollback(*installer, 3);
    EXPECT_TRUE(fs::is_directory(root / "current" / "mine"));
    EXPECT_FALSE(fs::exists(plist()));
    EXPECT_FALSE(fs::exists(configuration));
}

// Every file and link an install writes, and every one its rollback puts back or removes, reaches the
// disk before it counts: the new bytes flushed, renamed within their open folder, the folder flushed; a
// runtime copy flushed file by file and folder by folder before it gets its name, and "current"'s folder
// flushed before and after the link moves. The secret store flushes its folder after its rename too.
TEST_F(TunnelHermesRollback, AnInstallAndItsRollbackFlushEveryFileAndLinkInOrder) {
    ownJob = true;
    lumorra::testing::FaultInjectingFileSystem files;
    const fs::path storeFolder = home.path() / "Library/Application Support/Lumorra/Development/HermesBridge";
    // The secret store writes through the same recording file system as the installer, so its
    // steps appear in one trace in their true order. The last argument is a callback that answers
    // true.
    secrets = std::make_shared<HermesBridgeSecrets>(
        home.path(), std::make_shared<DevelopmentComputerHarnessSecretStorage>(storeFolder, "credential", files),
        [] { return true; });
    bundle({{"bin/node", "N"}, {"hermes-bridge/index.js", "I"}});
    write(configuration, R"({"providerBaseURL":"http://127.0.0.1:11434"})");
    fs::create_directories(root);
    fs::create_symlink("versions/older", root / "current");
    // With no job loaded before, the rollback has no earlier job to bring back.
    launchctl->status["print"] = 113;
    auto installer = make(&files);
    ASSERT_FALSE(installHermes(*installer, provisionWith("token", "wss://relay.example"), std::nullopt, true));

    const std::string store = "Library/Application Support/Lumorra/Development/HermesBridge";
    const std::string hermes = "Library/Application Support/Lumorra/HermesBridge";
    const std::string staging = hermes + "/versions/.staging-*";
    const std::string config = ".lumorra/hermes-bridge.json";
    const std::string list = "Library/LaunchAgents/ai.lumorra.hermes-bridge.plist";
    // The steps of one file replacement: a temporary file is opened and flushed, then renamed over
    // the name, then the folder is flushed. Without the first flush a crash could leave the new
    // name on incomplete bytes, and without the last one the rename itself could be lost. The "*"
    // covers the part of a temporary name that differs from run to run.
    const auto replaced = [](const std::string& folder, const std::string& name) {
        return std::vector<std::string>{"openAt " + folder + "/." + name + "-*.tmp", "fsync " + folder + "/." + name + "-*.tmp",
                                        "renameAt " + folder + "/" + name, "fsync " + folder};
    };
    const auto linked = [&] {
        return std::vector<std::string>{"fsync " + hermes, "renameAt " + hermes + "/current", "fsync " + hermes};
    };
    // Each folder made is flushed into its parent at once: the store's two, then versions, the staging copy and
    // its two folders, LaunchAgents and the logs.
    const auto madeIn = [](const std::string& parent) { return "fsync " + parent; };
    const std::string support = "Library/Application Support/Lumorra";
    // The secret is stored before anything else. After it come the version folders and the two
    // runtime files, each flushed while still under the staging name.
    std::vector<std::string> expected{madeIn(support),
                                      madeIn(support + "/Development"),
                                      "fsync " + store + "/.credential.*.tmp",
                                      "rename " + store + "/credential",
                                      "fsync " + store,
                                      madeIn(hermes),
                                      madeIn(hermes + "/versions"),
                                      madeIn(staging),
                                      "fsync " + staging + "/bin/node",
                                      madeIn(staging),
                                      "fsync " + staging + "/hermes-bridge/index.js"};
    // The manifest goes into the staging copy last. Then its folders are flushed, the copy gets
    // its version name, and the folders above are flushed, all before the link moves. The
    // configuration and property list follow the link, so the job's files are written once the
    // runtime they point to is in place.
    for (auto part : {replaced(staging, "manifest.json"),
                      std::vector<std::string>{"fsync " + staging + "/hermes-bridge", "fsync " + staging + "/bin",
                                               "renameAt " + hermes + "/versions/" + versionID(),
                                               "fsync " + hermes + "/versions", "fsync " + hermes},
                      linked(), std::vector<std::string>{madeIn("Library"), madeIn(hermes)},
                      replaced(".lumorra", "hermes-bridge.json"),
                      replaced("Library/LaunchAgents", "ai.lumorra.hermes-bridge.plist")}) {
        expected.insert(expected.end(), part.begin(), part.end());
    }
    const std::vector<std::string> installed = testing::durabilityTrace(files, home.path());
    EXPECT_EQ(installed, expected);
    // An empty list means that no change made through this file system was left without a flush.
    EXPECT_EQ(lumorra::testing::unflushedChanges(files.effects()), std::vector<std::string>{});

    // Back to the store without a value, the earlier link and configuration, and no property list.
    rollback(*installer, 7);
    std::vector<std::string> undone = testing::durabilityTrace(files, home.path());
    // The trace holds everything since the start, so the install's entries are cut from the front
    // to leave the rollback's. The smaller of the two sizes keeps the erase within bounds if the
    // second trace were shorter; the comparison below then reports the difference.
    undone.erase(undone.begin(), undone.begin() + static_cast<std::ptrdiff_t>(std::min(installed.size(), undone.size())));
    // Nothing was stored before this install, so the value's file is removed and its folder
    // flushed. The link, property list and configuration follow in that order.
    expected = {"unlink " + store + "/credential", "fsync " + store};
    for (auto part : {linked(), std::vector<std::string>{"unlinkAt " + list, "fsync Library/LaunchAgents"},
                      replaced(".lumorra", "hermes-bridge.json")}) {
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(undone, expected);
    EXPECT_EQ(lumorra::testing::unflushedChanges(files.effects()), std::vector<std::string>{});
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/older"));
    EXPECT_EQ(contents(configuration), R"({"providerBaseURL":"http://127.0.0.1:11434"})");
    EXPECT_FALSE(fs::exists(plist()));
    EXPECT_EQ(secrets->storedValue(), std::nullopt);
}

// The same rollbacks with the installer's own launchctl against this test's job supervisor.
// The installer's own job: what it writes and starts, and what its rollback leaves.
TEST_F(TunnelHermesRollback, TheInstallersOwnJobWritesTheNodeFormAndItsRollbackEmptiesTheStore) {
    ownJob = true;
    bundle({{"bin/node", "N"}, {"hermes-bridge/index.js", "I"}});
    launchctl->status["print"] = 113;
    auto installer = make();
    // Neither a configuration nor a stored secret was there before, so there is no key to keep:
    // the file gets the token alone, in the Node form that reads it from there.
    ASSERT_FALSE(installHermes(*installer, provisionWith("token", "wss://relay.example"), std::nullopt, true));
    const nlohmann::json config = nlohmann::json::parse(contents(configuration));
    EXPECT_EQ(config.value("relayToken", ""), "token");
    EXPECT_FALSE(config.contains("apiKey"));
    EXPECT_EQ(modeOf(configuration), 0600U);
    const std::string list = contents(plist());
    EXPECT_NE(list.find("<key>HERMES_BRIDGE_CONFIG</key>"), std::string::npos) << list;
    EXPECT_NE(list.find((root / "current/hermes-bridge/dist/main.js").string()), std::string::npos) << list;
    // The token also goes to the store in the Node form. The store was empty before, so the
    // rollback has to empty it again and not leave the new token behind.
    EXPECT_EQ(secrets->storedValue(), (HermesBridgeSecretValue{"token", std::nullopt}));
    // The job was not loaded, so there is no bootout ahead of the bootstrap.
    EXPECT_EQ(launchctl->calls, (std::vector<std::string>{"print " + target, "bootstrap gui/501 " + plist().string(),
                                                          "kickstart -k " + target}));

    launchctl->status.erase("print");
    launchctl->calls.clear();
    rollback(*installer, 7);
    EXPECT_EQ(secrets->storedValue(), std::nullopt);
    EXPECT_FALSE(fs::exists(configuration));
    EXPECT_FALSE(fs::exists(plist()));
    EXPECT_EQ(launchctl->calls, (std::vector<std::string>{"print " + target, "bootout " + target}));
}

TEST_F(TunnelHermesRollback, TheInstallersOwnJobMovesALoadedNodeJobToTheExecAgentWithoutFileSecrets) {
    ownJob = true;
    const std::string app = "/Applications/Lumorra.app/Contents/MacOS/Lumorra";
    // Secrets in the file as the Node form keeps them. Once the app's form is loaded, neither may
    // be left there.
    write(configuration, R"({"relayToken":"old","apiKey":"old-key","providerBaseURL":"http://127.0.0.1:11434"})");
    bundle({{"bin/node", "N"}, {"hermes-bridge/index.js", "I"}});
    // Node runs the job until the install bootstraps it again.
    jobPrint = [this, app]() -> std::optional<LaunchctlPrint> {
        // The printed arguments follow the log: /opt/node until a bootstrap of this property list
        // has been called, the app with --exec-agent after it. The installer can therefore see the
        // old form before the reload and the new one after it.
        const bool again = std::find(launchctl->calls.begin(), launchctl->calls.end(),
                                     "bootstrap gui/501 " + plist().string()) != launchctl->calls.end();
        const std::string words = again ? "\t\t" + app + "\n\t\t--exec-agent\n\t\thermes-bridge\n" : "\t\t/opt/node\n\t\tmain.js\n";
        return LaunchctlPrint{0, "gui/501/ai.lumorra.hermes-bridge = {\n\targuments = {\n" + words + "\t}\n}\n"};
    };
    auto installer = make(nullptr, fs::path(app));
    ASSERT_FALSE(installHermes(*installer, provisionWith("token", "wss://relay.example"), std::nullopt, true));
    const nlohmann::json config = nlohmann::json::parse(contents(configuration));
    EXPECT_FALSE(config.contains("relayToken") || config.contains("apiKey")) << config.dump();
    EXPECT_NE(contents(plist()).find("<string>--exec-agent</string>"), std::string::npos);
    // A loaded job keeps its definition until it is booted out, so the new program needs the pair
    // of bootout and bootstrap. The record then says `reloaded`, which makes a rollback use the
    // same pair.
    EXPECT_EQ(launchctl->calls, (std::vector<std::string>{"print " + target, "bootout " + target,
                                                          "bootstrap gui/501 " + plist().string()}));
    EXPECT_TRUE(installer->hermesTransaction()->reloaded);
}

// Gives each test a supervisor of its own in a private runtime directory, with real processes
// behind the jobs. The launchctl runs have to reach the same directory: options() names it for the
// programs this class starts, and the process's own variable is set for those the installer
// starts. Jobs are addressed in the real user's domain instead of 501.
class TunnelHermesSupervisedRollback : public TunnelHermesRollback {
protected:
    fs::path runtimeDirectory = home.path() / "run";
    std::optional<std::string> previousRuntime;
    std::unique_ptr<lumorra::testing::ChildProcess> supervisor;
    std::string domain = "gui/" + std::to_string(::getuid());
    std::string job_ = domain + "/ai.lumorra.hermes-bridge";

    void SetUp() override {
        fs::create_directories(runtimeDirectory);
        fs::permissions(runtimeDirectory, fs::perms::owner_all);
        // Copied into a string at once, because the setenv that follows may invalidate the pointer
        // from getenv. No value means that the variable was unset, and TearDown then removes it
        // again.
        if (const char* value = std::getenv("XDG_RUNTIME_DIR")) previousRuntime = value;
        ::setenv("XDG_RUNTIME_DIR", runtimeDirectory.c_str(), 1);
        supervisor = std::make_unique<lumorra::testing::ChildProcess>(LUMORRA_LAUNCHD_PROGRAM, std::vector<std::string>{},
                                                                      options());
        // Waits for the supervisor's first line, so no launchctl call is made before it listens.
        const std::optional<std::string> ready = supervisor->readLine();
        ASSERT_TRUE(ready && ready->starts_with("lumorra-launchd listening at ")) << ready.value_or("(none)");
    }
    void TearDown() override {
        // The pointer is null when SetUp ended before the supervisor was made; TearDown still runs
        // then. The supervisor is stopped and waited for before the variable is put back and the
        // home goes.
        if (supervisor) {
            ::kill(supervisor->pid(), SIGTERM);
            supervisor->wait();
        }
        if (previousRuntime) {
            ::setenv("XDG_RUNTIME_DIR", previousRuntime->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        TunnelHermesInstall::TearDown();
    }
    lumorra::testing::ChildProcess::Options options() const {
        lumorra::testing::ChildProcess::Options value;
        value.home = home.path().string();
        value.environment = {{"XDG_RUNTIME_DIR", runtimeDirectory.string()}};
        value.endsWithTest = true;
        return value;
    }

    std::unique_ptr<Installer> makeSupervised() {
        Installer::Arguments arguments;
        if (!ownJob) arguments.hermesJobWriter = job;
        // A print that fails is passed on as status 113 with no text, the same answer the other
        // tests use for a job that is not loaded.
        arguments.hermesLaunchctlPrint = [this](const std::string&) {
            const std::optional<std::string> text = print();
            return text ? LaunchctlPrint{0, *text} : LaunchctlPrint{113, ""};
        };
        arguments.hermesSecrets = secrets;
        arguments.fileSystem = std::make_shared<SystemTunnelProbeFileSystem>(home.path().string(), ::getuid());
        arguments.processRunner = std::make_shared<testing::FakeRunner>();
        arguments.layout = {home.path(), home.path() / "Library" / "Application Support", runtime};
        arguments.temporaryDirectory = home.temporaryRoot();
        arguments.userID = ::getuid();
        Installer::Surroundings surroundings;
        surroundings.main = io.get_executor();
        surroundings.blocking = blocking.get_executor();
        surroundings.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        // No launchctl callback is set here, so the commands of installs and rollbacks go through
        // this program to the supervisor.
        surroundings.launchControl.program = LUMORRA_LAUNCHCTL_PROGRAM;
        auto installer = std::make_unique<Installer>(std::move(arguments), std::move(surroundings));
        job->installer = installer.get();
        job->configuration = configuration;
        return installer;
    }

    // A job that runs `seconds` of sleep, started when loaded.
    static std::string sleeper(int seconds) {
        // The number of seconds tells one property list from another: tests use 601 for the
        // earlier job and 602 for the installed one. RunAtLoad starts the process with the
        // bootstrap, so no kickstart is needed.
        return R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Label</key><string>ai.lumorra.hermes-bridge</string>
<key>ProgramArguments</key><array><string>/bin/sleep</string><string>)" +
               std::to_string(seconds) + R"(</string></array><key>RunAtLoad</key><true/></dict></plist>
)";
    }
    int control(const std::vector<std::string>& arguments) {
        lumorra::testing::ChildProcess run(LUMORRA_LAUNCHCTL_PROGRAM, arguments, options());
        // The output is read to its end before waiting, since a child that fills its pipe would
        // otherwise block and never exit.
        run.readOutputToEnd();
        return run.wait();
    }
    // The supervisor's print of the job; none when it is not loaded.
    std::optional<std::string> print() {
        lumorra::testing::ChildProcess run(LUMORRA_LAUNCHCTL_PROGRAM, {"print", job_}, options());
        std::string text = run.readOutputToEnd();
        if (run.wait() != 0) return std::nullopt;
        return text;
    }
    std::optional<std::string> runningPid() {
        const std::optional<std::string> text = print();
        if (!text) return std::nullopt;
        // The tab and "pid = " make 7 characters, so the number starts at `at` + 7 and runs to the
        // end of the line. For "\tpid = 4242\n" the newline is at `at` + 11, which gives a length
        // of 4. A job that is loaded but not running prints no such line and yields no value.
        const std::size_t at = text->find("\tpid = ");
        if (at == std::string::npos) return std::nullopt;
        return text->substr(at + 7, text->find('\n', at) - at - 7);
    }
};

TEST_F(TunnelHermesSupervisedRollback, AFreshInstallIsBootedOutAndLeavesNoFiles) {
    bundle({{"bin/node", "N"}, {"hermes-bridge/index.js", "I"}});
    job->plistText = sleeper(600);
    job->plan = {{{{"bootstrap", domain, plist().string()}, true}}, false};
    auto installer = makeSupervised();
    ASSERT_FALSE(installHermes(*installer, provisionWith("token", "wss://relay.example"), std::nullopt, true));
    // Waits for a live process, so that the rollback has to end a running job and not just forget
    // a loaded one.
    ASSERT_TRUE(lumorra::testing::eventually([&] { return runningPid().has_value(); }));

    rollback(*installer, 7);
    EXPECT_EQ(print(), std::nullopt);
    EXPECT_FALSE(fs::exists(configuration));
    EXPECT_FALSE(fs::exists(plist()));
    EXPECT_FALSE(fs::is_symlink(root / "current"));
}

TEST_F(TunnelHermesSupervisedRollback, ALoadedJobComesBackWithItsFilesAndIsRestarted) {
    bundle({{"bin/node", "N"}, {"hermes-bridge/index.js", "I"}});
    const std::string oldConfig = "{\"subdomain\":\"before\"}";
    write(configuration, oldConfig);
    write(plist(), sleeper(601));
    fs::create_directories(root);
    fs::create_symlink("versions/older", root / "current");
    // The earlier job is loaded straight through the supervisor, before any installer exists, so
    // the snapshot finds it loaded with its files in place.
    ASSERT_EQ(control({"bootstrap", domain, plist().string()}), 0);
    std::optional<std::string> before;
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        before = runningPid();
        return before.has_value();
    }));

    job->plistText = sleeper(602);
    // A plan without a reload, so the rollback is expected to restart the job with a kickstart.
    // The process ID is what shows the restart, which is why the test waits for a new one after
    // the install and again after the rollback.
    job->plan = {{{{"kickstart", "-k", job_}, true}}, false};
    auto installer = makeSupervised();
    ASSERT_FALSE(installHermes(*installer, provisionWith("token", "wss://relay.example"), std::nullopt, true));
    // The install's own restart is over once another process runs.
    std::optional<std::string> installed;
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        installed = runningPid();
        return installed && installed != before;
    }));

    rollback(*installer, 7);
    EXPECT_EQ(contents(configuration), oldConfig);
    EXPECT_EQ(contents(plist()), sleeper(601));
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/older"));
    // The store was empty, the job was loaded and the install did not reload it.
    EXPECT_EQ(job->rollbacks, (std::vector<RecordingJob::Rollback>{{std::nullopt, true, false}}));
    // Restarted by the rollback: another process again.
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        const std::optional<std::string> now = runningPid();
        return now && now != installed;
    }));
    control({"bootout", job_});
}

TEST_F(TunnelHermesSupervisedRollback, TheInstallersOwnJobRunsNodeOnTheBridgeWithItsConfiguration) {
    ownJob = true;
    const fs::path ran = home.path() / "ran";
    // The runtime's node notes how it was started and stays up.
    const std::string node = "#!/bin/sh\nprintf '%s\\n' \"$HERMES_BRIDGE_CONFIG\" \"$PATH\" \"$@\" > " + ran.string() +
                             "\nexec /bin/sleep 600\n";
    bundle({{"bin/node", node}, {"hermes-bridge/dist/main.js", "M"}});
    // The same text again with the executable bit. The digest in the manifest still holds, and the
    // supervisor can start the copied node.
    put("bin/node", node, fs::perms(0755));
    auto installer = makeSupervised();
    ASSERT_FALSE(installHermes(*installer, provisionWith("token", "wss://relay.example"), std::nullopt, true));
    std::string text;
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        text = contents(ran);
        // The job may be caught while the file is missing or half written, so the poll waits for
        // the last of the three lines.
        return text.ends_with("main.js\n");
    })) << text;
    // The configuration path comes first, then the search path, then the one argument. The search
    // path is a fixed list, so the bridge does not depend on the PATH of whoever ran the install,
    // and the script is addressed through "current", not through a version folder.
    EXPECT_EQ(text, configuration.string() + "\n/usr/bin:/bin:/usr/sbin:/sbin\n" +
                        (root / "current/hermes-bridge/dist/main.js").string() + "\n");
    EXPECT_EQ(nlohmann::json::parse(contents(configuration)).value("relayToken", ""), "token");

    rollback(*installer, 7);
    // Polled, because the job may still be on its way out when the rollback returns.
    EXPECT_TRUE(lumorra::testing::eventually([&] { return !print().has_value(); }));
    EXPECT_EQ(secrets->storedValue(), std::nullopt);
    EXPECT_FALSE(fs::exists(configuration));
    EXPECT_FALSE(fs::exists(plist()));
}

}  // namespace
}  // namespace lumorra::mackit

/*
 * Checks how the setup finds or installs the Ollama app and how it talks to the model server's
 * local API. For installs, the fixture supplies a fake download that copies a locally built zip, a
 * listing read from that zip and a scripted signature verifier; control runs from the search
 * through download, listing, extraction and checks to the final place under the home folder. The
 * API tests use a loopback server instead. Tasks advance while runUntil drives the io_context, and
 * time limits follow a manual clock, so a test waits for a request or marker file before it moves
 * the clock or cancels.
 */
#include "LumorraMacKit/engines/AgentBridgeInstallFailure.h"
#include "LumorraMacKit/engines/AgentBridgeRuntimeProbe.h"
#include "LumorraMacKit/bridges/CursorAgentCLIInstallError.h"
#include "LumorraMacKit/tunnel/HermesProviderSetup.h"

#include "tests/bridges/support/AgentProgramFiles.h"
#include "tests/update/UpdatePackageFixtures.h"

#include "LumorraPlatform/testing/app/FakeArchiveSignatureVerifier.h"

#include "LumorraCore/errors/PosixError.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include <fstream>
#include <regex>
#include <utility>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumorra::testing::errorCode;
using lumorra::testing::FakeArchiveSignatureVerifier;
using lumorra::testing::LoopbackHttpServer;
using lumorra::testing::ManualClock;
using lumorra::testing::runAdvancingUntil;
using lumorra::testing::runUntil;
using lumorra::testing::ScriptedResponse;
using lumorra::testing::TestTask;
using lumorra::testing::ZipEntry;
using Kind = platform::ArchiveSignatureCheck::Kind;
using Verdict = platform::ArchiveSignatureVerdict;

// Codes in the form errorCode gives them, the error's type and then its case. Comparing codes lets
// one table hold failures of different types.
const std::string kInvalidResponse = "AgentBridgeInstallFailure.invalidInstallerResponse";
const std::string kDownloadFailed = "AgentBridgeInstallFailure.downloadFailed";
const std::string kProgramNotFound = "AgentBridgeInstallFailure.programNotFound";

// The failure's exit code when it is programFailed, else a note of what it was.
std::string programFailure(const std::exception_ptr& error) {
    try {
        // Rethrowing is the way to look inside an exception_ptr. The exit code is added because
        // errorCode would not show it, and the tests need to see the -1.
        std::rethrow_exception(error);
    } catch (const AgentBridgeInstallFailure& failure) {
        if (failure.which() == AgentBridgeInstallFailure::Case::programFailed) {
            return "programFailed(" + std::to_string(failure.exitCode()) + ")";
        }
        return failure.code();
    } catch (...) {
        return errorCode(error);
    }
}

// The names a zip lists, one a line, as "unzip -Z1" prints them.
std::string zipListing(const fs::path& archive) {
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    // An archive that cannot be opened yields an empty listing, which the setup refuses, so a
    // broken fixture shows up as a failed install.
    if (!zip) return {};
    std::string listing;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        listing.append(zip_get_name(zip, static_cast<zip_uint64_t>(i), 0)).append("\n");
    }
    zip_close(zip);
    return listing;
}

// One recorded program call. The output limit stays 0 for calls made through command, which takes
// no such limit.
struct Ran {
    std::string path;
    std::vector<std::string> arguments;
    int seconds = 0;
    std::size_t maximumOutputBytes = 0;
};

struct SetupFixture : ::testing::Test {
    SetupFixture() {
        clock.attach(io);
        // A working app in the vendor's archive: its server program and a framework's version link.
        const fs::path app = home.path() / "fixture" / "Ollama.app";
        testing::makeProgram(app / "Contents/Resources/ollama");
        lumorra::testing::writeText(app / "Contents/Frameworks/Sparkle.framework/Versions/A/Sparkle", "binary");
        testing::makeLink(app / "Contents/Frameworks/Sparkle.framework/Versions/Current", "A");
        // The zip is written beside the "fixture" folder, not inside it, so the archive does not
        // contain itself and the app is its top entry.
        lumorra::testing::writeZip(vendorZip, home.path() / "fixture");
        verifier->setOtherwise(Verdict::verified);
    }

    HermesProviderSetup::Surroundings surroundings() {
        HermesProviderSetup::Surroundings s;
        s.home = home.path();
        s.temporaryRoot = home.temporaryRoot();
        s.systemApplications = home.path() / "System" / "Applications";
        s.vendorArchiveURL = "https://vendor.test/download/Ollama-darwin.zip";
        s.clock = &clock;
        s.verifier = verifier;
        // Stands in for the download. Index 15 is the path that follows "--output" in curl's
        // arguments. The folder's permissions are read here because the setup deletes the folder
        // before the test could look.
        s.command = [this](std::string path, std::vector<std::string> arguments,
                           int seconds) -> core::asio::awaitable<void> {
            commands.push_back({path, arguments, seconds, 0});
            folderMode = fs::status(fs::path(arguments.at(15)).parent_path()).permissions();
            // Runs after the search for an existing app and before the archive arrives, the moment
            // at which a second installer could get in between.
            if (duringDownload) duringDownload();
            fs::copy_file(vendorZip, arguments.at(15));
            co_return;
        };
        s.boundedRun = [this](std::string path, std::vector<std::string> arguments, int seconds,
                              std::size_t maximum) -> core::asio::awaitable<TunnelProcessOutput> {
            listings.push_back({path, arguments, seconds, maximum});
            // A listing set by the test replaces the real one, while the archive itself stays
            // good. Otherwise the names come from the downloaded file, whose path is the second
            // argument after "-Z1".
            if (listing) co_return *listing;
            co_return TunnelProcessOutput{0, zipListing(arguments.at(1)), "", false, false};
        };
        return s;
    }

    template <class T>
    TestTask<T> run(core::asio::awaitable<T> op) {
        // Starts the operation and drives the io_context until it ends, so the returned task is
        // already finished and callers can read its value or error at once.
        TestTask<T> task(io.get_executor(), std::move(op));
        runUntil(io, [&] { return task.done(); });
        return task;
    }

    // Runs ensureApplication to its end.
    TestTask<fs::path> ensure(HermesProviderSetup::Surroundings s) {
        // The setup holds the callbacks whose coroutines are running, so it has to outlive the
        // task. It does, because run returns only after the task is done.
        const HermesProviderSetup setup(std::move(s));
        return run(setup.ensureApplication());
    }

    // Writes a vendor archive of the fixture app with `extra` entries added.
    void repackWith(const std::vector<ZipEntry>& extra) {
        fs::remove(vendorZip);
        lumorra::testing::writeZip(vendorZip, home.path() / "fixture", extra);
    }

    fs::path installed() const { return home.path() / "Applications" / "Ollama.app"; }
    // Looks at the link itself, so even a dangling link at the install place counts as something
    // installed.
    bool nothingInstalled() const { return !fs::exists(fs::symlink_status(installed())); }
    // The root has to exist, or is_empty throws. The check therefore also shows that the setup
    // removes its own folder and not the root around it.
    bool temporaryRootEmpty() const { return fs::is_empty(home.temporaryRoot()); }

    boost::asio::io_context io;
    ManualClock clock;
    lumorra::testing::TemporaryHome home;
    // Uses home in its initializer, so it must stay declared after it: members are initialized in
    // the order of their declaration.
    fs::path vendorZip = home.path() / "vendor.zip";
    std::shared_ptr<FakeArchiveSignatureVerifier> verifier = std::make_shared<FakeArchiveSignatureVerifier>();
    std::vector<Ran> commands;
    std::vector<Ran> listings;
    std::optional<TunnelProcessOutput> listing;
    std::function<void()> duringDownload;
    fs::perms folderMode{};
};

TEST_F(SetupFixture, TheFirstPlaceThatExistsDecides) {
    const fs::path first = home.path() / "System/Applications/Ollama.app";
    const fs::path second = installed();
    testing::makeProgram(second / "Contents/Resources/ollama");
    lumorra::testing::writeText(first / "Contents/Resources/ollama", "not executable");
    fs::permissions(first / "Contents/Resources/ollama", fs::perms::owner_read);

    // The system copy exists but its server program cannot be run. The setup reports that and does
    // not fall back to the working copy in the home folder.
    EXPECT_EQ(errorCode(ensure(surroundings()).error()), kProgramNotFound);
    fs::remove_all(first);
    EXPECT_EQ(ensure(surroundings()).value(), second);
    testing::makeProgram(first / "Contents/Resources/ollama");
    // With both copies runnable the system one wins.
    EXPECT_EQ(ensure(surroundings()).value(), first);
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(listings.empty());
}

TEST_F(SetupFixture, InstallsTheCheckedArchiveIntoTheHomeApplications) {
    auto task = ensure(surroundings());
    ASSERT_TRUE(task.succeeded()) << errorCode(task.error());
    EXPECT_EQ(task.value(), installed());

    ASSERT_EQ(commands.size(), 1u);
    const std::vector<std::string>& curl = commands[0].arguments;
    EXPECT_EQ(commands[0].path, "/usr/bin/curl");
    // Twenty seconds more than curl's own "--max-time" of 1200, so curl normally gives up by
    // itself before the runner has to stop it.
    EXPECT_EQ(commands[0].seconds, 1220);
    // The archive path holds a random part, so it is copied from the actual arguments here and its
    // shape is checked separately below. The size limit 2147483648 is 2 GiB. Both protocol options
    // matter: one covers the first request, the other redirects.
    const std::vector<std::string> expected{"--fail", "--location", "--silent", "--show-error", "--proto", "=https",
                                            "--proto-redir", "=https", "--connect-timeout", "30", "--max-time",
                                            "1200", "--max-filesize", "2147483648", "--output", curl.at(15),
                                            "https://vendor.test/download/Ollama-darwin.zip"};
    EXPECT_EQ(curl, expected);
    const fs::path archive = curl.at(15);
    EXPECT_EQ(archive.parent_path().parent_path(), home.temporaryRoot());
    EXPECT_TRUE(std::regex_match(archive.parent_path().filename().string(),
                                 std::regex("lumorra-ollama-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    EXPECT_EQ(archive.filename(), "Ollama.zip");
    // The mode seen during the download: the folder was closed to other users before the archive
    // was written into it.
    EXPECT_EQ(folderMode, fs::perms::owner_all);

    ASSERT_EQ(listings.size(), 1u);
    EXPECT_EQ(listings[0].path, "/usr/bin/unzip");
    EXPECT_EQ(listings[0].arguments, (std::vector<std::string>{"-Z1", archive.string()}));
    EXPECT_EQ(listings[0].seconds, 30);
    // 256 KiB, the same limit at which the refused "cut at the limit" listing ends.
    EXPECT_EQ(listings[0].maximumOutputBytes, 262'144u);

    // Both checks look at the extracted copy in the temporary folder, signature first, so an app
    // that fails them has not yet reached the Applications folder.
    ASSERT_EQ(verifier->checks().size(), 2u);
    const fs::path extracted = archive.parent_path() / "extracted" / "Ollama.app";
    EXPECT_EQ(verifier->checks()[0], (platform::ArchiveSignatureCheck{Kind::strictSignature, extracted, "/usr/bin/codesign",
                                                                      {"--verify", "--deep", "--strict", extracted.string()}, 60s}));
    EXPECT_EQ(verifier->checks()[1], (platform::ArchiveSignatureCheck{Kind::executionAssessment, extracted, "/usr/sbin/spctl",
                                                                      {"--assess", "--type", "execute", extracted.string()}, 60s}));

    EXPECT_TRUE(AgentBridgeRuntimeProbe::isRunnableFile(installed() / "Contents/Resources/ollama"));
    const fs::path current = installed() / "Contents/Frameworks/Sparkle.framework/Versions/Current";
    // The framework's version link must arrive as a link with its relative target. Turning it into
    // a copy would change the bundle that was verified.
    EXPECT_TRUE(fs::is_symlink(current));
    EXPECT_EQ(fs::read_symlink(current), "A");
    EXPECT_TRUE(temporaryRootEmpty());
}

TEST_F(SetupFixture, FailedDownloadThroughTheRealCommandLeavesNothing) {
    // A stand-in for curl that records its arguments and fails as curl does on an HTTP error.
    const fs::path recorded = home.path() / "curl-arguments";
    const fs::path curl = home.path() / "bin" / "curl";
    testing::writeFile(curl, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + recorded.string() + "'\nexit 22\n", 0755);
    auto s = surroundings();
    s.curl = curl.string();
    // With no command given, the setup runs the program itself, here the script above in place of
    // curl.
    s.command = {};
    auto task = ensure(std::move(s));
    // The script ends with 22, but the failure carries -1: the program's own exit code is not
    // passed on.
    EXPECT_EQ(programFailure(task.error()), "programFailed(-1)");
    std::ifstream in(recorded);
    std::vector<std::string> arguments;
    for (std::string line; std::getline(in, line);) arguments.push_back(line);
    // The script prints one argument a line, so 17 lines also show that no argument was split or
    // dropped.
    ASSERT_EQ(arguments.size(), 17u);
    EXPECT_EQ(arguments[14], "--output");
    EXPECT_EQ(fs::path(arguments[15]).filename(), "Ollama.zip");
    EXPECT_EQ(arguments[16], "https://vendor.test/download/Ollama-darwin.zip");
    EXPECT_TRUE(listings.empty());
    EXPECT_TRUE(nothingInstalled());
    EXPECT_TRUE(temporaryRootEmpty());
}

// The setup's error, and whether its caller, having caught it, still finds itself cancelled.
core::asio::awaitable<std::pair<std::exception_ptr, bool>> ensureAndLookAfter(const HermesProviderSetup& setup) {
    std::exception_ptr error;
    try {
        co_await setup.ensureApplication();
    } catch (...) {
        error = std::current_exception();
    }
    // Read after the handler, since co_await is not allowed inside a catch block. If the setup had
    // reset the cancellation state for its cleanup and left it so, this would read none and the
    // caller would carry on as if nobody had cancelled.
    const auto state = co_await core::asio::this_coro::cancellation_state;
    co_return std::pair(error, state.cancelled() != core::asio::cancellation_type::none);
}

// The listing through the real process runner, its unzip a stand-in that does not end by itself: a cancel
// ends the setup as cancelled, its caller still cancelled afterwards, and nothing stays behind.
TEST_F(SetupFixture, ACancelDuringTheRealListingEndsTheSetupAsCancelled) {
    const fs::path started = home.path() / "listing";
    const fs::path unzip = home.path() / "bin" / "unzip";
    // The script creates the marker file first and then becomes the sleep through exec, so
    // stopping the process leaves no child of a shell behind.
    testing::writeFile(unzip, "#!/bin/sh\n: > '" + started.string() + "'\nexec sleep 600\n", 0755);
    auto s = surroundings();
    s.unzip = unzip.string();
    s.boundedRun = {};
    const HermesProviderSetup setup(std::move(s));
    TestTask<std::pair<std::exception_ptr, bool>> task(io.get_executor(), ensureAndLookAfter(setup));
    // Waiting for the marker makes sure the cancel arrives while the listing runs, not during the
    // download before it.
    runUntil(io, [&] { return fs::exists(started); });
    task.cancel();
    runUntil(io, [&] { return task.done(); });
    EXPECT_TRUE(core::isCancellation(task.value().first)) << errorCode(task.value().first);
    EXPECT_TRUE(task.value().second);
    EXPECT_TRUE(verifier->checks().empty());
    EXPECT_TRUE(nothingInstalled());
    EXPECT_TRUE(temporaryRootEmpty());
}

TEST_F(SetupFixture, ListingWithUnsafeOrMissingNamesIsRefusedBeforeExtraction) {
    struct Case {
        const char* name;
        TunnelProcessOutput output;
        bool accepted;
    };
    const std::string names = "Ollama.app/\nOllama.app/Contents/\n";
    // One bad name spoils the whole listing, as do a failing exit code, a listing without names
    // and one that was cut off. The cut case fills the limit exactly: the valid names plus enough
    // 'a' to reach 262,144 bytes. Two dots within a longer name, as in "a..b", are no parent
    // component and pass.
    const std::vector<Case> cases{
        {"parent component", {0, names + "Ollama.app/../x\n", "", false, false}, false},
        {"absolute", {0, names + "/tmp/x\n", "", false, false}, false},
        {"empty", {0, "", "", false, false}, false},
        {"empty lines only", {0, "\n\n", "", false, false}, false},
        {"cut at the limit", {0, names + std::string(262'144 - names.size(), 'a'), "", true, false}, false},
        {"listing failed", {9, names, "", false, false}, false},
        {"dots inside a name", {0, names + "a..b/c\nOllama.app//x/\n", "", false, false}, true},
    };
    for (const Case& c : cases) {
        listing = c.output;
        commands.clear();
        auto task = ensure(surroundings());
        if (c.accepted) {
            EXPECT_TRUE(task.succeeded()) << c.name << ": " << errorCode(task.error());
            fs::remove_all(installed());
        } else {
            EXPECT_EQ(errorCode(task.error()), kInvalidResponse) << c.name;
        }
        // The verifier is shared by the cases and keeps its records, so the accepted case must
        // stay last; a refused one after it would find the earlier checks.
        EXPECT_EQ(verifier->checks().empty(), !c.accepted) << c.name;
        EXPECT_TRUE(nothingInstalled()) << c.name;
        EXPECT_TRUE(temporaryRootEmpty()) << c.name;
    }
}

TEST_F(SetupFixture, ExtractionRefusesLinksThatLeadOutside) {
    const fs::path outside = home.path() / "outside";
    fs::create_directories(outside);
    struct Case {
        const char* name;
        std::string target;
    };
    // The links pass the listing, which shows names but not targets, so the extraction has to
    // catch them. For the last one, four steps up from Contents go through Ollama.app, extracted
    // and the setup's own folder to the temporary root, outside the place being filled.
    for (const Case& c : {Case{"absolute", outside.string()}, Case{"etc", "/etc"}, Case{"escaping", "../../../../outside"}}) {
        repackWith({{ZipEntry::Kind::link, "Ollama.app/Contents/way", c.target},
                    {ZipEntry::Kind::file, "Ollama.app/Contents/way/planted", "x"}});
        auto task = ensure(surroundings());
        // This code, unlike the one for a refused listing, shows that the extraction was the step
        // that failed.
        EXPECT_EQ(programFailure(task.error()), "programFailed(-1)") << c.name;
        EXPECT_TRUE(fs::is_empty(outside)) << c.name;
        EXPECT_FALSE(fs::exists("/etc/planted")) << c.name;
        EXPECT_TRUE(verifier->checks().empty()) << c.name;
        EXPECT_TRUE(nothingInstalled()) << c.name;
        EXPECT_TRUE(temporaryRootEmpty()) << c.name;
    }
}

TEST_F(SetupFixture, RefusedCheckOrMissingServerLeavesNoApp) {
    struct Case {
        const char* name;
        std::optional<Kind> refused;  // none: the checks pass but the server program is missing
        std::string failure;
    };
    // The last case removes the server program from the shared fixture and packs the archive
    // again, so a case placed after it would lack the program too.
    for (const Case& c : {Case{"signature", Kind::strictSignature, "programFailed(-1)"},
                          Case{"assessment", Kind::executionAssessment, "programFailed(-1)"},
                          Case{"no server", std::nullopt, kProgramNotFound}}) {
        // A new verifier for each case keeps the count of checks below from adding up.
        auto checks = std::make_shared<FakeArchiveSignatureVerifier>();
        checks->setOtherwise(Verdict::verified);
        if (c.refused) {
            checks->setOtherwise(*c.refused, Verdict::notVerified);
        } else {
            fs::remove(home.path() / "fixture/Ollama.app/Contents/Resources/ollama");
            repackWith({});
        }
        auto s = surroundings();
        s.verifier = checks;
        auto task = ensure(std::move(s));
        EXPECT_EQ(programFailure(task.error()), c.failure) << c.name;
        // A refused signature ends the setup before the second check is asked for. An empty
        // optional compares unequal to the kind, so the case without a refusal expects both
        // checks.
        EXPECT_EQ(checks->checks().size(), c.refused == Kind::strictSignature ? 1u : 2u) << c.name;
        // Not even the Applications folder may exist, so it is created only after the checks and
        // the search for the server program.
        EXPECT_FALSE(fs::exists(home.path() / "Applications")) << c.name;
        EXPECT_TRUE(temporaryRootEmpty()) << c.name;
    }
}

TEST_F(SetupFixture, TheSystemVerifierOfThisPlatformRefusesEveryArchive) {
    auto s = surroundings();
    // Without a verifier the setup falls back to the system's, it does not skip the check. The
    // outcome is the same failure as for a refused signature.
    s.verifier = nullptr;
    auto task = ensure(std::move(s));
    EXPECT_EQ(programFailure(task.error()), "programFailed(-1)");
    EXPECT_FALSE(fs::exists(home.path() / "Applications"));
    EXPECT_TRUE(temporaryRootEmpty());
}

TEST_F(SetupFixture, AnAppInstalledMeanwhileIsNeverReplaced) {
    // Another call installs its copy while this one downloads.
    duringDownload = [this] { testing::writeFile(installed() / "Contents/Resources/ollama", "theirs", 0755); };
    auto task = ensure(surroundings());
    // The place was free when the search ran, so the clash appears only at the last step. That
    // step has to fail on an existing target; a plain overwrite would destroy the other copy.
    EXPECT_EQ(errorCode(task.error()), "EEXIST");
    std::ifstream in(installed() / "Contents/Resources/ollama");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs");
    EXPECT_TRUE(temporaryRootEmpty());
}

TEST_F(SetupFixture, CommandRunsToItsEndWithinItsLimit) {
    const HermesProviderSetup setup(surroundings());
    // This method starts real programs even though the surroundings hold a fake command; the fake
    // would fail on such short argument lists.
    EXPECT_TRUE(run(setup.command("/bin/sh", {"-c", "exit 0"}, 20)).succeeded());
    EXPECT_EQ(programFailure(run(setup.command("/bin/sh", {"-c", "exit 3"}, 20)).error()), "programFailed(-1)");
    EXPECT_EQ(errorCode(run(setup.command("/nonexistent/open", {}, 20)).error()), "ENOENT");

    const fs::path ready = home.path() / "ready";
    TestTask<void> slow(io.get_executor(), setup.command("/bin/sh", {"-c", ": > '" + ready.string() + "'; exec sleep 30"}, 20));
    // Both conditions are needed: the program has started, and its time limit is already waiting
    // on the clock. Advancing earlier would move the time before the limit was set.
    runUntil(io, [&] { return fs::exists(ready) && clock.pendingWaits() == 1; });
    clock.advance(20s);
    // Keeps moving the clock while it waits, so a further wait on it while the program is being
    // ended cannot hold up the test.
    runAdvancingUntil(io, clock, [&] { return slow.done(); });
    EXPECT_EQ(errorCode(slow.error()), "CursorAgentCLIInstallError.processFailed");
}

TEST(HermesModelNames, AcceptOnlyShortNamesOfTheModelAlphabet) {
    struct Case {
        std::string name;
        bool valid;
    };
    // The length limit is 128, so 128 letters pass and 129 do not. A name may not begin with a
    // dash or a dot, and a trailing line break is refused as well. The accented letter is two
    // UTF-8 bytes outside the ASCII alphabet.
    const std::vector<Case> cases{
        {"llama3.2:3b", true},
        {"library/qwen2.5-coder:7b", true},
        {"a", true},
        {std::string(128, 'm'), true},
        {"", false},
        {"-x", false},
        {".x", false},
        {"a b", false},
        {"llama\n", false},
        {"llama_3", true},
        {"llama+3", false},
        {"mod\xC3\xA9le", false},
        {std::string(129, 'm'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(HermesProviderSetup::validModel(c.name), c.valid) << c.name;
}

// The local API of a loopback server standing in for the model server.
struct LocalApiFixture : ::testing::Test {
    LocalApiFixture() { clock.attach(io); }

    // Sets just what the API calls use. The setup keeps a pointer to the fixture's clock, so it
    // must not outlive the fixture.
    HermesProviderSetup setup(std::string base) {
        HermesProviderSetup::Surroundings s;
        s.home = home.path();
        s.temporaryRoot = home.temporaryRoot();
        s.apiBase = std::move(base);
        s.clock = &clock;
        return HermesProviderSetup(std::move(s));
    }
    HermesProviderSetup setup() { return setup(server.url("")); }

    template <class T>
    TestTask<T> run(core::asio::awaitable<T> op) {
        TestTask<T> task(io.get_executor(), std::move(op));
        runUntil(io, [&] { return task.done(); });
        return task;
    }

    static ScriptedResponse answer(int status, std::string body) {
        ScriptedResponse response;
        response.status = status;
        response.body = std::move(body);
        return response;
    }

    // A JSON object of exactly `size` bytes with a "models" array.
    static std::string tagsOfSize(std::size_t size) {
        const std::string head = "{\"models\":[],\"pad\":\"";
        // The head takes 20 bytes and the closing quote and brace 2, so a size of 1,048,575 gets
        // 1,048,553 letters of padding. The size must be at least 22, or the unsigned subtraction
        // wraps around.
        return head + std::string(size - head.size() - 2, 'p') + "\"}";
    }

    boost::asio::io_context io;
    ManualClock clock;
    lumorra::testing::TemporaryHome home;
    LoopbackHttpServer server;
};

TEST_F(LocalApiFixture, RunningServerAnswersAModelList) {
    const auto closed = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::refusingPort());
    // A refused connection means that no server runs, which is an answer and not an error. An
    // unexpected reply from something that does listen is an error.
    EXPECT_FALSE(run(setup(closed).ollamaIsRunning()).value());

    struct Case {
        const char* name;
        ScriptedResponse response;
        std::string outcome;  // "true" or the error's code
    };
    ScriptedResponse redirect = answer(302, "");
    redirect.headers = {{"Location", "/api/tags/"}};
    // The body must stay below 1 MiB: 1,048,575 bytes pass and one more is refused, although both
    // are valid JSON with a models array.
    const std::vector<Case> cases{
        {"models", answer(200, R"({"models":[{"name":"llama3.2:3b"}]})"), "true"},
        {"just under 1 MiB", answer(200, tagsOfSize(1'048'575)), "true"},
        {"exactly 1 MiB", answer(200, tagsOfSize(1'048'576)), kInvalidResponse},
        {"models an object", answer(200, R"({"models":{}})"), kInvalidResponse},
        {"no models", answer(200, R"({"tags":[]})"), kInvalidResponse},
        {"an array", answer(200, R"([])"), kInvalidResponse},
        {"not JSON", answer(200, "models"), kInvalidResponse},
        {"server error", answer(500, R"({"models":[]})"), kInvalidResponse},
        {"redirect", redirect, kInvalidResponse},
    };
    for (const Case& c : cases) {
        server.setResponse(c.response);
        const std::size_t before = server.requests().size();
        // The temporary setup lives to the end of this statement, and run finishes the call within
        // it.
        auto task = run(setup().ollamaIsRunning());
        EXPECT_EQ(task.succeeded() ? (task.value() ? "true" : "false") : errorCode(task.error()), c.outcome) << c.name;
        ASSERT_EQ(server.requests().size(), before + 1) << c.name;  // a redirect is never followed
        EXPECT_EQ(server.requests().back().method, "GET");
        EXPECT_EQ(server.requests().back().target, "/api/tags");
    }
}

TEST_F(LocalApiFixture, ServerThatDoesNotAnswerInFiveSecondsIsAnError) {
    ScriptedResponse hold;
    hold.kind = ScriptedResponse::Kind::hold;
    server.setResponse(hold);
    // Named, not temporary, because the task goes on over several statements and still uses the
    // setup.
    const HermesProviderSetup local = setup();
    TestTask<bool> task(io.get_executor(), local.ollamaIsRunning());
    // The clock may move only once the request has arrived, so that the limit is measured while
    // the setup waits for the answer.
    runUntil(io, [&] { return server.requests().size() == 1; });
    clock.advance(4s);
    EXPECT_FALSE(task.done());
    clock.advance(1s);
    runUntil(io, [&] { return task.done(); });
    EXPECT_EQ(errorCode(task.error()), "timedOut");
}

TEST_F(LocalApiFixture, PullSucceedsOnlyOnAReportedSuccess) {
    // Raw strings do not translate escapes, so each line break is a separate ordinary literal
    // joined on by the compiler.
    const std::string progress = R"({"status":"pulling manifest"})" "\n" R"({"status":"downloading","completed":10,"total":20})" "\n";
    ScriptedResponse redirect = answer(302, "");
    redirect.headers = {{"Location", "/api/pull"}};
    ScriptedResponse chunked = answer(200, progress + R"({"status":"success"})");  // no final line break
    chunked.chunked = true;
    struct Case {
        const char* name;
        ScriptedResponse response;
        std::string outcome;  // "done" or the error's code
    };
    // A success line counts only if no error follows it. The JSON around the status text takes 13
    // bytes, so the longest accepted line has 65,535 bytes and the refused one 65,536, line break
    // not included. Text that is not JSON surfaces as the parser's own error, and a 404 fails
    // whatever its body says.
    const std::vector<Case> cases{
        {"success", answer(200, progress + R"({"status":"success"})" "\n"), "done"},
        {"chunked, last line unterminated", chunked, "done"},
        {"crlf lines", answer(200, R"({"status":"a"})" "\r\n" R"({"status":"success"})" "\r\n"), "done"},
        {"longest line", answer(200, R"({"status":")" + std::string(65'535 - 13, 's') + "\"}\n" R"({"status":"success"})"), "done"},
        {"progress only", answer(200, progress), kDownloadFailed},
        {"success then error", answer(200, R"({"status":"success"})" "\n" R"({"error":"disk full"})" "\n"), kDownloadFailed},
        {"line too long", answer(200, R"({"status":")" + std::string(65'536 - 13, 's') + "\"}\n" R"({"status":"success"})"), kDownloadFailed},
        {"not an object", answer(200, "[1]\n" R"({"status":"success"})"), kDownloadFailed},
        {"not JSON", answer(200, "pulling\n"), "StrictJsonError.malformed"},
        {"refused", answer(404, R"({"status":"success"})"), kDownloadFailed},
        {"redirect", redirect, kDownloadFailed},
    };
    for (const Case& c : cases) {
        server.setResponse(c.response);
        auto task = run(setup().pullModel("llama3.2:3b"));
        EXPECT_EQ(task.succeeded() ? std::string("done") : errorCode(task.error()), c.outcome) << c.name;
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), cases.size());  // never followed
    const auto& request = requests.front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/pull");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // Compares parsed values, so the order of the keys in the body does not matter.
    EXPECT_EQ(core::parseStrictJson(request.body), (nlohmann::json{{"model", "llama3.2:3b"}, {"stream", true}}));

    const auto closed = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::refusingPort());
    // Here a refused connection is an error, whereas ollamaIsRunning turns it into false.
    EXPECT_EQ(errorCode(run(setup(closed).pullModel("llama3.2:3b")).error()), "cannotConnectToHost");
}

TEST_F(LocalApiFixture, ErrorLineEndsThePullAtOnce) {
    ScriptedResponse open = answer(200, R"({"status":"downloading"})" "\n" R"({"error":"pull model manifest: file does not exist"})" "\n");
    // Announces 1 MiB but sends two short lines, so the response stays open. Nothing moves the
    // clock in this part, so the error line itself has to end the pull.
    open.announcedLength = 1u << 20;  // the rest never comes
    server.setResponse(open);
    auto task = run(setup().pullModel("nothing:here"));
    EXPECT_EQ(errorCode(task.error()), kDownloadFailed);

    ScriptedResponse stalled = answer(200, R"({"status":"downloading"})" "\n");
    stalled.announcedLength = 1u << 20;
    server.setResponse(stalled);
    const HermesProviderSetup local = setup();
    TestTask<void> quiet(io.get_executor(), local.pullModel("llama3.2:3b"));
    // The first pull above was request one, so the second request is this one.
    runUntil(io, [&] { return server.requests().size() == 2; });
    clock.advance(59s);
    EXPECT_FALSE(quiet.done());
    // Brings the total to 120 seconds. Should the status line be read only after the first
    // advance, the quiet minute would start at 59 and end at 119, still within this step.
    clock.advance(61s);  // a minute without news ends it, long before the hour of the whole pull
    runUntil(io, [&] { return quiet.done(); });
    EXPECT_EQ(errorCode(quiet.error()), "timedOut");
}

}  // namespace
}  // namespace lumorra::mackit

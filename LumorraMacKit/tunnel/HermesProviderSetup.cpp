/*
 * Finds or installs the Ollama app and talks to its local server. ensureApplication returns a copy
 * that is already there or goes on to install, which downloads, lists, unpacks, verifies and only
 * then moves the app into place; a step that fails throws and ends the chain. Separately,
 * ollamaIsRunning asks the server whether it answers, and pullModel has it fetch a model. Neither
 * of these starts the server. Surroundings supplies the paths and tools, and its optional hooks
 * replace the process runs, the clock and the blocking executor.
 */
#include "LumorraMacKit/tunnel/HermesProviderSetup.h"

#include "LumorraMacKit/engines/AgentBridgeInstallFailure.h"
#include "LumorraMacKit/engines/AgentBridgeRuntimeProbe.h"
#include "LumorraMacKit/bridges/CursorAgentProcessWaiter.h"
#include "bridges/TemporaryInstallFolder.h"
#include "update/UpdateArchiveExtraction.h"

#include "LumorraPlatform/app/SystemArchiveSignatureVerifier.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Cancellation.h"
#include "LumorraCore/errors/PosixError.h"
#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/net/HttpClient.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/process/SpawnedChild.h"
#include "LumorraCore/text/IcuPattern.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <system_error>

#include <sys/stat.h>

#include <boost/asio/this_coro.hpp>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Case = AgentBridgeInstallFailure::Case;
using Check = platform::ArchiveSignatureCheck;

// Twenty seconds more than the 1200 given to curl as --max-time, so curl normally gives up first
// and ends with its own failure status.
constexpr int kDownloadSeconds = 1220;
constexpr int kListingSeconds = 30;
constexpr auto kCheckLimit = std::chrono::seconds(60);
constexpr auto kTagsLimit = std::chrono::seconds(5);
constexpr auto kPullLimit = std::chrono::seconds(3600);
constexpr auto kRequestIdleLimit = std::chrono::seconds(60);
constexpr std::size_t kMaximumModelCharacters = 128;
constexpr std::string_view kBundleName = "Ollama.app";
constexpr std::string_view kServerProgram = "Contents/Resources/ollama";

bool hasServerProgram(const fs::path& app) { return AgentBridgeRuntimeProbe::isRunnableFile(app / kServerProgram); }

// The archive's names, one a line: refused when empty, absolute or with a ".." component.
bool acceptableListing(std::string_view listing) {
    // Stays false for a listing of blank lines only, which is refused like an empty one.
    bool named = false;
    while (!listing.empty()) {
        const auto end = listing.find('\n');
        const std::string_view line = listing.substr(0, end);
        listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
        if (line.empty()) continue;
        named = true;
        if (line.front() == '/') return false;
        std::string_view rest = line;
        while (!rest.empty()) {
            const auto slash = rest.find('/');
            // Compares whole components: "a/../b" is refused, while "a..b/c" passes.
            if (rest.substr(0, slash) == "..") return false;
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        }
    }
    return named;
}

// The pull's answer, newline-separated JSON objects, read as it arrives; a line is bounded before it is
// parsed, and an "error" line ends the pull at once.
class PullLines {
public:
    // A piece may end anywhere in a line. If one ends after {"status":"suc and the next begins
    // with cess"}, pending_ keeps the first part until the line break arrives.
    void feed(std::span<const std::uint8_t> piece) {
        std::string_view rest(reinterpret_cast<const char*>(piece.data()), piece.size());
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            const std::string_view part = rest.substr(0, end);
            // Tested before anything is appended, so pending_ never reaches the limit, however
            // long the server goes without a line break. A line of exactly the limit is refused
            // too.
            if (pending_.size() + part.size() >= HermesProviderSetup::kMaximumPullLineBytes) {
                throw AgentBridgeInstallFailure(Case::downloadFailed);
            }
            if (end == std::string_view::npos) {
                pending_.append(part);
                return;
            }
            // A line that lies whole within one piece is parsed in place, without a copy.
            if (pending_.empty()) {
                line(part);
            } else {
                pending_.append(part);
                // line gets a view into pending_, so the clearing has to wait until it returns.
                line(pending_);
                pending_.clear();
            }
            rest.remove_prefix(end + 1);
        }
    }

    // The last line may have no line break.
    void finish() {
        // Without this step a final success line that lacks its line break would be lost, and the
        // pull would count as failed.
        if (!pending_.empty()) line(pending_);
        pending_.clear();
    }

    bool succeeded() const { return succeeded_; }

private:
    void line(std::string_view text) {
        // Lines may end in "\r\n"; one that holds only the "\r" is skipped as blank.
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (text.empty()) return;
        // Malformed JSON throws from here and ends the pull as well.
        const nlohmann::json value = core::parseStrictJson(text);
        if (!value.is_object() || value.contains("error")) throw AgentBridgeInstallFailure(Case::downloadFailed);
        const auto status = value.find("status");
        if (status != value.end() && status->is_string() && status->get_ref<const std::string&>() == "success") {
            // Never reset, but an error line that follows still throws, so success alone does not
            // settle the result.
            succeeded_ = true;
        }
    }

    std::string pending_;
    bool succeeded_ = false;
};

core::HttpClient localClient(core::Clock& clock, core::Duration limit) {
    // Plain HTTP to the loopback server: no proxy, cookie or credential is ever involved, and a redirect
    // is the final answer, since the client follows none.
    core::HttpClient::Options options;
    // The client's options hold a pointer, so the clock has to outlive the client.
    options.network.clock = &clock;
    options.timeout = limit;
    return core::HttpClient(std::move(options));
}

}  // namespace

HermesProviderSetup::Surroundings HermesProviderSetup::currentProcess() {
    const auto paths = platform::PlatformPaths::fromEnvironment();
    Surroundings surroundings;
    surroundings.home = paths.home();
    std::error_code ignored;
    // This overload reports failure through an empty path instead of an exception, and the
    // platform's own folder then steps in.
    surroundings.temporaryRoot = fs::temp_directory_path(ignored);
    if (surroundings.temporaryRoot.empty()) surroundings.temporaryRoot = paths.temporaryRoot();
    return surroundings;
}

// Only the verifier gets its default here. The clock, blocking, boundedRun and command may stay
// empty, and each is replaced at the place where it is used.
HermesProviderSetup::HermesProviderSetup(Surroundings surroundings) : surroundings_(std::move(surroundings)) {
    if (!surroundings_.verifier) surroundings_.verifier = std::make_shared<platform::SystemArchiveSignatureVerifier>();
}

core::Clock& HermesProviderSetup::clock() const {
    return surroundings_.clock ? *surroundings_.clock : core::defaultClock();
}

// The order is the order of preference. The second place is also where install puts the app, so a
// later ensureApplication finds that copy.
std::vector<fs::path> HermesProviderSetup::lookupPlaces() const {
    return {surroundings_.systemApplications / kBundleName, surroundings_.home / "Applications" / kBundleName};
}

bool HermesProviderSetup::validModel(std::string_view name) {
    // The first character must be a letter or digit: "llama3.2:3b" passes, "../x" does not.
    // Static, so the pattern is compiled once.
    static const core::IcuPattern pattern("^[A-Za-z0-9][A-Za-z0-9._:/-]*$");
    // The pattern admits ASCII only, so bytes are characters here.
    if (name.empty() || name.size() > kMaximumModelCharacters || name.front() == '-') return false;
    return pattern.matches(name);
}

core::asio::awaitable<fs::path> HermesProviderSetup::ensureApplication() const {
    for (const fs::path& place : lookupPlaces()) {
        std::error_code ec;
        // A place that cannot be examined counts as absent, since the error code is not looked at.
        if (!fs::exists(place, ec)) continue;
        // The first place that exists decides, even when its copy is broken.
        if (!hasServerProgram(place)) throw AgentBridgeInstallFailure(Case::programNotFound);
        co_return place;
    }
    auto installed = install();
    co_return co_await std::move(installed);
}

// Works in the temporary folder until the bundle has passed its checks, so a failure up to that
// point leaves the user's Applications folder untouched.
core::asio::awaitable<fs::path> HermesProviderSetup::install() const {
    const TemporaryInstallFolder folder(surroundings_.temporaryRoot, "lumorra-ollama-");
    const fs::path archive = folder.path() / "Ollama.zip";

    // --fail turns an HTTP error into a nonzero exit, without which an error page would be saved
    // as the archive. --location follows redirects, and the two protocol options hold both the
    // first request and the redirects to HTTPS. The size limit of 2147483648 bytes is 2 GiB.
    std::vector<std::string> download{"--fail",         "--location",     "--silent",    "--show-error",
                                      "--proto",        "=https",         "--proto-redir", "=https",
                                      "--connect-timeout", "30",          "--max-time",  "1200",
                                      "--max-filesize", "2147483648",     "--output",    archive.string(),
                                      surroundings_.vendorArchiveURL};
    auto fetched = runCommand(surroundings_.curl, std::move(download), kDownloadSeconds);
    co_await std::move(fetched);

    // The names are checked before anything is unpacked.
    auto listed = listArchive(archive);
    co_await std::move(listed);

    // Unpacked by the project's extractor into a folder of its own: it refuses links that point outside
    // and never writes through a link, which a check of the names alone cannot see.
    const fs::path staging = folder.path() / "extracted";
    if (::mkdir(staging.c_str(), 0700) != 0) throw core::PosixError(errno, "mkdir " + staging.string());
    core::asio::any_io_executor pool = co_await core::asio::this_coro::executor;
    // Unpacking blocks its thread, so it goes to the blocking executor when there is one;
    // otherwise it runs on the coroutine's own.
    if (surroundings_.blocking) pool = *surroundings_.blocking;
    // The paths are captured by value, so the work does not lean on this coroutine's variables.
    auto extraction = core::blockingCall(pool, [archive, staging] {
        return extractUpdateArchive(archive, staging, UpdateArchiveLimits{});
    });
    if (!co_await std::move(extraction)) throw AgentBridgeInstallFailure::programFailed(-1);

    const fs::path app = staging / kBundleName;
    // Checked while still in staging, so a bundle that fails never appears under Applications.
    auto verified = verifyBundle(app);
    co_await std::move(verified);
    if (!hasServerProgram(app)) throw AgentBridgeInstallFailure(Case::programNotFound);
    // The last point where a cancellation can stop the install: nothing below suspends, so folder
    // creation, move and flush run through together.
    co_await core::throwIfCancelled();

    const fs::path applications = surroundings_.home / "Applications";
    core::FileSystem& files = core::FileSystem::system();
    // These file calls return a negated errno, so -13 is turned back into 13 for PosixError.
    if (const int made = core::makeFoldersDurably(files, applications, 0777); made < 0)
        throw core::PosixError(-made, "mkdir " + applications.string());
    const fs::path target = applications / kBundleName;
    // Never over an app that another call installed meanwhile; the app's name flushed with its folder.
    const int moved = files.rename(app, target, core::RenameMode::noReplace);
    if (moved != 0) throw core::PosixError(-moved, "move to " + target.string());
    // The app is already in place when this fails. The caller gets an error, yet the next
    // ensureApplication finds the moved copy.
    if (const int synced = core::syncFolder(files, applications); synced < 0)
        throw core::PosixError(-synced, "move to " + target.string());
    co_return target;
}

core::asio::awaitable<void> HermesProviderSetup::listArchive(const fs::path& archive) const {
    // -Z1 makes unzip print just the names, one a line, which is the form acceptableListing reads.
    std::vector<std::string> arguments{"-Z1", archive.string()};
    TunnelProcessOutput listing;
    if (surroundings_.boundedRun) {
        // The hook gets the same time and byte limits as the built-in runner below.
        auto run = surroundings_.boundedRun(surroundings_.unzip, std::move(arguments), kListingSeconds,
                                            kMaximumListingBytes);
        listing = co_await std::move(run);
    } else {
        const SystemTunnelProcessRunner runner{kMaximumListingBytes, surroundings_.clock};
        auto run = runner.run(surroundings_.unzip, std::move(arguments), double{kListingSeconds});
        listing = co_await std::move(run);
    }
    // Names past a cut listing were never looked at.
    if (listing.status != 0 || listing.outputTruncated || !acceptableListing(listing.standardOutput)) {
        throw AgentBridgeInstallFailure(Case::invalidInstallerResponse);
    }
}

core::asio::awaitable<void> HermesProviderSetup::verifyBundle(const fs::path& app) const {
    // The signature comes first, with --deep taking in nested code, and then the system's
    // assessment of whether the app may run. The array lives in the coroutine, so the reference
    // used in the loop stays good across each wait.
    const Check checks[] = {
        {Check::Kind::strictSignature, app, surroundings_.codesign, {"--verify", "--deep", "--strict", app.string()},
         kCheckLimit},
        {Check::Kind::executionAssessment, app, surroundings_.spctl, {"--assess", "--type", "execute", app.string()},
         kCheckLimit},
    };
    for (const Check& check : checks) {
        auto verify = surroundings_.verifier->verify(check);
        // Any verdict but verified ends the loop, so the assessment is not asked about a bundle
        // whose signature failed.
        if (co_await std::move(verify) != platform::ArchiveSignatureVerdict::verified) {
            throw AgentBridgeInstallFailure::programFailed(-1);
        }
    }
}

core::asio::awaitable<void> HermesProviderSetup::runCommand(std::string path, std::vector<std::string> arguments,
                                                            int seconds) const {
    // A replacement command has to throw on failure itself, because no status is looked at here.
    if (surroundings_.command) {
        auto run = surroundings_.command(std::move(path), std::move(arguments), seconds);
        co_await std::move(run);
    } else {
        auto run = command(std::move(path), std::move(arguments), seconds);
        co_await std::move(run);
    }
}

core::asio::awaitable<void> HermesProviderSetup::command(std::string path, std::vector<std::string> arguments,
                                                         int seconds) const {
    // Asked before the launch, so an install that is already cancelled starts no process.
    co_await core::throwIfCancelled();
    // A launch error is passed on as it is.
    const auto child = core::SpawnedChild::spawn({std::move(path), std::move(arguments), std::nullopt, std::nullopt,
                                                  true, false});
    // Declared after child, and so destroyed before the process object it was given.
    CursorAgentProcessWaiter waiter(*child, clock());
    const std::int32_t status = co_await waiter.wait(std::chrono::seconds(seconds));
    // The actual exit status is not passed on; every nonzero one is reported as -1.
    if (status != 0) throw AgentBridgeInstallFailure::programFailed(-1);
}

// Three outcomes: a refused connection means that no server runs and gives false, a well-formed
// model list gives true, and everything else throws. Something else answering on the port is
// therefore not taken for a stopped server.
core::asio::awaitable<bool> HermesProviderSetup::ollamaIsRunning() const {
    core::HttpClient client = localClient(clock(), kTagsLimit);
    core::HttpRequest request;
    request.url = surroundings_.apiBase + "/api/tags";
    // One byte short of the refused size, so that a body of exactly 1 MiB is refused.
    request.maxResponseBytes = kMaximumTagsBytes - 1;
    core::HttpResponse response;
    bool refused = false;
    bool tooLarge = false;
    try {
        response = co_await client.send(std::move(request));
    } catch (const core::URLError& error) {
        if (error.urlCode() == core::URLErrorCode::cannotConnectToHost) {
            refused = true;
        } else if (error.urlCode() == core::URLErrorCode::dataLengthExceedsMaximum) {
            tooLarge = true;
        } else {
            throw;
        }
    }
    if (refused) co_return false;
    // tooLarge is tested first, since response is still a default object in that case.
    if (tooLarge || response.status != 200) throw AgentBridgeInstallFailure(Case::invalidInstallerResponse);
    const auto models = core::parseStrictJsonObject(response.body);
    // contains has to come before the lookup: models is const, and operator[] on a const object
    // must not be given a missing key.
    if (!models || !models->contains("models") || !(*models)["models"].is_array()) {
        throw AgentBridgeInstallFailure(Case::invalidInstallerResponse);
    }
    co_return true;
}

// Sends the name as given, without applying validModel. Returns only after the server has reported
// success; every other ending throws.
core::asio::awaitable<void> HermesProviderSetup::pullModel(std::string name) const {
    const std::string body = core::writeCanonicalJson(nlohmann::json{{"model", std::move(name)}, {"stream", true}});
    // The stream is bounded per line, not in all: an hour of progress reports may be long.
    core::HttpClient client = localClient(clock(), kPullLimit);
    core::HttpRequest request;
    request.method = "POST";
    request.url = surroundings_.apiBase + "/api/pull";
    request.headers = {{"Content-Type", "application/json"}};
    request.body.assign(body.begin(), body.end());

    PullLines lines;
    core::HttpBodyStream stream;
    stream.idleTimeout = kRequestIdleLimit;
    // Throws on any other status, so the body of an error answer is not read as progress lines.
    stream.head = [](const core::HttpResponse& head) {
        if (head.status != 200) throw AgentBridgeInstallFailure(Case::downloadFailed);
    };
    // Holds lines by reference, which works because lines stays in this coroutine until the
    // awaited exchange is over.
    stream.body = [&lines](std::span<const std::uint8_t> piece) { lines.feed(piece); };
    auto exchange = client.send(std::move(request), std::move(stream));
    co_await std::move(exchange);
    // Only after the exchange has ended, since a last line without a break may still be waiting,
    // and before succeeded, which that line can change.
    lines.finish();
    // Status 200 arrives before the download is done, so a stream that stops early without its
    // success line counts as a failed pull.
    if (!lines.succeeded()) throw AgentBridgeInstallFailure(Case::downloadFailed);
}

}  // namespace lumorra::mackit

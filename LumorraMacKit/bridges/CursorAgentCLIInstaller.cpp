/*
 * Finds a cursor-agent program, or installs one by downloading the publisher's script and running
 * it under bash. A chosen program comes first, then one under the user's home, then one under the
 * app's private home; the download starts when none of these is there. The script is written to
 * the private home, run with HOME pointing there, and unlinked when the coroutine leaves. The
 * lookup that came before the download then runs again and decides whether the install worked.
 */
#include "LumorraMacKit/bridges/CursorAgentCLIInstaller.h"

#include "LumorraMacKit/engines/AgentCLIPathSelection.h"
#include "LumorraMacKit/bridges/CursorAgentCLIInstallError.h"
#include "LumorraMacKit/bridges/CursorAgentProcessWaiter.h"
#include "LumorraMacKit/origin/LumorraOrigin.h"

#include "LumorraCore/async/Cancellation.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/errors/PosixError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/net/HttpClient.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/net/UrlParse.h"
#include "LumorraCore/process/SpawnedChild.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraPlatform/system/PlatformPaths.h"


#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>

namespace lumorra::mackit {

namespace {

using Case = CursorAgentCLIInstallError::Case;

constexpr std::string_view kRelativeProgram = ".local/bin/cursor-agent";
constexpr std::string_view kScriptPrefix = ".lumorra-cursor-install-";

// Marked noreturn so that a coroutine such as ensureInstalled can end on it without a co_return.
[[noreturn]] void refuse(Case which) { throw CursorAgentCLIInstallError(which); }

std::string lowered(std::string_view text) {
    std::string result(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// An https URL on the publisher's host, with or without "www.".
bool onPublisherHost(std::string_view url, const std::string& host) {
    const auto parsed = core::parseAbsoluteURI(url);
    if (!parsed || parsed->scheme_id() != boost::urls::scheme::https) return false;
    const std::string found = lowered(parsed->encoded_host());
    const std::string wanted = lowered(host);
    return found == wanted || found == "www." + wanted;
}

// Ends a streamed exchange at a redirect's head: its body is never read.
struct RedirectHead {};

// stat follows links, so a link in the bin folder is judged by the file it leads to. That file
// must be regular, owned by the current user and executable.
bool usableProgram(const std::filesystem::path& candidate) {
    struct ::stat status {};
    if (::stat(candidate.c_str(), &status) != 0) return false;
    return S_ISREG(status.st_mode) && status.st_uid == ::getuid() && ::access(candidate.c_str(), X_OK) == 0;
}

// Removes the install script on every way out; a failed removal is ignored.
class ScriptRemoval {
public:
    explicit ScriptRemoval(std::filesystem::path script) : script_(std::move(script)) {}
    ~ScriptRemoval() { ::unlink(script_.c_str()); }
    // A copy going out of scope would unlink the script while bash may still be reading it.
    ScriptRemoval(const ScriptRemoval&) = delete;
    ScriptRemoval& operator=(const ScriptRemoval&) = delete;

private:
    std::filesystem::path script_;
};

}  // namespace

CursorAgentCLIInstaller::Publisher CursorAgentCLIInstaller::Publisher::official() {
    return {std::string(kPublisherHost), std::string(kInstallURL), std::string(kDownloadBaseURL)};
}

CursorAgentCLIInstaller::CursorAgentCLIInstaller() : CursorAgentCLIInstaller(Options{}) {}

// Fills in whatever the options leave out. The clock is kept as a plain pointer, so a clock passed
// in must outlive the installer.
CursorAgentCLIInstaller::CursorAgentCLIInstaller(Options options)
    : homeDirectory_(std::move(options.homeDirectory)),
      publisher_(options.publisher ? std::move(*options.publisher) : Publisher::official()),
      network_(std::move(options.network)),
      environment_(std::move(options.environment)),
      clock_(options.clock ? options.clock : &core::defaultClock()) {
    // The platform paths are read when at least one folder is missing, and a folder that was given
    // is kept.
    if (homeDirectory_.empty() || options.applicationSupportDirectory.empty()) {
        const auto paths = platform::PlatformPaths::fromEnvironment();
        if (homeDirectory_.empty()) homeDirectory_ = paths.home();
        if (options.applicationSupportDirectory.empty()) options.applicationSupportDirectory = paths.applicationSupport();
    }
    // Built after the defaults above, since an empty support folder would make this a relative
    // path.
    privateHome_ = options.applicationSupportDirectory / "Lumorra" / "CursorAgent" / "home";
    if (!environment_) environment_ = platform::processEnvironment();
}

std::optional<std::filesystem::path> CursorAgentCLIInstaller::chosenProgram() const {
    return AgentCLIPathSelection::executable(AgentEngine::cursor, homeDirectory_, environment_);
}

// The user's own home is tried first, so a program there wins over the private copy. Returns
// nothing when neither holds a usable one.
std::optional<std::filesystem::path> CursorAgentCLIInstaller::existingExecutable() const {
    for (const auto& home : {homeDirectory_, privateHome_}) {
        std::filesystem::path candidate = home / kRelativeProgram;
        if (usableProgram(candidate)) return candidate;
    }
    return std::nullopt;
}

// Returns the program's path or throws; callers get no empty result. Network, file and
// cancellation errors pass through as they are, beside the install error's own cases.
core::asio::awaitable<std::filesystem::path> CursorAgentCLIInstaller::ensureInstalled() {
    if (auto chosen = chosenProgram()) co_return std::move(*chosen);
    if (auto existing = existingExecutable()) co_return std::move(*existing);

    const std::vector<std::uint8_t> script = co_await downloadInstaller();
    // Checked before anything is written, so a cancel during the download leaves no folder or
    // script behind.
    co_await core::throwIfCancelled();
    // The user may have chosen a program while the script came.
    if (auto chosen = chosenProgram()) co_return std::move(*chosen);

    core::createPrivateDirectory(privateHome_);
    ::chmod(privateHome_.c_str(), 0700);  // best effort: the folder is already the user's own

    // The random part keeps two installs that run at once from overwriting or unlinking each
    // other's script.
    const std::filesystem::path scriptFile =
        privateHome_ / (std::string(kScriptPrefix) + core::Uuid::random().upperText() + ".sh");
    core::writeFileAtomically(scriptFile, script, {.mode = 0700});
    // Declared after the write and before the child, so it lives in the coroutine frame until the
    // child has been waited for.
    const ScriptRemoval removal(scriptFile);
    if (::chmod(scriptFile.c_str(), 0700) != 0) throw core::PosixError(errno, "chmod");

    std::unique_ptr<core::SpawnedChild> child;
    try {
        // Standard input stays on the null device: the script must not read the server's requests.
        child = core::SpawnedChild::spawn({"/usr/bin/env",
                                           {"HOME=" + privateHome_.string(), "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                                            "NO_COLOR=1", "/bin/bash", scriptFile.string()},
                                           std::nullopt,
                                           std::nullopt,
                                           true,
                                           false});
    } catch (const core::PosixError&) {
        // This covers a failure to start env itself. If bash is missing, env does start and exits
        // with 127, which ends as processFailed(127) below.
        refuse(Case::processLaunchFailed);
    }
    CursorAgentProcessWaiter waiter(*child, *clock_);
    // On a timeout or a cancel the waiter ends the child before it throws; a timeout arrives here
    // as processFailed(-1).
    const std::int32_t status = co_await waiter.wait(kInstallTimeLimit);
    if (status != 0) throw CursorAgentCLIInstallError::processFailed(status);

    // Exit status 0 does not prove that a program was installed, so the file itself is looked for.
    if (auto installed = existingExecutable()) co_return std::move(*installed);
    refuse(Case::executableMissing);
}

// Follows redirects by hand, one request per hop, so that each address can be checked against the
// publisher's host before it is asked for. Returns the script's bytes once their size and content
// have passed.
core::asio::awaitable<std::vector<std::uint8_t>> CursorAgentCLIInstaller::downloadInstaller() const {
    core::HttpClient::Options options;
    options.network = network_ ? *network_ : LumorraOrigin::networkOptions();
    options.maxResponseBytes = kMaximumScriptBytes;
    options.requireTls = true;
    core::HttpClient client(std::move(options));  // fresh: no connection, cookie or cache is shared

    std::vector<std::uint8_t> body;
    std::string current = publisher_.installURL;
    // The count is of redirects already followed. With a maximum of 3, the replies at counts 0, 1
    // and 2 are followed and a redirect at count 3 is refused.
    for (int redirects = 0;; ++redirects) {
        if (!onPublisherHost(current, publisher_.host)) refuse(Case::invalidInstallerResponse);

        core::HttpResponse head;
        body.clear();
        body.reserve(kInitialBufferBytes);
        core::HttpBodyStream stream;
        // The handlers stop the exchange by throwing. The head is copied out first, because a send
        // that ends in a throw returns no response to read the target from.
        stream.head = [&head](const core::HttpResponse& received) {
            head = received;
            if (received.isRedirect()) throw RedirectHead{};
            if (received.status != 200) refuse(Case::invalidInstallerResponse);
        };
        stream.body = [&body](std::span<const std::uint8_t> piece) {
            body.insert(body.end(), piece.begin(), piece.end());
            // Tested after the piece is added, so a body of exactly the maximum size passes and
            // one byte more is refused.
            if (body.size() > kMaximumScriptBytes) refuse(Case::installerTooLarge);
        };
        core::HttpRequest request;
        request.url = current;
        request.maxResponseBytes = kMaximumScriptBytes;

        bool redirected = false;
        bool tooLarge = false;
        try {
            co_await client.send(std::move(request), std::move(stream));
        } catch (const RedirectHead&) {
            redirected = true;
        } catch (const core::URLError& error) {
            // The client enforces the same limit and reports it as its own error; that one is
            // turned into installerTooLarge, and other URL errors go on to the caller.
            if (error.urlCode() != core::URLErrorCode::dataLengthExceedsMaximum) throw;
            tooLarge = true;
        }
        if (tooLarge) refuse(Case::installerTooLarge);
        if (!redirected) break;

        // Each hop is checked before it is asked for.
        const auto target = head.redirectTarget(current);
        if (!target || redirects >= kMaximumRedirects) refuse(Case::invalidInstallerResponse);
        current = *target;
    }

    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    // A reply with status 200 can still be an HTML page. Before the bytes are run they must be
    // valid UTF-8, start with the shebang, and mention both the download base and the program
    // name.
    if (!core::isValidUtf8(text) || !text.starts_with(kShebang) ||
        text.find(publisher_.downloadBaseURL) == std::string_view::npos ||
        text.find(kProgramName) == std::string_view::npos) {
        refuse(Case::invalidInstallerResponse);
    }
    co_return std::move(body);
}

}  // namespace lumorra::mackit

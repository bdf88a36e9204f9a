#include "LumorraMacKit/bridges/AgentProgramInstaller.h"

#include "LumorraMacKit/engines/AgentBridgeInstallFailure.h"
#include "LumorraMacKit/engines/AgentCLIPathSelection.h"
#include "LumorraMacKit/bridges/CursorAgentProcessWaiter.h"
#include "LumorraMacKit/execagent/ExecAgentBridgeJob.h"
#include "LumorraMacKit/execagent/ExecAgentHandOver.h"
#include "bridges/TemporaryInstallFolder.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Cancellation.h"
#include "LumorraCore/async/Timeout.h"
#include "LumorraCore/errors/PosixError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/net/HttpClient.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/process/SpawnedChild.h"
#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"

#include <charconv>


extern char** environ;

namespace lumorra::mackit {
namespace {

using Case = AgentBridgeInstallFailure::Case;
using Phase = AgentBridgeInstallPhase;

constexpr auto kScriptLimit = std::chrono::seconds(600);
constexpr auto kVersionCheckLimit = std::chrono::seconds(20);
constexpr auto kNodeCheckLimit = std::chrono::seconds(5);
constexpr auto kPiInstallLimit = std::chrono::seconds(620);
constexpr auto kDownloadLimit = std::chrono::seconds(120);
// A server that keeps sending the recipe's own URL back ends the chain here; its last redirect is final.
constexpr int kMaximumRedirects = 16;

}  // namespace

AgentProgramInstaller::Surroundings AgentProgramInstaller::currentProcess() {
    Surroundings surroundings;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        surroundings.environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    std::error_code ignored;
    surroundings.temporaryRoot = std::filesystem::temp_directory_path(ignored);
    if (surroundings.temporaryRoot.empty()) surroundings.temporaryRoot = "/tmp";
    return surroundings;
}

AgentProgramInstaller::AgentProgramInstaller(std::filesystem::path home,
                                             std::shared_ptr<const AgentBridgeRuntimeProbe> probe,
                                             std::shared_ptr<CursorAgentCLIInstalling> cursor, Download download,
                                             Run run, PiInstall piInstall, Surroundings surroundings)
    : home_(std::move(home)),
      probe_(std::move(probe)),
      cursor_(std::move(cursor)),
      download_(std::move(download)),
      run_(std::move(run)),
      piInstall_(std::move(piInstall)),
      surroundings_(std::move(surroundings)) {
    if (!probe_) {
        probe_ = std::make_shared<AgentBridgeRuntimeProbe>(
            home_, AgentBridgeRuntimeProbe::isRunnableFile, AgentBridgeRuntimeProbe::listDirectory,
            [] { return std::set<std::string>{}; });
    }
    if (!download_) download_ = [](const AgentProgramRecipe& recipe) { return downloadOfficial(recipe); };
    core::Clock* clock = surroundings_.clock ? surroundings_.clock : &core::defaultClock();
    if (!run_) {
        run_ = [clock](const std::filesystem::path& script, const AgentProgramRecipe& recipe,
                       const Environment& environment) { return runOfficial(script, recipe, environment, *clock); };
    }
    if (!piInstall_) {
        piInstall_ = [surroundings = surroundings_](const std::filesystem::path& home) {
            return installPiProgram(home, surroundings, ExecAgentHandOver::currentExecutablePath());
        };
    }
}

std::optional<std::filesystem::path> AgentProgramInstaller::selected(AgentEngine engine) const {
    const auto& environment = surroundings_.environment;
    platform::EnvironmentLookup lookup = [&environment](std::string_view name) -> std::optional<std::string> {
        const auto found = environment.find(std::string(name));
        if (found == environment.end()) return std::nullopt;
        return found->second;
    };
    return AgentCLIPathSelection::executable(engine, home_, lookup);
}

core::asio::awaitable<void> AgentProgramInstaller::ensureInstalled(AgentEngine engine, Progress progress) {
    co_await core::throwIfCancelled();
    progress(Phase(Phase::Case::checkingProgram));
    if (selected(engine)) co_return;
    if (engine == AgentEngine::cursor) {
        auto install = cursor_->ensureInstalled();
        co_await std::move(install);
        co_return;
    }
    if (probe_->executable(engine)) co_return;
    if (engine == AgentEngine::pi) {
        auto install = piInstall_(home_);
        co_await std::move(install);
        if (!probe_->executable(engine)) throw AgentBridgeInstallFailure(Case::programNotFound);
        co_return;
    }
    const auto recipe = AgentProgramRecipe::official(engine);
    if (!recipe) co_return;
    auto install = installFromScript(engine, *recipe, progress);
    co_await std::move(install);
}

core::asio::awaitable<void> AgentProgramInstaller::installFromScript(AgentEngine engine,
                                                                     const AgentProgramRecipe& recipe,
                                                                     const Progress& progress) {
    progress(Phase(Phase::Case::downloading));
    auto download = download_(recipe);
    const std::vector<std::uint8_t> script = co_await std::move(download);

    co_await core::throwIfCancelled();
    if (selected(engine) || probe_->executable(engine)) co_return;

    const TemporaryInstallFolder folder(surroundings_.temporaryRoot, "lumorra-agent-install-");
    const auto scriptFile = folder.path() / "install.sh";
    core::writeFileAtomically(scriptFile, script);

    progress(Phase(Phase::Case::installingProgram));
    const auto environment = AgentProgramRecipe::environment(home_, surroundings_.environment);
    auto run = run_(scriptFile, recipe, environment);
    const std::int32_t status = co_await std::move(run);
    co_await core::throwIfCancelled();
    if (status != 0) throw AgentBridgeInstallFailure::programFailed(status);

    const auto program = probe_->executable(engine);
    if (!program) throw AgentBridgeInstallFailure(Case::programNotFound);
    progress(Phase(Phase::Case::checkingProgram));
    auto check = checkVersion(*program);
    co_await std::move(check);
}

core::asio::awaitable<void> AgentProgramInstaller::checkVersion(const std::filesystem::path& program) {
    // Launch errors are passed on as they are.
    const auto child = core::SpawnedChild::spawn({program.string(), {"--version"}, std::nullopt, std::nullopt, true, false});
    CursorAgentProcessWaiter waiter(*child, surroundings_.clock ? *surroundings_.clock : core::defaultClock());
    const std::int32_t status = co_await waiter.wait(kVersionCheckLimit);
    if (status != 0) throw AgentBridgeInstallFailure::programFailed(status);
}

core::asio::awaitable<std::int32_t> AgentProgramInstaller::runOfficial(std::filesystem::path script,
                                                                       AgentProgramRecipe recipe,
                                                                       Environment environment,
                                                                       core::Clock& clock) {
    std::vector<std::string> arguments{script.string()};
    arguments.insert(arguments.end(), recipe.arguments.begin(), recipe.arguments.end());
    std::unique_ptr<core::SpawnedChild> child;
    try {
        child = core::SpawnedChild::spawn(
            {recipe.shell, std::move(arguments), environment, script.parent_path().string(), true, false});
    } catch (const core::PosixError&) {
        throw AgentBridgeInstallFailure(Case::processLaunchFailed);
    }
    CursorAgentProcessWaiter waiter(*child, clock);
    try {
        co_return co_await waiter.wait(kScriptLimit);
    } catch (const CursorAgentCLIInstallError&) {
        throw AgentBridgeInstallFailure::programFailed(-1);
    }
}

core::asio::awaitable<AgentProgramFetch> AgentProgramInstaller::fetchScript(AgentProgramRecipe recipe,
                                                                          core::NetworkOptions network) {
    core::HttpClient::Options options;
    options.network = std::move(network);
    options.timeout = kDownloadLimit;
    options.maxResponseBytes = kMaximumScriptBytes;
    options.requireTls = true;
    core::HttpClient client(std::move(options));

    std::string current = recipe.url;
    for (int redirects = 0;; ++redirects) {
        core::HttpRequest request;
        request.url = current;
        core::HttpResponse response;
        bool tooLarge = false;
        try {
            response = co_await client.send(std::move(request));
        } catch (const core::URLError& error) {
            if (error.urlCode() != core::URLErrorCode::dataLengthExceedsMaximum) throw;
            tooLarge = true;
        }
        if (tooLarge) throw AgentBridgeInstallFailure(Case::installerTooLarge);
        if (response.isRedirect() && redirects < kMaximumRedirects) {
            const auto target = response.redirectTarget(current);
            if (target && *target == recipe.url) {
                current = *target;
                continue;
            }
        }
        co_return AgentProgramFetch{std::move(response.body), AgentProgramResponse{response.status, current}};
    }
}

core::asio::awaitable<std::vector<std::uint8_t>> AgentProgramInstaller::downloadOfficial(AgentProgramRecipe recipe,
                                                                                       core::NetworkOptions network) {
    auto fetch = fetchScript(recipe, std::move(network));
    AgentProgramFetch fetched = co_await std::move(fetch);
    recipe.validate(fetched.body, fetched.response);
    co_return std::move(fetched.body);
}

bool AgentProgramInstaller::acceptsNodeVersion(std::string_view output) {
    std::string_view text = core::isValidUtf8(output) ? core::trimmedWhiteSpaceByCodePoint(output) : std::string_view();
    if (text.empty()) return false;
    text.remove_prefix(core::utf8SequenceLength(text, 0));
    std::vector<unsigned long long> numbers;
    while (!text.empty()) {
        const auto dot = text.find('.');
        const std::string_view piece = text.substr(0, dot);
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
        unsigned long long value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (!piece.empty() && error == std::errc() && end == piece.data() + piece.size()) numbers.push_back(value);
    }
    return numbers.size() >= 2 && (numbers[0] > 22 || (numbers[0] == 22 && numbers[1] >= 19));
}

core::asio::awaitable<void> AgentProgramInstaller::installPiProgram(std::filesystem::path home,
                                                                    Surroundings surroundings,
                                                                    std::optional<std::filesystem::path> appExecutable) {
    const auto runtime = ExecAgentBridgeJob::runtime(BridgeExecAgent::pi(), home, appExecutable);
    if (!runtime) throw AgentBridgeInstallFailure(Case::runtimeMissing);
    core::Clock& clock = surroundings.clock ? *surroundings.clock : core::defaultClock();

    // From scratch: only the runtime's own folder, the temporary folder and the proxies are passed on.
    Environment environment{{"PATH", runtime->node.parent_path().string() + ":/usr/bin:/bin"},
                            {"TMPDIR", surroundings.temporaryRoot.string()},
                            {"CI", "1"}};
    for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY", "https_proxy", "http_proxy", "no_proxy"}) {
        const auto found = surroundings.environment.find(name);
        if (found != surroundings.environment.end()) environment.insert(*found);
    }

    const auto check = core::SpawnedChild::spawn({runtime->node.string(), {"--version"}, environment, std::nullopt, true, true});
    CursorAgentProcessWaiter checkWaiter(*check, clock);
    const std::int32_t checked = co_await checkWaiter.wait(kNodeCheckLimit);
    // A descendant may hold the pipe open after node ended: its output then counts as unreadable.
    std::vector<std::uint8_t> output;
    try {
        output = co_await core::withTimeout(check->readOutput(), kNodeCheckLimit, clock);
    } catch (const core::AsyncError&) {
        output.clear();
    }
    const std::string_view text(reinterpret_cast<const char*>(output.data()), output.size());
    if (checked != 0 || !acceptsNodeVersion(text)) throw AgentBridgeInstallFailure(Case::piNodeRequired);

    const auto install = core::SpawnedChild::spawn(
        {runtime->node.string(), {runtime->entry.string(), "pi-program-install", "--home", home.string()}, environment,
         std::nullopt, true, false});
    CursorAgentProcessWaiter installWaiter(*install, clock);
    const std::int32_t status = co_await installWaiter.wait(kPiInstallLimit);
    if (status == 50) throw AgentBridgeInstallFailure(Case::piNodeRequired);
    if (status == 51) throw AgentBridgeInstallFailure(Case::piNpmRequired);
    if (status != 0) throw AgentBridgeInstallFailure::programFailed(status);
}

}  // namespace lumorra::mackit

#pragma once

#include "LumorraMacKit/engines/AgentBridgeRuntimeProbe.h"
#include "LumorraMacKit/bridges/AgentProgramInstalling.h"
#include "LumorraMacKit/bridges/AgentProgramRecipe.h"
#include "LumorraMacKit/bridges/CursorAgentCLIInstalling.h"

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/net/NetworkOptions.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace lumorra::mackit {

// What a script download fetched, before its test.
struct AgentProgramFetch {
    std::vector<std::uint8_t> body;
    AgentProgramResponse response;
};

// Installs agent programs: the chosen or found program is kept; cursor goes through its own installer,
// pi through the bridge runtime, four engines through their publisher's install script.
class AgentProgramInstaller : public AgentProgramInstalling {
public:
    using Environment = std::map<std::string, std::string>;
    using Download = std::function<core::asio::awaitable<std::vector<std::uint8_t>>(const AgentProgramRecipe&)>;
    using Run = std::function<core::asio::awaitable<std::int32_t>(const std::filesystem::path& script,
                                                                  const AgentProgramRecipe&, const Environment&)>;
    using PiInstall = std::function<core::asio::awaitable<void>(const std::filesystem::path& home)>;

    // The backend's own process, as the installer sees it.
    struct Surroundings {
        Environment environment;
        std::filesystem::path temporaryRoot;
        core::Clock* clock = nullptr;  // null: defaultClock()
    };
    // The process environment, the system temporary folder and the default clock.
    static Surroundings currentProcess();

    // Empty operations take the defaults below; a null probe is made for `home` with its default lookups.
    AgentProgramInstaller(std::filesystem::path home, std::shared_ptr<const AgentBridgeRuntimeProbe> probe,
                          std::shared_ptr<CursorAgentCLIInstalling> cursor, Download download = {}, Run run = {},
                          PiInstall piInstall = {}, Surroundings surroundings = currentProcess());

    core::asio::awaitable<void> ensureInstalled(AgentEngine engine, Progress progress) override;

    // GET of the recipe's URL, a redirect followed only to exactly that URL, body bounded, then the
    // recipe's test. Fails with installerTooLarge, invalidInstallerResponse or the transport error.
    static core::asio::awaitable<std::vector<std::uint8_t>> downloadOfficial(AgentProgramRecipe recipe,
                                                                           core::NetworkOptions network = {});
    // The transport part of downloadOfficial, without the test.
    static core::asio::awaitable<AgentProgramFetch> fetchScript(AgentProgramRecipe recipe,
                                                                core::NetworkOptions network);
    // The recipe's shell on the script and its arguments, exactly `environment`, in the script's folder,
    // null streams, at most 600 s. Fails with processLaunchFailed, programFailed(-1) or the cancellation.
    static core::asio::awaitable<std::int32_t> runOfficial(std::filesystem::path script,
                                                           AgentProgramRecipe recipe,
                                                           Environment environment,
                                                           core::Clock& clock = core::defaultClock());

    // The pi program through the bridge runtime of the app bundle around `appExecutable`: its node must be
    // 22.19 or later, then "pi-program-install" runs. Fails with runtimeMissing, piNodeRequired,
    // piNpmRequired, programFailed, a launch error or the waiter's error.
    static core::asio::awaitable<void> installPiProgram(std::filesystem::path home,
                                                        Surroundings surroundings,
                                                        std::optional<std::filesystem::path> appExecutable);
    // "v22.19.0" and the like: at least 22.19.
    static bool acceptsNodeVersion(std::string_view output);

    static constexpr std::size_t kMaximumScriptBytes = 524'288;

private:
    core::asio::awaitable<void> installFromScript(AgentEngine engine, const AgentProgramRecipe& recipe,
                                                  const Progress& progress);
    core::asio::awaitable<void> checkVersion(const std::filesystem::path& program);
    std::optional<std::filesystem::path> selected(AgentEngine engine) const;

    std::filesystem::path home_;
    std::shared_ptr<const AgentBridgeRuntimeProbe> probe_;
    std::shared_ptr<CursorAgentCLIInstalling> cursor_;
    Download download_;
    Run run_;
    PiInstall piInstall_;
    Surroundings surroundings_;
};

}  // namespace lumorra::mackit

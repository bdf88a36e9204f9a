#pragma once

#include "LumorraMacKit/harness/LaunchctlPrint.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// A loaded app-owned job: its label, the property list it came from and its program arguments.
struct DesktopJob {
    std::string label;
    std::filesystem::path source;
    std::vector<std::string> arguments;

    bool operator==(const DesktopJob&) const = default;
};

// The launchd jobs the app owns while LUMORRA_APP_OWNS_BRIDGES is "1", where their property lists live,
// and the tests that prove a job is one of the app's own forms before it is stopped, moved or started.
struct DesktopBridgeJobs {
    DesktopBridgeJobs() = delete;

    static constexpr const char* variable = "LUMORRA_APP_OWNS_BRIDGES";
    // The two executables of the app whose exec-agent and network-agent forms count, compared as text.
    static constexpr std::array<std::string_view, 2> knownAppExecutables = {
        "/Applications/Lumorra.app/Contents/MacOS/Lumorra", "/Applications/Lumorra.app/Contents/MacOS/LumorraElectron"};

    using Inspect = std::function<std::optional<LaunchctlPrint>(const std::string& label)>;

    // The variable is exactly "1"; read at every call.
    static bool enabled(const platform::EnvironmentLookup& environment = platform::processEnvironment());

    // The 13 labels in order: the nine bridge jobs (BridgeExecAgent::all), the coordinator, the computer
    // runtime, the Hermes bridge and the network agent.
    static const std::vector<std::string>& labels();

    // "<label>.plist" in <home>/.lumorra/desktop-bridge-jobs while the app owns its jobs, else in
    // <home>/Library/LaunchAgents.
    static std::filesystem::path plist(std::string_view label, const std::filesystem::path& home,
                                       const platform::EnvironmentLookup& environment = platform::processEnvironment());
    // "<label>.plist" in <home>/Library/LaunchAgents, whoever owns the jobs.
    static std::filesystem::path legacyPlist(std::string_view label, const std::filesystem::path& home);

    // The program arguments of the property list at `source` when they are a form the app writes for
    // `label`; none when the file is missing, names another label or holds another form. A link, anything
    // but a regular file of at most 65,536 bytes, or bytes that are no property list fail.
    static std::optional<std::vector<std::string>> ownedArguments(std::string_view label,
                                                                  const std::filesystem::path& source,
                                                                  const std::filesystem::path& home);
    // ["/bin/sh", <home>/.lumorra/bin/computer-harness] whose script is exactly the older wrapper the app
    // wrote for one of the installed computer runtime versions. A wrapper that cannot be read fails.
    static bool ownsLegacyHarness(const std::vector<std::string>& arguments, const std::filesystem::path& home);
    // node and the desktop bridge of a runtime version directly inside the service manager's versions
    // folder (links resolved), with at least one more argument.
    static bool ownsRuntimeArguments(const std::vector<std::string>& arguments, const std::filesystem::path& home);
    // Whether the job loaded under `label` runs `arguments` (loaded from `source`, when given): false when
    // it is not loaded; AgentBridgeServiceError lifecycleNotOwned whenever that cannot be proved.
    static bool hasOwnedJob(std::string_view label, const std::vector<std::string>& arguments,
                            const std::filesystem::path& home, const std::optional<std::filesystem::path>& source,
                            const Inspect& inspect);

    // The older computer runtime wrapper's text for the runtime root and the home folder.
    static std::string legacyHarnessScript(const std::filesystem::path& root, const std::filesystem::path& home);
};

}  // namespace lumorra::mackit

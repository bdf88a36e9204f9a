#pragma once

#include "LumorraMacKit/tunnel/HermesBridgeSecretValue.h"

#include "LumorraCore/async/Asio.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumorra::mackit {

// What the Hermes bridge's configuration file says besides the secrets.
struct HermesJobConfigFields {
    std::string subdomain;
    std::string providerBaseURL;
    std::optional<std::string> model;
    std::optional<std::string> relayUrl;
    bool operator==(const HermesJobConfigFields&) const = default;
};

// One launchctl command that starts the job; a step that is not required may fail.
struct HermesJobStartStep {
    std::vector<std::string> arguments;
    bool required = true;
    bool operator==(const HermesJobStartStep&) const = default;
};

struct HermesJobStartPlan {
    std::vector<HermesJobStartStep> steps;
    bool reload = false;  // the loaded job is booted out and bootstrapped again
};

// The job's files or secrets could not be written.
class HermesJobWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The Hermes bridge job as the tunnel installer changes it: writing its secrets, configuration and property
// list, and the commands that start it. With an exec-agent executable the job runs the app itself and the
// configuration file holds no secrets; without one it runs the bridge under Node.
class HermesJobInstalling {
public:
    using BeforeFiles = std::function<core::asio::awaitable<void>()>;
    // Writes one job file; throws HermesJobWriteError when it cannot.
    using WriteFile = std::function<void(std::span<const std::uint8_t> data, const std::filesystem::path& path)>;
    // Puts the job's files back as they were; never throws.
    using RestoreFiles = std::function<void()>;
    using IsLoaded = std::function<core::asio::awaitable<bool>()>;
    // One launchctl command and its exit status; a run that cannot start answers non-zero.
    using LaunchctlStatus = std::function<core::asio::awaitable<std::int32_t>(std::vector<std::string> arguments)>;

    virtual ~HermesJobInstalling();

    // Stores the secrets, runs `beforeFiles`, then writes the configuration file and the property list
    // through `writeFile`. HermesJobWriteError when the secrets or a file cannot be written; the errors of
    // `beforeFiles` pass on.
    virtual core::asio::awaitable<void> install(HermesBridgeSecretValue secret, HermesJobConfigFields fields,
                                                std::optional<std::filesystem::path> execAgentExecutable,
                                                BeforeFiles beforeFiles, WriteFile writeFile) = 0;
    virtual core::asio::awaitable<HermesJobStartPlan> startSteps(
        std::optional<std::filesystem::path> execAgentExecutable, bool serviceWasLoaded) = 0;
    // Once the exec-agent form is loaded, the secrets an older launcher read from the configuration file go.
    // Whether it was loaded so; blocks while launchctl prints the job.
    virtual bool stripAfterExecAgentLoaded() = 0;
    // Whether a launcher that reads its secrets from the configuration file may be running the job.
    virtual bool legacyLauncherLoaded() = 0;
    // Undoes an install: the secrets back to `previousStore` (or none), `restoreFiles`, then the job left as
    // it was: a job loaded before is started again (only once the store is back), one that was not is
    // booted out when loaded now. Launchctl outcomes are ignored. Whether the store was restored.
    virtual core::asio::awaitable<bool> rollback(std::optional<HermesBridgeSecretValue> previousStore,
                                                 RestoreFiles restoreFiles, bool serviceWasLoaded, bool reloaded,
                                                 IsLoaded isLoaded, LaunchctlStatus launchctl) = 0;
};

}  // namespace lumorra::mackit

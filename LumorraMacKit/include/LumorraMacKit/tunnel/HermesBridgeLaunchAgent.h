#pragma once

#include "LumorraMacKit/tunnel/HermesBridgeSecretValue.h"
#include "LumorraMacKit/tunnel/HermesBridgeSecretsProbing.h"
#include "LumorraMacKit/jobs/LaunchctlPrint.h"
#include "LumorraMacKit/tunnel/HermesJobInstalling.h"

#include "LumorraCore/async/Asio.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::platform {
class SystemLog;
}

namespace lumorra::mackit {

class HermesBridgeSecrets;
class HermesTransactionGate;

// Why an install of the Hermes job stopped; the tunnel reports it as its own write failure.
class HermesBridgeInstallError : public HermesJobWriteError {
public:
    enum class Case { storeFailed, invalidSecret, fileFailed };
    explicit HermesBridgeInstallError(Case which);
    Case which() const { return which_; }

private:
    Case which_;
};

// The Hermes bridge's launchd job "ai.lumorra.hermes-bridge" and its configuration file
// ~/.lumorra/hermes-bridge.json. In the exec-agent form the job runs the app, which hands the stored
// secrets to the bridge itself, and the file holds none; in the legacy form it runs the installed Node
// runtime on the bridge's script, which reads its secrets from the file. Copies share the secrets and the
// gate. The tunnel runs installs and rollbacks; the migration from the legacy form keeps off while the
// gate is busy.
class HermesBridgeLaunchAgent final : public HermesBridgeSecretsProbing, public HermesJobInstalling {
public:
    static constexpr std::string_view label = "ai.lumorra.hermes-bridge";
    static constexpr std::string_view logCategory = "hermes-bridge";
    static constexpr std::string_view storeRestoreFailedMessage =
        "hermes bridge rollback: store restore failed; the service is not restarted";
    static constexpr std::string_view transientSkipMessage =
        "hermes bridge migration skipped: Lumorra runs from a translocated or disk-image location";

    using Print = std::function<std::optional<LaunchctlPrint>(const std::string& label)>;

    struct Record {
        std::filesystem::path homeDirectory;
        std::filesystem::path hermesRoot;  // holds "current" and "logs"
        std::optional<std::string> execAgentExecutable;
        std::shared_ptr<HermesBridgeSecrets> secrets;
        std::uint32_t uid = 0;
        Print launchctlPrint;  // LaunchctlPrint::runBlocking with 5 s when empty
        std::shared_ptr<HermesTransactionGate> transactionGate;
        std::shared_ptr<platform::SystemLog> log;  // the system log when empty
        // Where the asynchronous operations run their blocking prints; inline when empty.
        core::asio::any_io_executor blocking;
        // Holds the app-owned jobs switch, which moves the property list.
        platform::EnvironmentLookup environment = platform::processEnvironment();
    };

    // Either the app's executable with "--exec-agent hermes-bridge", or Node on the bridge's script.
    struct Form {
        std::optional<std::string> executable;
        static Form execAgent(std::string executable) { return Form{std::move(executable)}; }
        static Form legacy() { return Form{}; }
        bool isExecAgent() const { return executable.has_value(); }
        bool operator==(const Form&) const = default;
    };

    explicit HermesBridgeLaunchAgent(Record record);

    // The app's executable in a production-signed build; else none (always here).
    static std::optional<std::string> defaultExecAgentExecutable();

    // Whether the job, as loaded (its print) or else as written (its property list), runs anything but
    // [any executable, "--exec-agent", "hermes-bridge"]. Nothing known of it: false.
    static bool runsLegacyLauncher(const std::optional<std::string>& launchctlPrint,
                                   const std::optional<std::vector<std::uint8_t>>& plistData);
    static bool isExecAgentForm(const std::vector<std::string>& arguments);

    const Record& record() const { return record_; }
    // "gui/<uid>/ai.lumorra.hermes-bridge".
    std::string serviceTarget() const;
    std::filesystem::path plistPath() const;
    std::filesystem::path configPath() const;

    // The job's property list as XML; throws when it cannot be serialised.
    std::vector<std::uint8_t> plistData(const Form& form) const;
    // The configuration object; the secrets only when given (the legacy form).
    static nlohmann::json configPayload(const HermesJobConfigFields& fields,
                                        const std::optional<HermesBridgeSecretValue>& fileSecrets);

    // Stores the normalised secrets, runs `beforeFiles`, then writes the configuration and the property
    // list through `writeFile`. A blank relay token fails before anything changes.
    core::asio::awaitable<void> install(HermesBridgeSecretValue secret, HermesJobConfigFields fields, Form form,
                                        BeforeFiles beforeFiles, WriteFile writeFile);
    // The launchctl steps that start the job after an install, and whether they reload it.
    HermesJobStartPlan startSteps(const Form& form, bool serviceWasLoaded);
    // With the exec-agent form loaded, the file's secrets go. Whether it was loaded so.
    bool stripAfterExecAgentLoaded() override;

    // Absolute, not translocated, not on a disk image; the first refusal in the process is logged.
    bool installable(const std::string& executable) const;
    // Rewrites the property list into the exec-agent form for `executable`; launchd is not touched.
    void stagePlist(const std::string& executable);
    // Whether the property list names a command other than the exec agent's.
    bool plistIsLegacy() const;
    // Moves a legacy installation towards the exec-agent form when no transaction is open. Whether the
    // configuration file must still be taken as holding the secrets the job uses.
    bool reconcile();
    HermesSecretsPresence refreshPresence() override;

    // HermesJobInstalling: without an executable the legacy form.
    core::asio::awaitable<void> install(HermesBridgeSecretValue secret, HermesJobConfigFields fields,
                                        std::optional<std::filesystem::path> execAgentExecutable,
                                        BeforeFiles beforeFiles, WriteFile writeFile) override;
    core::asio::awaitable<HermesJobStartPlan> startSteps(std::optional<std::filesystem::path> execAgentExecutable,
                                                         bool serviceWasLoaded) override;
    bool legacyLauncherLoaded() override;
    core::asio::awaitable<bool> rollback(std::optional<HermesBridgeSecretValue> previousStore, RestoreFiles restoreFiles,
                                         bool serviceWasLoaded, bool reloaded, IsLoaded isLoaded,
                                         LaunchctlStatus launchctl) override;

    // Lets the next refusal of `installable` log its line again (the flag is process-wide).
    static void resetTransientSkipLogged();

private:
    std::optional<LaunchctlPrint> print() const;
    // The loaded job's arguments when its print has status 0.
    std::optional<std::vector<std::string>> loadedArguments() const;
    std::optional<std::vector<std::uint8_t>> readPlist() const;
    static Form formOf(const std::optional<std::filesystem::path>& executable);

    Record record_;
};

}  // namespace lumorra::mackit

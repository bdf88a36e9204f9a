#include "LumorraMacKit/tunnel/HermesBridgeLaunchAgent.h"

#include "bridges/BridgeJobControl.h"

#include "LumorraMacKit/jobs/MacAppExecutable.h"
#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"
#include "LumorraMacKit/tunnel/HermesBridgeSecrets.h"
#include "LumorraMacKit/tunnel/HermesTransactionGate.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"
#include "LumorraMacKit/jobs/LaunchdProgramArguments.h"

#include "LumorraCore/async/Call.h"
#include "LumorraPlatform/auth/MacAuthStoragePolicy.h"
#include "LumorraPlatform/system/SyslogSystemLog.h"

#include <nlohmann/json.hpp>
#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace lumorra::mackit {

namespace {

constexpr core::Duration kPrintTimeout = std::chrono::seconds(5);

std::mutex transientSkipLock;
bool transientSkipLogged = false;

const char* installErrorText(HermesBridgeInstallError::Case which) {
    switch (which) {
        case HermesBridgeInstallError::Case::storeFailed: return "hermes_bridge_store_failed";
        case HermesBridgeInstallError::Case::invalidSecret: return "hermes_bridge_invalid_secret";
        case HermesBridgeInstallError::Case::fileFailed: return "hermes_bridge_file_failed";
    }
    return "hermes_bridge_install_failed";
}

HermesSecretsPresence presenceOf(const HermesBridgeSecretValue& value) {
    return value.apiKey ? HermesSecretsPresence::tokenAndAPIKey : HermesSecretsPresence::tokenOnly;
}

}  // namespace

HermesBridgeInstallError::HermesBridgeInstallError(Case which)
    : HermesJobWriteError(installErrorText(which)), which_(which) {}

HermesBridgeLaunchAgent::HermesBridgeLaunchAgent(Record record) : record_(std::move(record)) {
    if (!record_.log) record_.log = platform::SyslogSystemLog::shared();
    if (!record_.launchctlPrint) {
        record_.launchctlPrint = [](const std::string& name) { return LaunchctlPrint::runBlocking(name, kPrintTimeout); };
    }
}

std::optional<std::string> HermesBridgeLaunchAgent::defaultExecAgentExecutable() {
    if (!platform::MacAuthStoragePolicy::usesProductionKeychain()) return std::nullopt;
    return MacAppExecutable::path();
}

bool HermesBridgeLaunchAgent::isExecAgentForm(const std::vector<std::string>& arguments) {
    return arguments.size() == 3 && arguments[1] == "--exec-agent" && arguments[2] == "hermes-bridge";
}

bool HermesBridgeLaunchAgent::runsLegacyLauncher(const std::optional<std::string>& launchctlPrint,
                                                 const std::optional<std::vector<std::uint8_t>>& plistData) {
    std::optional<std::vector<std::string>> arguments;
    if (launchctlPrint) arguments = LaunchdProgramArguments::loaded(*launchctlPrint);
    if (!arguments) arguments = LaunchdProgramArguments::plist(plistData);
    if (!arguments) return false;
    // Any executable counts: another copy of the app still hands the secrets over itself.
    return !isExecAgentForm(*arguments);
}

std::string HermesBridgeLaunchAgent::serviceTarget() const {
    return "gui/" + std::to_string(record_.uid) + "/" + std::string(label);
}

std::filesystem::path HermesBridgeLaunchAgent::plistPath() const {
    return DesktopBridgeJobs::plist(label, record_.homeDirectory, record_.environment);
}

std::filesystem::path HermesBridgeLaunchAgent::configPath() const {
    return record_.homeDirectory / ".lumorra" / "hermes-bridge.json";
}

std::vector<std::uint8_t> HermesBridgeLaunchAgent::plistData(const Form& form) const {
    const std::filesystem::path current = record_.hermesRoot / "current";
    const std::filesystem::path logs = record_.hermesRoot / "logs";
    std::vector<std::string> arguments;
    if (form.executable) {
        arguments = {*form.executable, "--exec-agent", "hermes-bridge"};
    } else {
        arguments = {(current / "bin" / "node").string(), (current / "hermes-bridge" / "dist" / "main.js").string()};
    }
    const std::unique_ptr<void, void (*)(plist_t)> root(plist_new_dict(), plist_free);
    plist_dict_set_item(root.get(), "Label", plist_new_string(std::string(label).c_str()));
    plist_t programArguments = plist_new_array();
    for (const std::string& argument : arguments) plist_array_append_item(programArguments, plist_new_string(argument.c_str()));
    plist_dict_set_item(root.get(), "ProgramArguments", programArguments);
    plist_dict_set_item(root.get(), "RunAtLoad", plist_new_bool(1));
    if (form.executable) {
        plist_t keepAlive = plist_new_dict();
        plist_dict_set_item(keepAlive, "SuccessfulExit", plist_new_bool(0));
        plist_dict_set_item(root.get(), "KeepAlive", keepAlive);
        plist_dict_set_item(root.get(), "ThrottleInterval", plist_new_uint(10));
    } else {
        plist_dict_set_item(root.get(), "KeepAlive", plist_new_bool(1));
        plist_t environment = plist_new_dict();
        plist_dict_set_item(environment, "PATH", plist_new_string("/usr/bin:/bin:/usr/sbin:/sbin"));
        plist_dict_set_item(environment, "HERMES_BRIDGE_CONFIG", plist_new_string(configPath().c_str()));
        plist_dict_set_item(root.get(), "EnvironmentVariables", environment);
    }
    plist_dict_set_item(root.get(), "ProcessType", plist_new_string("Background"));
    plist_dict_set_item(root.get(), "StandardOutPath", plist_new_string((logs / "service.log").c_str()));
    plist_dict_set_item(root.get(), "StandardErrorPath", plist_new_string((logs / "service-error.log").c_str()));
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (!xml) throw HermesBridgeInstallError(HermesBridgeInstallError::Case::fileFailed);
    std::vector<std::uint8_t> data(xml, xml + length);
    std::free(xml);
    return data;
}

nlohmann::json HermesBridgeLaunchAgent::configPayload(const HermesJobConfigFields& fields,
                                                      const std::optional<HermesBridgeSecretValue>& fileSecrets) {
    nlohmann::json object = nlohmann::json::object();
    object["subdomain"] = fields.subdomain;
    object["providerBaseURL"] = fields.providerBaseURL;
    if (fields.model) object["model"] = *fields.model;
    if (fields.relayUrl) object["relayUrl"] = *fields.relayUrl;
    if (fileSecrets) {
        object["relayToken"] = fileSecrets->relayToken;
        if (fileSecrets->apiKey) object["apiKey"] = *fileSecrets->apiKey;
    }
    return object;
}

core::asio::awaitable<void> HermesBridgeLaunchAgent::install(HermesBridgeSecretValue secret, HermesJobConfigFields fields,
                                                             Form form, BeforeFiles beforeFiles, WriteFile writeFile) {
    const std::optional<HermesBridgeSecretValue> value = HermesBridgeSecretValue::normalized(secret);
    if (!value) throw HermesBridgeInstallError(HermesBridgeInstallError::Case::invalidSecret);
    try {
        record_.secrets->write(*value);
    } catch (...) {
        throw HermesBridgeInstallError(HermesBridgeInstallError::Case::storeFailed);
    }
    co_await beforeFiles();
    std::vector<std::uint8_t> configuration;
    std::vector<std::uint8_t> list;
    try {
        const std::optional<HermesBridgeSecretValue> fileSecrets =
            form.isExecAgent() ? std::nullopt : std::optional<HermesBridgeSecretValue>(*value);
        configuration = BridgeCredentialFileIO::encode(configPayload(fields, fileSecrets));
        list = plistData(form);
    } catch (...) {
        throw HermesBridgeInstallError(HermesBridgeInstallError::Case::fileFailed);
    }
    writeFile(configuration, configPath());
    writeFile(list, plistPath());
}

HermesJobStartPlan HermesBridgeLaunchAgent::startSteps(const Form& form, bool serviceWasLoaded) {
    const HermesJobStartStep bootstrap{{"bootstrap", "gui/" + std::to_string(record_.uid), plistPath().string()}, true};
    const HermesJobStartStep kickstart{{"kickstart", "-k", serviceTarget()}, true};
    if (!form.isExecAgent()) {
        if (serviceWasLoaded) return {{kickstart}, false};
        return {{bootstrap, kickstart}, false};
    }
    if (!serviceWasLoaded) return {{bootstrap}, false};
    const std::vector<std::string> wanted{*form.executable, "--exec-agent", "hermes-bridge"};
    if (loadedArguments() == wanted) return {{kickstart}, false};
    return {{HermesJobStartStep{{"bootout", serviceTarget()}, false}, bootstrap}, true};
}

bool HermesBridgeLaunchAgent::stripAfterExecAgentLoaded() {
    const std::optional<std::vector<std::string>> arguments = loadedArguments();
    if (!arguments || !isExecAgentForm(*arguments)) return false;
    try {
        record_.secrets->stripFileSecrets();
    } catch (...) {
        // Best effort: a later refresh strips the file secrets again.
    }
    return true;
}

core::asio::awaitable<bool> HermesBridgeLaunchAgent::rollback(std::optional<HermesBridgeSecretValue> previousStore,
                                                              RestoreFiles restoreFiles, bool serviceWasLoaded,
                                                              bool reloaded, IsLoaded isLoaded,
                                                              LaunchctlStatus launchctl) {
    bool restored = true;
    try {
        if (previousStore) {
            record_.secrets->write(*previousStore);
        } else {
            const std::scoped_lock hold(record_.secrets->lock());
            record_.secrets->removeLocked();
        }
    } catch (...) {
        restored = false;
    }
    try {
        if (restoreFiles) restoreFiles();
    } catch (...) {
        // A file step reports nothing: the rollback answers only for the store.
    }
    // Each launchctl outcome is ignored: the rollback answers only for the store.
    auto run = [&launchctl](std::vector<std::string> arguments) -> core::asio::awaitable<void> {
        try {
            co_await launchctl(std::move(arguments));
        } catch (...) {
            // A cancellation too: the rollback takes every step for a cancelled caller.
        }
    };
    if (serviceWasLoaded) {
        if (!restored) {
            // Restarted now, the job would run on the install's secrets.
            record_.log->log(platform::SystemLog::Level::error, logCategory, storeRestoreFailedMessage);
            co_return false;
        }
        if (reloaded) {
            std::vector<std::string> bootout{"bootout", serviceTarget()};
            co_await run(std::move(bootout));
            std::vector<std::string> bootstrap{"bootstrap", "gui/" + std::to_string(record_.uid), plistPath().string()};
            co_await run(std::move(bootstrap));
        } else {
            std::vector<std::string> kickstart{"kickstart", "-k", serviceTarget()};
            co_await run(std::move(kickstart));
        }
        co_return restored;
    }
    bool loadedNow = false;
    try {
        if (isLoaded) loadedNow = co_await isLoaded();
    } catch (...) {
        // Unknown reads as not loaded, so nothing is booted out that may not be ours.
    }
    if (loadedNow) {
        std::vector<std::string> bootout{"bootout", serviceTarget()};
        co_await run(std::move(bootout));
    }
    co_return restored;
}

bool HermesBridgeLaunchAgent::installable(const std::string& executable) const {
    if (BridgeJobControl::isInstallable(executable)) return true;
    bool alreadyLogged = false;
    {
        const std::scoped_lock hold(transientSkipLock);
        alreadyLogged = transientSkipLogged;
        transientSkipLogged = true;
    }
    if (!alreadyLogged) record_.log->log(platform::SystemLog::Level::info, logCategory, transientSkipMessage);
    return false;
}

void HermesBridgeLaunchAgent::resetTransientSkipLogged() {
    const std::scoped_lock hold(transientSkipLock);
    transientSkipLogged = false;
}

void HermesBridgeLaunchAgent::stagePlist(const std::string& executable) {
    if (!installable(executable)) return;
    const std::vector<std::string> wanted{executable, "--exec-agent", "hermes-bridge"};
    if (LaunchdProgramArguments::plist(readPlist()) == wanted) return;
    try {
        BridgeCredentialFileIO::writePrivate(plistData(Form::execAgent(executable)), plistPath(), false);
    } catch (...) {
        // Best effort: a later refresh stages the job file again.
    }
}

bool HermesBridgeLaunchAgent::plistIsLegacy() const {
    const std::optional<std::vector<std::string>> arguments = LaunchdProgramArguments::plist(readPlist());
    return arguments && !isExecAgentForm(*arguments);
}

bool HermesBridgeLaunchAgent::reconcile() {
    if (!record_.execAgentExecutable) return true;
    const std::string executable = *record_.execAgentExecutable;
    // No lock is held while launchctl prints.
    const std::optional<LaunchctlPrint> printed = print();
    bool migrate = false;
    if (printed && (printed->status == 0 || printed->status == 113) && installable(executable)) {
        migrate = !record_.transactionGate->busy();
    }
    std::optional<std::vector<std::string>> legacyLoaded;
    if (printed && printed->status == 0) {
        if (std::optional<std::vector<std::string>> arguments = LaunchdProgramArguments::loaded(printed->output)) {
            if (isExecAgentForm(*arguments)) {
                if (migrate) {
                    stagePlist(executable);
                    if (!plistIsLegacy()) {
                        try {
                            record_.secrets->stripFileSecrets();
                        } catch (...) {
                            // Best effort: a later refresh strips the file secrets again.
                        }
                    }
                }
                return false;
            }
            legacyLoaded = std::move(arguments);
        }
    }
    if (!legacyLoaded && !plistIsLegacy()) return false;
    // A transaction may have begun while launchctl printed.
    if (migrate && !record_.transactionGate->busy()) {
        if (const std::optional<HermesBridgeSecretValue> legacy = record_.secrets->importLegacy()) {
            std::optional<HermesBridgeSecretValue> stored;
            bool read = false;
            try {
                const std::scoped_lock hold(record_.secrets->lock());
                stored = record_.secrets->readLocked();
                read = true;
            } catch (...) {
                // An unreadable store matches nothing, so nothing is staged.
            }
            // Staged only once the store holds what the legacy launcher reads.
            if (read && stored == legacy) stagePlist(executable);
        }
    }
    if (legacyLoaded) return true;
    return plistIsLegacy();
}

HermesSecretsPresence HermesBridgeLaunchAgent::refreshPresence() {
    if (record_.transactionGate->busy()) {
        try {
            const std::scoped_lock hold(record_.secrets->lock());
            const std::optional<HermesBridgeSecretValue> stored = record_.secrets->readLocked();
            if (!stored) return HermesSecretsPresence::missing;
            return presenceOf(*stored);
        } catch (...) {
            return HermesSecretsPresence::unavailable;
        }
    }
    if (!record_.execAgentExecutable) {
        const HermesBridgeSecretRead read = record_.secrets->current();
        if (const auto* value = std::get_if<HermesBridgeSecretValue>(&read.state)) return presenceOf(*value);
        if (std::holds_alternative<HermesBridgeSecretRead::Missing>(read.state)) return HermesSecretsPresence::missing;
        return HermesSecretsPresence::unavailable;
    }
    const bool legacyLoaded = reconcile();
    const bool importing = BridgeJobControl::isInstallable(*record_.execAgentExecutable);
    return record_.secrets->presence(legacyLoaded, importing);
}

core::asio::awaitable<void> HermesBridgeLaunchAgent::install(HermesBridgeSecretValue secret, HermesJobConfigFields fields,
                                                             std::optional<std::filesystem::path> execAgentExecutable,
                                                             BeforeFiles beforeFiles, WriteFile writeFile) {
    const Form form = formOf(execAgentExecutable);
    co_await install(std::move(secret), std::move(fields), form, std::move(beforeFiles), std::move(writeFile));
}

core::asio::awaitable<HermesJobStartPlan> HermesBridgeLaunchAgent::startSteps(
    std::optional<std::filesystem::path> execAgentExecutable, bool serviceWasLoaded) {
    const Form form = formOf(execAgentExecutable);
    if (!record_.blocking) co_return startSteps(form, serviceWasLoaded);
    auto plan = [this, form, serviceWasLoaded] { return startSteps(form, serviceWasLoaded); };
    co_return co_await core::blockingCall(record_.blocking, std::move(plan));
}

bool HermesBridgeLaunchAgent::legacyLauncherLoaded() {
    if (!record_.execAgentExecutable) return true;
    const std::optional<LaunchctlPrint> printed = print();
    std::optional<std::string> text;
    if (printed && printed->status == 0) text = printed->output;
    return runsLegacyLauncher(text, readPlist());
}

std::optional<LaunchctlPrint> HermesBridgeLaunchAgent::print() const {
    try {
        return record_.launchctlPrint(std::string(label));
    } catch (...) {
        // A print that fails is no print.
        return std::nullopt;
    }
}

std::optional<std::vector<std::string>> HermesBridgeLaunchAgent::loadedArguments() const {
    const std::optional<LaunchctlPrint> printed = print();
    if (!printed || printed->status != 0) return std::nullopt;
    return LaunchdProgramArguments::loaded(printed->output);
}

std::optional<std::vector<std::uint8_t>> HermesBridgeLaunchAgent::readPlist() const {
    try {
        return BridgeCredentialFileIO::readRegularFile(plistPath());
    } catch (...) {
        // Unreadable reads as missing.
        return std::nullopt;
    }
}

HermesBridgeLaunchAgent::Form HermesBridgeLaunchAgent::formOf(const std::optional<std::filesystem::path>& executable) {
    if (!executable) return Form::legacy();
    return Form::execAgent(executable->string());
}

}  // namespace lumorra::mackit

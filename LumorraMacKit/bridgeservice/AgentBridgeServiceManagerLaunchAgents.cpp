// The supervisor's launchd jobs: their labels and two property lists, how they are written and moved into
// the exec-agent form, and how a loaded job is recognised and inspected.
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraMacKit/engines/BridgeExecAgent.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"
#include "LumorraMacKit/jobs/LaunchdProgramArguments.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraPlatform/app/ProcProcessTable.h"
#include "LumorraPlatform/app/SystemLaunchdJobDictionary.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include "jobs/PlistNodes.h"

#include <plist/plist.h>

#include <fcntl.h>
#include <stdlib.h>

#include <limits>
#include <stdexcept>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kListLimit = 1 << 20;

[[noreturn]] void fail(AgentBridgeServiceError::Case which) { throw AgentBridgeServiceError(which); }

using PlistOwner = std::unique_ptr<void, void (*)(plist_t)>;

// The parsed list; none for anything that is not a property list.
std::optional<PlistOwner> parsedList(const std::vector<std::uint8_t>& bytes) {
    plist_t root = parsePlist(bytes);
    if (!root) return std::nullopt;
    return PlistOwner(root, plist_free);
}

std::optional<std::map<std::string, std::string>> textDictionary(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_DICT) return std::nullopt;
    std::map<std::string, std::string> entries;
    const bool allTexts = forEachPlistEntry(node, [&](const char* key, plist_t value) {
        std::optional<std::string> text = plistText(value);
        if (!text) return false;
        entries[key] = std::move(*text);
        return true;
    });
    if (!allTexts) return std::nullopt;
    return entries;
}

plist_t stringArray(const std::vector<std::string>& values) {
    plist_t array = plist_new_array();
    for (const std::string& value : values) plist_array_append_item(array, plist_new_string(value.c_str()));
    return array;
}

plist_t stringDictionary(const std::map<std::string, std::string>& values) {
    plist_t dict = plist_new_dict();
    for (const auto& [key, value] : values) plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
    return dict;
}

// {SuccessfulExit: false}.
plist_t seatPolicy() {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "SuccessfulExit", plist_new_bool(0));
    return dict;
}

// The keys in ascending order, as the system's writer puts them.
std::vector<std::uint8_t> xmlList(plist_t root) {
    const PlistOwner owner(root, plist_free);
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    if (!xml) throw std::runtime_error("the property list could not be serialised");
    const std::unique_ptr<char, void (*)(void*)> text(xml, std::free);
    return std::vector<std::uint8_t>(xml, xml + length);
}

std::optional<std::string> textItem(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::int64_t> integerItem(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    return found->get<std::int64_t>();
}

std::optional<std::vector<std::string>> textArray(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return std::nullopt;
    std::vector<std::string> values;
    for (const nlohmann::json& item : *found) {
        if (!item.is_string()) return std::nullopt;
        values.push_back(item.get<std::string>());
    }
    return values;
}

const platform::ProcessTable& systemProcesses() {
    static const auto* table = new platform::ProcProcessTable();
    return *table;
}

}  // namespace

std::string AgentBridgeServiceManager::engineServiceLabel(AgentEngine engine, std::string_view base) {
    return std::string(base) + "." + std::string(rawValue(engine));
}

bool AgentBridgeServiceManager::isInstalledLocation(const fs::path& executable) {
    const std::string path = executable.string();
    return path.starts_with("/") && path.find("/AppTranslocation/") == std::string::npos && !path.starts_with("/Volumes/");
}

fs::path AgentBridgeServiceManager::logsDirectory() const { return layout_.root() / "logs"; }

fs::path AgentBridgeServiceManager::managedEnginesFile() const {
    return layout_.homeDirectory / ".lumorra" / "desktop-managed-engines.json";
}

std::map<std::string, std::string> AgentBridgeServiceManager::jobEnvironment() const {
    return {{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
            {"LUMORRA_BRIDGE_DISTRIBUTION", "lumorra-mac-managed"},
            {"LUMORRA_MANAGED_ENGINES_FILE", managedEnginesFile().string()}};
}

AgentBridgeServiceManager::ActiveRuntime AgentBridgeServiceManager::activeRuntime() const {
    const auto resolved = [](const fs::path& path) -> std::optional<fs::path> {
        const std::unique_ptr<char, void (*)(void*)> result(::realpath(path.c_str(), nullptr), std::free);
        if (!result) return std::nullopt;
        return fs::path(result.get());
    };
    // 1.-3. "current" leads to a folder directly inside "versions".
    const std::optional<fs::path> active = resolved(layout_.root() / "current");
    const std::optional<fs::path> versions = resolved(layout_.root() / "versions");
    if (!active || !versions || active->parent_path() != *versions) fail(AgentBridgeServiceError::Case::invalidRuntimePath);
    // 4. Its two files, as they resolve.
    fs::path node = validatedRuntimeFile("bin/node", *active);
    fs::path script = validatedRuntimeFile("desktop-bridge/dist/main.js", *active);
    return {std::move(node), std::move(script)};
}

void AgentBridgeServiceManager::writeEngineLaunchAgent(AgentEngine engine) {
    const ActiveRuntime runtime = activeRuntime();
    std::vector<std::string> arguments;
    if (!execAgentExecutable_) {
        arguments = {runtime.node.string(), runtime.script.string(), "supervisor", "--engine", std::string(rawValue(engine))};
    } else if (isInstalledLocation(*execAgentExecutable_)) {
        arguments = {execAgentExecutable_->string(), "--exec-agent", BridgeExecAgent::supervisor(credentialEngine(engine)).name};
    } else {
        // A translocated or disk-image app never writes a job that names it.
        fail(AgentBridgeServiceError::Case::invalidRuntimePath);
    }
    createPrivateDirectory(logsDirectory());

    const std::string engineName(rawValue(engine));
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "EnvironmentVariables", stringDictionary(jobEnvironment()));
    plist_dict_set_item(root, "KeepAlive", seatPolicy());
    plist_dict_set_item(root, "Label", plist_new_string(engineServiceLabel(engine).c_str()));
    plist_dict_set_item(root, "ProcessType", plist_new_string("Interactive"));
    plist_dict_set_item(root, "ProgramArguments", stringArray(arguments));
    plist_dict_set_item(root, "RunAtLoad", plist_new_bool(1));
    plist_dict_set_item(root, "StandardErrorPath",
                        plist_new_string((logsDirectory() / (engineName + "-service-error.log")).c_str()));
    plist_dict_set_item(root, "StandardOutPath",
                        plist_new_string((logsDirectory() / (engineName + "-service.log")).c_str()));
    plist_dict_set_item(root, "ThrottleInterval", plist_new_uint(30));
    storeLaunchAgent(engineServiceLabel(engine), xmlList(root));
}

void AgentBridgeServiceManager::writeLaunchAgent() {
    createPrivateDirectory(DesktopBridgeJobs::plist(serviceLabel, layout_.homeDirectory).parent_path());
    createPrivateDirectory(logsDirectory());
    const ActiveRuntime runtime = activeRuntime();

    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "EnvironmentVariables", stringDictionary(jobEnvironment()));
    plist_dict_set_item(root, "KeepAlive", seatPolicy());
    plist_dict_set_item(root, "Label", plist_new_string(std::string(serviceLabel).c_str()));
    plist_dict_set_item(root, "ProcessType", plist_new_string("Background"));
    plist_dict_set_item(root, "ProgramArguments",
                        stringArray({runtime.node.string(), runtime.script.string(), "coordinator"}));
    plist_dict_set_item(root, "RunAtLoad", plist_new_bool(1));
    plist_dict_set_item(root, "StandardErrorPath", plist_new_string((logsDirectory() / "service-error.log").c_str()));
    plist_dict_set_item(root, "StandardOutPath", plist_new_string((logsDirectory() / "service.log").c_str()));
    storeLaunchAgent(serviceLabel, xmlList(root));
}

void AgentBridgeServiceManager::storeLaunchAgent(std::string_view label, const std::vector<std::uint8_t>& bytes) {
    writePrivateData(bytes, DesktopBridgeJobs::plist(label, layout_.homeDirectory));
}

std::optional<std::vector<std::string>> AgentBridgeServiceManager::listArguments(const fs::path& list) const {
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        bytes = readOptionalRegularFile(list, kListLimit);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return LaunchdProgramArguments::plist(bytes);
}

void AgentBridgeServiceManager::stageExecAgentLaunchAgent(AgentEngine engine, bool importFromFile) {
    if (execAgentExecutable_ && engineLaunchAgentIsExecAgent(engine)) return;
    credentials_->prepareRelaunch(credentialEngine(engine), importFromFile);
    writeEngineLaunchAgent(engine);
}

bool AgentBridgeServiceManager::engineLaunchAgentIsExecAgent(AgentEngine engine) const {
    if (!execAgentExecutable_) return false;
    const std::optional<std::vector<std::string>> arguments =
        listArguments(DesktopBridgeJobs::plist(engineServiceLabel(engine), layout_.homeDirectory));
    if (!arguments || arguments->size() != 3) return false;
    if ((*arguments)[1] != "--exec-agent" || (*arguments)[2] != BridgeExecAgent::supervisor(credentialEngine(engine)).name) {
        return false;
    }
    // A translocated app's path changes with every launch: only an installed one is compared.
    return !isInstalledLocation(*execAgentExecutable_) || (*arguments)[0] == execAgentExecutable_->string();
}

bool AgentBridgeServiceManager::launchAgentIsCoordinator(const fs::path& url) const {
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        bytes = readOptionalRegularFile(url, kListLimit);
    } catch (const std::exception&) {
        return false;
    }
    if (!bytes) return false;
    const std::optional<PlistOwner> root = parsedList(*bytes);
    if (!root || plist_get_node_type(root->get()) != PLIST_DICT) return false;
    plist_t array = plist_dict_get_item(root->get(), "ProgramArguments");
    if (!array || plist_get_node_type(array) != PLIST_ARRAY || plist_array_get_size(array) != 3) return false;
    for (std::uint32_t i = 0; i < 3; ++i) {
        if (!plistText(plist_array_get_item(array, i))) return false;
    }
    return plistText(plist_array_get_item(array, 2)) == "coordinator";
}

bool AgentBridgeServiceManager::launchAgentHasSeatPolicyKeepAlive() const {
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        bytes = readOptionalRegularFile(DesktopBridgeJobs::plist(serviceLabel, layout_.homeDirectory), kListLimit);
    } catch (const std::exception&) {
        return false;
    }
    if (!bytes) return false;
    const std::optional<PlistOwner> root = parsedList(*bytes);
    if (!root || plist_get_node_type(root->get()) != PLIST_DICT) return false;
    plist_t keepAlive = plist_dict_get_item(root->get(), "KeepAlive");
    if (!keepAlive || plist_get_node_type(keepAlive) != PLIST_DICT || plist_dict_get_size(keepAlive) != 1) return false;
    plist_t successful = plist_dict_get_item(keepAlive, "SuccessfulExit");
    if (!successful || plist_get_node_type(successful) != PLIST_BOOLEAN) return false;
    std::uint8_t value = 1;
    plist_get_bool_val(successful, &value);
    return value == 0;
}

bool AgentBridgeServiceManager::isLoaded(const std::string& label) const {
    try {
        return launchctl_({"print", "gui/" + std::to_string(userID_) + "/" + label}).status == 0;
    } catch (const std::exception&) {
        return false;
    }
}

AgentBridgeLaunchdServiceIdentity AgentBridgeServiceManager::expectedManagedServiceIdentity() const {
    const ActiveRuntime runtime = activeRuntime();
    return {std::string(serviceLabel),
            DesktopBridgeJobs::plist(serviceLabel, layout_.homeDirectory).string(),
            runtime.node.string(),
            {runtime.node.string(), runtime.script.string(), "coordinator"},
            jobEnvironment(),
            std::nullopt};
}

bool AgentBridgeServiceManager::loadedManagedServiceHasExpectedIdentity() const {
    AgentBridgeLaunchdServiceIdentity expected;
    try {
        expected = expectedManagedServiceIdentity();
    } catch (const std::exception&) {
        return false;
    }
    std::optional<AgentBridgeLaunchdServiceIdentity> loaded;
    try {
        loaded = launchdServiceIdentity_(std::string(serviceLabel));
    } catch (const std::exception&) {
        return false;
    }
    return loaded && loaded->sameJob(expected);
}

fs::path AgentBridgeServiceManager::jobPropertyList(const std::string& label, const fs::path& home) {
    for (const AgentEngine engine : {AgentEngine::claude, AgentEngine::codex, AgentEngine::cursor}) {
        if (label == legacyServiceLabel(engine)) return DesktopBridgeJobs::legacyPlist(label, home);
    }
    return DesktopBridgeJobs::plist(label, home);
}

std::optional<AgentBridgeLaunchdServiceIdentity> AgentBridgeServiceManager::inspectLaunchdServiceIdentity(
    const std::string& label) {
    return inspectLaunchdServiceIdentity(label, *platform::SystemLaunchdJobDictionary::standard(), systemProcesses(),
                                         platform::PlatformPaths::fromEnvironment().home());
}

std::optional<AgentBridgeLaunchdServiceIdentity> AgentBridgeServiceManager::inspectLaunchdServiceIdentity(
    const std::string& label, platform::LaunchdJobDictionary& jobs, const platform::ProcessTable& processes,
    const fs::path& home) {
    try {
        // 1.-2. A loaded job with a process.
        const std::optional<nlohmann::json> job = jobs.copy(label);
        if (!job || !job->is_object()) return std::nullopt;
        const std::optional<std::string> jobLabel = textItem(*job, "Label");
        const std::optional<std::string> program = textItem(*job, "Program");
        const std::optional<std::vector<std::string>> arguments = textArray(*job, "ProgramArguments");
        const std::optional<std::int64_t> pid = integerItem(*job, "PID");
        // No process is pid 0 or below: those name process groups to a signal.
        if (!jobLabel || !program || !arguments || !pid || *pid < 1 || *pid > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
        // 3. The process runs what the job names.
        const std::optional<AgentBridgeSupervisorProcessIdentity> process =
            inspectProcessIdentity(static_cast<std::int32_t>(*pid), processes);
        if (!process || process->program != *program || process->arguments != *arguments) return std::nullopt;
        // 4. The job's list where the label's lists live; an environment, when it names one, of texts only.
        // A list without "EnvironmentVariables" sets none, as launchd's dictionary then leaves the key out.
        const fs::path source = jobPropertyList(label, home);
        const std::optional<std::vector<std::uint8_t>> bytes = core::readRegularFile(source, kListLimit);
        if (!bytes) return std::nullopt;
        const std::optional<PlistOwner> root = parsedList(*bytes);
        if (!root || plist_get_node_type(root->get()) != PLIST_DICT) return std::nullopt;
        if (plist_t environment = plist_dict_get_item(root->get(), "EnvironmentVariables");
            environment && !textDictionary(environment)) {
            return std::nullopt;
        }
        // 5. Only the variables the jobs are given.
        std::map<std::string, std::string> environment;
        for (const char* name : {"PATH", "LUMORRA_BRIDGE_DISTRIBUTION", "LUMORRA_MANAGED_ENGINES_FILE"}) {
            if (const auto found = process->environment.find(name); found != process->environment.end()) {
                environment.insert(*found);
            }
        }
        return AgentBridgeLaunchdServiceIdentity{*jobLabel, source.string(), *program, process->arguments,
                                                 std::move(environment), static_cast<std::int32_t>(*pid)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> AgentBridgeServiceManager::runningProgram(const std::string& label) {
    return runningProgram(label, *platform::SystemLaunchdJobDictionary::standard(), systemProcesses());
}

std::optional<std::string> AgentBridgeServiceManager::runningProgram(const std::string& label,
                                                                     platform::LaunchdJobDictionary& jobs,
                                                                     const platform::ProcessTable& processes) {
    try {
        const std::optional<nlohmann::json> job = jobs.copy(label);
        if (!job || !job->is_object()) return std::nullopt;
        const std::optional<std::int64_t> pid = integerItem(*job, "PID");
        if (!pid || *pid <= 1 || *pid > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
        const std::optional<std::string> path = processes.executablePath(static_cast<std::int32_t>(*pid));
        if (!path || path->empty() || path->size() >= 4096) return std::nullopt;
        return fs::path(*path).lexically_normal().string();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<AgentBridgeSupervisorProcessIdentity> AgentBridgeServiceManager::inspectProcessIdentity(
    std::int32_t processID) {
    return inspectProcessIdentity(processID, systemProcesses());
}

std::optional<AgentBridgeSupervisorProcessIdentity> AgentBridgeServiceManager::inspectProcessIdentity(
    std::int32_t processID, const platform::ProcessTable& processes) {
    return AgentBridgeSupervisorProcessIdentity::inspect(processID, processes);
}

}  // namespace lumorra::mackit

#include "support/FakeLaunchdDomain.h"

#include "LumorraCore/files/OwnerOnlyFiles.h"

#include "LumorraCore/text/PlistText.h"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

namespace lumorra::testing {

namespace {

std::optional<std::string> text(plist_t node) { return core::plistText(node); }

}  // namespace

mackit::AgentBridgeServiceManager::Launchctl FakeLaunchdDomain::launchctl() {
    return [this](const std::vector<std::string>& arguments) {
        commands.push_back(arguments);
        return mackit::AgentBridgeCommandResult{answer(arguments)};
    };
}

void FakeLaunchdDomain::configure(mackit::AgentBridgeServiceManager::Options& options,
                                  const std::filesystem::path& home, const Answer* first) {
    options.userID = userID;
    options.launchctl = [this, first](const std::vector<std::string>& arguments) {
        if (first && *first) {
            if (const std::optional<int> status = (*first)(arguments)) {
                commands.push_back(arguments);
                return mackit::AgentBridgeCommandResult{*status};
            }
        }
        return launchctl()(arguments);
    };
    options.launchdServiceIdentity = [this, home](const std::string& label) { return identity(label, home); };
    options.launchdJobProgram = [this](const std::string& label) {
        return mackit::AgentBridgeServiceManager::runningProgram(label, *this, processes);
    };
    options.launchdJobPrint = [this](const std::string& label) { return print(label); };
    options.processes = &processes;
}

mackit::AgentBridgeCommandResult FakeLaunchdDomain::launchctlStartingJobs(const std::vector<std::string>& arguments,
                                                                          std::int32_t& nextPid) {
    commands.push_back(arguments);
    const mackit::AgentBridgeCommandResult result{answer(arguments)};
    if (result.status == 0 && (arguments.front() == "bootstrap" || arguments.front() == "kickstart")) {
        for (auto& [label, job] : jobs) {
            if (!job.pid) run(label, nextPid++);
        }
    }
    return result;
}

std::optional<std::string> FakeLaunchdDomain::labelIn(const std::string& target) const {
    const std::string prefix = domain() + "/";
    if (!target.starts_with(prefix) || target.size() == prefix.size()) return std::nullopt;
    return target.substr(prefix.size());
}

int FakeLaunchdDomain::answer(const std::vector<std::string>& arguments) {
    if (arguments.size() == 2 && arguments[0] == "print-disabled") return arguments[1] == domain() ? 0 : 125;
    if (arguments.size() == 3 && arguments[0] == "bootstrap") return arguments[1] == domain() ? bootstrap(arguments[2]) : 125;
    if (arguments.empty() || arguments.size() > 3) return 64;
    const std::optional<std::string> label = labelIn(arguments.back());
    if (!label) return 125;
    const std::string& verb = arguments[0];
    if (verb == "enable" || verb == "disable") {
        if (verb == "disable") {
            disabled.insert(*label);
        } else {
            disabled.erase(*label);
        }
        return 0;
    }
    if (verb == "print") {
        if (jobs.contains(*label)) return 0;
        const auto leaving = leaving_.find(*label);
        if (leaving == leaving_.end()) return 113;
        if (--leaving->second == 0) leaving_.erase(leaving);
        return 0;
    }
    if (verb == "kickstart") return jobs.contains(*label) ? 0 : 113;
    if (verb == "bootout") {
        if (!jobs.erase(*label)) return 113;
        if (bootoutListedPolls > 0) leaving_[*label] = bootoutListedPolls;
        return 0;
    }
    return 64;
}

int FakeLaunchdDomain::bootstrap(const std::string& file) {
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        bytes = core::readRegularFile(file, 1 << 20);
    } catch (const std::exception&) {
    }
    if (!bytes || bytes->empty()) return 22;
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes->data()), static_cast<std::uint32_t>(bytes->size()), &root);
    if (!root) return 22;
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) return 22;
    const std::optional<std::string> label = text(plist_dict_get_item(root, "Label"));
    if (!label) return 22;
    Job job;
    job.source = file;
    if (plist_t list = plist_dict_get_item(root, "ProgramArguments"); list && plist_get_node_type(list) == PLIST_ARRAY) {
        for (std::uint32_t i = 0; i < plist_array_get_size(list); ++i) {
            const std::optional<std::string> argument = text(plist_array_get_item(list, i));
            if (!argument) return 22;
            job.arguments.push_back(*argument);
        }
    }
    job.program = text(plist_dict_get_item(root, "Program")).value_or(job.arguments.empty() ? "" : job.arguments.front());
    if (job.program.empty()) return 22;
    if (plist_t environment = plist_dict_get_item(root, "EnvironmentVariables");
        environment && plist_get_node_type(environment) == PLIST_DICT) {
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(environment, &iterator);
        const std::unique_ptr<void, void (*)(void*)> iteratorOwner(iterator, std::free);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(environment, iterator, &key, &value);
            if (!key) break;
            const std::unique_ptr<char, void (*)(void*)> keyOwner(key, std::free);
            if (const auto entry = text(value)) job.environment[key] = *entry;
        }
    }
    if (disabled.contains(*label)) return 119;
    if (jobs.contains(*label)) return 5;
    leaving_.erase(*label);
    jobs[*label] = std::move(job);
    return 0;
}

std::optional<nlohmann::json> FakeLaunchdDomain::copy(const std::string& label) {
    const auto found = jobs.find(label);
    if (found == jobs.end()) return std::nullopt;
    const Job& job = found->second;
    nlohmann::json object = {{"Label", label}, {"Program", job.program}, {"ProgramArguments", job.arguments}};
    if (!job.environment.empty()) object["EnvironmentVariables"] = job.environment;
    if (job.pid) object["PID"] = *job.pid;
    return object;
}

void FakeLaunchdDomain::run(const std::string& label, std::int32_t pid, const std::map<std::string, std::string>& extra) {
    Job& job = jobs.at(label);
    job.pid = pid;
    std::vector<std::string> environment;
    std::map<std::string, std::string> all = extra;
    for (const auto& [name, value] : job.environment) all[name] = value;
    for (const auto& [name, value] : all) environment.push_back(name + "=" + value);
    FakeProcess& process = processes.processes[pid];
    process.executablePath = job.program;
    process.argumentArea = FakeProcessTable::area(job.program, job.arguments, environment);
}

std::optional<mackit::AgentBridgeLaunchdServiceIdentity> FakeLaunchdDomain::identity(const std::string& label,
                                                                                      const std::filesystem::path& home) {
    return mackit::AgentBridgeServiceManager::inspectLaunchdServiceIdentity(label, *this, processes, home);
}

std::vector<std::vector<std::string>> FakeLaunchdDomain::commandsOf(const std::string& verb) const {
    std::vector<std::vector<std::string>> found;
    for (const auto& command : commands) {
        if (!command.empty() && command[0] == verb) found.push_back(command);
    }
    return found;
}

std::vector<std::vector<std::string>> FakeLaunchdDomain::changes() const {
    std::vector<std::vector<std::string>> found;
    for (const auto& command : commands) {
        if (command.empty() || command[0] != "print") found.push_back(command);
    }
    return found;
}

std::set<std::string> FakeLaunchdDomain::loadedLabels() const {
    std::set<std::string> labels;
    for (const auto& entry : jobs) labels.insert(entry.first);
    return labels;
}

std::optional<std::string> FakeLaunchdDomain::print(const std::string& label, bool withProcess) const {
    const auto found = jobs.find(label);
    if (found == jobs.end()) return std::nullopt;
    std::string text = domain() + "/" + label + " = {\n\targuments = {\n";
    for (const std::string& argument : found->second.arguments) text += "\t\t" + argument + "\n";
    text += "\t}\n";
    if (withProcess && found->second.pid) text += "\tpid = " + std::to_string(*found->second.pid) + "\n";
    return text + "}\n";
}

}  // namespace lumorra::testing

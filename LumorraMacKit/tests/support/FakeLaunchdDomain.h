#pragma once

#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraPlatform/app/LaunchdJobDictionary.h"
#include "LumorraPlatform/testing/app/FakeProcessTable.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumorra::testing {

// One user's launchd domain for the service manager's tests: the jobs by label behind its three
// operations (launchctl, the job dictionary and the process table), with a log of every launchctl
// command. "bootstrap" loads a property list from disk (refused while its label is disabled), "bootout"
// unloads (still listed for `bootoutListedPolls` more prints), "print" answers as the job supervisor does
// and 113 for an unknown label; "enable", "disable", "kickstart [-k]" and "print-disabled" are kept too.
class FakeLaunchdDomain final : public platform::LaunchdJobDictionary {
public:
    struct Job {
        // The property list it was loaded from.
        std::string source;
        std::string program;
        // "ProgramArguments", the first element included.
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        // While it runs.
        std::optional<std::int32_t> pid;

        bool operator==(const Job&) const = default;
    };

    explicit FakeLaunchdDomain(std::uint32_t userID = 501) : userID(userID) {}

    std::uint32_t userID;
    std::map<std::string, Job> jobs;
    std::set<std::string> disabled;
    std::size_t bootoutListedPolls = 0;
    // The processes that run the jobs, as the kernel would show them.
    FakeProcessTable processes;
    std::vector<std::vector<std::string>> commands;

    // The launchctl operation of a manager.
    mackit::AgentBridgeServiceManager::Launchctl launchctl();
    // A status for a command in the domain's place; none lets the domain answer.
    using Answer = std::function<std::optional<int>(const std::vector<std::string>&)>;
    // The domain as a manager's options see it: its user; its launchctl, in which a status that `*first`
    // (when set at the time of the command) gives answers in the domain's place, the command recorded all
    // the same; a loaded job's identity (for the user's `home`), program and print; and its processes.
    void configure(mackit::AgentBridgeServiceManager::Options& options, const std::filesystem::path& home,
                   const Answer* first = nullptr);
    // The same command, after which a successful bootstrap or kickstart starts every loaded job that has
    // no process yet, numbering the processes from `nextPid` on.
    mackit::AgentBridgeCommandResult launchctlStartingJobs(const std::vector<std::string>& arguments,
                                                           std::int32_t& nextPid);
    std::optional<nlohmann::json> copy(const std::string& label) override;

    // Gives the loaded job a process that runs its program and arguments, with its environment and `extra`.
    void run(const std::string& label, std::int32_t pid, const std::map<std::string, std::string>& extra = {});
    // The identity the manager reads of a loaded job, `home` being the user's.
    std::optional<mackit::AgentBridgeLaunchdServiceIdentity> identity(const std::string& label,
                                                                       const std::filesystem::path& home);
    // The commands whose first word is `verb`.
    std::vector<std::vector<std::string>> commandsOf(const std::string& verb) const;
    // Every command but the prints: what changed the domain or tried to.
    std::vector<std::vector<std::string>> changes() const;
    // The labels of the loaded jobs.
    std::set<std::string> loadedLabels() const;
    // launchctl's print of a loaded job as far as its arguments go, with `withProcess` also its process
    // id while it runs; none when it is not loaded.
    std::optional<std::string> print(const std::string& label, bool withProcess = false) const;

    std::string domain() const { return "gui/" + std::to_string(userID); }

private:
    int answer(const std::vector<std::string>& arguments);
    std::optional<std::string> labelIn(const std::string& target) const;
    int bootstrap(const std::string& file);

    std::map<std::string, std::size_t> leaving_;
};

}  // namespace lumorra::testing

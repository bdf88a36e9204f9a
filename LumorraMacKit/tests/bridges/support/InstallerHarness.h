#pragma once

#include "LumorraMacKit/bridges/AgentBridgeInstaller.h"
#include "tests/bridges/support/RecordingBridgeOwners.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace lumorra::mackit::testing {

// A manager that can act while its install runs (as a cancellation arriving mid-call would) and refuse
// the adoption of one engine.
class HookedServiceManager : public RecordingAgentBridgeServiceManager {
public:
    std::function<void()> duringInstall;
    std::optional<AgentEngine> adoptionFails;

    void installAndEnable(AgentEngine engine, const std::string& token, const std::string& accountDeviceId,
                          const std::optional<std::string>& accountIdentifier,
                          const std::optional<std::filesystem::path>& cursorAgentCommand) override;
    bool adoptLegacyIfNeeded(AgentEngine engine, const std::optional<std::string>& accountIdentifier) override;
};

class HookedGrokLaunchAgent : public RecordingGrokBridgeLaunchAgent {
public:
    std::function<void()> duringInstall;

    void install() override;
};

// An installer over recording doubles of every owner, driven from the test thread. With a blocking
// thread the owners' blocking calls run on it, so a held call does not stop the main context.
class InstallerHarness {
public:
    explicit InstallerHarness(unsigned blockingThreads = 0);
    ~InstallerHarness();

    lumorra::testing::TemporaryHome home;
    core::Runtime runtime;
    lumorra::testing::ManualClock clock;

    std::shared_ptr<HookedServiceManager> manager = std::make_shared<HookedServiceManager>();
    std::shared_ptr<HookedGrokLaunchAgent> grok = std::make_shared<HookedGrokLaunchAgent>();
    std::map<AgentEngine, std::shared_ptr<RecordingBridgeLaunchAgent>> agents;
    std::shared_ptr<RecordingBridgeCredentialStore> credentials = std::make_shared<RecordingBridgeCredentialStore>();
    std::shared_ptr<RecordingCursorAgentCLIInstaller> cursor = std::make_shared<RecordingCursorAgentCLIInstaller>();
    std::shared_ptr<RecordingComputerHarnessInstallerWorker> worker =
        std::make_shared<RecordingComputerHarnessInstallerWorker>();
    // The independent starts asked ("<home>,<account>"); a failure set here is thrown by each.
    std::vector<std::string> independentStarts;
    std::exception_ptr independentStartFailure;
    std::unique_ptr<AgentBridgeInstaller> installer;
    std::vector<AgentBridgeInstallPhase> phases;

    RecordingBridgeLaunchAgent& agent(AgentEngine engine) { return *agents.at(engine); }
    bool open(AgentEngine engine) const { return installer->transactionGenerations().contains(engine); }
    void advanceFence();

    // Runs the contexts until the task is done; its error.
    template <class T>
    std::exception_ptr finish(lumorra::testing::TestTask<T>& task) {
        drive([&task] { return task.done(); });
        return task.error();
    }
    // Runs the main context (and, without a blocking thread, the others) until `done`.
    void drive(const std::function<bool()>& done);

    std::exception_ptr install(AgentEngine engine, std::optional<std::string> installURL = std::nullopt);
    std::exception_ptr commit(AgentEngine engine);
    std::exception_ptr rollback(AgentEngine engine);
    std::exception_ptr disconnect(AgentEngine engine);

private:
    bool threaded_;
};

// The install failure an operation ended with.
std::optional<AgentBridgeInstallFailure> failureOf(const std::exception_ptr& error);

}  // namespace lumorra::mackit::testing

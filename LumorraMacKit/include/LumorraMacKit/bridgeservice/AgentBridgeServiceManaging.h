#pragma once

#include "LumorraMacKit/engines/AgentBridgeRuntimeUpdateSnapshot.h"
#include "LumorraMacKit/engines/AgentEngine.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace lumorra::mackit {

// The bridge service manager, owner of the supervised engines' jobs (claude, codex, cursor). Calls
// come from the service coordinator's serial executor and block until done; failures are mostly
// AgentBridgeServiceError, file errors passing through.
class AgentBridgeServiceManaging {
public:
    struct ResumeConfirmation {
        std::set<AgentEngine> resumed;
        std::set<AgentEngine> failed;

        bool operator==(const ResumeConfirmation&) const = default;
    };

    virtual ~AgentBridgeServiceManaging();

    // Opens the engine's transaction, writes its configuration and credential, adds it to the
    // managed set and starts its job; the cursor agent command is written for cursor.
    virtual void installAndEnable(AgentEngine engine, const std::string& token, const std::string& accountDeviceId,
                                  const std::optional<std::string>& accountIdentifier,
                                  const std::optional<std::filesystem::path>& cursorAgentCommand) = 0;
    // Keeps the new state; transactionMissing when the engine has no open transaction.
    virtual void commit(AgentEngine engine) = 0;
    // Restores what the open transaction journaled; nothing to do without one.
    virtual void rollback(AgentEngine engine) = 0;
    virtual void disconnect(AgentEngine engine) = 0;

    // The supervised engines of the account stopped and marked signed out.
    virtual std::set<AgentEngine> suspendForSignOut(const std::string& accountIdentifier) = 0;
    // The supervised engines of the account whose marks were cleared and which were restarted.
    virtual std::set<AgentEngine> resumeAfterSignIn(const std::string& accountIdentifier) = 0;
    // Which of the engines' jobs run again. Never fails.
    virtual ResumeConfirmation confirmResumed(const std::set<AgentEngine>& engines) noexcept = 0;

    virtual void ensureManagedServiceRunning(const std::string& accountDeviceId,
                                             const std::optional<std::string>& accountIdentifier,
                                             const std::optional<std::string>& keychainPreviousAccountDeviceId) = 0;
    // Whether a running legacy job of the engine was moved under the supervisor.
    virtual bool adoptLegacyIfNeeded(AgentEngine engine, const std::optional<std::string>& accountIdentifier) = 0;
    // Moves the idle and busy engines' legacy-launched jobs onto this app; the engines started now.
    virtual std::set<AgentEngine> relaunchLegacyEngines(const std::set<AgentEngine>& idle,
                                                        const std::set<AgentEngine>& busy) = 0;

    // Never fails.
    virtual std::optional<AgentBridgeRuntimeUpdateSnapshot> runtimeUpdateSnapshot(AgentEngine engine) noexcept = 0;
    virtual void prepareRuntimeUpdate(AgentEngine engine, const std::string& target, const std::string& account) = 0;
    virtual void activateRuntimeUpdate(AgentEngine engine, const std::string& target, const std::string& account) = 0;
    // Makes the automatic adoptions of the ready engines permanent.
    virtual void settleAutomaticAdoptions(const std::set<AgentEngine>& readyEngines) = 0;
    // Never fails.
    virtual void rollbackAutomaticAdoptions() noexcept = 0;
    // The engines with a pending automatic adoption, after recovering an interrupted one (a failed
    // recovery is ignored). Never fails.
    virtual std::set<AgentEngine> pendingAutomaticAdoptions() noexcept = 0;
};

}  // namespace lumorra::mackit

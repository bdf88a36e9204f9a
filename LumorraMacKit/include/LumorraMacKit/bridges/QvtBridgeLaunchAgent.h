#pragma once

#include "LumorraMacKit/bridges/KimiBridgeLaunchAgent.h"

#include <filesystem>
#include <map>
#include <string>

namespace lumorra::mackit {

// The qvt bridge's job "ai.lumorra.qvt-bridge": the kimi-style job without an admission switch, whose
// install needs the configuration the qvt program wrote for the same account and device, with the
// address of its native host on this computer.
class QvtBridgeLaunchAgent final : public BridgeLaunchAgentOperations {
public:
    using Record = ExecAgentJobRecord;

    explicit QvtBridgeLaunchAgent(Record record);

    // Over an existing configuration of this account and device with a valid native host, else
    // AgentBridgeServiceError invalidLocalConfig with nothing changed.
    Snapshot install(const std::string& token, const std::string& accountDeviceId,
                     const std::optional<std::string>& accountIdentifier) override;
    void rollback(const Snapshot& snapshot) override { job_.rollback(snapshot); }
    void disconnect() override { job_.disconnect(); }
    bool suspend(const std::string& accountIdentifier) override { return job_.suspend(accountIdentifier); }
    bool resume(const std::string& accountIdentifier) override { return job_.resume(accountIdentifier); }
    void restart() override { job_.restart(); }

    const KimiBridgeLaunchAgent& job() const { return job_; }
    // ~/.lumorra/qvt-host, where the native host keeps its access token.
    std::filesystem::path nativeHostFolder() const;

    // Exactly "baseUrl" (http or https on a loopback host, nothing after the host and port) and
    // "tokenFile" (a small owner-only regular file of this user inside the native host folder; never read).
    static bool validNativeHost(const std::map<std::string, std::string>& entry,
                                const std::filesystem::path& homeDirectory);

private:
    static KimiBridgeLaunchAgent::Record kimiRecord(Record record);

    std::filesystem::path homeDirectory_;
    KimiBridgeLaunchAgent job_;
};

}  // namespace lumorra::mackit

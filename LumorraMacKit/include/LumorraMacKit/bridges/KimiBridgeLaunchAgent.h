#pragma once

#include "LumorraCore/errors/Error.h"
#include "LumorraMacKit/engines/AgentEngine.h"
#include "LumorraMacKit/bridges/BridgeLaunchAgentOperations.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {

class BridgeCredentialSecrets;

// The bridge job "ai.lumorra.<engine>-bridge" of kimi, opencode or antigravity (pi goes through
// ManagedRpcBridgeLaunchAgent, which is this without the admission switch, and qvt through
// QvtBridgeLaunchAgent). The job runs
// [executable, "--exec-agent", "<engine>-bridge"]; its relay token lives only in the credential store.
// Every operation first checks that whatever exists of the job is this app's exec-agent form, and
// changes nothing otherwise. It keeps no state: everything lives in files, the store and launchd.
// What every exec-agent bridge job (kimi-style, pi, qvt) is built over.
struct ExecAgentJobRecord {
    std::filesystem::path homeDirectory;
    // The app's main executable, only when it is production-signed.
    std::optional<std::string> executable;
    std::shared_ptr<BridgeCredentialSecrets> credentials;
    // launchctl with its arguments: its exit status; fails when it cannot run.
    std::function<std::int32_t(const std::vector<std::string>&)> launchctl;
    // The printed job of a label when launchctl printed it with status 0.
    std::function<std::optional<std::string>(const std::string& label)> launchctlPrint;
    std::uint32_t uid = 0;
    std::function<void()> ensureE2EStorageKey;
};

class KimiBridgeLaunchAgent : public BridgeLaunchAgentOperations {
public:
    struct Record : ExecAgentJobRecord {
        AgentEngine engine = AgentEngine::kimi;
        // Whether kimi may be installed, restarted and resumed; ignored for the other engines.
        bool releaseAdmission = true;
    };

    // Kimi is not admitted.
    class ReleaseHeld : public core::Error {
    public:
        ReleaseHeld() : Error("ReleaseHeld") {}
        std::string typeName() const override { return "ReleaseHeld"; }
        std::string description() const override { return "ReleaseHeld()"; }
    };

    // Kimi, opencode, antigravity or pi; any other engine throws std::invalid_argument.
    explicit KimiBridgeLaunchAgent(Record record);

    Snapshot install(const std::string& token, const std::string& accountDeviceId,
                     const std::optional<std::string>& accountIdentifier) override;
    void rollback(const Snapshot& snapshot) override;
    // Stops the job for good and forgets its credential; the configuration stays for a later install.
    void disconnect() override;
    bool suspend(const std::string& accountIdentifier) override;
    bool resume(const std::string& accountIdentifier) override;
    void restart() override;

    std::string label() const;
    std::string execAgentName() const;
    std::string target() const;
    std::filesystem::path plistPath() const;
    std::filesystem::path parkedPlistPath() const;
    std::filesystem::path configPath() const;
    std::filesystem::path signedOutMarkerPath() const;
    std::filesystem::path disconnectedMarkerPath() const;
    std::filesystem::path standardOutPath() const;
    std::filesystem::path standardErrorPath() const;
    // "wss://" + the cloud API host + "/api/v1/<engine>-bridge/connect".
    std::string relayURL() const;
    // The configuration's text "accountIdentifier"; none when it cannot be read.
    std::optional<std::string> ownerAccount() const;
    // Whatever exists of the job (loaded, its list, its parked list) runs exactly this app's exec-agent
    // form; else AgentBridgeServiceError lifecycleNotOwned.
    void assertOwned() const;

    // The job's XML property list: label, the arguments, run at load, kept alive after a failed exit,
    // a 10 s throttle and the two logs.
    static std::string plistBody(const std::string& label, const std::vector<std::string>& arguments,
                                 const std::string& standardOutPath, const std::string& standardErrorPath);

private:
    friend class QvtBridgeLaunchAgent;
    // The qvt job: these steps under qvt's names, with an install of its own.
    struct QvtForm {};
    KimiBridgeLaunchAgent(Record record, QvtForm);

    bool admitted() const;
    void bootoutConfirmed() const;
    void bootstrapOrFail() const;
    // What an install may change, read before it changes anything.
    Snapshot takeSnapshot() const;
    // Stores the credential, writes `config` (holding "bridgeId") and the job, and starts it; on a failure
    // puts `snapshot` back and passes the error on, or RecoveryRequired when that fails too.
    void installTaken(const Snapshot& snapshot, const std::string& token, const nlohmann::json& config);

    Record record_;
};

}  // namespace lumorra::mackit

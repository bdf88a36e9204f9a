#pragma once

#include "LumorraCore/errors/Error.h"
#include "LumorraMacKit/engines/BridgeCredential.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {

// What the Kimi-style (kimi, opencode, antigravity), qvt and managed-RPC (pi) launch agents share:
// one engine's own bridge job. Calls run on the main thread and block until done.
class BridgeLaunchAgentOperations {
public:
    // The engine's state before an install, enough to put it back.
    struct Snapshot {
        std::optional<BridgeCredential> credential;
        std::map<std::filesystem::path, std::vector<std::uint8_t>> files;
        std::vector<std::filesystem::path> paths;
        bool wasRunning = false;

        bool operator==(const Snapshot&) const = default;
    };

    // An install failed and so did putting the snapshot back: the caller must roll it back later.
    class RecoveryRequired : public core::Error {
    public:
        explicit RecoveryRequired(Snapshot snapshot);

        const Snapshot& snapshot() const noexcept { return snapshot_; }
        std::string typeName() const override { return "RecoveryRequired"; }
        // A record (it carries the snapshot), so a derived reply code names the type.
        std::string description() const override { return "RecoveryRequired(snapshot:)"; }

    private:
        Snapshot snapshot_;
    };

    virtual ~BridgeLaunchAgentOperations() = default;

    // Writes the configuration and job, stores the credential and starts the job; returns the state
    // before. A failed step is undone here and its error passed on, or RecoveryRequired when that fails.
    virtual Snapshot install(const std::string& token, const std::string& accountDeviceId,
                             const std::optional<std::string>& accountIdentifier) = 0;
    virtual void rollback(const Snapshot& snapshot) = 0;
    // Stops the job, writes the disconnect marker, removes configuration, job file and credential.
    virtual void disconnect() = 0;
    // True when a job of the account was stopped and marked signed out.
    virtual bool suspend(const std::string& accountIdentifier) = 0;
    // True when the account's signed-out mark was removed and the job started again.
    virtual bool resume(const std::string& accountIdentifier) = 0;
    virtual void restart() = 0;
};

}  // namespace lumorra::mackit

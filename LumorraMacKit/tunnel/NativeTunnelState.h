#pragma once

#include "tunnel/NativeTunnelTask.h"

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraMacKit/tunnel/HermesLocalEvidence.h"
#include "LumorraMacKit/tunnel/TunnelAgentMode.h"
#include "LumorraMacKit/tunnel/VarnicleLocalEvidence.h"

#include <map>
#include <memory>
#include <optional>

namespace lumorra::mackit {

// What the tunnel methods remember between requests: the last evidence of each mode, the running
// prepare or install of each mode and the latest provider setup. Confined to the main context.
class NativeTunnelState {
public:
    std::optional<VarnicleLocalEvidence> varnicle;
    std::optional<HermesLocalEvidence> hermes;
    // Kept after it ended.
    std::shared_ptr<NativeTunnelTask> provider;

    // Runs `work` as the mode's tracked task and returns or throws what it does. A second run of the
    // mode takes the entry over without cancelling the first; each run removes only its own entry.
    core::asio::awaitable<void> run(TunnelAgentMode mode, NativeTunnelTask::Work work);

    // Every tracked task, then the provider task. Entries and evidence stay.
    void cancelAll();
    // The mode's tracked task; false when none runs.
    bool cancel(TunnelAgentMode mode);
    bool tracks(TunnelAgentMode mode) const { return tasks_.contains(mode); }

private:
    struct Entry {
        core::Uuid id;
        std::shared_ptr<NativeTunnelTask> task;
    };
    std::map<TunnelAgentMode, Entry> tasks_;
};

}  // namespace lumorra::mackit

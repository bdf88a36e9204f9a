#pragma once

namespace lumorra::mackit {

class AgentBridgeServiceManager;

// What every bridge-job operation of the manager runs in: the adoption lock taken, the operation counted
// and an interrupted adoption recovered first. On every exit the count goes down again, and the lock is
// released once nothing (operation, journal, transaction) needs it any more.
class AgentBridgeAdoptionScope {
public:
    enum class Recovery { run, skip };

    // Fails as the lock or the recovery does; a failed recovery leaves nothing counted.
    explicit AgentBridgeAdoptionScope(AgentBridgeServiceManager& manager, Recovery recovery = Recovery::run);
    ~AgentBridgeAdoptionScope();
    AgentBridgeAdoptionScope(const AgentBridgeAdoptionScope&) = delete;
    AgentBridgeAdoptionScope& operator=(const AgentBridgeAdoptionScope&) = delete;

private:
    void leave() noexcept;

    AgentBridgeServiceManager& manager_;
};

}  // namespace lumorra::mackit

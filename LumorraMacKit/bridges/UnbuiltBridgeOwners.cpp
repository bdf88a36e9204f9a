#include "LumorraMacKit/bridges/UnbuiltBridgeOwners.h"

namespace lumorra::mackit {

namespace {

[[noreturn]] void notBuilt(const std::string& owner) { throw BridgeOwnerNotBuiltError(owner); }

class UnbuiltLaunchAgent final : public BridgeLaunchAgentOperations {
public:
    explicit UnbuiltLaunchAgent(std::string owner) : owner_(std::move(owner)) {}

    Snapshot install(const std::string&, const std::string&, const std::optional<std::string>&) override {
        notBuilt(owner_);
    }
    void rollback(const Snapshot&) override { notBuilt(owner_); }
    void disconnect() override { notBuilt(owner_); }
    // No job of an agent this build lacks was ever installed, so an account change finds none to stop
    // or bring back; refusing would fail every sign-out and sign-in of the built engines.
    bool suspend(const std::string&) override { return false; }
    bool resume(const std::string&) override { return false; }
    void restart() override { notBuilt(owner_); }

private:
    std::string owner_;
};

class UnbuiltGrokLaunchAgent final : public GrokBridgeLaunchAgentOperations {
public:
    void install() override { notBuilt(owner); }
    void disconnect() override { notBuilt(owner); }
    bool suspend(const std::string&) override { return false; }
    bool resume(const std::string&) override { return false; }
    void restart() override { notBuilt(owner); }
    bool relaunchIfLegacy(bool) override { notBuilt(owner); }
    std::optional<AppWrapper> appWrapperOwnership(bool) noexcept override { return std::nullopt; }

private:
    const std::string owner = "grok launch agent";
};

}  // namespace

std::shared_ptr<BridgeLaunchAgentOperations> UnbuiltBridgeOwners::launchAgent(std::string owner) {
    return std::make_shared<UnbuiltLaunchAgent>(std::move(owner));
}

std::shared_ptr<GrokBridgeLaunchAgentOperations> UnbuiltBridgeOwners::grokLaunchAgent() {
    return std::make_shared<UnbuiltGrokLaunchAgent>();
}

}  // namespace lumorra::mackit

/*
 * Builds a network agent core for tests and drives it from the test thread on one io_context and a
 * manual clock. Operations go through run(), which starts the coroutine, runs the context until it
 * is idle and expects the result to be there. What the core sends out is read back by draining its
 * outbound and account queues into short strings, so a call reports what came since the last one.
 * Peers come from the scripted ports, where startSession() looks up the one made for its session
 * id.
 */
#include "tests/support/AgentCoreHarness.h"

#include "LumorraNetwork/identity/NetworkLoginKeychain.h"
#include "LumorraNetwork/identity/SoftwareNetworkKeyFactory.h"

#include <fstream>

namespace lumorra::network::testing {

using json = nlohmann::json;
using Outbound = NetworkAgentOutbound;

// Without a keyId the field is left out of the request, not sent as null.
json accountRequest(const std::string& accountId, const std::string& cloud, std::optional<std::string> keyId) {
    json request = {{"op", "account"}, {"accountId", accountId}, {"deviceId", "dev-1"}, {"cloud", cloud}};
    if (keyId) request["keyId"] = *keyId;
    return request;
}

NetworkPeerInfo device(const std::string& id, std::optional<std::string> name) {
    return {id, std::move(name), "nk_key" + id, "public-" + id, "software"};
}

// The initializers rely on the member order in the class: home, io and clock are declared before
// the identity, pins and ports that use them, and keychain before identity.
AgentCoreHarness::AgentCoreHarness()
    : keychain(std::make_shared<lumorra::testing::MemoryKeychain>()),
      identity(std::make_shared<NetworkIdentityStore>(std::make_shared<NetworkLoginKeychain>(keychain, "svc"),
                                                      std::make_shared<SoftwareNetworkKeyFactory>(), nullptr,
                                                      io.get_executor())),
      pins(std::make_shared<NetworkPeerPins>(home.path() / ".lumorra/network/peers.json")),
      ports(std::make_shared<ScriptedAgentPorts>(clock)) {
    clock.attach(io);
    core = make();
}

// Builds a further core over the same identity, pins, ports and home, so it meets the state an
// earlier core left there. It does not replace the core member; the caller does that. forceRelay
// and fileSystem are read here, so a test sets them before the call.
std::shared_ptr<NetworkAgentCore> AgentCoreHarness::make(std::optional<std::filesystem::path> pathsFile) {
    NetworkAgentCore::Options options;
    options.identity = identity;
    options.pins = pins;
    options.activity = std::make_shared<NetworkActivityWriter>(home.path() / "activity", clock);
    options.ports = ports;
    options.forceRelay = forceRelay;
    options.pathsFile = std::move(pathsFile);
    options.fileSystem = fileSystem;
    // The callback holds a plain pointer to the harness, so a core kept elsewhere must not log
    // after the harness is gone.
    options.log = [this](const std::string& line) { logLines.push_back(line); };
    // Both executors are the one context, so pooled and blocking work also runs on the test thread
    // when the clock drives it.
    options.pool = io.get_executor();
    options.blocking = io.get_executor();
    options.clock = &clock;
    options.streamPumps = streamPumps;
    return std::make_shared<NetworkAgentCore>(std::move(options));
}

std::vector<std::string> AgentCoreHarness::frames() {
    std::vector<std::string> out;
    while (auto frame = core->outbound().tryReceive()) {
        if (const auto* close = std::get_if<Outbound::CloseSession>(&frame->value)) {
            out.push_back("close_session(" + close->sessionId + "," + close->reason + ")");
        } else if (const auto* report = std::get_if<Outbound::SessionReport>(&frame->value)) {
            // The optional parts keep a fixed order and absent ones leave no trace: id "s1", state
            // "x" and relay true, without path or reason, give "session_report(s1,x,relay=1)".
            std::string text = "session_report(" + report->sessionId + "," + report->state;
            if (report->path) text += ",path=" + std::string(wireText(*report->path));
            if (report->relay) text += std::string(",relay=") + (*report->relay ? "1" : "0");
            if (report->endReason) text += ",reason=" + *report->endReason;
            out.push_back(text + ")");
        } else if (std::holds_alternative<Outbound::Renew>(frame->value)) {
            out.push_back("renew");
        } else if (const auto* ack = std::get_if<Outbound::RevokedAck>(&frame->value)) {
            out.push_back("revoked_ack(" + std::to_string(ack->revision) + ")");
        } else {
            // std::get throws for any other kind, so a new frame type shows up as an exception
            // here instead of a wrong text.
            out.push_back("signal(" + std::get<Outbound::Signal>(frame->value).sessionId + ")");
        }
    }
    return out;
}

// The outer value tells whether an update was queued, the inner one whether it holds an account.
std::vector<std::string> AgentCoreHarness::announced() {
    std::vector<std::string> out;
    while (auto update = core->accountUpdates().tryReceive()) out.push_back(*update ? (*update)->accountId : "-");
    return out;
}

// Drops the frames and account updates the sign-in caused, so that the next frames() or
// announced() shows what the test did afterwards.
void AgentCoreHarness::signIn(const std::string& accountId) {
    run(core->setAccount(accountRequest(accountId)));
    frames();
    announced();
}

void AgentCoreHarness::policy(const std::string& access) {
    run(core->receive({NetworkAgentFrame::Policy{access, 1, 30'000}}));
}

// The far device is named after the session: "s1" gives device "d-s1" with key id "nk_keyd-s1".
// The result is null when the core made no peer for the id.
std::shared_ptr<ScriptedPeer> AgentCoreHarness::startSession(const std::string& id, NetworkRole role) {
    run(core->startSession(id, role, device("d-" + id), {}));
    return ports->peer(id);
}

json AgentCoreHarness::status() { return run(core->status()); }

std::vector<json> AgentCoreHarness::activityLines() {
    std::vector<json> out;
    const auto folder = home.path() / "activity" / "acct-1";
    // directory_iterator throws on a missing folder, so an account without activity has to return
    // early.
    if (!std::filesystem::exists(folder)) return out;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(file.path());
        // Each line must be a whole JSON value; parse throws on anything else.
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    }
    return out;
}

}  // namespace lumorra::network::testing

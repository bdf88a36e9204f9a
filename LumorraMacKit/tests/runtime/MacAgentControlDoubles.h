/*
 * Replaces the agent-control and terminal-host services with doubles that append plain strings to
 * an event list owned by the services object. The services object builds coordinators, servers or
 * hosts on request and hands them a reference to its list, so the events of several objects land
 * in one sequence that a test can compare whole. What it built must therefore not be used after
 * the services object is gone. Failing and hanging are switched through public fields that are
 * copied at build time, so a change affects only objects built afterwards.
 */
#pragma once

#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraMacKit/runtime/MacAgentControlServices.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Agent-control services that record what the runtime asks of them, in one shared event list.
namespace lumorra::mackit::runtime_doubles {

// Gives the last word of an endAll event. Any reason outside the three listed reads as "other", so
// two such reasons look the same in the events.
inline std::string reasonName(protocol::AgentControlReason reason) {
    using Reason = protocol::AgentControlReason;
    switch (reason) {
        case Reason::remoteAccessOff:
            return "remoteAccessOff";
        case Reason::hostRestarted:
            return "hostRestarted";
        case Reason::signedOut:
            return "signedOut";
        default:
            return "other";
    }
}

class RecordingAgentCoordinator final : public MacAgentControlCoordinating {
public:
    // A null hangOn makes endAll finish at once. The event list is kept by reference, not copied.
    RecordingAgentCoordinator(int id, std::vector<std::string>& events, MacAgentControlDependencies made,
                              lumorra::testing::ManualClock* hangOn)
        : dependencies(std::move(made)), id_(id), events_(events), hangOn_(hangOn) {}
    core::asio::awaitable<void> endForHumanClaim() override {
        // Counted only; this call leaves nothing in the event list.
        ++humanClaimEnds;
        co_return;
    }
    core::asio::awaitable<std::optional<MacAgentControlBytes>> handle(MacAgentControlBytes, MacAgentControlWriter) override {
        // The one-byte answer is a signature: 'a' from this class, 'p' from the app coordinator. A
        // routing test reads it to learn which of the two got the frame.
        co_return MacAgentControlBytes{'a'};
    }
    core::asio::awaitable<void> endAll(protocol::AgentControlReason reason) override {
        // Recorded before the wait below, so an endAll that hangs still shows up in the list while
        // whatever the caller does next does not.
        events_.push_back("agent " + std::to_string(id_) + " endAll " + reasonName(reason));
        // Hangs on the manual clock, which the tests never advance that far; cancelled with the chain.
        if (hangOn_) co_await core::sleep(*hangOn_, std::chrono::hours(1), core::TimeBase::uptime);
    }

    // Public so that a test can call the dependencies itself, as a coordinator would, and look at
    // the answers.
    MacAgentControlDependencies dependencies;
    int humanClaimEnds = 0;

private:
    int id_;
    std::vector<std::string>& events_;
    lumorra::testing::ManualClock* hangOn_;
};

class RecordingAppCoordinator final : public MacAppControlCoordinating {
public:
    core::asio::awaitable<std::optional<MacAgentControlBytes>> handle(MacAgentControlBytes, MacAgentControlWriter) override {
        co_return MacAgentControlBytes{'p'};
    }
};

class RecordingServer final : public MacAgentControlServer {
public:
    RecordingServer(int id, std::vector<std::string>& events, bool fails) : id_(id), events_(events), fails_(fails) {}
    void start() override {
        // Recorded before the throw, so a start that fails still leaves "server 1 start" in the
        // list.
        events_.push_back("server " + std::to_string(id_) + " start");
        if (fails_) throw std::runtime_error("bind");
    }
    void stop() override { events_.push_back("server " + std::to_string(id_) + " stop"); }

private:
    int id_;
    std::vector<std::string>& events_;
    bool fails_;
};

// Keeps the arguments of the calls in parallel vectors: the first agent has its intervals at index
// 0, the first server its path, requirement and handler at index 0 of theirs. A test can thus look
// up the arguments by the order of the calls.
class RecordingAgentControlServices final : public MacAgentControlServices {
public:
    std::shared_ptr<MacAgentControlCoordinating> makeAgentCoordinator(MacAgentControlDependencies made,
                                                                      core::Duration tick,
                                                                      core::Duration report) override {
        intervals.emplace_back(tick, report);
        // The size is read before the insertion, hence the + 1: with an empty vector the first
        // agent gets id 1, the next one id 2.
        agents.push_back(std::make_shared<RecordingAgentCoordinator>(static_cast<int>(agents.size()) + 1, events,
                                                                     std::move(made), hangEndAllOn));
        // The vector keeps a second owner, so a test can still inspect a coordinator after the
        // runtime has let go of it.
        return agents.back();
    }
    std::shared_ptr<MacAppControlCoordinating> makeAppCoordinator() override {
        // App coordinators are neither numbered nor kept, so building one leaves no trace in the
        // events.
        return std::make_shared<RecordingAppCoordinator>();
    }
    std::unique_ptr<MacAgentControlServer> makeServer(std::filesystem::path path, std::string requirement,
                                                      MacAgentControlFrameHandler handler) override {
        paths.push_back(std::move(path));
        requirements.push_back(std::move(requirement));
        handlers.push_back(std::move(handler));
        // The path was already pushed above, so the size is the new id without adding one: the
        // first server is 1. A server whose start fails uses up its number too.
        return std::make_unique<RecordingServer>(static_cast<int>(paths.size()), events, failStart);
    }

    std::vector<std::string> events;
    std::vector<std::shared_ptr<RecordingAgentCoordinator>> agents;
    std::vector<std::pair<core::Duration, core::Duration>> intervals;
    std::vector<std::filesystem::path> paths;
    std::vector<std::string> requirements;
    std::vector<MacAgentControlFrameHandler> handlers;
    // Copied into a server when it is built; changing it later does not alter a server that
    // exists.
    bool failStart = false;
    // Passed to agents as they are built, so it has to be set before agent control starts. Null
    // means endAll does not wait.
    lumorra::testing::ManualClock* hangEndAllOn = nullptr;
};

}  // namespace lumorra::mackit::runtime_doubles

namespace lumorra::mackit::runtime_doubles {

class RecordingTerminalHost final : public MacTerminalHostRuntime {
public:
    RecordingTerminalHost(std::vector<std::string>& events, bool fails) : events_(events), fails_(fails) {}
    core::asio::awaitable<void> start(std::string socketPath, std::string nonce, OnState onState) override {
        // Holds path and nonce, so one string comparison checks both arguments.
        events_.push_back("start " + socketPath + " " + nonce);
        // The state is reported and awaited before the failure switch is looked at, so a refused
        // start has also told its caller "starting".
        auto told = onState("starting");
        co_await std::move(told);
        if (fails_) throw std::runtime_error("manager refused");
    }
    core::asio::awaitable<void> close() override {
        events_.push_back("close");
        co_return;
    }
    core::asio::awaitable<void> enable() override { co_return; }
    core::asio::awaitable<protocol::TerminalJSON> localList(std::optional<std::string>) override { co_return protocol::TerminalJSON(); }
    core::asio::awaitable<protocol::TerminalJSON> localStop(std::string, std::string) override { co_return protocol::TerminalJSON(); }
    core::asio::awaitable<protocol::TerminalJSON> stopAll() override { co_return protocol::TerminalJSON(); }
    core::asio::awaitable<void> invalidateOSObservation() override { co_return; }
    core::asio::awaitable<void> setSleeping(bool) override { co_return; }

private:
    std::vector<std::string>& events_;
    bool fails_;
};

// Writes its own "build" event into the same list its hosts write to, which shows whether a
// refusal came before or after a host was built.
class RecordingTerminalHostServices final : public MacTerminalHostServices {
public:
    std::shared_ptr<MacTerminalHostRuntime> makeRuntime(std::shared_ptr<host::HostIdentityStore>,
                                                        host::HostIdentityAccountContext account, std::string accountID,
                                                        std::string hostID,
                                                        std::shared_ptr<protocol::RemoteControlPlaneEndpoints>) override {
        // The account is kept whole because the event text holds only the account and host ids;
        // its other fields, such as the owner hash, are checked from here.
        accounts.push_back(account);
        events.push_back("build " + accountID + " " + hostID);
        return std::make_shared<RecordingTerminalHost>(events, failStart);
    }
    std::vector<std::string> events;
    std::vector<host::HostIdentityAccountContext> accounts;
    // Copied into a host when it is built, so clearing it lets the next host start while the
    // failed one stays as it was.
    bool failStart = false;
};

}  // namespace lumorra::mackit::runtime_doubles

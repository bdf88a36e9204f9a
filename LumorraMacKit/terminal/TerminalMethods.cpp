#include "terminal/TerminalMethods.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/crypto/SecretMemory.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraPlatform/capture/SystemWindowServer.h"
#include "LumorraPlatform/app/SystemHostPermissions.h"
#include "LumorraPlatform/desktop/SystemSecurePasswordPrompt.h"
#include "LumorraPlatform/system/SystemConsoleSessionSource.h"
#include "LumorraRemoteMac/terminal/TerminalOSObserver.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"
#include "server/NativeMethodBinding.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumorra::mackit {

namespace {

namespace asio = boost::asio;
using Object = NativeJSON::Object;
using protocol::RemoteICECandidate;
using protocol::RemoteICEServer;
using protocol::RemoteSDPType;
using protocol::RemoteSessionDescription;
using protocol::TerminalFrame;
using protocol::TerminalWireCodec;
using webrtc::TerminalControllerEvent;

NativeFailure invalidRequest() { return NativeFailure("terminal_invalid_request"); }
NativeFailure transportClosed() { return NativeFailure("terminal_transport_closed"); }
NativeFailure startFailed() { return NativeFailure("terminal_start_failed"); }
NativeFailure staleChallenge() { return NativeFailure("terminal_stale_challenge"); }

struct Session {
    std::shared_ptr<TerminalControllerConnection> peer;
    core::Uuid generation;
    std::string accountID;
    std::string hostID;
    std::string controllerID;
    std::optional<TerminalFrame> challenge;
};

// Touched only on the main context.
struct Group {
    TerminalMethods::Environment environment;
    std::map<std::string, Session, std::less<>> sessions;
    bool promptActive = false;

    void wipe(std::span<std::uint8_t> bytes) const {
        if (environment.wipe)
            environment.wipe(bytes);
        else
            core::wipeSecret(bytes);
    }
};
using Shared = std::shared_ptr<Group>;

bool isIdentifierStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isIdentifier(std::string_view text) {
    if (text.empty() || text.size() > 128 || !isIdentifierStart(text.front())) return false;
    return std::all_of(text.begin() + 1, text.end(), [](char c) {
        return isIdentifierStart(c) || c == '.' || c == '_' || c == ':' || c == '-';
    });
}

// The parameters as an object of exactly `keys`.
const Object& exactParams(const NativeJSON& params, std::initializer_list<std::string_view> keys) {
    const Object* object = params.objectValue();
    if (!object || object->size() != keys.size()) throw invalidRequest();
    for (const std::string_view key : keys) {
        if (!object->contains(key)) throw invalidRequest();
    }
    return *object;
}

std::string id(const NativeJSON& params, std::string_view key) {
    const NativeJSON* value = params.objectValue() ? params.find(key) : nullptr;
    const std::string* text = value ? value->stringValue() : nullptr;
    if (!text || !isIdentifier(*text)) throw invalidRequest();
    return *text;
}

Session& session(Group& group, std::string_view transportID) {
    const auto found = group.sessions.find(transportID);
    if (found == group.sessions.end()) throw transportClosed();
    return found->second;
}

std::optional<std::string> challengeIdOf(const TerminalFrame& frame) {
    const auto found = frame.header.find("challengeId");
    if (found == frame.header.end() || !found->second.stringValue()) return std::nullopt;
    return *found->second.stringValue();
}

// The event handler's body, on the main context.
void handle(Group& group, const std::string& transportID, const core::Uuid& generation, const NativeEvents& events,
            const TerminalControllerEvent& event) {
    const auto found = group.sessions.find(transportID);
    if (found == group.sessions.end() || found->second.generation != generation) return;
    Session& stored = found->second;
    Object data{{"transportId", NativeJSON(transportID)}};

    if (const auto* transport = std::get_if<TerminalControllerEvent::Transport>(&event.value)) {
        const auto* local = std::get_if<webrtc::DataChannelEngineEvent::LocalCandidate>(&transport->event.value);
        if (!local) return;
        data.emplace("candidate", NativeJSON::fromJson(local->candidate.toJson()));
        events.emit("terminal.controller.candidate", NativeJSON(std::move(data)));
    } else if (const auto* admitted = std::get_if<TerminalControllerEvent::Admitted>(&event.value)) {
        Object context;
        for (const char* key : {"hostId", "transportId", "managerEpoch", "policyVersion", "stopGeneration"}) {
            const auto value = admitted->hello.header.find(key);
            if (value != admitted->hello.header.end()) context.emplace(key, value->second);
        }
        context.insert_or_assign("accountId", NativeJSON(stored.accountID));
        context.insert_or_assign("controllerId", NativeJSON(stored.controllerID));
        context.insert_or_assign("scope", NativeJSON("terminal"));
        data.emplace("context", NativeJSON(std::move(context)));
        events.emit("terminal.controller.admitted", NativeJSON(std::move(data)));
    } else if (const auto* delivered = std::get_if<TerminalControllerEvent::Frame>(&event.value)) {
        const std::string type = delivered->frame.type().value_or("");
        if (type == "authChallenge") {
            stored.challenge = delivered->frame;
        } else if (type == "authResult" || type == "accessSuspended") {
            stored.challenge.reset();
        }
        std::vector<std::uint8_t> encoded;
        try {
            encoded = TerminalWireCodec::encode(delivered->frame, false);
        } catch (const std::exception&) {
            return;  // nothing the shell could read
        }
        data.emplace("channel", NativeJSON(TerminalWireCodec::channel(type)));
        data.emplace("bytes", NativeJSON(core::base64Encode(encoded)));
        events.emit("terminal.controller.frame", NativeJSON(std::move(data)));
    } else {
        group.sessions.erase(found);
        events.emit("terminal.controller.closed", NativeJSON(std::move(data)));
    }
}

// The connection holds its handler, and the group holds the connection: the handler holds the group weakly, or
// neither would ever be freed.
asio::awaitable<void> deliver(std::weak_ptr<Group> weak, asio::any_io_executor main, std::string transportID,
                              core::Uuid generation, NativeEvents events, TerminalControllerEvent event) {
    auto onMain = [weak, transportID, generation, events, event]() -> asio::awaitable<void> {
        if (const Shared group = weak.lock()) handle(*group, transportID, generation, events, event);
        co_return;
    };
    co_await core::call(main, std::move(onMain));
}

asio::awaitable<NativeJSON> osIdentityMethod(Shared group, NativeJSON params, NativeEvents) {
    const Object* object = params.objectValue();
    if (!object || !object->empty()) throw invalidRequest();
    const host::TerminalOSObservation observation = co_await group->environment.observe();
    co_return NativeJSON(Object{
        {"osOwner", NativeJSON(observation.owner)},
        {"osSession", NativeJSON(observation.session)},
        {"available", NativeJSON(observation.available)},
        {"lock", NativeJSON(host::toWireText(observation.lock))},
    });
}

asio::awaitable<NativeJSON> startMethod(Shared group, NativeJSON params, NativeEvents events) {
    const Object& object =
        exactParams(params, {"accountId", "controllerId", "hostId", "transportId", "ticket", "iceServers"});
    std::string accountID = id(params, "accountId");
    std::string controllerID = id(params, "controllerId");
    std::string hostID = id(params, "hostId");
    const std::string transportID = id(params, "transportId");
    if (group->sessions.contains(transportID) || group->sessions.size() >= TerminalMethods::maxSessions)
        throw invalidRequest();
    const std::string* ticket = object.at("ticket").stringValue();
    if (!ticket || ticket->empty() || ticket->size() > TerminalMethods::maxTicketBytes) throw invalidRequest();

    const nlohmann::json serversJson = object.at("iceServers").toJson();
    const core::JsonReader serversReader(serversJson);
    std::vector<RemoteICEServer> servers;
    for (const core::JsonReader& server : serversReader.elements()) servers.push_back(RemoteICEServer::fromJson(server));
    if (servers.size() > TerminalMethods::maxICEServers) throw invalidRequest();

    const core::Uuid generation = core::Uuid::random();
    std::vector<std::uint8_t> ticketBytes(ticket->begin(), ticket->end());
    auto peer = group->environment.makeConnection(
        {hostID, transportID, std::move(ticketBytes), core::Uuid::random().upperText()});
    // Stored first: events of the start itself already find their session.
    group->sessions.insert_or_assign(transportID, Session{peer, generation, std::move(accountID), std::move(hostID),
                                                          std::move(controllerID), std::nullopt});

    const asio::any_io_executor main = co_await asio::this_coro::executor;
    TerminalControllerConnection::EventHandler onEvent = [weak = std::weak_ptr<Group>(group), main, transportID,
                                                          generation, events](TerminalControllerEvent event) {
        return deliver(weak, main, transportID, generation, events, std::move(event));
    };
    bool started = true;
    try {
        co_await peer->start(std::move(servers), false, std::move(onEvent));
    } catch (const std::exception&) {
        started = false;
    }
    if (started) co_return NativeJSON();

    // Only this start's entry: a close and a new start may have come in while it ran.
    const auto found = group->sessions.find(transportID);
    if (found != group->sessions.end() && found->second.generation == generation) group->sessions.erase(found);
    co_await peer->close();
    throw startFailed();
}

asio::awaitable<NativeJSON> descriptionMethod(Shared group, NativeJSON params, NativeEvents) {
    const Object& object = exactParams(params, {"transportId", "description"});
    const std::string transportID = id(params, "transportId");
    const auto peer = session(*group, transportID).peer;
    const Object* description = object.at("description").objectValue();
    if (!description || description->size() != 2 || !description->contains("type") || !description->contains("sdp"))
        throw invalidRequest();
    const nlohmann::json descriptionJson = object.at("description").toJson();
    RemoteSessionDescription offer = RemoteSessionDescription::fromJson(core::JsonReader(descriptionJson));
    if (offer.type != RemoteSDPType::offer() || offer.sdp.size() > TerminalMethods::maxSDPBytes) throw invalidRequest();
    co_await peer->setRemoteDescription(std::move(offer));
    const RemoteSessionDescription answer = co_await peer->makeDescription(RemoteSDPType::answer());
    co_return NativeJSON::fromJson(answer.toJson());
}

asio::awaitable<NativeJSON> candidateMethod(Shared group, NativeJSON params, NativeEvents) {
    const Object& object = exactParams(params, {"transportId", "candidate"});
    const std::string transportID = id(params, "transportId");
    const auto peer = session(*group, transportID).peer;
    const Object* candidate = object.at("candidate").objectValue();
    if (!candidate || !candidate->contains("candidate")) throw invalidRequest();
    for (const auto& entry : *candidate) {
        if (entry.first != "candidate" && entry.first != "sdpMid" && entry.first != "sdpMLineIndex")
            throw invalidRequest();
    }
    const nlohmann::json candidateJson = object.at("candidate").toJson();
    RemoteICECandidate decoded = RemoteICECandidate::fromJson(core::JsonReader(candidateJson));
    if (decoded.candidate.size() > TerminalMethods::maxCandidateBytes) throw invalidRequest();
    co_await peer->addRemoteCandidate(std::move(decoded));
    co_return NativeJSON();
}

asio::awaitable<NativeJSON> frameMethod(Shared group, NativeJSON params, NativeEvents) {
    const Object& object = exactParams(params, {"transportId", "channel", "bytes"});
    const std::string transportID = id(params, "transportId");
    const auto peer = session(*group, transportID).peer;
    const std::string* channel = object.at("channel").stringValue();
    const std::string* text = object.at("bytes").stringValue();
    if (!channel || !text || text->size() > TerminalMethods::maxFrameBase64) throw invalidRequest();
    const auto bytes = core::base64Decode(*text);
    if (!bytes) throw invalidRequest();
    // Not native: the codec refuses the types only this side may send, the password answer among them.
    TerminalFrame frame = TerminalWireCodec::decode(*bytes, *channel, false);
    co_await peer->sendApplication(std::move(frame));
    co_return NativeJSON();
}

// The challenge's header cut to its context and id, as a cancel under a new request id.
TerminalFrame cancelFrame(const TerminalFrame& challenge) {
    TerminalFrame frame;
    for (const char* key : {"v", "requestId", "transportId", "hostId", "managerEpoch", "policyVersion", "stopGeneration",
                            "challengeId"}) {
        const auto value = challenge.header.find(key);
        if (value != challenge.header.end()) frame.header.emplace(key, value->second);
    }
    frame.header.insert_or_assign("type", NativeJSON("authCancel"));
    frame.header.insert_or_assign("requestId", NativeJSON(core::Uuid::random().upperText()));
    return frame;
}

asio::awaitable<NativeJSON> verifyMethod(Shared group, NativeJSON params, NativeEvents) {
    exactParams(params, {"transportId", "challengeId"});
    const std::string transportID = id(params, "transportId");
    const std::string challengeID = id(params, "challengeId");
    const core::Uuid generation = session(*group, transportID).generation;
    {
        const Session& current = session(*group, transportID);
        if (group->promptActive || !current.challenge || challengeIdOf(*current.challenge) != challengeID)
            throw staleChallenge();
    }

    group->promptActive = true;
    struct PromptSlot {
        Group& group;
        ~PromptSlot() { group.promptActive = false; }
    } slot{*group};

    auto prompt = group->environment.prompt;
    auto ask = [prompt] { return prompt->run(TerminalMethods::promptText()); };
    platform::SecurePasswordPrompt::Answer answer =
        co_await core::blockingCall(group->environment.promptExecutor, std::move(ask));

    const auto found = group->sessions.find(transportID);
    if (found == group->sessions.end() || found->second.generation != generation || !found->second.challenge ||
        challengeIdOf(*found->second.challenge) != challengeID)
        throw staleChallenge();
    // Each challenge is answered at most once.
    const TerminalFrame challenge = std::move(*found->second.challenge);
    found->second.challenge.reset();
    const auto peer = found->second.peer;

    if (answer.response != platform::SecurePasswordPrompt::Response::confirm) {
        co_await peer->sendApplication(cancelFrame(challenge));
        co_return NativeJSON();
    }

    std::vector<std::uint8_t> password(answer.text.begin(), answer.text.end());
    core::wipeSecret(std::span(answer.text));
    answer.text.clear();
    std::exception_ptr failure;
    try {
        co_await peer->submitPassword(password, challengeID);
    } catch (...) {
        failure = std::current_exception();
    }
    group->wipe(password);
    password = {};
    if (failure) std::rethrow_exception(failure);
    co_return NativeJSON();
}

asio::awaitable<NativeJSON> closeMethod(Shared group, NativeJSON params, NativeEvents) {
    exactParams(params, {"transportId"});
    const std::string transportID = id(params, "transportId");
    const auto found = group->sessions.find(transportID);
    if (found == group->sessions.end()) co_return NativeJSON();
    // Gone before the transport reports its close, so that close sends no event.
    const auto peer = found->second.peer;
    group->sessions.erase(found);
    co_await peer->close();
    co_return NativeJSON();
}

}  // namespace

platform::SecurePasswordPromptText TerminalMethods::promptText() {
    return {
        "Verify the target computer account",
        "Enter the target computer\u2019s current system account password. It is used only for this connection and "
        "does not unlock its screen.",
        "Verify",
        "Cancel",
        "System account password",
    };
}

NativeMethodTable TerminalMethods::handlers(core::Runtime& runtime) {
    const char* display = std::getenv("DISPLAY");
    const std::string displayName = display ? display : "";
    const auto blocking = runtime.blocking();
    Environment environment;
    environment.makeConnection = TerminalControllerConnection::live(runtime.workers());
    // Made for each reading, on the blocking pool: the sources hold bus and display connections of that thread.
    environment.observe = [displayName, blocking]() -> asio::awaitable<host::TerminalOSObservation> {
        return core::blockingCall(blocking, [displayName] {
            platform::SystemConsoleSessionSource console;
            platform::SystemWindowServer windowServer(displayName, std::make_shared<platform::SystemHostPermissions>());
            return host::TerminalOSObserver::current(console, windowServer);
        });
    };
    environment.prompt = std::make_shared<platform::SystemSecurePasswordPrompt>(displayName);
    environment.promptExecutor = blocking;
    return handlers(std::move(environment));
}

NativeMethodTable TerminalMethods::handlers(Environment environment) {
    const auto group = std::make_shared<Group>();
    group->environment = std::move(environment);
    return {
        {"terminal.host.osIdentity", bindMethod(group, osIdentityMethod)},
        {"terminal.controller.start", bindMethod(group, startMethod)},
        {"terminal.controller.description", bindMethod(group, descriptionMethod)},
        {"terminal.controller.candidate", bindMethod(group, candidateMethod)},
        {"terminal.controller.frame", bindMethod(group, frameMethod)},
        {"terminal.controller.verify", bindMethod(group, verifyMethod)},
        {"terminal.controller.close", bindMethod(group, closeMethod)},
    };
}

}  // namespace lumorra::mackit

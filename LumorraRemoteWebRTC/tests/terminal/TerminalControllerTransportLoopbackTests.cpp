#include "LumorraRemoteWebRTC/terminal/TerminalControllerTransport.h"

#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"
#include "LumorraRemoteWebRTC/datachannel/NativeDataChannelEngine.h"
#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"
#include "tests/support/ProcessHome.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

namespace asio = core::asio;
using protocol::TerminalFrame;
using protocol::TerminalJSON;
using protocol::TerminalWireCodec;
using Object = TerminalJSON::Object;
using Event = DataChannelEngineEvent;
using Bytes = std::vector<std::uint8_t>;

const std::string kHost = "host-1";
const std::string kTransport = "5A1B2C3D-0000-4000-8000-00000000BEEF";
const std::string kRequest = "8F0C0E6A-9B1D-4C2E-A3F4-1234567890AB";
const std::string kControl(TerminalWireCodec::control);
const std::string kOutput(TerminalWireCodec::output);
constexpr std::chrono::seconds kBound{60};

Object envelope(std::string_view type) {
    return Object{{"v", 1},          {"requestId", kRequest},    {"transportId", kTransport},
                  {"hostId", kHost}, {"managerEpoch", "epoch-1"}, {"policyVersion", "1"},
                  {"stopGeneration", "0"}, {"type", type}};
}

TerminalFrame frameOf(std::string_view type, Object fields, Bytes payload = {}) {
    Object header = envelope(type);
    for (auto& [key, value] : fields) header.insert_or_assign(key, std::move(value));
    return TerminalFrame{std::move(header), std::move(payload)};
}

// What the scripted host and the controller's owner saw, from the pool's threads.
struct Seen {
    std::mutex mutex;
    std::optional<std::string> ticket;
    std::vector<std::pair<std::string, TerminalFrame>> atHost;  // channel and frame
    std::vector<TerminalFrame> atController;
    std::promise<void> admitted;
    std::promise<void> frameAtController;
    std::promise<void> frameAtHost;
    bool admittedSet = false;
};

asio::awaitable<void> swallow(asio::awaitable<void> op) {
    try {
        co_await std::move(op);
    } catch (const std::exception&) {
    }
}

// A host that opens both channels, offers, and answers the admission with a hello: the terminal host's
// part, played on a NativeDataChannelEngine with the same options.
TEST(TerminalControllerTransportLoopback, ScriptedHostAdmitsTheControllerAndFramesFlowBothWays) {
    boost::asio::thread_pool pool(2);
    auto run = [&pool](auto op) {
        auto future = asio::co_spawn(pool, std::move(op), asio::use_future);
        if (future.wait_for(kBound) != std::future_status::ready) throw std::runtime_error("hung");
        return future.get();
    };
    const auto folder = testing::processHome() / "terminal-controller-loopback";
    NativeDataChannelEngine::Environment loopback;
    loopback.makeFactory = testing::loopbackPeerConnectionFactory;
    DataChannelEngineOptions hostOptions = TerminalControllerTransport::engineOptions();
    hostOptions.diagnosticsDirectory = (folder / "host").string();
    DataChannelEngineOptions controllerOptions = TerminalControllerTransport::engineOptions();
    controllerOptions.diagnosticsDirectory = (folder / "controller").string();
    auto host = std::make_shared<NativeDataChannelEngine>(pool.get_executor(), hostOptions, loopback);
    auto controllerEngine = std::make_shared<NativeDataChannelEngine>(pool.get_executor(), controllerOptions, loopback);

    TerminalControllerTransport::Environment environment;
    environment.engine = controllerEngine;
    const std::string ticket = "ticket-0123456789";
    auto transport = std::make_shared<TerminalControllerTransport>(pool.get_executor(), kHost, kTransport,
                                                                   Bytes(ticket.begin(), ticket.end()), kRequest, environment);
    auto seen = std::make_shared<Seen>();
    const asio::any_io_executor executor = pool.get_executor();
    const std::weak_ptr<TerminalControllerTransport> weakTransport = transport;
    const std::weak_ptr<NativeDataChannelEngine> weakHost = host;

    DataChannelEngine::EventHandler hostHandler = [seen, executor, weakTransport, weakHost](Event event) -> asio::awaitable<void> {
        if (auto* candidate = std::get_if<Event::LocalCandidate>(&event.value)) {
            if (auto controller = weakTransport.lock()) {
                asio::co_spawn(executor, swallow(controller->addRemoteCandidate(candidate->candidate)), asio::detached);
            }
            co_return;
        }
        auto* message = std::get_if<Event::Message>(&event.value);
        if (!message) co_return;
        const TerminalFrame frame = TerminalWireCodec::decode(message->data, message->label, true);
        if (frame.type() == "terminalAdmission") {
            {
                std::scoped_lock lock(seen->mutex);
                seen->ticket = *frame.header.at("ticket").stringValue();
            }
            TerminalFrame hello = frameOf("hello", {{"capabilities", TerminalJSON::Array{"terminal.pty.v1"}}});
            hello.header.insert_or_assign("requestId", frame.header.at("requestId"));
            if (auto me = weakHost.lock()) {
                auto sending = me->send(TerminalWireCodec::encode(hello, false), kControl);
                co_await std::move(sending);
            }
            co_return;
        }
        std::scoped_lock lock(seen->mutex);
        seen->atHost.emplace_back(message->label, frame);
        if (seen->atHost.size() == 1) seen->frameAtHost.set_value();
    };
    TerminalControllerTransport::EventHandler controllerHandler = [seen, executor,
                                                                   weakHost](TerminalControllerEvent event) -> asio::awaitable<void> {
        if (auto* passed = std::get_if<TerminalControllerEvent::Transport>(&event.value)) {
            if (auto* candidate = std::get_if<Event::LocalCandidate>(&passed->event.value)) {
                if (auto me = weakHost.lock()) {
                    asio::co_spawn(executor, swallow(me->addRemoteCandidate(candidate->candidate)), asio::detached);
                }
            }
            co_return;
        }
        std::scoped_lock lock(seen->mutex);
        if (std::holds_alternative<TerminalControllerEvent::Admitted>(event.value) && !seen->admittedSet) {
            seen->admittedSet = true;
            seen->admitted.set_value();
        }
        if (auto* frame = std::get_if<TerminalControllerEvent::Frame>(&event.value)) {
            seen->atController.push_back(frame->frame);
            if (seen->atController.size() == 1) seen->frameAtController.set_value();
        }
    };

    run(host->setEventHandler(hostHandler));
    run(host->configure({}));
    run(host->createChannel(kControl));
    run(host->createChannel(kOutput));
    run(transport->start({}, false, controllerHandler));
    const auto offer = run(host->makeDescription(protocol::RemoteSDPType::offer()));
    run(transport->setRemoteDescription(offer));
    const auto answer = run(transport->makeDescription(protocol::RemoteSDPType::answer()));
    run(host->setRemoteDescription(answer));
    ASSERT_EQ(seen->admitted.get_future().wait_for(kBound), std::future_status::ready);
    {
        std::scoped_lock lock(seen->mutex);
        EXPECT_EQ(seen->ticket, ticket);
    }

    // Host to controller on the output channel, controller to host on the control channel.
    const TerminalFrame output = frameOf("output", {{"ptyId", "pty-1"}, {"attachEpoch", "1"}, {"offset", "0"}}, Bytes{'h', 'i'});
    run(host->send(TerminalWireCodec::encode(output, false), kOutput));
    ASSERT_EQ(seen->frameAtController.get_future().wait_for(kBound), std::future_status::ready);
    const TerminalFrame input = frameOf("input", {{"ptyId", "pty-1"}, {"attachEpoch", "1"}, {"inputSeq", "1"}}, Bytes{'l', 's'});
    run(transport->sendApplication(input));
    ASSERT_EQ(seen->frameAtHost.get_future().wait_for(kBound), std::future_status::ready);
    {
        std::scoped_lock lock(seen->mutex);
        ASSERT_EQ(seen->atController.size(), 1u);
        EXPECT_EQ(seen->atController[0], output);
        ASSERT_EQ(seen->atHost.size(), 1u);
        EXPECT_EQ(seen->atHost[0].first, kControl);
        EXPECT_EQ(seen->atHost[0].second, input);
    }

    run(transport->close());
    run(host->close());
    transport.reset();
    host.reset();
    controllerEngine.reset();
    pool.join();
}

}  // namespace
}  // namespace lumorra::webrtc

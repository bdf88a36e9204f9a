/*
 * Runs a terminal controller transport against a scripted host, on two real data channel engines
 * joined over loopback inside one process. ScriptedHostSession owns the engines, the transport and
 * a two-thread pool; its admit() installs the event handlers, lets the host create both channels
 * and offer, carries the descriptions across and waits for the admission. The handlers run on the
 * pool's threads and write into a shared Seen under its mutex, while the test thread blocks on
 * Seen's futures. One test then sends a frame each way; the other cuts the cable between the peers
 * and polls for the close.
 */
#include "LumorraRemoteWebRTC/terminal/TerminalControllerTransport.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"
#include "LumorraRemoteWebRTC/datachannel/NativeDataChannelEngine.h"
#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"
#include "LumorraRemoteWebRTC/testing/rtc/LoopbackUdpCable.h"
#include "tests/support/ProcessHome.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <iostream>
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
// Bounds the blocking waits in run(), for the admission and for the first frames, so that a
// stalled negotiation fails the test rather than hanging it.
constexpr std::chrono::seconds kBound{60};

Object envelope(std::string_view type) {
    return Object{{"v", 1},          {"requestId", kRequest},    {"transportId", kTransport},
                  {"hostId", kHost}, {"managerEpoch", "epoch-1"}, {"policyVersion", "1"},
                  {"stopGeneration", "0"}, {"type", type}};
}

// `fields` are laid over the envelope and win on an equal key, so a caller can replace a context
// value as well as add to it.
TerminalFrame frameOf(std::string_view type, Object fields, Bytes payload = {}) {
    Object header = envelope(type);
    for (auto& [key, value] : fields) header.insert_or_assign(key, std::move(value));
    return TerminalFrame{std::move(header), std::move(payload)};
}

// What the scripted host and the controller's owner saw, from the pool's threads.
struct Seen {
    // Guards the plain fields below. The test thread must not hold it while waiting on a future:
    // the handlers take it before they set the promises.
    std::mutex mutex;
    std::optional<std::string> ticket;
    std::vector<std::pair<std::string, TerminalFrame>> atHost;  // channel and frame
    std::vector<TerminalFrame> atController;
    std::promise<void> admitted;
    std::promise<void> frameAtController;
    std::promise<void> frameAtHost;
    // A promise can be set only once, and a second set_value() throws. This flag guards
    // `admitted`; the two frame promises are guarded by their list having just reached size 1.
    bool admittedSet = false;
    bool closedAtController = false;
};

// Takes the awaitable by value, so that it lives in this coroutine's frame after the spawning
// handler has returned. A candidate that cannot be added is dropped quietly, and the negotiation
// goes on with the others.
asio::awaitable<void> swallow(asio::awaitable<void> op) {
    try {
        co_await std::move(op);
    } catch (const std::exception&) {
    }
}

// A host that opens both channels, offers, and answers the admission with a hello: the terminal host's
// part, played on a NativeDataChannelEngine with the same options, and a controller transport admitted by it.
// With a cable, each side hears of the other's candidates only as the cable's stand-ins.
class ScriptedHostSession {
public:
    explicit ScriptedHostSession(const std::string& name, std::shared_ptr<testing::LoopbackUdpCable> cable = nullptr)
        : cable_(std::move(cable)) {
        const auto folder = testing::processHome() / name;
        NativeDataChannelEngine::Environment loopback;
        loopback.makeFactory = testing::loopbackPeerConnectionFactory;
        DataChannelEngineOptions hostOptions = TerminalControllerTransport::engineOptions();
        hostOptions.diagnosticsDirectory = (folder / "host").string();
        DataChannelEngineOptions controllerOptions = TerminalControllerTransport::engineOptions();
        controllerOptions.diagnosticsDirectory = (folder / "controller").string();
        host = std::make_shared<NativeDataChannelEngine>(pool_.get_executor(), hostOptions, loopback);
        controllerEngine_ = std::make_shared<NativeDataChannelEngine>(pool_.get_executor(), controllerOptions, loopback);
        TerminalControllerTransport::Environment environment;
        // The session keeps its own reference to this engine as well, so the engine can outlive
        // the transport until the destructor drops both.
        environment.engine = controllerEngine_;
        transport = std::make_shared<TerminalControllerTransport>(pool_.get_executor(), kHost, kTransport,
                                                                  Bytes(ticket.begin(), ticket.end()), kRequest, environment);
    }
    // Both closes need the pool's threads, so they come before the join, and nothing they throw
    // may leave a destructor. If the transport's close throws, the host's is skipped.
    ~ScriptedHostSession() {
        try {
            run(transport->close());
            run(host->close());
        } catch (const std::exception&) {
        }
        // `transport` and `host` are declared before pool_, so left to themselves they would be
        // destroyed after the pool whose executor they were given. Dropping them here puts them
        // first.
        transport.reset();
        host.reset();
        controllerEngine_.reset();
        // Waits for work still outstanding on the pool, such as the detached candidate coroutines.
        pool_.join();
    }

    // Runs `op` on the pool and blocks the caller, so it belongs on the test thread; called from
    // the pool it would tie up one of the two threads the operation needs. On a timeout it throws,
    // but the operation itself is not cancelled.
    template <class T>
    T run(asio::awaitable<T> op) {
        auto future = asio::co_spawn(pool_, std::move(op), asio::use_future);
        if (future.wait_for(kBound) != std::future_status::ready) throw std::runtime_error("hung");
        return future.get();
    }

    // Negotiates and waits for the admission; false when it did not come in time.
    bool admit() {
        const asio::any_io_executor executor = pool_.get_executor();
        // The handlers hold the peers weakly: the host's handler refers to the host itself and to
        // the transport, and the transport's refers back to the host, so strong pointers would
        // form cycles and keep both alive.
        const std::weak_ptr<TerminalControllerTransport> weakTransport = transport;
        const std::weak_ptr<NativeDataChannelEngine> weakHost = host;
        DataChannelEngine::EventHandler hostHandler = [seen = seen, executor, weakTransport, weakHost,
                                                       cable = cable_](Event event) -> asio::awaitable<void> {
            if (auto* candidate = std::get_if<Event::LocalCandidate>(&event.value)) {
                const auto controller = weakTransport.lock();
                if (auto carried = throughCable(cable, candidate->candidate); carried && controller) {
                    // Spawned rather than awaited, so the host's handler returns without waiting
                    // for the other side to take the candidate.
                    asio::co_spawn(executor, swallow(controller->addRemoteCandidate(*carried)), asio::detached);
                }
                co_return;
            }
            auto* message = std::get_if<Event::Message>(&event.value);
            if (!message) co_return;
            const TerminalFrame frame = TerminalWireCodec::decode(message->data, message->label, true);
            // The admission is answered here and not added to atHost, so the first entry there is
            // the first frame the owner sent.
            if (frame.type() == "terminalAdmission") {
                {
                    // The lock ends with this block, before the co_await below: a coroutine may
                    // resume on the pool's other thread, and a mutex must be unlocked by the
                    // thread that locked it.
                    std::scoped_lock lock(seen->mutex);
                    seen->ticket = *frame.header.at("ticket").stringValue();
                }
                TerminalFrame hello = frameOf("hello", {{"capabilities", TerminalJSON::Array{"terminal.pty.v1"}}});
                // The hello answers under the request id that came in, not under the envelope's
                // constant.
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
        TerminalControllerTransport::EventHandler controllerHandler =
            [seen = seen, executor, weakHost, cable = cable_](TerminalControllerEvent event) -> asio::awaitable<void> {
            if (auto* passed = std::get_if<TerminalControllerEvent::Transport>(&event.value)) {
                if (auto* candidate = std::get_if<Event::LocalCandidate>(&passed->event.value)) {
                    const auto me = weakHost.lock();
                    if (auto carried = throughCable(cable, candidate->candidate); carried && me) {
                        asio::co_spawn(executor, swallow(me->addRemoteCandidate(*carried)), asio::detached);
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
            if (std::holds_alternative<TerminalControllerEvent::Closed>(event.value)) seen->closedAtController = true;
        };

        // Order matters: the handlers are in place before descriptions are made, so early
        // candidates are not missed, and the channels exist before the offer, so that it includes
        // a data channel section. The transport starts with createsChannels false because the host
        // opens both channels.
        run(host->setEventHandler(hostHandler));
        run(host->configure({}));
        run(host->createChannel(kControl));
        run(host->createChannel(kOutput));
        run(transport->start({}, false, controllerHandler));
        auto offer = run(host->makeDescription(protocol::RemoteSDPType::offer()));
        // A description can list candidates too. Unless it also goes through the cable, the peers
        // could learn a direct path that survives the cut.
        if (cable_) offer.sdp = cable_->description(offer.sdp);
        run(transport->setRemoteDescription(offer));
        auto answer = run(transport->makeDescription(protocol::RemoteSDPType::answer()));
        if (cable_) answer.sdp = cable_->description(answer.sdp);
        run(host->setRemoteDescription(answer));
        // get_future() may be called once per promise, so admit() can run only once per session.
        return seen->admitted.get_future().wait_for(kBound) == std::future_status::ready;
    }

    const std::string ticket = "ticket-0123456789";
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    std::shared_ptr<NativeDataChannelEngine> host;
    std::shared_ptr<TerminalControllerTransport> transport;

private:
    // Without a cable the candidate passes unchanged. With one, only its text is replaced and the
    // other fields stay; nullopt means that there is nothing to forward.
    static std::optional<protocol::RemoteICECandidate> throughCable(const std::shared_ptr<testing::LoopbackUdpCable>& cable,
                                                                    protocol::RemoteICECandidate candidate) {
        if (!cable) return candidate;
        std::optional<std::string> carried = cable->candidate(candidate.candidate);
        if (!carried) return std::nullopt;
        candidate.candidate = std::move(*carried);
        return candidate;
    }

    std::shared_ptr<testing::LoopbackUdpCable> cable_;
    boost::asio::thread_pool pool_{2};
    std::shared_ptr<NativeDataChannelEngine> controllerEngine_;
};

TEST(TerminalControllerTransportLoopback, ScriptedHostAdmitsTheControllerAndFramesFlowBothWays) {
    ScriptedHostSession session("terminal-controller-loopback");
    ASSERT_TRUE(session.admit());
    const auto& seen = session.seen;
    {
        // Released at the end of the block, since the handlers need the mutex to fulfil the
        // promises awaited below.
        std::scoped_lock lock(seen->mutex);
        EXPECT_EQ(seen->ticket, session.ticket);
    }

    // Host to controller on the output channel, controller to host on the control channel.
    const TerminalFrame output = frameOf("output", {{"ptyId", "pty-1"}, {"attachEpoch", "1"}, {"offset", "0"}}, Bytes{'h', 'i'});
    session.run(session.host->send(TerminalWireCodec::encode(output, false), kOutput));
    ASSERT_EQ(seen->frameAtController.get_future().wait_for(kBound), std::future_status::ready);
    const TerminalFrame input = frameOf("input", {{"ptyId", "pty-1"}, {"attachEpoch", "1"}, {"inputSeq", "1"}}, Bytes{'l', 's'});
    session.run(session.transport->sendApplication(input));
    ASSERT_EQ(seen->frameAtHost.get_future().wait_for(kBound), std::future_status::ready);
    std::scoped_lock lock(seen->mutex);
    // Exactly one: the hello arrived as Admitted, not as Frame, so it does not count here.
    ASSERT_EQ(seen->atController.size(), 1u);
    EXPECT_EQ(seen->atController[0], output);
    ASSERT_EQ(seen->atHost.size(), 1u);
    EXPECT_EQ(seen->atHost[0].first, kControl);
    EXPECT_EQ(seen->atHost[0].second, input);
}

// A host killed mid-session answers nothing more: the engine's checks fail the path within seconds and the
// controller's transport closes.
TEST(TerminalControllerTransportLoopback, AHostKilledMidSessionClosesTheControllerWithinSeconds) {
    const auto cable = std::make_shared<testing::LoopbackUdpCable>();
    ScriptedHostSession session("terminal-controller-vanishing", cable);
    ASSERT_TRUE(session.admit());
    EXPECT_GT(cable->carried(), 0u);  // the two met through the cable only

    cable->cut();
    const auto cut = std::chrono::steady_clock::now();
    ASSERT_TRUE(lumorra::testing::eventually(
        [&] {
            // Locked for one look at a time, so that the controller's handler can get in between
            // polls to set the flag.
            std::scoped_lock lock(session.seen->mutex);
            return session.seen->closedAtController;
        },
        std::chrono::seconds(30)));
    std::cout << "the terminal controller noticed the host gone "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - cut).count() << " s after the cut\n";
}

}  // namespace
}  // namespace lumorra::webrtc

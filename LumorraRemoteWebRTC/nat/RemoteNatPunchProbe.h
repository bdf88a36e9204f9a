#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"
#include "LumorraRemoteProtocol/nat/RemoteNatMappedSample.h"
#include "LumorraRemoteProtocol/nat/RemoteNatPunchDatagram.h"
#include "LumorraRemoteProtocol/nat/RemoteNatPunchExchange.h"
#include "LumorraRemoteProtocol/nat/RemoteNatPunchPayload.h"
#include "LumorraRemoteProtocol/nat/RemoteStunBinding.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumorra::webrtc {

class RemoteUdpSocket;

// Opens NAT mappings towards the peer of one connection generation with datagrams of its own: it samples
// the local NAT with STUN from one socket, binds extra sockets by NAT kind and send-only mirrors on the
// ICE candidates' ports, hands its punch payload to the owner, punches towards each peer payload (three
// bursts per new target), answers the peer's requests and reports each peer endpoint that proved
// reachable. Its only outputs are "natPunch" journal records and `onObserved`; nothing fails its owner.
//
// An actor: all state lives on its strand, and every resumption re-checks that its run is still the
// current one. The receive loop holds the probe until stop(); repeat bursts hold it weakly. Make it with
// std::make_shared.
class RemoteNatPunchProbe : public core::Actor, public std::enable_shared_from_this<RemoteNatPunchProbe> {
public:
    using SendPayload = std::function<core::asio::awaitable<void>(protocol::RemoteNatPunchPayload)>;
    using OnObserved = std::function<core::asio::awaitable<void>(std::string host, std::uint16_t port)>;
    // Fills its argument with cryptographically secure bytes or throws.
    using SecureFill = std::function<void(std::span<std::uint8_t>)>;
    // Whether a planned punch datagram may go to a host the peer named.
    using TargetFilter = std::function<bool(std::string_view host)>;

    // Since the probe was made.
    struct Statistics {
        std::uint64_t refusedTargets = 0;   // planned datagrams whose host the filter refused
        std::uint64_t strangerAnswers = 0;  // requests without the peer's token that were answered
        std::uint64_t strangerDrops = 0;    // ... and those left unanswered over the rate limit

        bool operator==(const Statistics&) const = default;
    };

    static constexpr std::size_t maximumSamples = 3;
    static constexpr std::chrono::milliseconds sampleWindow{800};
    static constexpr std::chrono::milliseconds samplePollInterval{10};
    static constexpr std::size_t maximumIcePorts = 8;
    static constexpr int icePortWaitSteps = 15;
    static constexpr std::chrono::milliseconds icePortWaitStep{100};
    static constexpr std::size_t tokenLength = 16;
    static constexpr std::size_t maximumTargets = 32;
    static constexpr int repeatBursts = 2;
    static constexpr std::chrono::milliseconds repeatInterval{250};
    static constexpr std::chrono::milliseconds idlePause{20};
    static constexpr std::size_t maximumReportedEndpoints = 32;
    static constexpr std::string_view journalPeer = "nat-punch";
    // Anyone can send a request and have it echoed (to a forged source too): at most this many such
    // answers leave per window, whatever the number of sockets and senders.
    static constexpr std::size_t maximumStrangerAnswers = 20;
    static constexpr std::chrono::seconds strangerAnswerWindow{1};

    // Sockets wait for readiness on `pool` (which also runs the strand) and resolve names on `blocking`;
    // every wait is on `clock`'s uptime; records go to a journal on `journalURL`. Punch datagrams go only
    // to hosts `acceptsTarget` passes (by default RemoteNatPunchExchange::isPunchTarget).
    RemoteNatPunchProbe(protocol::RemoteConnectionGeneration generation, std::vector<std::string> stunURLs,
                        SendPayload sendPayload, OnObserved onObserved, core::asio::any_io_executor pool,
                        core::asio::any_io_executor blocking, core::Clock& clock = core::defaultClock(),
                        std::filesystem::path journalURL = defaultJournalURL(), SecureFill secureFill = {},
                        TargetFilter acceptsTarget = {});
    ~RemoteNatPunchProbe() override;

    static std::filesystem::path defaultJournalURL();

    // The URLs of the servers RemoteIceServerPolicy::directOnly keeps, server by server, in order.
    static std::vector<std::string> stunURLs(const std::vector<protocol::RemoteICEServer>& servers);

    // Ignored when 0, already known, or when 8 ports are known. Kept across runs.
    core::asio::awaitable<void> noteIcePort(std::uint16_t port);
    core::asio::awaitable<void> seedIcePorts(std::vector<std::uint16_t> ports);

    // Runs one start: returns once the receive loop runs, at once when a run is under way or no URL is
    // usable, or after a failed start was recorded. Never fails.
    core::asio::awaitable<void> start();

    // A payload of this generation: kept (the latest wins) until the run's exchange exists, then punched
    // towards; returns after the first burst. Any other generation is ignored.
    core::asio::awaitable<void> receiveRemote(protocol::RemoteNatPunchPayload remote);

    // Ends the run without suspending once on the strand: closes every socket, forgets the exchange, the
    // pending payload and the endpoints of the run. The ICE ports stay.
    core::asio::awaitable<void> stop();

    core::asio::awaitable<Statistics> statistics();

private:
    struct Endpoint {
        std::string host;
        std::uint16_t port = 0;
        auto operator<=>(const Endpoint&) const = default;
    };
    // Thrown inside a start whose run no longer holds.
    struct RunEnded {};

    void addIcePort(std::uint16_t port);
    core::asio::awaitable<void> runStart(std::uint64_t run, std::vector<protocol::RemoteStunBinding::Endpoint> servers);
    core::asio::awaitable<void> checkRun(std::uint64_t run) const;
    bool isCurrent(std::uint64_t run) const noexcept { return running_ && runID_ == run; }
    core::asio::awaitable<std::optional<protocol::RemoteNatMappedSample>> stunSample(
        std::shared_ptr<RemoteUdpSocket> socket, const protocol::RemoteStunBinding::Endpoint& endpoint, std::uint64_t run);
    core::asio::awaitable<void> sendPunch(const protocol::RemoteNatPunchPayload& remote);
    std::vector<protocol::RemoteNatPunchDatagram> selectNewTargets(std::vector<protocol::RemoteNatPunchDatagram> planned);
    core::asio::awaitable<void> sendDatagrams(const std::vector<protocol::RemoteNatPunchDatagram>& datagrams);
    core::asio::awaitable<void> receiveLoop(std::uint64_t run);
    core::asio::awaitable<void> handleIncoming(RemoteUdpSocket& socket, std::vector<std::uint8_t> datagram,
                                               std::string host, std::uint16_t port, std::uint64_t run);
    void stopHere() noexcept;
    // Counts an answer to a stranger against the window; false when the window's answers are spent.
    bool admitStrangerAnswer();
    void record(std::string_view phase, std::map<std::string, std::string> fields = {}) const noexcept;
    std::vector<std::uint8_t> secureBytes(std::size_t count) const;

    protocol::RemoteConnectionGeneration generation_;
    std::vector<std::string> stunURLs_;
    SendPayload sendPayload_;
    OnObserved onObserved_;
    core::asio::any_io_executor pool_;
    core::asio::any_io_executor blocking_;
    core::Clock* clock_;
    std::filesystem::path journalURL_;
    SecureFill secureFill_;
    TargetFilter acceptsTarget_;

    std::vector<std::shared_ptr<RemoteUdpSocket>> sockets_;
    std::optional<protocol::RemoteNatPunchExchange> exchange_;
    std::optional<protocol::RemoteNatPunchPayload> pendingRemote_;
    std::vector<std::uint16_t> icePorts_;
    std::vector<std::shared_ptr<RemoteUdpSocket>> sendMirrors_;
    bool running_ = false;
    // Fences the work of a run: a new value at every start and stop. Only compared, never shown, so a
    // counter serves and can never repeat.
    std::uint64_t runID_ = 0;
    std::unique_ptr<core::TaskGroup> receiveTask_;
    std::unique_ptr<core::TaskGroup> punchTasks_;
    std::set<Endpoint> punchedEndpoints_;
    std::set<Endpoint> observedEndpoints_;
    Statistics statistics_;
    std::optional<core::UptimePoint> strangerWindowStart_;
    std::size_t strangerAnswersInWindow_ = 0;
};

}  // namespace lumorra::webrtc

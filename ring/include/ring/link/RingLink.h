#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/crypto/Random.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/errors/CaseError.h"
#include "LumorraPlatform/bluetooth/BleCentral.h"
#include "ring/audio/RingAudioAssembler.h"
#include "ring/protocol/AudioChunk.h"
#include "ring/protocol/RingEvent.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace lumorra::core {
class TaskGroup;
}

namespace lumorra::ring {

enum class RingLinkFailure {
    disconnected,     // the connection ended, was replaced or restarted, or Bluetooth went off
    notReady,         // not ready, another session, or discovery found something it cannot use
    payloadTooLarge,  // longer than one write with response may be
    queueFull,        // 64 writes are queued already
    timeout,          // the connect deadline or a write deadline expired
};

class RingLinkError : public core::CaseError<RingLinkError, RingLinkFailure> {
public:
    using Kind = RingLinkFailure;
    static constexpr std::string_view kTypeName = "RingLinkError";
    static std::string_view caseName(Kind kind) noexcept;

    explicit RingLinkError(Kind kind, std::string detail = {}) : CaseError(kind, std::move(detail)) {}
};

// The ring's Bluetooth LE central: it finds and connects the targeted ring, discovers its service, reads
// `info` and `pairing`, switches notifications on, decides when the link is ready, writes commands one
// at a time through a bounded queue with a deadline each, turns notifications into events and audio
// chunks, reconnects after an unplanned loss and reports all of it to its delegate. Every report of one
// connection carries that connection's session. An actor: everything runs on its strand, which stands
// for the queue "ai.lumorra.ring-q1.ble"; the owner's calls queue their work there and return at once.
class RingLink : public core::Actor,
                 public std::enable_shared_from_this<RingLink>,
                 private platform::BleCentralDelegate {
public:
    // What a write or a failed discovery step ended with: the link's own failure or the radio's error.
    using Error = std::variant<RingLinkError, platform::BleError>;
    using Completion = std::function<void(const std::optional<Error>& error)>;

    // One queued command value.
    struct Write {
        core::Uuid id;
        std::vector<std::uint8_t> data;
        Completion completion;  // called once, on the link's strand
    };

    // The link's nine reports, all made on its strand. The receiver must not block and must move its own
    // work to its own strand.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void ringLinkState(RingLink& link, platform::BleManagerState state) = 0;
        virtual void ringLinkFound(RingLink& link, const core::Uuid& peripheral, const std::optional<std::string>& name) = 0;
        virtual void ringLinkPairingFailed(RingLink& link, const core::Uuid& peripheral) = 0;
        virtual void ringLinkReady(RingLink& link, const core::Uuid& peripheral, const core::Uuid& session,
                                   const RingProtocol::Info& info, const std::vector<std::uint8_t>& pairing) = 0;
        virtual void ringLinkEvent(RingLink& link, const RingProtocol::Event& event, const core::Uuid& session) = 0;
        virtual void ringLinkAudio(RingLink& link, const RingProtocol::AudioChunk& chunk, const core::Uuid& session) = 0;
        virtual void ringLinkHealthEvent(RingLink& link, const RingProtocol::Event& event) = 0;
        virtual void ringLinkHealthAudio(RingLink& link, const RingProtocol::AudioChunk& chunk) = 0;
        virtual void ringLinkDisconnected(RingLink& link, const core::Uuid& session, bool reconnecting) = 0;
    };

    static constexpr std::size_t kMaxQueuedWrites = 64;
    static constexpr std::size_t kMinimumWithoutResponse = 51;
    static constexpr core::Duration kConnectDeadline = std::chrono::seconds(60);
    static constexpr core::Duration kDiscoveryDeadline = std::chrono::seconds(15);
    static constexpr core::Duration kWriteDeadline = std::chrono::seconds(10);

    // An idle link: no target, not ready, empty queue and assemblers. The central is made by `central` on
    // the link's strand when an operation first needs it. Deadlines run on `clock`'s uptime.
    static std::shared_ptr<RingLink> create(core::asio::any_io_executor pool, platform::BleCentralFactory central,
                                            core::Clock& clock = core::defaultClock(),
                                            core::Random& random = core::systemRandom());
    ~RingLink() override;

    // Set once by the owner right after creation; held weakly.
    void setDelegate(std::weak_ptr<Delegate> delegate);

    void startScan();
    void stopScan();
    void connect(const core::Uuid& peripheral);
    void disconnect();
    // Without a session the value goes to whatever connection is current.
    void send(std::vector<std::uint8_t> data, std::optional<core::Uuid> session, Completion completion);

    // ATT 5 or 15, central 14 or 15.
    static bool isPairingFailure(const Error& error) noexcept;

    struct Key {
        explicit Key() = default;
    };
    RingLink(Key, core::asio::any_io_executor pool, platform::BleCentralFactory central, core::Clock& clock,
             core::Random& random);

private:
    // The central's reports, on the strand.
    void stateUpdated(platform::BleManagerState state) override;
    void restored(const std::vector<platform::BlePeripheralHandle>& peripherals) override;
    void discovered(const platform::BlePeripheralHandle& peripheral, const std::optional<std::string>& advertisedName) override;
    void connected(const platform::BlePeripheralHandle& peripheral) override;
    void failedToConnect(const platform::BlePeripheralHandle& peripheral,
                         const std::optional<platform::BleError>& error) override;
    void disconnected(const platform::BlePeripheralHandle& peripheral,
                      const std::optional<platform::BleError>& error) override;
    void servicesDiscovered(const platform::BlePeripheralHandle& peripheral,
                            const std::optional<platform::BleError>& error) override;
    void characteristicsDiscovered(const platform::BlePeripheralHandle& peripheral, const platform::BleGattService& service,
                                   const std::optional<platform::BleError>& error) override;
    void notificationStateUpdated(const platform::BlePeripheralHandle& peripheral,
                                  const platform::BleGattCharacteristic& characteristic, bool notifying,
                                  const std::optional<platform::BleError>& error) override;
    void valueUpdated(const platform::BlePeripheralHandle& peripheral, const platform::BleGattCharacteristic& characteristic,
                      const std::optional<std::vector<std::uint8_t>>& value,
                      const std::optional<platform::BleError>& error) override;
    void valueWritten(const platform::BlePeripheralHandle& peripheral, const platform::BleGattCharacteristic& characteristic,
                      const std::optional<platform::BleError>& error) override;

    platform::BleCentral& central();
    bool poweredOn();
    bool isOurs(const platform::BlePeripheralHandle& peripheral) const;
    core::Uuid fresh();
    std::shared_ptr<Delegate> reportTo() const;

    void connectHere(const core::Uuid& id);
    void begin(const platform::BlePeripheralHandle& peripheral);
    void finishDiscovery(const platform::BlePeripheralHandle& peripheral);
    void giveUp(const platform::BlePeripheralHandle& peripheral);  // bad info or pairing, unusable ring
    void fail(const platform::BlePeripheralHandle& peripheral, const std::optional<platform::BleError>& error);
    void reset(const Error& error);
    void writeNext();
    void sendHere(std::vector<std::uint8_t> data, std::optional<core::Uuid> session, Completion completion);

    // Deadlines: each re-checks what it guards when it fires and holds the link weakly.
    void arm(core::Duration after, std::function<void(RingLink&)> fired);
    void connectDeadline(const core::Uuid& attempt, const std::optional<core::Uuid>& target);
    void discoveryDeadline(const core::Uuid& session, const platform::BlePeripheralHandle& peripheral);
    void writeDeadline(const core::Uuid& session, const core::Uuid& write, const platform::BlePeripheralHandle& peripheral);
    // Queues `work` on the strand with the link held.
    void queue(std::function<void(RingLink&)> work);

    platform::BleCentralFactory centralFactory_;
    core::Clock& clock_;
    core::Random& random_;
    std::shared_ptr<core::TaskGroup> deadlines_;

    // The link's state: the delegate, the central and what the connected ring told; touched on the strand only.
    std::weak_ptr<Delegate> delegate_;
    std::unique_ptr<platform::BleCentral> central_;
    platform::BlePeripheralHandle peripheral_;
    std::optional<platform::BleGattCharacteristic> ctrl_;
    std::optional<RingProtocol::Info> info_;
    std::optional<std::vector<std::uint8_t>> pairing_;
    std::optional<core::Uuid> target_;
    core::Uuid session_;
    core::Uuid connectionAttempt_;
    std::map<std::array<std::uint8_t, 16>, platform::BlePeripheralHandle> found_;
    bool scanning_ = false;
    bool isReady_ = false;
    bool eventOn_ = false;
    bool audioOn_ = false;
    RingAudioAssembler audio_;
    RingAudioAssembler healthAudio_;
    bool healthOn_ = false;
    bool healthPresent_ = false;
    std::deque<Write> writes_;
    bool writing_ = false;
};

}  // namespace lumorra::ring

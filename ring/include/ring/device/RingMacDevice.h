#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/crypto/Random.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraPlatform/defaults/UserDefaults.h"
#include "LumorraPlatform/system/MachineFacts.h"
#include "ring/audio/RingMacAudio.h"
#include "ring/device/RingFailure.h"
#include "ring/link/RingLink.h"
#include "ring/protocol/RecordingID.h"
#include "ring/protocol/RingEvent.h"
#include "ring/protocol/RingMigrationState.h"
#include "ring/protocol/RingSlotSession.h"
#include "ring/protocol/RouteSnapshot.h"
#include "ring/store/RingRecordStore.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumorra::core {
class TaskGroup;
}

namespace lumorra::ring {

struct RingMacDeviceTestAccess;

// The one object through which the system drives the microphone ring. It owns the ring's Bluetooth link,
// the recording store and the state of the current ring session; other subsystems reach it only through
// `command`, and it reports changes as "ring.<name>" events. An actor: every field is read and written on
// its strand, which stands for the queue "ai.lumorra.ring-q2.mac".
class RingMacDevice : public core::Actor, public std::enable_shared_from_this<RingMacDevice> {
public:
    // Where events go: the name ("ring.state") and the event's JSON bytes. Called on the strand.
    using Events = std::function<void(const std::string& name, const std::string& json)>;
    using LinkFactory = std::function<std::shared_ptr<RingLink>()>;

    struct Options {
        std::filesystem::path root;  // the store's folder; nothing is made there at construction
        core::FileSystem* fileSystem = &core::FileSystem::system();
        std::shared_ptr<platform::UserDefaults> defaults;
        core::Clock* clock = &core::defaultClock();
        core::Random* random = &core::systemRandom();
        LinkFactory link;  // makes the one link
        std::shared_ptr<platform::MachineFacts> machine;  // the host name the ring shows for the Mac's slot
    };

    // The route refresh and the status checks.
    static constexpr core::Duration kRouteInterval = std::chrono::seconds(8);
    static constexpr core::Duration kStatusFreshFor = std::chrono::seconds(15);

    // The four link operations; they hold the link strongly, so that the coordinator reaches the link
    // only through them.
    struct Ports {
        std::function<void(bool enabled)> scan;
        std::function<void(const core::Uuid& peripheral)> connect;
        std::function<void()> disconnect;
        std::function<void(std::vector<std::uint8_t> data, const core::Uuid& session, RingLink::Completion completion)> send;
    };

    static std::shared_ptr<RingMacDevice> create(core::asio::any_io_executor pool, Options options);
    ~RingMacDevice() override;

    // Runs one command on the strand and answers with its JSON bytes, or throws its error: a RingFailure,
    // the JSON parser's error for parameters that are not JSON, or what the command passes on. A given
    // `events` replaces the stored callback. May be called from any executor.
    core::asio::awaitable<std::string> command(std::string name, std::string parameters, Events events = {});

    // The 20-byte pairing value's nonce as 32 lower-case hex digits, when the value is well formed.
    static std::optional<std::string> pairing(const std::vector<std::uint8_t>& value);

    struct Key {
        explicit Key() = default;
    };
    RingMacDevice(Key, core::asio::any_io_executor pool, Options options);

private:
    friend struct RingMacDeviceTestAccess;
    class Relay;

    struct Connection {
        core::Uuid peripheral;
        core::Uuid session;
        RingProtocol::Info info;
        std::vector<std::uint8_t> pairing;
    };
    struct Live {
        RecordingID id;
        RingMacAudio decoder;
        RingProtocol::RouteSnapshot route;
        bool released = false;
        std::int64_t sequence = 0;
    };

    // The caller's result, delivered once.
    class Done;
    using DonePtr = std::shared_ptr<Done>;
    // What an authorisation captured for its completion.
    struct Attempt {
        core::Uuid epoch;
        Connection connection;
        std::string account;
        std::string installation;
        std::optional<std::string> repairCode;
        DonePtr done;
    };
    using Next = std::function<void(RingMacDevice&, const std::optional<RingLink::Error>&)>;

    // The command entry, on the strand.
    void enter(const std::string& name, const std::string& parameters, Events events, const DonePtr& done);
    std::string execute(const std::string& name, const nlohmann::json& params);
    void authorize(const nlohmann::json& params, const DonePtr& done);
    void repairCommand(const std::string& name, const nlohmann::json& params, const DonePtr& done);

    // The command table.
    std::string configure(const nlohmann::json& params);
    std::string status(const nlohmann::json& params);
    std::string record(const nlohmann::json& params);
    std::string scan(const nlohmann::json& params);
    std::string connect(const nlohmann::json& params);
    std::string retrieve(const nlohmann::json& params);
    std::string replay(const nlohmann::json& params);
    std::string transcript(const nlohmann::json& params);
    std::string prepareInsertion(const nlohmann::json& params);
    std::string finishInsertion(const nlohmann::json& params);
    std::string recoverInsertion(const nlohmann::json& params);
    std::string deliveryFailed(const nlohmann::json& params);
    std::string deleteRecording(const nlohmann::json& params);
    std::string hapticTest();
    // The meta's draft is in `phase`, else `failure`; returns both.
    std::pair<RingRecordStore::Meta, RingDesktopDraft> draftIn(const RecordingID& id, std::string_view phase,
                                                               const char* failure);
    void saveDraft(const RecordingID& id, const RingDesktopDraft& draft);

    // Shared operations.
    void emit(const std::string& name, nlohmann::json payload);
    void publish();
    nlohmann::json snapshot();
    std::string knownKey(const std::string& name) const;
    std::string requireAccount(const nlohmann::json& params) const;
    RecordingID id(const nlohmann::json& params) const;
    static std::string encoded(const nlohmann::json& value);
    void revoke();
    void send(std::vector<std::uint8_t> data);
    void staleStatus();
    void cancelLive(const std::string& reason);
    bool repairDisconnected();

    // The link's reports, on the strand.
    void stateChanged(platform::BleManagerState state);
    void pairingFailed(const core::Uuid& peripheral);
    void ringFound(const core::Uuid& peripheral, const std::optional<std::string>& name);
    void ready(const core::Uuid& peripheral, const core::Uuid& session, const RingProtocol::Info& info,
               const std::vector<std::uint8_t>& pairing);
    void received(const RingProtocol::Event& event, const core::Uuid& session);
    void received(const RingProtocol::AudioChunk& chunk, const core::Uuid& session);
    void disconnected(const core::Uuid& session, bool reconnecting);
    void refreshRoute();
    void startRouteTimer();

    // Authorisation.
    void migrationExchange(const Attempt& attempt, std::vector<std::uint8_t> claim);
    bool stale(const Attempt& attempt) const;
    // The link failed the write because its connection ended: the loss report that follows ends the session.
    static bool lostWithConnection(const std::optional<RingLink::Error>& error);
    void authorizationDone(const Attempt& attempt, const std::optional<RingLink::Error>& error);
    // Writes `data` to the session and runs `next` with its result on the strand.
    void writeThen(std::vector<std::uint8_t> data, const core::Uuid& session, Next next);

    // Recordings: the events and chunks of an authorised session, completion and the delivery result.
    bool admitted(const core::Uuid& session) const;
    bool streaming(const RecordingID& id) const;
    void started(const RingProtocol::Started& event);
    void sealed(const RingProtocol::Sealed& event, const core::Uuid& session);
    void manifestItem(const RingProtocol::ManifestItem& item);
    void lostRecording(const RingProtocol::ManifestItem& item);
    void sendHave(const RecordingID& id);
    void finish(const RecordingID& id);
    void reportDelivery(const RecordingID& id, bool success);

    // Status and slot reports.
    void heartbeat(const RingProtocol::Heartbeat& report);
    void slotReport(const RingProtocol::SlotFrame& frame);
    // Runs `work` on the strand `delay` from now (uptime) while the coordinator lives.
    void after(core::Duration delay, std::function<void(RingMacDevice&)> work);
    // Uniform over 1 to 4,294,967,295.
    std::uint32_t nonZeroRandom32();
    // Ends the session's authorisation, route, delivery and started recording; and `connection` if asked.
    void resetSession(bool dropConnection);
    void cancelRouteTimer();

    // Queues `work` on the strand while the coordinator lives.
    void later(std::function<void(RingMacDevice&)> work);
    core::Uuid freshUuid();
    std::optional<std::string> defaultString(const std::string& key) const;

    core::Clock& clock_;
    core::Random& random_;
    LinkFactory makeLink_;
    std::shared_ptr<platform::MachineFacts> machine_;
    // The one-shot status checks.
    std::shared_ptr<core::TaskGroup> checks_;

    // The coordinator's state: the store, the connection, the account and the recording in progress.
    RingRecordStore store_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::optional<Ports> ports_;
    std::shared_ptr<RingLink> link_;
    std::shared_ptr<Relay> relay_;
    std::optional<std::string> account_;
    std::optional<std::string> installation_;
    core::Uuid epoch_;
    Events events_;
    std::optional<Connection> connection_;
    bool authorized_ = false;
    bool authorizing_ = false;
    bool scanning_ = false;
    bool explicit_ = false;
    std::string state_ = "idle";
    std::map<std::string, std::string> found_;  // upper-case peripheral UUID text to its name
    std::optional<core::Uuid> target_;
    std::optional<RingProtocol::RouteSnapshot> route_;
    std::shared_ptr<core::TaskGroup> routeTimer_;
    std::optional<Live> live_;
    std::optional<std::pair<RecordingID, core::Uuid>> delivery_;
    std::optional<RecordingID> startedID_;
    bool deliveryFailed_ = false;
    std::optional<std::int64_t> battery_;
    bool charging_ = false;
    std::int64_t recordsOffset_ = 0;
    RingSlotSession slots_;
    core::Uuid slotsToken_;
    bool slotNameSent_ = false;
    std::optional<nlohmann::json> diagnostics_;
    std::optional<std::string> statusHardware_;
    core::Uuid statusToken_;
    RingMigrationState migration_;
    core::Uuid migrationToken_;
    std::optional<std::string> repairCode_;
    bool recoveryRequested_ = false;
    bool recoveryReady_ = false;
};

}  // namespace lumorra::ring

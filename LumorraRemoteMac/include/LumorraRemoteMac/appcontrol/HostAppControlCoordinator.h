#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteMac/appcontrol/HostAppControlBackend.h"
#include "LumorraRemoteMac/appcontrol/HostAppControlError.h"
#include "LumorraRemoteMac/appcontrol/HostAppControlTarget.h"
#include "LumorraRemoteMac/appcontrol/HostAppHumanSignalSource.h"
#include "LumorraRemoteMac/control/HostAgentConnectionWriter.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::host {

// The "app_" requests of a control socket: the envelope, one record per connection with its latest
// listing and its sessions, the phases and epochs of each session and the one frame an action must go
// through. Every operation runs on the main context, one at a time.
class HostAppControlCoordinator final : public std::enable_shared_from_this<HostAppControlCoordinator> {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Writer = std::shared_ptr<HostAgentConnectionWriter>;
    using SecondsClock = std::function<double()>;
    using Sleep = std::function<core::asio::awaitable<void>(double)>;

    static constexpr std::size_t maxSessionsPerConnection = 32;
    static constexpr std::size_t maxSessionsPerHost = 64;
    static constexpr std::size_t maxBatchItems = 12;
    static constexpr std::size_t maxReceiptsPerSession = 1024;
    static constexpr std::size_t maxConnections = 8;
    static constexpr std::size_t maxRequestIdCharacters = 64;
    static constexpr std::size_t maxSessionIdCharacters = 200;
    static constexpr std::size_t maxTargets = 256;
    static constexpr double listingSeconds = 60;
    static constexpr std::int64_t minSeconds = 60;
    static constexpr std::int64_t maxSeconds = 3600;
    static constexpr std::int64_t defaultSeconds = 900;
    static constexpr std::int64_t minEdge = 800;
    static constexpr std::int64_t maxEdge = 1600;
    static constexpr std::int64_t defaultEdge = 1440;
    static constexpr std::size_t maxQueryCharacters = 120;
    static constexpr double quietSeconds = 2;
    static constexpr double frameSeconds = 30;
    // The largest body the control socket frames; a longer reply would be dropped unanswered.
    static constexpr std::size_t maxReplyBytes = 524288;
    // The bounds of a compact observation, in user-perceived characters and UTF-8 bytes.
    static constexpr std::size_t maxLabelCharacters = 80;
    static constexpr std::size_t maxValueCharacters = 120;
    static constexpr std::size_t maxCompactControls = 60;
    static constexpr std::size_t maxControlsBytes = 5200;
    static constexpr std::size_t unserialisableControlBytes = 256;
    static constexpr std::size_t maxTextCharacters = 2000;
    static constexpr std::size_t maxTextBytes = 2400;
    // A batch skips every step that would start this long after its request checks.
    static constexpr double batchSeconds = 10;
    static constexpr std::size_t maxItemKeyCharacters = 128;
    static constexpr std::int64_t defaultSettleMs = 300;
    static constexpr std::int64_t maxSettleMs = 2000;
    static constexpr double pollSeconds = 0.1;
    static constexpr std::size_t maxBatchFull = 1;
    static constexpr std::size_t maxBatchScreenshots = 4;

    enum class Phase { active, pausedHuman, needsHuman };
    static const char* text(Phase phase);

    struct Frame {
        std::string id;
        std::int64_t epoch = 0;
        double expires = 0;
        std::shared_ptr<HostAppControlObservation> observation;
    };
    // Control signature ("role|label#n") to the control's whole value text.
    using SignatureTable = std::map<std::string, std::string>;
    struct Compacted {
        nlohmann::json object;
        SignatureTable table;
    };
    struct Receipt {
        std::string digest;
        std::optional<nlohmann::json> answer;
    };
    // One item of "app_act_many" as read. Invalid optional members are kept for the item's own refusal.
    struct ActItem {
        std::string itemKey;
        std::string sessionId;
        std::optional<std::int64_t> epoch;
        std::optional<std::string> frameId;
        std::optional<nlohmann::json> action;
        // None, the expectation, or why it did not parse.
        std::variant<std::monostate, HostAppExpect, HostAppControlError> expect;
        std::optional<double> settle;  // seconds; none when "settleMs" was invalid
        std::optional<bool> observe;   // none when "observe" was an unknown text
        std::string digest;
    };
    struct Session {
        std::string id;
        std::shared_ptr<HostAppControlTarget> target;
        std::optional<std::int32_t> pid;
        double expires = 0;
        std::int64_t order = 0;
        Phase phase = Phase::active;
        std::int64_t epoch = 1;
        std::optional<Frame> frame;
        SignatureTable lastCompact;
        std::map<std::string, Receipt> receipts;
    };
    struct Connection {
        Writer writer;
        std::map<std::string, std::shared_ptr<HostAppControlTarget>> targets;
        double listedAt = -std::numeric_limits<double>::infinity();
        std::map<std::string, Session> sessions;
    };

    // Seconds of the uptime clock, and a wait on the continuous clock.
    static double uptimeSeconds();
    static core::asio::awaitable<void> continuousSleep(double seconds);

    // `signals` is dropped unless `multiSession`.
    static std::shared_ptr<HostAppControlCoordinator> create(core::asio::any_io_executor main,
                                                             std::shared_ptr<HostAppControlBackend> backend,
                                                             SecondsClock clock, bool multiSession,
                                                             std::shared_ptr<HostAppHumanSignalSource> signals,
                                                             Sleep sleep);

    // Whether the body is a JSON object whose "op" is text beginning "app_". Any thread.
    static bool recognizes(std::span<const std::uint8_t> body);
    // The reply body for one frame; never fails.
    core::asio::awaitable<Bytes> handle(Bytes body, Writer writer);
    // Ends every session; connections keep their records and listings.
    void endAll();
    // A person touched process `pid`: its active sessions pause.
    void humanTouched(std::int32_t pid);
    // Starts or stops the signal source as sessions exist or not.
    void updateSignals();
    // A paused session whose application is not in front and quiet for 2 s becomes active.
    void resumeIfQuiet(Connection& connection, const std::string& sessionId);
    nlohmann::json state(const Session& session) const;
    // The observation object of one session, its frame made current: the backend's fields, or their
    // compact form for detail "compact", with "frameId", "epoch" and (several sessions) "detail".
    nlohmann::json observe(Connection& connection, const std::string& sessionId, const std::string& detail,
                           bool screenshot, std::int64_t maxEdge, const std::optional<std::string>& query);
    static bool isBackgroundAction(const nlohmann::json& action);
    // SHA-256 in lower-case hex of the item written with sorted keys; of no bytes when it has no JSON text.
    static std::string digest(const nlohmann::json& item);
    // Throws HostAppControlError "invalid_batch" for a bad item key or session id.
    static ActItem parseActItem(const nlohmann::json& item);
    // The controls an agent can act on and the visible text of an observation's fields, bounded in size,
    // with "changed" and "new" marked against `previous` (nothing when it is empty). Pure; never fails.
    static Compacted compact(const nlohmann::json& fields, const SignatureTable& previous);

    // The result with "v" 1 and `id`; the fixed "encoding" text when it cannot be written, and the
    // "encoding" failure with the envelope when it is longer than the socket frames.
    static Bytes reply(const nlohmann::json& id, nlohmann::json result);

    struct Token {
        explicit Token() = default;
    };
    HostAppControlCoordinator(Token, core::asio::any_io_executor main, std::shared_ptr<HostAppControlBackend> backend,
                              SecondsClock clock, bool multiSession, std::shared_ptr<HostAppHumanSignalSource> signals,
                              Sleep sleep);

    const bool multiSession;

private:
    friend struct HostAppControlCoordinatorTestAccess;

    core::asio::awaitable<Bytes> handleHere(Bytes body, Writer writer);
    core::asio::awaitable<nlohmann::json> execute(nlohmann::json request, std::string op, Writer writer);
    void track(const Writer& writer);
    void pruneExpired(Connection& connection);
    std::size_t sessionCount() const;
    std::string humanSignalText() const;
    // The receipt's answer, or the "pending" object while its batch runs.
    static nlohmann::json receiptAnswer(const Receipt& receipt, const std::string& itemKey,
                                        const std::string& sessionId);
    // "items" of a batch request: 1 to 12 objects; "invalid_batch" otherwise.
    static const nlohmann::json& batchItems(const nlohmann::json& request);
    // Whether an action naming this frame and epoch may go through the session's current frame now.
    bool frameFits(const Session& session, const std::optional<std::string>& frameId,
                   std::optional<std::int64_t> epoch) const;
    // Why an "app_act_many" item may not act on its session, checked in order; none when it may.
    std::optional<std::string> actRefusal(const ActItem& item, Session& session, double deadline, bool first);
    // The session of that id on the connection of that writer, if both are still there.
    Session* findSession(const HostAgentConnectionWriter* writer, const std::string& id);

    nlohmann::json hello(const Connection& connection) const;
    nlohmann::json targets(Connection& connection, const nlohmann::json& request);
    nlohmann::json begin(Connection& connection, const std::string& sessionId, const nlohmann::json& request);
    nlohmann::json receipts(Connection& connection, const nlohmann::json& request);
    nlohmann::json capture(Connection& connection, Session& session, const nlohmann::json& request);
    nlohmann::json act(Session& session, const nlohmann::json& request);
    nlohmann::json captureMany(Connection& connection, const nlohmann::json& request);
    core::asio::awaitable<nlohmann::json> actMany(nlohmann::json request, Writer writer);

    core::asio::any_io_executor main_;
    std::shared_ptr<HostAppControlBackend> backend_;
    SecondsClock clock_;
    Sleep sleep_;
    std::shared_ptr<HostAppHumanSignalSource> signals_;
    bool signalsRunning_ = false;
    // By the identity of the connection's writer.
    std::map<const HostAgentConnectionWriter*, Connection> connections_;
    std::map<std::int32_t, double> lastHuman_;
    std::int64_t nextOrder_ = 0;
};

}  // namespace lumorra::host

/*
 * Sends the host's requests to the control plane as JSON POSTs and checks the answers before a
 * caller sees them. A method looks up its row in one fixed operation table, builds the body and
 * hands both to post, which resolves the URL, limits the response size and turns a status outside
 * 200 to 299 into an exception. Apart from startAuthentication, the requests carry a proof.
 * Answers then pass through decoders and, where needed, checks on tokens, expiry times or echoed
 * ids. The session claim takes its timeout from the caller's wait and can race a second delivery
 * route.
 */
#include "LumorraRemoteMac/controlplane/HostControlPlaneClient.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneWire.h"
#include "LumorraRemoteMac/controlplane/HostPresenceWire.h"
#include "LumorraRemoteMac/controlplane/HostClaimWire.h"
#include "LumorraRemoteMac/privacy/HostCoverCapture.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteProtocol/host/RemoteCursorCapability.h"
#include "LumorraRemoteProtocol/host/RemoteHostCapabilities.h"
#include "LumorraRemoteProtocol/nat/RemoteIceRestartCapability.h"
#include "LumorraRemoteProtocol/session/RemoteControlReadyRequestCapability.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRecoveryPolicy.h"
#include "LumorraRemoteWebRTC/upload/RemoteDiagnosticUploadFailure.h"
#include "controlplane/ControlPlaneAnswer.h"
#include "controlplane/ControlPlaneRequest.h"
#include "controlplane/ControlPlaneURL.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace lumorra::host {

namespace {

using namespace std::chrono_literals;
using Mode = HostControlPlaneStatusMode;

constexpr std::string_view kAuthStartPath = "/api/v1/remote-host/auth/start";

using detail::readAnswer;

// Any code point of the Unicode White_Space property after the scheme.
bool hasWhiteSpace(std::string_view text) {
    // Both tests are needed: white space in the middle shows as more than one piece, while white
    // space at an end can leave a single piece that is shorter than the text, such as 1 byte out
    // of 2 for a letter and a blank.
    const auto pieces = core::splitAtWhiteSpace(text);
    return pieces.size() != 1 || pieces.front().size() != text.size();
}

}  // namespace

// The string is built on first use and lives until the program ends, so a caller may keep the
// reference. The other feature accessors work the same way.
const std::string& HostControlPlaneClient::displaySwitchFeature() {
    static const std::string text(protocol::RemoteDisplayCapability::markerSwitchV2);
    return text;
}

const std::string& HostControlPlaneClient::localCursorFeature() {
    static const std::string text(protocol::RemoteCursorCapability::localV1);
    return text;
}

const std::string& HostControlPlaneClient::videoCursorFeature() {
    static const std::string text(protocol::RemoteCursorCapability::videoV1);
    return text;
}

const std::string& HostControlPlaneClient::spriteCursorFeature() {
    static const std::string text(protocol::RemoteCursorCapability::spriteV1);
    return text;
}

const std::string& HostControlPlaneClient::iceRestartRequestFeature() {
    static const std::string text(protocol::RemoteIceRestartCapability::restartRequestV1);
    return text;
}

const std::string& HostControlPlaneClient::controlReadyRequestFeature() {
    static const std::string text(protocol::RemoteControlReadyRequestCapability::controlReadyRequestV1);
    return text;
}

// Accepts exactly opaqueTokenCharacters characters from the URL-friendly Base64 alphabet, without
// padding. The credential requests use it to refuse an answer whose token has another shape.
bool HostControlPlaneClient::isOpaqueToken(std::string_view text) {
    const auto characters = core::graphemeClusters(text);
    if (characters.size() != opaqueTokenCharacters) return false;
    for (const std::string_view character : characters) {
        // A cluster may span several bytes, such as an accented letter or a carriage return with
        // its line feed. Refusing those makes the byte length equal the character count and lets
        // the next test look at one byte.
        if (character.size() != 1) return false;
        const unsigned char c = static_cast<unsigned char>(character[0]);
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                             c == '-';
        if (!allowed) return false;
    }
    return true;
}

// Splits at the first colon only, so "turn:host:3478" gives the scheme "turn" and the rest
// "host:3478". The scheme is compared in lower case as written: "TURN:host" is refused, and so is
// "turn:" with nothing after it. Host and port are not parsed.
bool HostControlPlaneClient::isIceURL(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view scheme = url.substr(0, colon);
    if (scheme != "stun" && scheme != "stuns" && scheme != "turn" && scheme != "turns") return false;
    const std::string_view rest = url.substr(colon + 1);
    return !rest.empty() && !hasWhiteSpace(rest);
}

// A server needs at least one URL, and a single bad URL refuses the whole server instead of being
// dropped from its list.
bool HostControlPlaneClient::isAcceptableIceServer(const protocol::RemoteICEServer& server) {
    if (server.urls.empty()) return false;
    for (const std::string& url : server.urls) {
        if (!isIceURL(url)) return false;
    }
    // Absent login fields pass, since a server may need none. The limits are inclusive and count
    // user-visible characters, not bytes.
    if (server.username && core::graphemeCount(*server.username) > maximumIceUsernameCharacters) return false;
    if (server.credential && core::graphemeCount(*server.credential) > maximumIceCredentialCharacters) return false;
    return true;
}

// Error names that claimAgentSession passes on unchanged. Without this set, rejection would fold a
// name that the recovery policy does not call terminal into a general code, and the caller could
// no longer tell a wrong token from an unknown session.
const std::set<std::string>& HostControlPlaneClient::agentClaimErrors() {
    static const std::set<std::string> codes{"agent_session_not_found", "agent_session_not_authorized",
                                             "agent_token_mismatch"};
    return codes;
}

const std::vector<HostControlPlaneOperation>& HostControlPlaneClient::operations() {
    // The names are lookup keys and must match the strings passed to operation. A row with a path
    // suffix expects the session id between path and suffix. The claimSession row has no timeout,
    // so its timeout must not be dereferenced; httpClaim computes one instead. The two diagnostic
    // rows make post throw the upload failure type rather than a mapped control-plane error.
    static const std::vector<HostControlPlaneOperation> table{
        {"uploadPathArtifact", "/api/v1/remote-host/sessions/", "/path-artifacts", true, 8000ms, Mode::diagnostic, {}},
        {"uploadDiagnostics", "/api/v1/remote-host/sessions/", "/diagnostics", true, 8000ms, Mode::diagnostic, {}},
        {"startAuthentication", kAuthStartPath, "", false, 15000ms, Mode::mapped, {}},
        {"publishPresence", "/api/v1/remote-host/presence", "", false, 15000ms, Mode::mapped, {}},
        {"leavePresence", "/api/v1/remote-host/presence/leave", "", false, 15000ms, Mode::mapped, {}},
        {"claimSession", "/api/v1/remote-host/sessions/claim", "", false, std::nullopt, Mode::mapped, {}},
        {"submitApprovalDecision", "/api/v1/remote-host/approvals/decision", "", false, 15000ms, Mode::mapped, {}},
        {"reportSessionState", "/api/v1/remote-host/sessions/state", "", false, 15000ms, Mode::mapped, {}},
        {"uploadCover", "/api/v1/remote-host/cover", "", false, 15000ms, Mode::mapped, {}},
        {"refreshSessionSignal", "/api/v1/remote-host/sessions/", "/signal-token", true, 15000ms, Mode::mapped, {}},
        {"requestRoomSignalCredential", "/api/v1/remote-host/room-signal-credential", "", false, 15000ms, Mode::mapped,
         {}},
        {"claimAgentSession", "/api/v1/remote-host/agent-sessions/claim", "", false, 15000ms, Mode::mapped,
         agentClaimErrors()},
        {"reportAgentState", "/api/v1/remote-host/agent-sessions/state", "", false, 15000ms, Mode::mapped,
         {"agent_session_not_found"}},
        {"replyWallpaper", "/api/v1/remote-host/wallpaper/reply", "", false, 15000ms, Mode::mapped, {}},
    };
    return table;
}

// The returned reference points into the static table and stays valid, so coroutines can hold it
// across their awaits. An unknown name is a programming mistake and ends the process.
const HostControlPlaneOperation& HostControlPlaneClient::operation(std::string_view name) {
    for (const auto& entry : operations()) {
        if (entry.name == name) return entry;
    }
    // A string view need not end in a null byte, so the length is passed along with the pointer.
    std::fprintf(stderr, "unknown control-plane operation %.*s\n", static_cast<int>(name.size()), name.data());
    std::abort();
}

std::chrono::milliseconds HostControlPlaneClient::claimTimeout(std::int64_t waitMilliseconds) {
    // The request has to outlast the wait it asks the server for, or a quiet wait would end as a
    // timeout. A wait of 25000 ms gives a timeout of 35000 ms, and a wait of 0 still leaves 10
    // seconds.
    return std::chrono::milliseconds(waitMilliseconds) + 10s;
}

// Reduces a failed answer to one error code. The order counts: a name in the body says more than
// the status, so it is tried first, and the status decides only when no known name was found.
std::string HostControlPlaneClient::rejection(int status, std::span<const std::uint8_t> body) {
    // Bodies are read for client errors only; a 500 ends as unavailable whatever its body names.
    if (status >= 400 && status <= 499) {
        if (auto named = HostControlPlaneRejection::decode(body)) {
            // The server's name is translated to the local code that the coordinator's
            // savedCredentialRejected compares against. This must come before the terminal test,
            // which would return the server's own spelling.
            if (named->error == "invalid_host_credential") return std::string(HostControlPlaneError::credentialRevokedCode);
            if (protocol::RemoteSignalRecoveryPolicy::isTerminal(named->error)) return named->error;
        }
    }
    // A 401 without a usable name becomes the rejected code; a 404 or 503 in the same position
    // becomes unavailable.
    if (status == 401 || status == 403) return std::string(HostControlPlaneError::rejectedCode);
    return std::string(HostControlPlaneError::unavailableCode);
}

// The HTTP client and the clock are kept as plain pointers, so both must outlive this object.
// Either baseURL or endpoints has to be given, because post dereferences endpoints_ without a
// test.
HostControlPlaneClient::HostControlPlaneClient(std::optional<std::string> baseURL,
                                               std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints,
                                               core::HttpClient& session, MachineIdProvider machineIdProvider,
                                               core::Clock& clock,
                                               std::shared_ptr<platform::DesktopPictureSource> pictures,
                                               core::asio::any_io_executor main)
    : session_(&session),
      machineIdProvider_(std::move(machineIdProvider)),
      clock_(&clock),
      pictures_(std::move(pictures)),
      main_(std::move(main)) {
    // Every request carries the host's signed proof: it only travels over TLS.
    if (auto insecure = detail::firstInsecureURL(baseURL, endpoints.get())) {
        throw HostControlPlaneError(std::string(HostControlPlaneError::invalidInputCode),
                                    "the control-plane URL is not https: " + *insecure);
    }
    // An explicit base URL wins over the shared endpoints and becomes a list with one entry. It is
    // moved only here, after the check above has read it.
    endpoints_ = baseURL ? std::make_shared<protocol::RemoteControlPlaneEndpoints>(
                               std::vector<std::string>{std::move(*baseURL)}, core::systemClock())
                         : std::move(endpoints);
}

// The path is taken by value, the body and keptCodes by reference. The coroutine starts when it is
// awaited, so the caller must keep both alive until it ends. Awaiting in the same expression does
// that, even for a temporary such as the result of toJson.
core::asio::awaitable<std::vector<std::uint8_t>> HostControlPlaneClient::post(std::string path,
                                                                              const nlohmann::json& body,
                                                                              std::chrono::milliseconds timeout,
                                                                              HostControlPlaneStatusMode mode,
                                                                              const std::set<std::string>& keptCodes) {
    // The base URL is asked for on each call, so a change in the shared endpoints takes effect
    // with the next request.
    auto url = detail::resolvedControlPlaneURL(endpoints_->baseURL(), path);
    if (!url) throw HostControlPlaneError(std::string(HostControlPlaneError::invalidInputCode), "no URL for " + path);

    auto request = detail::cappedJsonPost(std::move(*url), timeout, maximumResponseBytes, core::writeCanonicalJson(body));
    auto answer = co_await detail::sendWithinCap(*endpoints_, *session_, std::move(request));
    // No value means that the answer exceeded maximumResponseBytes. It counts as an invalid
    // response, not as an unreachable server.
    if (!answer) throw HostControlPlaneError(std::string(HostControlPlaneError::invalidResponseCode), "answer over the cap");
    core::HttpResponse response = std::move(*answer);
    if (response.status >= 200 && response.status <= 299) co_return std::move(response.body);

    // Diagnostic uploads leave before any error name is read. Their caller gets the raw status,
    // the Retry-After header and the current wall time, which together allow a retry time to be
    // worked out.
    if (mode == HostControlPlaneStatusMode::diagnostic) {
        throw webrtc::RemoteDiagnosticUploadFailure(response.status, response.header("Retry-After"), clock_->wall());
    }
    // Kept names are matched at any failed status, whereas rejection reads names for 400 to 499
    // only. They must be tried first, since rejection may replace them.
    if (!keptCodes.empty()) {
        if (auto named = HostControlPlaneRejection::decode(response.body); named && keptCodes.contains(named->error)) {
            throw HostControlPlaneError(named->error);
        }
    }
    throw HostControlPlaneError(rejection(response.status, response.body), "status " + std::to_string(response.status));
}

// Sends the credential and machine id but no proof: the challenge returned here is what the
// coordinator signs to make one.
core::asio::awaitable<HostAuthenticationChallenge> HostControlPlaneClient::startAuthentication(
    HostCredential credential) {
    const auto& entry = operation("startAuthentication");
    const nlohmann::json body = HostControlPlaneWire::authBody(credential, machineIdProvider_());
    const auto answer = co_await post(std::string(entry.path), body, *entry.timeout, entry.mode, entry.keptCodes);
    co_return HostControlPlaneWire::decodeChallenge(answer);
}

// Gives a callable that looks up the wallpaper file when it is invoked, or nothing if the client
// was built without a picture source. The coordinator uses it as well when it answers a wallpaper
// query.
std::optional<HostCoverCapture::WallpaperSource> HostControlPlaneClient::wallpaperSource() const {
    if (!pictures_) return std::nullopt;
    // An executor that was set routes the lookup through the main-screen variant; an empty one
    // converts to false and takes the plain lookup below.
    if (main_) return HostCoverCapture::mainScreenWallpaper(*pictures_, main_);
    // The callable holds its own share of the picture source and not this client, so the source
    // stays alive for as long as the callable does.
    return HostCoverCapture::WallpaperSource(
        [pictures = pictures_] { return HostCoverCapture::wallpaperURL(*pictures, false); });
}

// The result is empty both without a picture source and when the lookup finds no file; otherwise
// it is the fingerprint of that file.
core::asio::awaitable<std::optional<std::string>> HostControlPlaneClient::wallpaperVersion() {
    auto lookUp = wallpaperSource();
    if (!lookUp) co_return std::nullopt;
    // The callable stays in this coroutine's frame during the wait, which keeps what it captured
    // alive.
    const std::optional<std::filesystem::path> file = co_await (*lookUp)();
    if (!file) co_return std::nullopt;
    co_return HostCoverCapture::fingerprint(*file);
}

// Forwards to the full overload with no hardware or system details and an empty feature list.
core::asio::awaitable<HostPresenceReceipt> HostControlPlaneClient::publishPresence(
    HostAuthenticationProof proof, std::string appVersion, std::string capabilityDigest,
    std::string connectionGeneration, bool sessionReady, HostPresenceAvailability availability) {
    return publishPresence(std::move(proof), std::move(appVersion), std::move(capabilityDigest),
                           std::move(connectionGeneration), sessionReady, std::move(availability), std::nullopt,
                           std::nullopt, std::nullopt, std::vector<std::string>{});
}

core::asio::awaitable<HostPresenceReceipt> HostControlPlaneClient::publishPresence(
    HostAuthenticationProof proof, std::string appVersion, std::string capabilityDigest,
    std::string connectionGeneration, bool sessionReady, HostPresenceAvailability availability,
    std::optional<std::string> hardwareName, std::optional<std::string> hardwareModel,
    std::optional<std::string> osVersion) {
    return publishPresence(std::move(proof), std::move(appVersion), std::move(capabilityDigest),
                           std::move(connectionGeneration), sessionReady, std::move(availability),
                           std::move(hardwareName), std::move(hardwareModel), std::move(osVersion),
                           std::vector<std::string>{});
}

// The overload that does the work; the two shorter ones end here. Its arguments are taken by
// value, because they must survive the suspensions before the body is sent.
core::asio::awaitable<HostPresenceReceipt> HostControlPlaneClient::publishPresence(
    HostAuthenticationProof proof, std::string appVersion, std::string capabilityDigest,
    std::string connectionGeneration, bool sessionReady, HostPresenceAvailability availability,
    std::optional<std::string> hardwareName, std::optional<std::string> hardwareModel,
    std::optional<std::string> osVersion, std::vector<std::string> features) {
    HostPresenceWire::Body body;
    // The lookup runs before the request, so its time is not part of the request timeout, though
    // it does count against the coordinator's renewal budget. If it throws, no presence is sent.
    body.wallpaperVersion = co_await wallpaperVersion();
    body.proof = std::move(proof);
    body.appVersion = std::move(appVersion);
    body.capabilityDigest = std::move(capabilityDigest);
    body.connectionGeneration = std::move(connectionGeneration);
    // The provider is asked for each request; the id is not cached here.
    body.machineId = machineIdProvider_();
    body.hardwareName = std::move(hardwareName);
    body.hardwareModel = std::move(hardwareModel);
    body.osVersion = std::move(osVersion);
    body.sessionReady = sessionReady;
    body.availability = std::move(availability);
    body.features = std::move(features);

    const auto& entry = operation("publishPresence");
    const auto answer = co_await post(std::string(entry.path), body.toJson(), *entry.timeout, entry.mode,
                                      entry.keptCodes);
    co_return HostPresenceWire::decodeAnswer(answer);
}

// There is nothing to return, but the answer is still decoded so that a successful status alone
// does not settle the matter.
core::asio::awaitable<void> HostControlPlaneClient::leavePresence(HostAuthenticationProof proof) {
    nlohmann::json body = nlohmann::json::object();
    HostControlPlaneWire::addProof(body, proof);
    const auto& entry = operation("leavePresence");
    const auto answer = co_await post(std::string(entry.path), body, *entry.timeout, entry.mode, entry.keptCodes);
    HostPresenceWire::decodeLeaveAnswer(answer);
}

// Uses wall time, since the result is compared with expiry times sent by the server. The fraction
// is cut off: 1.2345 seconds gives 1234.
std::int64_t HostControlPlaneClient::nowMilliseconds() const {
    const double seconds = std::chrono::duration<double>(clock_->wall().time_since_epoch()).count();
    return static_cast<std::int64_t>(seconds * 1000.0);
}

core::asio::awaitable<HostRoomSignalCredentials> HostControlPlaneClient::requestRoomSignalCredential(
    HostAuthenticationProof proof) {
    nlohmann::json body = nlohmann::json::object();
    HostControlPlaneWire::addProof(body, proof);
    const auto& entry = operation("requestRoomSignalCredential");
    const auto answer = co_await post(std::string(entry.path), body, *entry.timeout, entry.mode, entry.keptCodes);
    HostRoomSignalCredentials credentials = readAnswer(answer, [](const core::JsonReader& reader) {
        return HostRoomSignalCredentials{reader.required<std::string>("signalToken"),
                                         reader.required<std::int64_t>("signalTokenExpiresAt")};
    });
    // A token that expires in this very millisecond is already refused, because the expiry must be
    // later than now.
    if (!isOpaqueToken(credentials.signalToken) || credentials.signalTokenExpiresAt <= nowMilliseconds()) {
        throw HostControlPlaneError::invalidResponse();
    }
    co_return credentials;
}

core::asio::awaitable<HostSessionSignalCredentials> HostControlPlaneClient::refreshSessionSignal(
    HostAuthenticationProof proof, std::string sessionId) {
    // The id becomes part of the URL path, so anything but a UUID is refused before a request is
    // built.
    if (!core::Uuid::fromText(sessionId)) throw HostControlPlaneError::invalidInput();
    nlohmann::json body = nlohmann::json::object();
    HostControlPlaneWire::addProof(body, proof);
    const auto& entry = operation("refreshSessionSignal");
    // The table holds the two ends of the path, giving for instance
    // "/api/v1/remote-host/sessions/ID/signal-token".
    const std::string path = std::string(entry.path) + sessionId + std::string(entry.pathSuffix);
    const auto answer = co_await post(path, body, *entry.timeout, entry.mode, entry.keptCodes);
    HostSessionSignalCredentials credentials = readAnswer(answer, [](const core::JsonReader& reader) {
        HostSessionSignalCredentials read{reader.required<std::string>("signalToken"),
                                          reader.required<std::int64_t>("signalTokenExpiresAt"),
                                          {}};
        for (const core::JsonReader& server : reader.field("iceServers").elements()) {
            read.iceServers.push_back(protocol::RemoteICEServer::fromJson(server));
        }
        return read;
    });
    // The credentials are accepted or refused as a whole: one unacceptable server, an empty list
    // or more than maximumIceServers entries spoils the answer. A caller therefore never receives
    // a partly filtered list.
    const bool valid = isOpaqueToken(credentials.signalToken) &&
                       credentials.signalTokenExpiresAt > nowMilliseconds() && !credentials.iceServers.empty() &&
                       credentials.iceServers.size() <= maximumIceServers &&
                       std::all_of(credentials.iceServers.begin(), credentials.iceServers.end(),
                                   [](const protocol::RemoteICEServer& server) { return isAcceptableIceServer(server); });
    if (!valid) throw HostControlPlaneError::invalidResponse();
    co_return credentials;
}

// Takes the body by value so that it lives in the coroutine's frame until the answer has arrived.
core::asio::awaitable<HostSessionClaim> HostControlPlaneClient::httpClaim(HostControlPlaneWire::ProofBody body) {
    const auto& entry = operation("claimSession");
    // The timeout follows the wait in the body, as the table row carries none.
    const auto answer =
        co_await post(std::string(entry.path), body.toJson(), claimTimeout(body.waitMs), entry.mode, entry.keptCodes);
    co_return HostClaimWire::validatedClaim(HostClaimWire::decode(answer));
}

core::asio::awaitable<HostSessionClaim> HostControlPlaneClient::claimSession(HostAuthenticationProof proof,
                                                                             std::int64_t waitMilliseconds,
                                                                             std::vector<std::string> features) {
    return httpClaim({std::move(proof), waitMilliseconds, std::move(features), std::nullopt});
}

// Asks for a claim over HTTP and, if a room delivery is given, lets that route compete with it.
// Without one this equals the overload above.
core::asio::awaitable<HostSessionClaim> HostControlPlaneClient::claimSession(
    HostAuthenticationProof proof, std::int64_t waitMilliseconds, std::vector<std::string> features,
    std::shared_ptr<protocol::RemoteHostClaimDelivery> roomDelivery) {
    if (!roomDelivery) {
        auto plain = httpClaim({std::move(proof), waitMilliseconds, std::move(features), std::nullopt});
        co_return co_await std::move(plain);
    }
    // The delivery is described in the request body as well, so the HTTP request and the room
    // route belong to the same claim.
    HostControlPlaneWire::ProofBody body{std::move(proof), waitMilliseconds, std::move(features),
                                         HostControlPlaneWire::ProofBody::Delivery::of(*roomDelivery)};
    // The callable passes a copy of the body on each call and keeps the original. It uses this
    // client, which therefore has to outlive the race.
    auto http = [this, body = std::move(body)]() { return httpClaim(body); };
    // Bytes arriving through the room have their own decoder, while httpClaim decodes and
    // validates its answer itself.
    auto decode = [](std::span<const std::uint8_t> bytes) { return HostClaimWire::roomClaim(bytes); };
    auto racing = roomDelivery->race(std::move(http), std::move(decode));
    co_return co_await std::move(racing);
}

core::asio::awaitable<void> HostControlPlaneClient::submitApprovalDecision(HostAuthenticationProof proof,
                                                                           std::string approvalId,
                                                                           HostApprovalDecision decision) {
    // The id is copied, not moved, because the echo in the answer is compared with it below.
    nlohmann::json body{{"approvalId", approvalId}, {"decision", std::string(toWireText(decision))}};
    HostControlPlaneWire::addProof(body, proof);
    const auto& entry = operation("submitApprovalDecision");
    const auto answer = co_await post(std::string(entry.path), body, *entry.timeout, entry.mode, entry.keptCodes);
    const std::string echoed = readAnswer(answer, [](const core::JsonReader& reader) {
        return reader.field("approval").object().required<std::string>("id");
    });
    // A successful status is not enough: an answer about another approval must not pass as
    // confirmation of this one.
    if (echoed != approvalId) throw HostControlPlaneError::invalidResponse();
}

core::asio::awaitable<void> HostControlPlaneClient::reportSessionState(HostAuthenticationProof proof,
                                                                       std::string sessionId,
                                                                       std::optional<std::string> state,
                                                                       std::optional<std::string> pathType,
                                                                       std::optional<std::string> closeReason) {
    nlohmann::json body{{"sessionId", sessionId}};
    HostControlPlaneWire::addProof(body, proof);
    // Absent values are left out of the body altogether, unlike in reportAgentState, which sends
    // them as null.
    if (state) body["state"] = *state;
    if (pathType) body["pathType"] = *pathType;
    if (closeReason) body["closeReason"] = *closeReason;
    const auto& entry = operation("reportSessionState");
    const auto answer = co_await post(std::string(entry.path), body, *entry.timeout, entry.mode, entry.keptCodes);
    const std::string echoed = readAnswer(answer, [](const core::JsonReader& reader) {
        return reader.field("session").object().required<std::string>("id");
    });
    // As with approvals, the answer has to name the session that was reported.
    if (echoed != sessionId) throw HostControlPlaneError::invalidResponse();
}

// The coordinator compares the session id in the decoded answer with the requested one; here the
// answer is only decoded.
core::asio::awaitable<HostAgentClaimedSession> HostControlPlaneClient::claimAgentSession(HostAuthenticationProof proof,
                                                                                         std::string sessionId,
                                                                                         std::string tokenSha256) {
    nlohmann::json body{{"sessionId", std::move(sessionId)}, {"tokenSha256", std::move(tokenSha256)}};
    HostControlPlaneWire::addProof(body, proof);
    const auto& entry = operation("claimAgentSession");
    const auto answer = co_await post(std::string(entry.path), body, *entry.timeout, entry.mode, entry.keptCodes);
    co_return HostControlPlaneWire::decodeAgentClaim(answer);
}

core::asio::awaitable<std::optional<std::string>> HostControlPlaneClient::reportAgentState(
    HostAuthenticationProof proof, std::string sessionId, std::string agentState,
    std::optional<std::string> agentReason, std::optional<std::string> closeReason) {
    // Both reasons are always present in the body, as null when there is none. Each branch is
    // wrapped as JSON because the two sides of the conditional need a common type.
    nlohmann::json body{{"sessionId", std::move(sessionId)},
                        {"agentState", std::move(agentState)},
                        {"agentReason", agentReason ? nlohmann::json(*agentReason) : nlohmann::json(nullptr)},
                        {"closeReason", closeReason ? nlohmann::json(*closeReason) : nlohmann::json(nullptr)}};
    HostControlPlaneWire::addProof(body, proof);
    const auto& entry = operation("reportAgentState");
    const auto answer = co_await post(std::string(entry.path), body, *entry.timeout, entry.mode, entry.keptCodes);
    co_return HostControlPlaneWire::decodeAgentState(answer);
}

core::asio::awaitable<void> HostControlPlaneClient::uploadCover(HostAuthenticationProof proof,
                                                                std::vector<std::uint8_t> jpeg) {
    nlohmann::json body{{"imageBase64", core::base64Encode(jpeg)}};
    HostControlPlaneWire::addProof(body, proof);
    const auto& entry = operation("uploadCover");
    const auto answer = co_await post(std::string(entry.path), body, *entry.timeout, entry.mode, entry.keptCodes);
    const std::string digest = readAnswer(answer, [](const core::JsonReader& reader) {
        // The time is read only to insist that it is there and is a string; its value is dropped.
        reader.required<std::string>("coverUpdatedAt");
        return reader.required<std::string>("coverSha256");
    });
    // A digest of any other length turns an upload that the status called successful into an
    // invalid response.
    if (core::graphemeCount(digest) != coverDigestCharacters) throw HostControlPlaneError::invalidResponse();
}

// A refused upload surfaces as RemoteDiagnosticUploadFailure, because its table row uses the
// diagnostic mode; a malformed session id still gives the ordinary invalid-input error.
core::asio::awaitable<std::vector<std::string>> HostControlPlaneClient::uploadDiagnostics(
    HostAuthenticationProof proof, std::string sessionId, webrtc::RemoteDiagnosticBatch batch) {
    if (!core::Uuid::fromText(sessionId)) throw HostControlPlaneError::invalidInput();
    nlohmann::json body{{"batch", batch.toJson()}};
    HostControlPlaneWire::addProof(body, proof);
    const auto& entry = operation("uploadDiagnostics");
    const std::string path = std::string(entry.path) + sessionId + std::string(entry.pathSuffix);
    const auto answer = co_await post(path, body, *entry.timeout, entry.mode, entry.keptCodes);
    co_return HostControlPlaneWire::decodeDiagnosticReceipt(answer);
}

core::asio::awaitable<webrtc::RemotePathArtifactReceipt> HostControlPlaneClient::uploadPathArtifact(
    HostAuthenticationProof proof, std::string sessionId, webrtc::RemotePathChunk chunk) {
    nlohmann::json body{{"chunk", chunk.toJson()}};
    HostControlPlaneWire::addProof(body, proof);
    const auto& entry = operation("uploadPathArtifact");
    const std::string path = std::string(entry.path) + sessionId + std::string(entry.pathSuffix);
    const auto answer = co_await post(path, body, *entry.timeout, entry.mode, entry.keptCodes);
    webrtc::RemotePathArtifactReceipt receipt = HostControlPlaneWire::decodePathArtifactReceipt(answer);
    // The receipt has to fit the chunk just sent, or the caller could count a different chunk as
    // delivered.
    if (!receipt.accepts(chunk)) throw HostControlPlaneError::invalidResponse();
    co_return receipt;
}

core::asio::awaitable<void> HostControlPlaneClient::replyWallpaper(HostAuthenticationProof proof,
                                                                   protocol::RemoteWallpaperQuery query,
                                                                   protocol::RemoteWallpaperEnvelope envelope) {
    // The key and version of the query go back with the envelope, so the reply states which query
    // it answers. Binary fields travel as Base64, since JSON strings cannot hold arbitrary bytes.
    nlohmann::json body{{"publicKey", core::base64Encode(query.publicKey)},
                        {"version", std::move(query.version)},
                        {"sender", core::base64Encode(envelope.sender)},
                        {"sealed", core::base64Encode(envelope.sealed)}};
    HostControlPlaneWire::addProof(body, proof);
    const auto& entry = operation("replyWallpaper");
    const auto answer = co_await post(std::string(entry.path), body, *entry.timeout, entry.mode, entry.keptCodes);
    // Whether the controller took it changes nothing here; the answer only has to say.
    readAnswer(answer, [](const core::JsonReader& reader) { return reader.required<bool>("accepted"); });
}

}  // namespace lumorra::host

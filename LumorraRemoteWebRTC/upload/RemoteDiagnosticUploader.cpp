#include "LumorraRemoteWebRTC/upload/RemoteDiagnosticUploader.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/async/WeakLoop.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticExport.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticEntry.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticJournal.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathTrace.h"
#include "LumorraRemoteWebRTC/upload/RemoteDiagnosticUploadFailure.h"

#include <boost/asio/this_coro.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace lumorra::webrtc {

namespace fs = std::filesystem;
using core::asio::awaitable;

namespace {

bool isUuid(std::string_view text) { return core::Uuid::fromText(text).has_value(); }

awaitable<bool> isCancelled() {
    const auto state = co_await core::asio::this_coro::cancellation_state;
    co_return state.cancelled() != core::asio::cancellation_type::none;
}

// `base` with `path` appended as path components, before any query or fragment.
std::string appendedPath(const std::string& base, std::string_view path) {
    const auto authority = base.find("://");
    const auto tail = base.find_first_of("?#", authority == std::string::npos ? 0 : authority + 3);
    std::string head = base.substr(0, tail);
    const std::string rest = tail == std::string::npos ? std::string() : base.substr(tail);
    if (head.empty() || head.back() != '/') head += '/';
    head += path;
    return head + rest;
}

bool hasHttpsScheme(const std::string& url) {
    return core::asciiLowercased(url.substr(0, std::min<std::size_t>(url.size(), 8))) == "https://";
}

void writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("write failed");
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

}  // namespace

// Binding

nlohmann::json RemoteDiagnosticUploader::Binding::toJson() const {
    nlohmann::json object = {{"sessionID", sessionID},
                             {"ownerID", ownerID},
                             {"boundAt", boundAt},
                             {"acknowledged", acknowledged}};
    if (deferred) {
        nlohmann::json map = nlohmann::json::object();
        for (const auto& [id, until] : *deferred) map[id] = until;
        object["deferred"] = std::move(map);
    }
    return object;
}

RemoteDiagnosticUploader::Binding RemoteDiagnosticUploader::Binding::fromJson(const core::JsonReader& reader) {
    Binding binding;
    binding.sessionID = reader.required<std::string>("sessionID");
    binding.ownerID = reader.required<std::string>("ownerID");
    binding.boundAt = reader.required<double>("boundAt");
    for (const core::JsonReader& id : reader.field("acknowledged").elements())
        binding.acknowledged.push_back(id.read<std::string>());
    if (const auto deferred = reader.optionalField("deferred")) {
        std::map<std::string, double> map;
        for (const auto& [id, until] : deferred->members()) map[id] = until.read<double>();
        binding.deferred = std::move(map);
    }
    return binding;
}

std::vector<RemoteDiagnosticUploader::Binding> RemoteDiagnosticUploader::decodeState(std::span<const std::uint8_t> bytes) {
    const nlohmann::json value = core::parseStrictJson(bytes);
    const core::JsonReader reader(value);
    std::vector<Binding> bindings;
    for (const core::JsonReader& element : reader.elements()) bindings.push_back(Binding::fromJson(element));
    return bindings;
}

std::string RemoteDiagnosticUploader::encodeState(const std::vector<Binding>& bindings) {
    nlohmann::json list = nlohmann::json::array();
    for (const Binding& binding : bindings) list.push_back(binding.toJson());
    return list.dump();
}

// Construction and lifecycle

std::shared_ptr<RemoteDiagnosticUploader> RemoteDiagnosticUploader::create(
    core::asio::any_io_executor pool, Role role, std::string baseURL, std::optional<fs::path> directory,
    std::optional<fs::path> journalURL, core::HttpClient& session, RemoteMediaActivity& mediaActivity,
    UploadClock uploadClock, core::Clock& clock, const platform::MainBundle& bundle, const WebRTCDiag& trace,
    const platform::PlatformPaths& paths) {
    return std::make_shared<RemoteDiagnosticUploader>(Passkey{}, std::move(pool), role, std::move(baseURL),
                                                      std::move(directory), std::move(journalURL), session,
                                                      mediaActivity, std::move(uploadClock), clock, bundle, trace, paths);
}

RemoteDiagnosticUploader::RemoteDiagnosticUploader(Passkey, core::asio::any_io_executor pool, Role role,
                                                   std::string baseURL, std::optional<fs::path> directory,
                                                   std::optional<fs::path> journalURL, core::HttpClient& session,
                                                   RemoteMediaActivity& mediaActivity, UploadClock uploadClock,
                                                   core::Clock& clock, const platform::MainBundle& bundle,
                                                   const WebRTCDiag& trace, const platform::PlatformPaths& paths)
    : Actor(std::move(pool)),
      role_(role),
      baseURL_(std::move(baseURL)),
      session_(session),
      mediaActivity_(mediaActivity),
      clock_(clock),
      bundle_(bundle),
      trace_(trace),
      uploadDiagnosticPeer_(core::Uuid::random().upperText()),
      uploadClock_(std::move(uploadClock)),
      replays_(strand()) {
    pathDirectory_ = directory ? *directory / "path-artifacts" : RemotePathTrace::root();
    journalURL_ = journalURL ? *journalURL : WebRTCIceDiagnosticJournal::performanceURL();
    const fs::path stateDirectory =
        directory ? *directory : paths.applicationSupport() / "LumorraRemote" / "diagnostic-upload";
    stateURL_ = stateDirectory / (std::string(toWireText(role)) + ".json");
    if (!uploadClock_) {
        uploadClock_ = [&clock] {
            return std::chrono::duration<double>(clock.uptime().time_since_epoch()).count();
        };
    }
}

RemoteDiagnosticUploader::~RemoteDiagnosticUploader() = default;

double RemoteDiagnosticUploader::wallNow() const {
    return std::chrono::duration<double>(clock_.wall().time_since_epoch()).count();
}

void RemoteDiagnosticUploader::startLoop() {
    if (worker_) return;
    worker_ = std::make_unique<core::TaskGroup>(strand());
    std::weak_ptr<RemoteDiagnosticUploader> weak = weak_from_this();
    core::Clock& clock = clock_;
    auto first = std::make_shared<bool>(true);
    std::function<awaitable<void>()> pause = [first, &clock]() -> awaitable<void> {
        if (*first) {  // a start flushes at once
            *first = false;
            co_return;
        }
        const core::Timer timer(clock, core::TimeBase::continuous);
        co_await timer.wait(kFlushInterval);
    };
    std::function<awaitable<bool>(RemoteDiagnosticUploader&)> step =
        [](RemoteDiagnosticUploader& uploader) -> awaitable<bool> {
        co_await uploader.flush(std::nullopt);
        co_return true;
    };
    worker_->spawn([weak, pause, step]() { return core::weakLoop<RemoteDiagnosticUploader>(weak, pause, step); });
}

awaitable<void> RemoteDiagnosticUploader::start(CredentialSource credentials) {
    auto self = shared_from_this();
    auto op = [self, credentials = std::move(credentials)]() mutable -> awaitable<void> {
        self->restoreIfNeeded();
        self->credentials_ = std::move(credentials);
        self->startLoop();
        co_return;
    };
    return onStrand(std::move(op));
}

awaitable<void> RemoteDiagnosticUploader::startHost(OwnerScope scope, HostUpload upload) {
    auto self = shared_from_this();
    auto op = [self, scope = std::move(scope), upload = std::move(upload)]() -> awaitable<void> {
        if (self->role_ != Role::host) co_return;
        self->hostUpload_ = upload;
        CredentialSource source = [scope]() -> awaitable<RemoteDiagnosticCredential> {
            const std::string owner = co_await scope();
            co_return RemoteDiagnosticCredential(core::asciiLowercased(owner), "", "");
        };
        self->restoreIfNeeded();
        self->credentials_ = std::move(source);
        self->startLoop();
    };
    return onStrand(std::move(op));
}

awaitable<void> RemoteDiagnosticUploader::stop() {
    auto self = shared_from_this();
    auto op = [self]() -> awaitable<void> {
        self->worker_.reset();  // cancels the loop
        self->credentials_ = nullptr;
        self->hostUpload_ = nullptr;
        co_return;
    };
    return onStrand(std::move(op));
}

awaitable<std::vector<RemoteDiagnosticUploader::Binding>> RemoteDiagnosticUploader::bindings() {
    auto self = shared_from_this();
    auto op = [self]() -> awaitable<std::vector<Binding>> { co_return self->bindings_; };
    return onStrand(std::move(op));
}

awaitable<RemotePathUploadRetry> RemoteDiagnosticUploader::diagnosticRetry() {
    auto self = shared_from_this();
    auto op = [self]() -> awaitable<RemotePathUploadRetry> { co_return self->diagnosticRetry_; };
    return onStrand(std::move(op));
}

// State file

void RemoteDiagnosticUploader::restoreIfNeeded() {
    if (restored_) return;
    restored_ = true;  // read at most once, whatever comes of it
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        bytes = core::readRegularFile(stateURL_, kMaximumStateBytes);
    } catch (...) {
        return;
    }
    if (!bytes) return;
    std::vector<Binding> decoded;
    try {
        decoded = decodeState(*bytes);
    } catch (...) {
        return;
    }
    const double oldest = wallNow() - kBindingLifetime;
    std::vector<Binding> kept;
    for (Binding& binding : decoded) {
        if (isUuid(binding.sessionID) && isUuid(binding.ownerID) && binding.boundAt >= oldest)
            kept.push_back(std::move(binding));
    }
    if (kept.size() > kMaximumBindings) kept.erase(kept.begin(), kept.end() - kMaximumBindings);
    bindings_ = std::move(kept);
}

void RemoteDiagnosticUploader::persist() {
    const fs::path directory = stateURL_.parent_path();
    const fs::path temporary = directory / (core::Uuid::random().upperText() + ".tmp");
    bool written = false;
    try {
        core::createPrivateDirectory(directory);
        const std::string text = encodeState(bindings_);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            bool ok = true;
            try {
                writeAll(fd, core::asBytes(text));
            } catch (...) {
                ok = false;
            }
            if (::close(fd) != 0) ok = false;
            written = ok && ::rename(temporary.c_str(), stateURL_.c_str()) == 0;
        }
    } catch (...) {
        written = false;
    }
    ::unlink(temporary.c_str());  // gone after a rename; an error here changes nothing
    if (!written) trace_.write("remote diagnostic upload acknowledgement not persisted");
}

// Binding

RemoteDiagnosticUploader::Binding* RemoteDiagnosticUploader::findBinding(const std::string& sessionID,
                                                                         const std::string& ownerID) {
    for (Binding& binding : bindings_)
        if (binding.sessionID == sessionID && binding.ownerID == ownerID) return &binding;
    return nullptr;
}

awaitable<void> RemoteDiagnosticUploader::bind(std::string sessionID, std::string ownerID) {
    auto self = shared_from_this();
    auto op = [self, sessionID = std::move(sessionID), ownerID = std::move(ownerID)]() -> awaitable<void> {
        self->restoreIfNeeded();
        if (!isUuid(sessionID) || !isUuid(ownerID)) co_return;
        const std::string owner = core::asciiLowercased(ownerID);
        if (self->findBinding(sessionID, owner)) co_return;
        auto& list = self->bindings_;
        std::erase_if(list, [&](const Binding& b) { return b.sessionID == sessionID; });
        list.push_back(Binding{sessionID, owner, self->wallNow(), {}, std::nullopt});
        if (list.size() > kMaximumBindings) list.erase(list.begin(), list.end() - kMaximumBindings);
        self->persist();
    };
    return onStrand(std::move(op));
}

// Flush

awaitable<void> RemoteDiagnosticUploader::flush(std::optional<std::string> sessionID) {
    auto self = shared_from_this();
    auto op = [self, sessionID = std::move(sessionID)]() { return self->flushOnStrand(sessionID); };
    return onStrand(std::move(op));
}

awaitable<void> RemoteDiagnosticUploader::flushOnStrand(std::optional<std::string> sessionID) {
    if (sessionID && !isUuid(*sessionID)) co_return;
    if (flushing_) {
        if (sessionID) pendingSessionFlushes_.insert(*sessionID);
        else pendingFullFlush_ = true;
        co_return;
    }
    if (bindings_.empty() || !credentials_) co_return;
    flushing_ = true;
    CredentialSource credentials = credentials_;  // serves the whole flush
    try {
        co_await runFlush(std::move(sessionID), std::move(credentials));
    } catch (...) {
        // cancellation and anything unforeseen end the flush like any other way out
    }
    closeFlush();
}

void RemoteDiagnosticUploader::closeFlush() {
    flushing_ = false;
    const bool full = std::exchange(pendingFullFlush_, false);
    std::set<std::string> sessions = std::exchange(pendingSessionFlushes_, {});
    if (!full && sessions.empty()) return;
    std::weak_ptr<RemoteDiagnosticUploader> weak = weak_from_this();
    auto replay = [weak, full, sessions = std::move(sessions)]() -> awaitable<void> {
        const auto self = weak.lock();
        if (!self) co_return;
        if (full) {
            co_await self->flush(std::nullopt);  // covers the pending sessions too
            co_return;
        }
        for (const std::string& session : sessions) co_await self->flush(session);
    };
    replays_.spawn(std::move(replay));
}

std::string RemoteDiagnosticUploader::bundleVersion() const {
    const std::string shortVersion = bundle_.infoString("CFBundleShortVersionString").value_or("unknown");
    const std::string build = bundle_.infoString("CFBundleVersion").value_or("unknown");
    const std::string text = shortVersion + "(" + build + ")";
    const auto characters = core::graphemeClusters(text);
    if (characters.size() <= kMaximumVersionCharacters) return text;
    std::string cut;
    for (std::size_t i = 0; i < kMaximumVersionCharacters; ++i) cut += characters[i];
    return cut;
}

awaitable<void> RemoteDiagnosticUploader::runFlush(std::optional<std::string> sessionID, CredentialSource credentials) {
    std::optional<RemoteDiagnosticCredential> first;
    try {
        first = co_await credentials();
    } catch (...) {
        trace_.write("remote diagnostic upload deferred");
        co_return;
    }
    const bool hostTransport = static_cast<bool>(hostUpload_);
    if (!hostTransport && (first->token().empty() || first->deviceID().empty())) co_return;
    const std::string owner = first->ownerID();
    if (!isUuid(owner)) co_return;

    std::optional<std::vector<std::uint8_t>> journal;
    try {
        journal = core::readRegularFile(journalURL_, kMaximumJournalBytes);
    } catch (...) {
        co_return;
    }
    if (!journal) co_return;
    const double now = wallNow();
    const std::vector<WebRTCIceDiagnosticEntry> entries = decodeJournalLines(*journal);

    std::vector<std::string> eligible;
    std::set<std::string> sessions;
    std::set<std::string> ownerSessions;
    for (const Binding& binding : bindings_) {
        if (binding.ownerID != owner) continue;
        ownerSessions.insert(binding.sessionID);
        if (binding.boundAt < now - kBindingLifetime) continue;
        if (sessionID && binding.sessionID != *sessionID) continue;
        eligible.push_back(binding.sessionID);
        sessions.insert(binding.sessionID);
    }
    diagnosticRetry_.retain(ownerSessions);

    std::map<std::string, std::vector<RemoteDiagnosticEvent>> events;
    for (const WebRTCIceDiagnosticEntry& entry : entries) {
        if (!sessions.count(entry.generation)) continue;
        if (auto event = RemoteDiagnosticExport::event(entry, now)) events[entry.generation].push_back(std::move(*event));
    }

    std::vector<std::string> work;
    for (int round = 0; round < kWorkListRounds; ++round) work.insert(work.end(), eligible.rbegin(), eligible.rend());

    int uploads = 0;
    for (const std::string& session : work) {
        if (uploads >= kMaximumUploadsPerFlush) co_return;
        if (co_await isCancelled()) co_return;
        const double t = uploadClock_();
        if (diagnosticRetry_.pauseUntil > t) continue;
        if (const auto entry = diagnosticRetry_.entries.find(session);
            entry != diagnosticRetry_.entries.end() && entry->second.next > t)
            continue;

        std::set<std::string> ack;
        std::map<std::string, double> deferred;
        if (const Binding* binding = findBinding(session, owner)) {
            ack.insert(binding->acknowledged.begin(), binding->acknowledged.end());
            deferred = binding->deferred.value_or(std::map<std::string, double>{});
        }
        const std::vector<RemoteDiagnosticEvent>& sessionEvents = events[session];
        std::set<std::string> ids;
        std::set<std::string> taken;
        std::vector<RemoteDiagnosticEvent> batchEvents;
        for (const RemoteDiagnosticEvent& event : sessionEvents) {
            ids.insert(event.id);
            if (ack.count(event.id)) continue;
            if (const auto until = deferred.find(event.id); until != deferred.end() && now < until->second) continue;
            if (!taken.insert(event.id).second) continue;
            if (batchEvents.size() < kMaximumBatchEvents) batchEvents.push_back(event);
        }
        if (batchEvents.empty()) continue;

        std::optional<RemoteDiagnosticCredential> current;
        try {
            current = co_await credentials();
        } catch (...) {
            trace_.write("remote diagnostic upload deferred");
            co_return;
        }
        if (current->ownerID() != owner || co_await isCancelled()) co_return;

        RemoteDiagnosticBatch batch;
        batch.role = role_;
        batch.platform = std::string(RemoteDiagnosticBatch::kPlatform);
        batch.version = bundleVersion();
        batch.events = batchEvents;

        std::exception_ptr failure;
        std::vector<std::string> accepted;
        const HostUpload host = hostUpload_;  // read afresh: stop() or startHost may have changed it
        if (hostTransport && !host) co_return;  // cleared by stop(): never fall back to the direct upload
        try {
            if (host) {
                accepted = co_await host(session, owner, batch);
            } else {
                SendOutcome outcome = co_await sendDirect(session, *current, batch);
                if (outcome.close) co_return;
                accepted = std::move(outcome.accepted);
            }
        } catch (...) {
            failure = std::current_exception();
        }

        if (failure) {
            if (co_await isCancelled()) co_return;
            Binding* binding = findBinding(session, owner);
            if (!binding) co_return;
            std::int64_t status = 0;
            try {
                std::rethrow_exception(failure);
            } catch (const RemoteDiagnosticUploadFailure& e) {
                status = e.statusCode();
            } catch (...) {
            }
            if (status == 400 || status == 413 || status == 422) {
                std::map<std::string, double> kept;
                for (const auto& [id, until] : deferred)
                    if (ids.count(id) && until > now) kept.emplace(id, until);
                for (const RemoteDiagnosticEvent& event : batchEvents) kept[event.id] = now + kRefusalDeferral;
                binding->deferred = std::move(kept);
                persist();
            } else {
                diagnosticRetry_.failed(session, failure, uploadClock_());
            }
            trace_.write("remote diagnostic upload deferred http=" + std::to_string(status));
            ++uploads;
            continue;
        }

        diagnosticRetry_.entries.erase(session);
        std::set<std::string> batchIds;
        for (const RemoteDiagnosticEvent& event : batchEvents) batchIds.insert(event.id);
        std::set<std::string> newAck;
        for (const std::string& id : accepted)
            if (batchIds.count(id)) newAck.insert(id);
        if (Binding* binding = findBinding(session, owner)) {
            std::set<std::string> acknowledged = newAck;
            for (const std::string& id : ack)
                if (ids.count(id)) acknowledged.insert(id);
            binding->acknowledged.assign(acknowledged.begin(), acknowledged.end());
            std::map<std::string, double> kept;
            for (const auto& [id, until] : deferred)
                if (ids.count(id) && !newAck.count(id) && until > now) kept.emplace(id, until);
            binding->deferred = std::move(kept);
            persist();
        }
        ++uploads;
    }
}

awaitable<RemoteDiagnosticUploader::SendOutcome> RemoteDiagnosticUploader::sendDirect(
    const std::string& sessionID, const RemoteDiagnosticCredential& credential, const RemoteDiagnosticBatch& batch) {
    const std::string url = appendedPath(baseURL_, "api/v1/remote/sessions/" + sessionID + "/diagnostics");
    // The bearer token never travels in the clear.
    if (!hasHttpsScheme(url))
        throw core::URLError(core::URLErrorCode::appTransportSecurityRequiresSecureConnection,
                             "diagnostic uploads need https", true);
    core::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + credential.token()},
                       {"Content-Type", "application/json"},
                       {"X-Device-Id", credential.deviceID()}};
    const std::string body = batch.toJson().dump();
    request.body.assign(body.begin(), body.end());
    request.timeout = kRequestTimeout;
    // Well above the receipt limit, which is applied here, so a long error page still counts by its status.
    request.maxResponseBytes = 4u << 20;
    const core::HttpResponse response = co_await session_.send(std::move(request));
    if (response.status != 200)
        throw RemoteDiagnosticUploadFailure(response.status, response.header("Retry-After"), clock_.wall());
    if (response.body.size() > kMaximumReceiptBytes) co_return SendOutcome{true, {}};
    try {
        const nlohmann::json value = core::parseStrictJson(std::span<const std::uint8_t>(response.body));
        const core::JsonReader reader(value);
        const bool ok = reader.required<bool>("ok");
        std::vector<std::string> accepted;
        for (const core::JsonReader& id : reader.field("accepted").elements()) accepted.push_back(id.read<std::string>());
        if (!ok) co_return SendOutcome{true, {}};
        co_return SendOutcome{false, std::move(accepted)};
    } catch (...) {
    }
    co_return SendOutcome{true, {}};
}

}  // namespace lumorra::webrtc

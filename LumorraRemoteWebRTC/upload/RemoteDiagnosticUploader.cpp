/*
 * Sends diagnostic events and path-trace chunk files for sessions bound to an owner, and remembers
 * which event ids were accepted. One timed loop batches unacknowledged journal events; the other
 * walks a directory of chunk files and deletes a file once its upload is accepted. The work runs
 * on one strand, which guards bindings, retry tables and flags, but each co_await lets other
 * strand work in, so state is looked up again afterwards. Nothing is sent before a session is
 * bound and start or startHost has set credentials. Bindings are kept across restarts in a state
 * file.
 */
#include "LumorraRemoteWebRTC/upload/RemoteDiagnosticUploader.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/async/WeakLoop.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/text/ShortestDecimal.h"
#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteWebRTC/diagnostics/DiagnosticErrorCode.h"
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticExport.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticEntry.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticJournal.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathTrace.h"
#include "LumorraRemoteWebRTC/upload/RemoteDiagnosticUploadFailure.h"
#include "LumorraRemoteWebRTC/upload/RemotePathArtifactLocalFailure.h"

#include <boost/asio/this_coro.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <utility>

namespace lumorra::webrtc {

namespace fs = std::filesystem;
using core::asio::awaitable;

namespace {

bool isUuid(std::string_view text) { return core::Uuid::fromText(text).has_value(); }

// Nested awaitables of one Asio coroutine share its cancellation state, so this helper sees a
// cancel that was aimed at its caller.
awaitable<bool> isCancelled() {
    const auto state = co_await core::asio::this_coro::cancellation_state;
    co_return state.cancelled() != core::asio::cancellation_type::none;
}

// `base` with `path` appended as path components, before any query or fragment.
std::string appendedPath(const std::string& base, std::string_view path) {
    const auto authority = base.find("://");
    // The search starts behind the scheme separator when there is one. With base "h/p?q=1" and
    // path "a/b", head is "h/p", rest is "?q=1" and the result is "h/p/a/b?q=1".
    const auto tail = base.find_first_of("?#", authority == std::string::npos ? 0 : authority + 3);
    std::string head = base.substr(0, tail);
    const std::string rest = tail == std::string::npos ? std::string() : base.substr(tail);
    // A slash is added just where it is missing, so "h/p" and "h/p/" lead to the same result.
    if (head.empty() || head.back() != '/') head += '/';
    head += path;
    return head + rest;
}

bool hasHttpsScheme(const std::string& url) {
    // Eight characters are the length of the prefix compared. Upper-case spellings match too, and
    // a shorter text cannot.
    return core::asciiLowercased(url.substr(0, std::min<std::size_t>(url.size(), 8))) == "https://";
}

// Awaits `op`, then asks a loop to go on.
awaitable<bool> goOn(awaitable<void> op) {
    co_await std::move(op);
    co_return true;
}

void writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A signal that arrived before a byte was written is no failure; the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure as well, since a write that makes no progress would keep this
        // loop going forever.
        if (n <= 0) throw std::runtime_error("write failed");
        // write may take fewer bytes than it was given; the rest goes out in the next pass.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

// A path-trace chunk that may travel while live media runs: no clock, no parent, no events, not
// terminal, and small.
bool isBare(const RemotePathChunk& chunk, std::size_t fileBytes) {
    return !chunk.clock && !chunk.parentEpoch && chunk.events.empty() && !chunk.terminal &&
           fileBytes <= RemoteDiagnosticUploader::kMaximumBareChunkBytes;
}

// Whether a receipt's server times make a usable clock sample for the chunk's trace: a root trace
// without a clock yet, a chunk that may carry one, a known node, and a server hold no longer than
// the round trip the host measured.
bool givesClockSample(const RemotePathChunk& chunk, bool bare, const RemotePathArtifactReceipt& receipt,
                      double roundTrip) {
    if (chunk.clock || chunk.parentEpoch) return false;
    // Indexes 0, 10, 20 and so on qualify by themselves; a chunk with another index has to be bare
    // or terminal.
    if (chunk.index % 10 != 0 && !bare && !chunk.terminal) return false;
    if (!receipt.clock || core::graphemeClusters(receipt.clock->node).size() != 64) return false;
    const double s2 = receipt.clock->s2;
    const double s3 = receipt.clock->s3;
    // With s2 = 105.1, s3 = 105.2 and a round trip of 0.5, the server held the chunk for 0.1 and
    // the sample counts. A hold of 0.6 could not fit inside that exchange, so it is refused, as
    // are times that run backwards or are not finite.
    return std::isfinite(s2) && std::isfinite(s3) && s2 <= s3 && s3 - s2 <= roundTrip;
}

std::exception_ptr invalidChunkFile(const std::string& detail) {
    return std::make_exception_ptr(RemotePathArtifactLocalFailure::invalidFile(detail));
}

}  // namespace

// Binding

nlohmann::json RemoteDiagnosticUploader::Binding::toJson() const {
    nlohmann::json object = {{"sessionID", sessionID},
                             {"ownerID", ownerID},
                             {"boundAt", boundAt},
                             {"acknowledged", acknowledged}};
    // The key is left out when no map is set, so a binding without deferrals and one with an empty
    // map stay distinct across a save and a load.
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
    // An exception from one element discards the whole list, because nothing is returned until all
    // elements are decoded. restoreIfNeeded then starts with no bindings.
    for (const core::JsonReader& element : reader.elements()) bindings.push_back(Binding::fromJson(element));
    return bindings;
}

std::string RemoteDiagnosticUploader::encodeState(const std::vector<Binding>& bindings) {
    nlohmann::json list = nlohmann::json::array();
    for (const Binding& binding : bindings) list.push_back(binding.toJson());
    // dump throws when a string is not valid UTF-8; persist calls this inside its try block and
    // reports that as a failed save.
    return list.dump();
}

// Construction and lifecycle

std::shared_ptr<RemoteDiagnosticUploader> RemoteDiagnosticUploader::create(
    core::asio::any_io_executor pool, Role role, std::string baseURL, std::optional<fs::path> directory,
    std::optional<fs::path> journalURL, core::HttpClient& session, RemoteMediaActivity& mediaActivity,
    UploadClock uploadClock, core::Clock& clock, const platform::MainBundle& bundle, const WebRTCDiag& trace,
    const platform::PlatformPaths& paths, core::FileSystem& fs) {
    // The object has to be owned by a shared_ptr, because start, flush, makeLoop and others call
    // shared_from_this or weak_from_this on it.
    return std::make_shared<RemoteDiagnosticUploader>(Passkey{}, std::move(pool), role, std::move(baseURL),
                                                      std::move(directory), std::move(journalURL), session,
                                                      mediaActivity, std::move(uploadClock), clock, bundle, trace, paths,
                                                      fs);
}

RemoteDiagnosticUploader::RemoteDiagnosticUploader(Passkey, core::asio::any_io_executor pool, Role role,
                                                   std::string baseURL, std::optional<fs::path> directory,
                                                   std::optional<fs::path> journalURL, core::HttpClient& session,
                                                   RemoteMediaActivity& mediaActivity, UploadClock uploadClock,
                                                   core::Clock& clock, const platform::MainBundle& bundle,
                                                   const WebRTCDiag& trace, const platform::PlatformPaths& paths,
                                                   core::FileSystem& fs)
    : Actor(std::move(pool)),
      role_(role),
      baseURL_(std::move(baseURL)),
      session_(session),
      mediaActivity_(mediaActivity),
      clock_(clock),
      bundle_(bundle),
      trace_(trace),
      fs_(fs),
      uploadDiagnosticPeer_(core::Uuid::random().upperText()),
      uploadClock_(std::move(uploadClock)),
      replays_(strand()) {
    // A given directory holds both the path-artifacts folder and the state file. The journal
    // location has its own override and does not follow the directory.
    pathDirectory_ = directory ? *directory / "path-artifacts" : RemotePathTrace::root();
    journalURL_ = journalURL ? *journalURL : WebRTCIceDiagnosticJournal::performanceURL();
    const fs::path stateDirectory =
        directory ? *directory : paths.applicationSupport() / "LumorraRemote" / "diagnostic-upload";
    // The role's wire text names the file, so roles with different texts keep separate bindings
    // even in one directory.
    stateURL_ = stateDirectory / (std::string(toWireText(role)) + ".json");
    // Without a clock of the caller's own, retry times are measured in seconds of uptime. The
    // lambda holds the clock by reference, so the clock must outlive it.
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

double RemoteDiagnosticUploader::uptimeNow() const {
    return std::chrono::duration<double>(clock_.uptime().time_since_epoch()).count();
}

// Builds a task group on the strand whose task alternates between pause and step. The uploader
// owns the group, so the loop is given a weak pointer; a strong one stored there would form a
// cycle that keeps both alive. Resetting the returned group is how stop ends the loop.
std::unique_ptr<core::TaskGroup> RemoteDiagnosticUploader::makeLoop(
    std::chrono::seconds interval, std::function<awaitable<void>(RemoteDiagnosticUploader&)> run) {
    auto group = std::make_unique<core::TaskGroup>(strand());
    std::weak_ptr<RemoteDiagnosticUploader> weak = weak_from_this();
    // The pause uses the clock and not the uploader, so waiting between runs needs no strong
    // pointer to the uploader.
    core::Clock& clock = clock_;
    // The flag is shared because copying a std::function copies its captures. With a plain bool,
    // each copy of pause would have its own first run without a wait.
    auto first = std::make_shared<bool>(true);
    std::function<awaitable<void>()> pause = [first, &clock, interval]() -> awaitable<void> {
        if (*first) {  // a start runs at once
            *first = false;
            co_return;
        }
        const core::Timer timer(clock, core::TimeBase::continuous);
        co_await timer.wait(interval);
    };
    std::function<awaitable<bool>(RemoteDiagnosticUploader&)> step =
        [run = std::move(run)](RemoteDiagnosticUploader& uploader) { return goOn(run(uploader)); };
    group->spawn([weak, pause, step]() { return core::weakLoop<RemoteDiagnosticUploader>(weak, pause, step); });
    return group;
}

void RemoteDiagnosticUploader::startLoop() {
    // The null checks make a repeated start keep the running loops and their rhythm. New
    // credentials still take effect, since each run reads credentials_ when it begins.
    if (!worker_) worker_ = makeLoop(kFlushInterval, [](RemoteDiagnosticUploader& u) { return u.flush(std::nullopt); });
    if (!pathWorker_)
        pathWorker_ = makeLoop(kPathInterval, [](RemoteDiagnosticUploader& u) { return u.uploadPathArtifacts(); });
}

awaitable<void> RemoteDiagnosticUploader::start(CredentialSource credentials) {
    auto self = shared_from_this();
    auto op = [self, credentials = std::move(credentials)]() mutable -> awaitable<void> {
        // Restoring comes before the loops start, because a flush that finds no bindings returns
        // at once and the first run would be wasted.
        self->restoreIfNeeded();
        self->credentials_ = std::move(credentials);
        self->startLoop();
        co_return;
    };
    return onStrand(std::move(op));
}

awaitable<void> RemoteDiagnosticUploader::startHost(OwnerScope scope, HostUpload upload, HostPathUpload pathUpload) {
    auto self = shared_from_this();
    auto op = [self, scope = std::move(scope), upload = std::move(upload),
               pathUpload = std::move(pathUpload)]() -> awaitable<void> {
        // For another role the call changes nothing: no callbacks, no credentials and no loops.
        if (self->role_ != Role::host) co_return;
        self->hostUpload_ = upload;
        self->hostPathUpload_ = pathUpload;
        // The host source yields an owner with empty token and device id, which runFlush accepts
        // while a host upload is set. The owner is lower-cased because bind stores owner ids in
        // that form and they are compared exactly.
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
        // Bindings, retry tables and restored_ stay as they are, so a later start goes on from
        // memory and does not read the state file again. Clearing the callbacks also reaches work
        // still under way: runFlush takes hostUpload_ again before each send, and sendPathArtifact
        // checks credentials_.
        self->worker_.reset();  // cancels the loops
        self->pathWorker_.reset();
        self->credentials_ = nullptr;
        self->hostUpload_ = nullptr;
        self->hostPathUpload_ = nullptr;
        co_return;
    };
    return onStrand(std::move(op));
}

awaitable<std::vector<RemoteDiagnosticUploader::Binding>> RemoteDiagnosticUploader::bindings() {
    auto self = shared_from_this();
    // The copy is made on the strand, so the caller gets a consistent snapshot that later changes
    // do not touch. diagnosticRetry and pathRetry work the same way.
    auto op = [self]() -> awaitable<std::vector<Binding>> { co_return self->bindings_; };
    return onStrand(std::move(op));
}

awaitable<RemotePathUploadRetry> RemoteDiagnosticUploader::diagnosticRetry() {
    auto self = shared_from_this();
    auto op = [self]() -> awaitable<RemotePathUploadRetry> { co_return self->diagnosticRetry_; };
    return onStrand(std::move(op));
}

awaitable<RemotePathUploadRetry> RemoteDiagnosticUploader::pathRetry() {
    auto self = shared_from_this();
    auto op = [self]() -> awaitable<RemotePathUploadRetry> { co_return self->pathRetry_; };
    return onStrand(std::move(op));
}

// State file

void RemoteDiagnosticUploader::restoreIfNeeded() {
    if (restored_) return;
    restored_ = true;  // read at most once, whatever comes of it
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        // A file that cannot be read, is absent or cannot be decoded leaves the bindings empty;
        // the caller is not told.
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
        // Entries are checked one by one here, so an expired or malformed id costs its own binding
        // and not the whole list.
        if (isUuid(binding.sessionID) && isUuid(binding.ownerID) && binding.boundAt >= oldest)
            kept.push_back(std::move(binding));
    }
    // bind appends, so the front holds the oldest bindings. With two more than the limit, the
    // first two go.
    if (kept.size() > kMaximumBindings) kept.erase(kept.begin(), kept.end() - kMaximumBindings);
    bindings_ = std::move(kept);
}

// Writes the list to a new file in the same directory and renames it over the state file, so a
// reader finds either the old list or the new one, whole. Failure is written to the trace and not
// thrown: the bindings in memory stay in force and the next persist tries again with all of them.
void RemoteDiagnosticUploader::persist() {
    const fs::path directory = stateURL_.parent_path();
    const fs::path temporary = directory / (core::Uuid::random().upperText() + ".tmp");
    bool written = false;
    try {
        core::createPrivateDirectory(directory);
        const std::string text = encodeState(bindings_);
        // O_EXCL refuses a name that already exists and O_NOFOLLOW a symbolic link. Mode 0600
        // keeps the file to its owner, and O_CLOEXEC keeps the descriptor out of programs started
        // meanwhile.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            bool ok = true;
            // The exception becomes a flag so that close below still runs; leaving from here would
            // leak the descriptor.
            try {
                writeAll(fd, core::asBytes(text));
            } catch (...) {
                ok = false;
            }
            // close can report a late write error, so the rename waits for its result. Otherwise a
            // damaged file could replace a good one.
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
    // The returned pointer points into bindings_. bind can erase, append or trim that vector
    // whenever a coroutine is suspended, so the pointer must not be kept across a co_await.
    for (Binding& binding : bindings_)
        if (binding.sessionID == sessionID && binding.ownerID == ownerID) return &binding;
    return nullptr;
}

awaitable<void> RemoteDiagnosticUploader::bind(std::string sessionID, std::string ownerID) {
    auto self = shared_from_this();
    auto op = [self, sessionID = std::move(sessionID), ownerID = std::move(ownerID)]() -> awaitable<void> {
        self->restoreIfNeeded();
        // Both ids must be UUIDs; otherwise the call does nothing and reports nothing.
        if (!isUuid(sessionID) || !isUuid(ownerID)) co_return;
        // The owner is stored in lower case. The session id keeps the form it came in, because
        // runFlush matches it exactly against the generation of journal entries.
        const std::string owner = core::asciiLowercased(ownerID);
        // Binding the same pair again keeps its boundAt and its acknowledgements, so the lifetime
        // does not start over and accepted events are not sent twice.
        if (self->findBinding(sessionID, owner)) co_return;
        auto& list = self->bindings_;
        // A session has one owner at a time. Binding it to another drops the earlier binding
        // together with its acknowledgements, which belong to the earlier owner.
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
    // Another flush is suspended at one of its awaits. The request is noted and closeFlush replays
    // it, so events journaled after that flush read the file are still picked up. A set holds the
    // sessions, so repeated requests for one session become one replay.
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
    // This must be reached however the flush ended. If flushing_ stayed true, later calls would
    // just add to the pending requests and nothing more would be sent.
    closeFlush();
}

void RemoteDiagnosticUploader::closeFlush() {
    flushing_ = false;
    // Both records are taken and cleared together, so requests that come in during the replay
    // collect for the round after it.
    const bool full = std::exchange(pendingFullFlush_, false);
    std::set<std::string> sessions = std::exchange(pendingSessionFlushes_, {});
    if (!full && sessions.empty()) return;
    // replays_ is a member of the uploader, so its task holds a weak pointer and does not prolong
    // the uploader's life while it waits to run.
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
    // Version 1.2 with build 34 gives 1.2(34).
    const std::string text = shortVersion + "(" + build + ")";
    const auto characters = core::graphemeClusters(text);
    if (characters.size() <= kMaximumVersionCharacters) return text;
    std::string cut;
    // The cut goes by grapheme clusters and not by bytes, so a character made of several bytes is
    // not split.
    for (std::size_t i = 0; i < kMaximumVersionCharacters; ++i) cut += characters[i];
    return cut;
}

// Fetches a credential, reads the journal once, picks the owner's live bindings and sends batch
// after batch. Each answered batch is recorded before the next one starts, so leaving early
// through one of the returns loses no progress already made.
awaitable<void> RemoteDiagnosticUploader::runFlush(std::optional<std::string> sessionID, CredentialSource credentials) {
    std::optional<RemoteDiagnosticCredential> first;
    try {
        first = co_await credentials();
    } catch (...) {
        trace_.write("remote diagnostic upload deferred");
        co_return;
    }
    // The kind of transport is settled once for the whole flush. The host transport needs no token
    // or device id; the direct one cannot work without them.
    const bool hostTransport = static_cast<bool>(hostUpload_);
    if (!hostTransport && (first->token().empty() || first->deviceID().empty())) co_return;
    // This owner holds for the whole flush. Later credentials are compared with it, and a change
    // of owner ends the flush.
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
        // Collected before the filters below, so retain also sees sessions that are expired or
        // that a single-session flush leaves out, and their booked retries do not look abandoned.
        ownerSessions.insert(binding.sessionID);
        // restoreIfNeeded checks the age once, at load; a binding can still grow too old while the
        // process runs.
        if (binding.boundAt < now - kBindingLifetime) continue;
        if (sessionID && binding.sessionID != *sessionID) continue;
        eligible.push_back(binding.sessionID);
        sessions.insert(binding.sessionID);
    }
    diagnosticRetry_.retain(ownerSessions);

    std::map<std::string, std::vector<RemoteDiagnosticEvent>> events;
    for (const WebRTCIceDiagnosticEntry& entry : entries) {
        if (!sessions.count(entry.generation)) continue;
        // Entries for which no event is produced are skipped. The rest keep their journal order
        // within each session.
        if (auto event = RemoteDiagnosticExport::event(entry, now)) events[entry.generation].push_back(std::move(*event));
    }

    std::vector<std::string> work;
    // With sessions A and B bound in that order and two rounds, the list is B, A, B, A. The latest
    // binding goes first, and each session gets a turn before one gets its second batch.
    for (int round = 0; round < kWorkListRounds; ++round) work.insert(work.end(), eligible.rbegin(), eligible.rend());

    int uploads = 0;
    for (const std::string& session : work) {
        // Failed uploads count towards this limit as well; sessions with nothing to send or with a
        // wait booked do not.
        if (uploads >= kMaximumUploadsPerFlush) co_return;
        if (co_await isCancelled()) co_return;
        // Retries run on the upload clock and live in memory. Deferrals of single events are
        // compared with the wall time in now, because they are saved to disk and have to make
        // sense after a restart.
        const double t = uploadClock_();
        if (diagnosticRetry_.pauseUntil > t) continue;
        if (const auto entry = diagnosticRetry_.entries.find(session);
            entry != diagnosticRetry_.entries.end() && entry->second.next > t)
            continue;

        std::set<std::string> ack;
        std::map<std::string, double> deferred;
        // Read again in each round, since an earlier round may have added acknowledgements. The
        // sets are copies because the pointer would not survive the awaits below.
        if (const Binding* binding = findBinding(session, owner)) {
            ack.insert(binding->acknowledged.begin(), binding->acknowledged.end());
            deferred = binding->deferred.value_or(std::map<std::string, double>{});
        }
        const std::vector<RemoteDiagnosticEvent>& sessionEvents = events[session];
        // ids gathers the event ids still present in the journal, for pruning after the send;
        // taken keeps an id that occurs twice from entering the batch twice.
        std::set<std::string> ids;
        std::set<std::string> taken;
        std::vector<RemoteDiagnosticEvent> batchEvents;
        for (const RemoteDiagnosticEvent& event : sessionEvents) {
            ids.insert(event.id);
            if (ack.count(event.id)) continue;
            if (const auto until = deferred.find(event.id); until != deferred.end() && now < until->second) continue;
            if (!taken.insert(event.id).second) continue;
            // The loop goes on once the batch is full, because ids must still see the remaining
            // events. Stopping here would make the pruning below forget acknowledgements of events
            // that are still in the journal.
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
        // The credential is fetched afresh for each batch, since the owner may have changed during
        // the previous send. Events of one owner must not leave under another owner's credential.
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
            // The exception is stored and handled after the block, because C++ does not allow
            // co_await inside a catch handler.
            failure = std::current_exception();
        }

        if (failure) {
            // A send that failed through cancellation says nothing about the server, so it is
            // neither booked as a retry nor deferred.
            if (co_await isCancelled()) co_return;
            // The binding may have gone during the send, for example when bind gave the session to
            // another owner. Then there is nowhere to record the outcome.
            Binding* binding = findBinding(session, owner);
            if (!binding) co_return;
            // Zero stands for a failure without an HTTP status, such as a lost connection.
            std::int64_t status = 0;
            try {
                std::rethrow_exception(failure);
            } catch (const RemoteDiagnosticUploadFailure& e) {
                status = e.statusCode();
            } catch (...) {
            }
            // These statuses reject the content, so sending the same events again soon would bring
            // the same answer. Just these events are put aside, and a later round can go on with
            // the session's other events. With other failures the wait applies to the whole
            // session.
            if (status == 400 || status == 413 || status == 422) {
                std::map<std::string, double> kept;
                // Deferrals that have run out, or whose events have left the journal, are dropped,
                // which keeps the saved map from growing without end.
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

        // A success clears the session's booked failures, so a later failure starts counting
        // afresh.
        diagnosticRetry_.entries.erase(session);
        std::set<std::string> batchIds;
        for (const RemoteDiagnosticEvent& event : batchEvents) batchIds.insert(event.id);
        std::set<std::string> newAck;
        for (const std::string& id : accepted)
            if (batchIds.count(id)) newAck.insert(id);
        if (Binding* binding = findBinding(session, owner)) {
            // Say the journal holds a, b and c, a was acknowledged before, and the batch was b and
            // c. A receipt naming b and x then saves a and b; c remains for a later batch and x is
            // dropped. Acknowledgements of events gone from the journal are dropped as well.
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

// Posts one batch straight to the server. A status other than 200 is thrown, so that runFlush can
// defer or book a retry by status. A 200 with a receipt that is too long, unreadable or not ok
// comes back as close, which ends the flush with nothing acknowledged, so the events stay due.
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
    // The wall time goes along because Retry-After may be a date, which becomes a wait only in
    // relation to now.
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

// Path artifacts

awaitable<void> RemoteDiagnosticUploader::uploadPathArtifacts() {
    auto self = shared_from_this();
    auto op = [self]() { return self->pathRunOnStrand(); };
    return onStrand(std::move(op));
}

awaitable<void> RemoteDiagnosticUploader::pathRunOnStrand() {
    // Unlike a flush, a run that meets another one is dropped and not noted down; the files stay
    // in the directory for the next run.
    if (pathUploading_ || !credentials_) co_return;
    pathUploading_ = true;
    CredentialSource credentials = credentials_;  // serves the whole run
    try {
        // Exceptions stop here, so the flag below is cleared in that case too. Left set, it would
        // block all later runs.
        co_await runPathArtifacts(std::move(credentials));
    } catch (...) {
        // cancellation and anything unforeseen end the run like any other way out
    }
    pathUploading_ = false;
}

awaitable<void> RemoteDiagnosticUploader::runPathArtifacts(CredentialSource credentials) {
    struct ::stat directoryStatus {};
    const int found = fs_.lstat(pathDirectory_, directoryStatus);
    if (found == -ENOENT || found == -ENOTDIR) co_return;  // nothing there: no chunks yet
    try {
        // Pruning comes before the listing, so the run works with the directory as prune leaves
        // it.
        RemotePathTrace::prune(pathDirectory_, clock_, fs_);
    } catch (...) {
        trace_.write("remote path artifact upload deferred");
        co_return;
    }

    PathRun run;
    try {
        const RemoteDiagnosticCredential credential = co_await credentials();
        run.ownerID = credential.ownerID();
    } catch (...) {
        trace_.write("remote path artifact upload deferred");
        co_return;
    }
    if (!isUuid(run.ownerID)) co_return;
    const double oldest = wallNow() - kPathBindingLifetime;
    // Chunk files are named by the lower-case form of the id, whatever form the session was bound with.
    for (const Binding& binding : bindings_)
        if (binding.ownerID == run.ownerID && binding.boundAt >= oldest)
            run.sessions.insert(core::asciiLowercased(binding.sessionID));
    if (run.sessions.empty()) co_return;
    run.credentials = std::move(credentials);

    std::vector<std::string> names;
    if (fs_.listDirectory(pathDirectory_, names) < 0) {
        trace_.write("remote path artifact upload deferred");
        co_return;
    }
    // Sorting makes the order independent of how the file system lists names, and puts files with
    // the same session prefix next to each other.
    std::sort(names.begin(), names.end());
    std::vector<PathEntry> entries;
    std::set<std::string> keys;
    for (std::string& name : names) {
        PathEntry entry;
        // The status is taken for all files before the first upload. A failed lstat is kept in the
        // entry and becomes that file's own failure later, so one bad entry does not end the run.
        entry.statResult = fs_.lstat(pathDirectory_ / name, entry.status);
        // The key joins owner and file name, so a wait booked under one owner does not hold the
        // file back under another. Keys of all listed names go to retain, whatever their
        // extension.
        keys.insert(run.ownerID + "/" + name);
        entry.name = std::move(name);
        entries.push_back(std::move(entry));
    }
    pathRetry_.retain(keys);

    int attempts = 0;
    for (const PathEntry& entry : entries) {
        if (fs::path(entry.name).extension() != ".json") continue;  // never counted
        // attempts is raised inside uploadPathFile through a reference. Skipped files leave it
        // alone, so they do not use up the run's allowance.
        if (attempts >= kMaximumPathUploadsPerRun || co_await isCancelled()) co_return;
        const PathFileOutcome outcome = co_await uploadPathFile(entry, run, attempts);
        if (outcome.stop) co_return;
        if (!outcome.failure) continue;
        // A cancelled upload ends the run without a booking, so the file does not have to sit out
        // a wait next time.
        if (co_await isCancelled() || core::isCancellation(outcome.failure)) co_return;
        bookPathFailure(run.ownerID + "/" + entry.name, entry.name, outcome.failure);
    }
}

awaitable<RemoteDiagnosticUploader::PathFileOutcome> RemoteDiagnosticUploader::uploadPathFile(const PathEntry& entry,
                                                                                              const PathRun& run,
                                                                                              int& attempts) {
    // An empty outcome means sent or skipped, a failure is booked by the caller, and stop ends the
    // run. Failures found before the second credential request, such as a bad size or an
    // undecodable chunk, are booked but do not raise attempts.
    const std::string& name = entry.name;
    // The text form of a UUID with hyphens has 36 characters, so this compares the session part of
    // the file name and passes over files of other sessions unopened.
    if (!run.sessions.count(name.substr(0, 36))) co_return PathFileOutcome{};
    const std::string key = run.ownerID + "/" + name;
    const double now = uploadClock_();
    // Read for each file, because a failure booked earlier in this run may have changed the pause.
    if (pathRetry_.pauseUntil > now) co_return PathFileOutcome{};
    if (const auto booked = pathRetry_.entries.find(key); booked != pathRetry_.entries.end() && booked->second.next > now)
        co_return PathFileOutcome{};

    const fs::path path = pathDirectory_ / name;
    if (entry.statResult != 0)
        co_return PathFileOutcome{false, std::make_exception_ptr(core::FileError::fromErrno(-entry.statResult, path))};
    const auto& status = entry.status;
    // The sign is checked before the cast; a negative size would otherwise turn into a huge
    // unsigned one.
    if (!S_ISREG(status.st_mode) || S_ISLNK(status.st_mode) || status.st_size < 0 ||
        static_cast<std::uint64_t>(status.st_size) > kMaximumChunkFileBytes)
        co_return PathFileOutcome{false, invalidChunkFile("not a regular chunk file of at most 1 MiB")};
    // Live media: large files are not even opened.
    if (mediaActivity_.busy() && static_cast<std::uint64_t>(status.st_size) > kMaximumBareChunkBytes)
        co_return PathFileOutcome{};

    std::vector<std::uint8_t> data;
    RemotePathChunk chunk;
    std::exception_ptr failure;
    try {
        // The same bounds again: a file swapped for a link or grown since the listing is refused here.
        std::optional<std::vector<std::uint8_t>> read = core::readRegularFile(path, kMaximumChunkFileBytes, fs_);
        if (!read) throw core::FileError(core::FileError::Kind::notFound, path, ENOENT);
        data = std::move(*read);
        chunk = RemotePathChunk::decode(std::span<const std::uint8_t>(data));
    } catch (const core::FileError& error) {
        using Kind = core::FileError::Kind;
        // A link, a special file or an oversized one gets the same local failure as the check on
        // the listing above. Other file errors, such as a file that has vanished, are passed on
        // unchanged.
        const bool invalid =
            error.kind() == Kind::isLink || error.kind() == Kind::notRegular || error.kind() == Kind::tooLarge;
        failure = invalid ? invalidChunkFile(error.description()) : std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return PathFileOutcome{false, failure};
    // The file name is not enough: the session and role written in the chunk must fit too, or
    // content could go out under the wrong session.
    if (!run.sessions.count(core::asciiLowercased(chunk.sessionID)) || chunk.role != toWireText(role_))
        co_return PathFileOutcome{false, invalidChunkFile("chunk of another session or role")};
    const bool bare = isBare(chunk, data.size());
    // Whether a chunk is bare shows only after decoding, so the media check is repeated here. A
    // small file that carries events, for example, waits as well.
    if (mediaActivity_.busy() && !bare) co_return PathFileOutcome{};

    // From here on every way out counts as an attempt.
    try {
        // Asked again for each file, since the owner may have changed during earlier uploads. A
        // change ends the whole run, as the remaining files were picked for the former owner.
        const RemoteDiagnosticCredential second = co_await run.credentials();
        if (second.ownerID() != run.ownerID) co_return PathFileOutcome{true, nullptr};
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ++attempts;
        co_return PathFileOutcome{false, failure};
    }
    if (co_await isCancelled()) co_return PathFileOutcome{true, nullptr};

    // u0 and u1 enclose the whole exchange and become c1 and c4 of the clock sample. Whatever
    // happens in between, including the credential request in sendPathArtifact, counts as round
    // trip.
    const double u0 = uptimeNow();
    std::optional<RemotePathArtifactReceipt> receipt;
    try {
        if (bare) {
            // Small enough to go beside live media, so it does not wait for the gate.
            receipt = co_await sendPathArtifact(chunk, data, run.ownerID);
        } else {
            auto self = shared_from_this();
            // The gate receives a callable with its own copies of chunk and data, so it does not
            // depend on this frame. core::call leads back to the strand, because sendPathArtifact
            // reads credentials_ and hostPathUpload_.
            auto body = [self, chunk, data, owner = run.ownerID]() {
                auto send = [self, chunk, data, owner]() { return self->sendPathArtifact(chunk, data, owner); };
                return core::call(self->strand(), std::move(send));
            };
            auto gated = mediaActivity_.uploadIfIdle(std::move(body));
            std::optional<RemotePathArtifactReceipt> answered = co_await std::move(gated);
            if (!answered) {  // media began: the file waits, nothing booked
                ++attempts;
                co_return PathFileOutcome{};
            }
            receipt = std::move(answered);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ++attempts;
        co_return PathFileOutcome{false, failure};
    }
    const double u1 = uptimeNow();
    // An answer that does not accept this chunk counts as a bad server response: the file stays
    // and a retry is booked.
    if (!receipt->accepts(chunk)) {
        ++attempts;
        co_return PathFileOutcome{
            false, std::make_exception_ptr(core::URLError(core::URLErrorCode::badServerResponse,
                                                          "the receipt does not accept the chunk"))};
    }

    if (givesClockSample(chunk, bare, *receipt, u1 - u0)) {
        const RemotePathClock sample{.c1 = u0,
                                     .c4 = u1,
                                     .s2 = receipt->clock->s2,
                                     .s3 = receipt->clock->s3,
                                     .node = receipt->clock->node,
                                     .epoch = chunk.epoch};
        // The sample is saved while the file still exists. If saving fails, the file is kept and
        // the chunk goes out again later, which gives another chance for a sample.
        try {
            RemotePathTrace::saveClock(sample, chunk, pathDirectory_, clock_, fs_);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            ++attempts;
            co_return PathFileOutcome{false, failure};
        }
    }

    try {
        const RemoteDiagnosticCredential third = co_await run.credentials();
        // The server holds the chunk, but the file stays for the owner it belongs to.
        if (third.ownerID() != run.ownerID) co_return PathFileOutcome{true, nullptr};
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ++attempts;
        co_return PathFileOutcome{false, failure};
    }
    if (co_await isCancelled()) co_return PathFileOutcome{true, nullptr};

    ++attempts;
    // Deleting comes last, once the receipt, the clock sample and the owner are settled. If it
    // fails, the failure is booked and the file is sent again after the wait.
    if (const int removed = fs_.unlink(path); removed != 0)
        co_return PathFileOutcome{false, std::make_exception_ptr(core::FileError::fromErrno(-removed, path))};
    pathRetry_.entries.erase(key);
    co_return PathFileOutcome{};
}

// Sends one chunk through the host callback if there is one, otherwise by direct POST. The
// arguments are taken by value because the coroutine suspends and must not depend on the caller's
// objects.
awaitable<RemotePathArtifactReceipt> RemoteDiagnosticUploader::sendPathArtifact(RemotePathChunk chunk,
                                                                                std::vector<std::uint8_t> data,
                                                                                std::string ownerID) {
    // A stop or a change of owner is thrown as cancellation, which runPathArtifacts recognises and
    // answers by ending the run with no retry booked. Other exceptions from here are booked
    // against the file.
    if (co_await isCancelled() || !credentials_) std::rethrow_exception(core::cancellationError());
    const CredentialSource credentials = credentials_;
    const RemoteDiagnosticCredential credential = co_await credentials();
    if (credential.ownerID() != ownerID || co_await isCancelled()) std::rethrow_exception(core::cancellationError());

    // The callback is copied, so stop can clear the member while this upload is suspended.
    if (const HostPathUpload host = hostPathUpload_) {
        // Copied first because the chunk is moved in the call below, and C++ leaves the order in
        // which arguments are evaluated open.
        const std::string sessionID = chunk.sessionID;
        auto upload = host(sessionID, ownerID, std::move(chunk));
        co_return co_await std::move(upload);
    }
    // A host without its callback stops here and does not go on to the direct upload.
    if (role_ == Role::host)
        throw core::URLError(core::URLErrorCode::userAuthenticationRequired, "no host transport for path artifacts", true);
    if (credential.token().empty() || credential.deviceID().empty())
        throw core::URLError(core::URLErrorCode::userAuthenticationRequired, "no token or device id", true);

    const std::string url = appendedPath(baseURL_, "api/v1/remote/sessions/" + chunk.sessionID + "/path-artifacts");
    // The bearer token never travels in the clear.
    if (!hasHttpsScheme(url))
        throw core::URLError(core::URLErrorCode::appTransportSecurityRequiresSecureConnection,
                             "path artifact uploads need https", true);
    core::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + credential.token()},
                       {"X-Device-Id", credential.deviceID()},
                       {"Content-Type", "application/json"}};
    request.body = std::move(data);  // the file's bytes as read, not encoded again
    request.timeout = kRequestTimeout;
    // Well above the receipt limit, which is applied here, so a long error page still counts by its status.
    request.maxResponseBytes = 4u << 20;
    const core::HttpResponse response = co_await session_.send(std::move(request));
    if (response.status != 200)
        throw RemoteDiagnosticUploadFailure(response.status, response.header("Retry-After"), clock_.wall());
    // Unlike in sendDirect, an unusable receipt is thrown, so a retry is booked for this one file
    // and the run goes on with the next.
    if (response.body.size() > kMaximumPathReceiptBytes)
        throw core::URLError(core::URLErrorCode::dataLengthExceedsMaximum, "path artifact receipt too long");
    try {
        co_return RemotePathArtifactReceipt::decode(std::span<const std::uint8_t>(response.body));
    } catch (...) {
    }
    throw core::URLError(core::URLErrorCode::badServerResponse, "undecodable path artifact receipt");
}

// Books the failure in pathRetry_, which sets the file's next wait, then reports it twice: as a
// line in the trace and as a record in the journal.
void RemoteDiagnosticUploader::bookPathFailure(const std::string& key, const std::string& name,
                                               const std::exception_ptr& failure) {
    const RemotePathUploadRetry::Outcome outcome = pathRetry_.failed(key, failure, uploadClock_());
    std::int64_t status = 0;
    // This default stands when the exception is not a std::exception and so yields no code of its
    // own.
    DiagnosticErrorCode code{DiagnosticErrorCode::kOtherDomain, 0};
    try {
        std::rethrow_exception(failure);
    } catch (const RemoteDiagnosticUploadFailure& e) {
        status = e.statusCode();
    } catch (const std::exception& e) {
        code = diagnosticError(e);
    } catch (...) {
    }
    const double whole = std::trunc(outcome.delay);
    // Converting a non-finite double to an integer is undefined in C++, so such a delay is printed
    // as 0. A delay of 12.7 is printed as 12, while the journal record below receives the full
    // value.
    trace_.write("remote path upload deferred http=" + std::to_string(status) + " attempt=" +
                 std::to_string(outcome.attempt) + " retrySeconds=" +
                 std::to_string(static_cast<long long>(std::isfinite(whole) ? whole : 0)));

    WebRTCIceDiagnosticRecord record{"artifactUpload",
                                     {{"attempt", std::to_string(outcome.attempt)},
                                      {"retrySeconds", core::shortestDecimal(outcome.delay)}}};
    // A record carries either httpStatus or the pair of code and domain, depending on whether the
    // server answered.
    if (status != 0) {
        record.fields["httpStatus"] = std::to_string(status);
    } else {
        record.fields["code"] = std::to_string(code.code);
        record.fields["domain"] = code.domain;
    }
    const WebRTCIceDiagnosticJournal journal(journalURL_, static_cast<std::int64_t>(kMaximumJournalBytes), std::nullopt);
    // The record goes to the same journal that runFlush reads, under the session prefix of the
    // file name. uploadDiagnosticPeer_ is drawn once per uploader, so the records of one instance
    // share it.
    journal.append(record, uploadDiagnosticPeer_, name.substr(0, 36), wallNow(), uptimeNow());
}

}  // namespace lumorra::webrtc

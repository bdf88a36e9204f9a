#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/net/HttpClient.h"
#include "LumorraPlatform/app/MainBundle.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticBatch.h"
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticCredential.h"
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticEvent.h"
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticUploaderRole.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCDiag.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathArtifactReceipt.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathChunk.h"
#include "LumorraRemoteWebRTC/upload/RemoteMediaActivity.h"
#include "LumorraRemoteWebRTC/upload/RemotePathUploadRetry.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace lumorra::webrtc {

// Ships exported journal events of the sessions bound to it, in batches of at most 32, to the cloud:
// through the host control plane (`hostUpload`) in the host role, or straight to the control-plane
// base URL with a bearer token in the controller role. It remembers which session belongs to which
// owner and which events the server accepted or refused, in an owner-only state file
// ("<role>.json"), and flushes once on start and then 30 s after each flush. Beside that a path loop
// uploads the path-trace chunk files of those sessions, at most four per run, once on start and then
// 2 s after each run, deleting each file the server's receipt accepts; while live media runs only
// small bare chunks go. An actor: every operation runs on its strand. Create it with create(); no
// operation reports an error.
class RemoteDiagnosticUploader : public core::Actor, public std::enable_shared_from_this<RemoteDiagnosticUploader> {
public:
    using Role = RemoteDiagnosticUploaderRole;

    // One bound session. `ownerID` is lower case; `acknowledged` sorted without duplicates;
    // `deferred` maps an event id to the wall-clock time before which it is not sent again.
    struct Binding {
        std::string sessionID;
        std::string ownerID;
        double boundAt = 0;  // wall-clock seconds since 1970
        std::vector<std::string> acknowledged;
        std::optional<std::map<std::string, double>> deferred;

        // Keys named as the fields; "deferred" only when present. Reading requires all but "deferred".
        nlohmann::json toJson() const;
        static Binding fromJson(const core::JsonReader& reader);

        bool operator==(const Binding&) const = default;
    };

    using CredentialSource = std::function<core::asio::awaitable<RemoteDiagnosticCredential>()>;
    using OwnerScope = std::function<core::asio::awaitable<std::string>()>;
    // (session id, owner id, batch) -> the ids the server accepted. A failure standing for an HTTP
    // answer is a RemoteDiagnosticUploadFailure; any other counts as a transport failure.
    using HostUpload = std::function<core::asio::awaitable<std::vector<std::string>>(
        std::string sessionID, std::string ownerID, RemoteDiagnosticBatch batch)>;
    // (session id, owner id, chunk) -> the server's receipt. Failures as for HostUpload; a
    // cancellation error ends the path run.
    using HostPathUpload = std::function<core::asio::awaitable<RemotePathArtifactReceipt>(
        std::string sessionID, std::string ownerID, RemotePathChunk chunk)>;
    using UploadClock = std::function<double()>;  // any monotonic count of seconds, callable from any thread

    static constexpr std::size_t kMaximumBindings = 32;
    static constexpr std::size_t kMaximumBatchEvents = 32;
    static constexpr int kMaximumUploadsPerFlush = 4;
    static constexpr int kWorkListRounds = 4;
    static constexpr double kBindingLifetime = 604'800;  // seven days
    static constexpr double kRefusalDeferral = 86'400;   // one day
    static constexpr std::size_t kMaximumJournalBytes = 2'097'152;
    static constexpr std::size_t kMaximumStateBytes = 4'194'304;
    static constexpr std::size_t kMaximumReceiptBytes = 8'192;
    static constexpr std::size_t kMaximumVersionCharacters = 64;
    static constexpr std::chrono::seconds kFlushInterval{30};
    static constexpr std::chrono::seconds kRequestTimeout{8};
    static constexpr std::chrono::seconds kPathInterval{2};
    static constexpr int kMaximumPathUploadsPerRun = 4;
    static constexpr double kPathBindingLifetime = 86'400;  // one day
    static constexpr std::size_t kMaximumChunkFileBytes = 1'048'576;
    static constexpr std::size_t kMaximumBareChunkBytes = 4'096;
    static constexpr std::size_t kMaximumPathReceiptBytes = 4'096;

    // `directory` holds the state file (and "path-artifacts"); without one the state goes to
    // <Application Support>/LumorraRemote/diagnostic-upload of `paths`. Without `journalURL` the journal's
    // performance mirror is read. An empty `uploadClock` reads `clock`'s uptime. Touches no file. The
    // session, gate, clock, bundle, trace writer and `fs` (the chunk files' file system) must outlive
    // the uploader.
    static std::shared_ptr<RemoteDiagnosticUploader> create(
        core::asio::any_io_executor pool, Role role, std::string baseURL, std::optional<std::filesystem::path> directory,
        std::optional<std::filesystem::path> journalURL, core::HttpClient& session, RemoteMediaActivity& mediaActivity,
        UploadClock uploadClock, core::Clock& clock, const platform::MainBundle& bundle,
        const WebRTCDiag& trace = WebRTCDiag::shared(),
        const platform::PlatformPaths& paths = platform::PlatformPaths::fromEnvironment(),
        core::FileSystem& fs = core::FileSystem::system());

    ~RemoteDiagnosticUploader() override;

    // Restores the state file once, replaces the credential source and starts the flush loop and the
    // path loop when they are not running.
    core::asio::awaitable<void> start(CredentialSource credentials);
    // Host role only (otherwise nothing): keeps `upload` and `pathUpload` (an empty one clears it) as the
    // host transports and starts with a source whose owner is `scope()` lower-cased, with an empty
    // token and device id.
    core::asio::awaitable<void> startHost(OwnerScope scope, HostUpload upload, HostPathUpload pathUpload = nullptr);
    // Ends both loops and drops the credential source and the host transports; bindings and retry
    // books stay.
    core::asio::awaitable<void> stop();
    // Binds `sessionID` to `ownerID` (both UUID texts; anything else is ignored) and persists.
    core::asio::awaitable<void> bind(std::string sessionID, std::string ownerID);
    // Uploads due events of one bound session of the current owner, or of all of them.
    core::asio::awaitable<void> flush(std::optional<std::string> sessionID = std::nullopt);
    // One run over the chunk directory, as the path loop starts it; returns at once while another runs.
    core::asio::awaitable<void> uploadPathArtifacts();

    // What the uploader holds now, for inspection.
    core::asio::awaitable<std::vector<Binding>> bindings();
    core::asio::awaitable<RemotePathUploadRetry> diagnosticRetry();
    core::asio::awaitable<RemotePathUploadRetry> pathRetry();

    Role role() const noexcept { return role_; }
    const std::filesystem::path& pathDirectory() const noexcept { return pathDirectory_; }
    const std::filesystem::path& journalURL() const noexcept { return journalURL_; }
    const std::filesystem::path& stateURL() const noexcept { return stateURL_; }
    const std::string& uploadDiagnosticPeer() const noexcept { return uploadDiagnosticPeer_; }
    RemoteMediaActivity& mediaActivity() const noexcept { return mediaActivity_; }

    // The bindings of a state file: a JSON array of Binding (strict JSON).
    static std::vector<Binding> decodeState(std::span<const std::uint8_t> bytes);
    static std::string encodeState(const std::vector<Binding>& bindings);

    struct Passkey {
    private:
        friend class RemoteDiagnosticUploader;
        Passkey() = default;
    };
    RemoteDiagnosticUploader(Passkey, core::asio::any_io_executor pool, Role role, std::string baseURL,
                             std::optional<std::filesystem::path> directory,
                             std::optional<std::filesystem::path> journalURL, core::HttpClient& session,
                             RemoteMediaActivity& mediaActivity, UploadClock uploadClock, core::Clock& clock,
                             const platform::MainBundle& bundle, const WebRTCDiag& trace,
                             const platform::PlatformPaths& paths, core::FileSystem& fs);

private:
    // What a send came to: accepted ids, or the flush ends at once without booking.
    struct SendOutcome {
        bool close = false;
        std::vector<std::string> accepted;
    };

    // What one chunk file came to: go on (after booking `failure`, when set) or end the run.
    struct PathFileOutcome {
        bool stop = false;
        std::exception_ptr failure;
    };
    // One entry of the chunk directory as listed: its name and its own status (no link followed),
    // or the negative errno of reading that status.
    struct PathEntry {
        std::string name;
        int statResult = 0;
        struct ::stat status {};
    };
    // What a path run took at its start.
    struct PathRun {
        CredentialSource credentials;
        std::string ownerID;
        std::set<std::string> sessions;
    };

    std::unique_ptr<core::TaskGroup> makeLoop(std::chrono::seconds interval,
                                              std::function<core::asio::awaitable<void>(RemoteDiagnosticUploader&)> run);
    void startLoop();
    void restoreIfNeeded();
    void persist();
    Binding* findBinding(const std::string& sessionID, const std::string& ownerID);
    core::asio::awaitable<void> flushOnStrand(std::optional<std::string> sessionID);
    core::asio::awaitable<void> runFlush(std::optional<std::string> sessionID, CredentialSource credentials);
    void closeFlush();
    core::asio::awaitable<SendOutcome> sendDirect(const std::string& sessionID, const RemoteDiagnosticCredential& credential,
                                                  const RemoteDiagnosticBatch& batch);
    std::string bundleVersion() const;
    core::asio::awaitable<void> pathRunOnStrand();
    core::asio::awaitable<void> runPathArtifacts(CredentialSource credentials);
    core::asio::awaitable<PathFileOutcome> uploadPathFile(const PathEntry& entry, const PathRun& run, int& attempts);
    core::asio::awaitable<RemotePathArtifactReceipt> sendPathArtifact(RemotePathChunk chunk, std::vector<std::uint8_t> data,
                                                                      std::string ownerID);
    void bookPathFailure(const std::string& key, const std::string& name, const std::exception_ptr& failure);
    double wallNow() const;
    double uptimeNow() const;

    Role role_;
    std::filesystem::path pathDirectory_;
    std::filesystem::path journalURL_;
    std::filesystem::path stateURL_;
    std::string baseURL_;
    core::HttpClient& session_;
    RemoteMediaActivity& mediaActivity_;
    core::Clock& clock_;
    const platform::MainBundle& bundle_;
    const WebRTCDiag& trace_;
    core::FileSystem& fs_;

    std::vector<Binding> bindings_;
    bool restored_ = false;
    CredentialSource credentials_;
    HostUpload hostUpload_;
    HostPathUpload hostPathUpload_;
    std::string uploadDiagnosticPeer_;
    RemotePathUploadRetry pathRetry_;
    RemotePathUploadRetry diagnosticRetry_;
    UploadClock uploadClock_;
    bool pathUploading_ = false;
    std::unique_ptr<core::TaskGroup> worker_;
    core::TaskGroup replays_;
    bool flushing_ = false;
    bool pendingFullFlush_ = false;
    std::set<std::string> pendingSessionFlushes_;
    std::unique_ptr<core::TaskGroup> pathWorker_;  // last: cancelled first
};

}  // namespace lumorra::webrtc

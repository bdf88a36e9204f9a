#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraMacKit/harness/ComputerHarnessInstallerWorking.h"
#include "LumorraMacKit/harness/ComputerHarnessLocalAuthRetry.h"
#include "LumorraMacKit/harness/ComputerHarnessVersionStore.h"
#include "LumorraPlatform/app/ProcessTable.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumorra::mackit {

// The one object through which the app talks to the computer runtime: its local HTTP client, the
// account token it holds, the sign-out and the launchctl calls. Its operations run one at a time (the
// serial lock) and block until done; callers keep them off the main context.
class ComputerHarnessInstallerWorker final : public ComputerHarnessInstallerWorking {
public:
    // (status, object body); status 0: no HTTP status was obtained.
    using LocalResult = std::pair<int, std::optional<nlohmann::json>>;

    // Each empty member takes its default.
    struct Operations {
        std::function<std::int32_t(const std::vector<std::string>&)> launchctl;
        std::function<LocalResult(const std::string& url)> getJSON;  // GET probes of runtimeReady
        std::function<std::optional<std::string>()> launchdOutput;
        std::function<std::optional<std::string>()> localToken;  // the shared token source's
        std::function<bool()> rotateLocalTokenOnce;
        ComputerHarnessLocalAuthRetry::Refresh refreshLocalToken;
        std::function<bool(const std::string& token)> postAccountToken;
        std::function<bool()> launchPermitted;
        std::optional<std::filesystem::path> legacyLocalTokenFile;  // <home>/.lumorra/computer-harness/local-auth-token
        // Whether the other end of a connected loopback socket (its descriptor) is this user's, asked before
        // anything is sent on it (Linux: the uid of that end's entry in /proc/net/tcp).
        std::function<bool(int connected)> loopbackConnectionIsOurs;
        std::optional<std::uint16_t> loopbackPort;  // legacyLoopbackPort
        core::Clock* clock = nullptr;  // bounds each request; the default clock
        ComputerHarnessVersionStore::SelfCheck selfCheck;  // the store's: node loads the native module
        std::shared_ptr<const platform::ProcessTable> processTable;  // /proc
        // Where the app must be installed to run the job (ComputerHarnessLaunchPolicy::installedAppExecutable).
        std::optional<std::string> installedAppExecutable;
    };

    // What the running runtime says of its work; verdict "idle", "busy", "unknown" or "offline".
    struct LiveWorkProbe {
        bool liveTurn = false;
        bool liveInteraction = false;
        bool liveJob = false;
        std::string verdict;
        bool operator==(const LiveWorkProbe&) const = default;
    };

    static constexpr std::string_view tokenHeader = "X-Lumorra-Local-Token";
    // Where a runtime of the legacy launcher listens.
    static constexpr std::uint16_t legacyLoopbackPort = 18771;
    static constexpr core::Duration requestLimit = std::chrono::seconds(1);

    explicit ComputerHarnessInstallerWorker(const ComputerHarnessWorkerBasis& basis);
    ComputerHarnessInstallerWorker(const ComputerHarnessWorkerBasis& basis, Operations operations);

    // The string "sub" of the JSON object in the token's second dot-separated part (base64url,
    // padding restored); none for fewer than two parts or a part that is not such an object.
    // Nothing about the token is verified: it only names the account.
    static std::optional<std::string> accountId(std::string_view token);

    // With `managesLaunchAgent`: installs the bundle's runtime as a version, writes its configuration,
    // grants and job, and (re)starts the job unless the runtime reports live work (then false, the
    // running job untouched). Without it only asks whether a running runtime is ready. Fails with
    // ComputerHarnessRuntimeError for what the user must act on, and with the cancellation error once
    // the fence moves past `generation`.
    bool prepare(const std::string& token, const std::string& cloudURL, std::uint64_t generation) override;
    // Whether the runtime can be restarted now, from its "/v2/runtime" answer (older runtimes: "/state").
    LiveWorkProbe probeComputerHarnessLiveWork(const std::optional<std::string>& existingActive);
    // False while a session file of the older runtime is unreadable or awaits an approval.
    bool legacyComputerPapersPermitUpgrade();
    // Whether the older runtime's job process has no child process at work.
    bool legacyComputerWorkerCanStop();
    // Lower-case hex SHA-256 of the account id, cloud URL and executable joined by "\n", then the manifest.
    static std::string preparationKey(const std::optional<std::string>& accountId, const std::string& cloudURL,
                                      const std::string& executable,
                                      const std::optional<std::vector<std::uint8_t>>& manifest);
    void releaseIdentityAndSignOut() noexcept override;
    AgentBridgeInstallGenerationFence& fence() noexcept override { return fence_; }

    // One request to `<home>/.lumorra/computer-harness/control.sock` when a file is there; else, with
    // `allowTCP`, to this user's listener on 127.0.0.1:legacyLoopbackPort; else none. `target` is the
    // path and query. Never fails: any transport failure or a request past requestLimit is (0, none); a
    // body that is not a JSON object is none.
    LocalResult computerHarnessRequest(const std::string& target, const std::string& method,
                                       const std::optional<std::vector<std::uint8_t>>& body, bool allowTCP,
                                       const std::optional<std::string>& token);
    // The same with the local token and the one retry after 401 with a fresh one.
    LocalResult computerHarnessRequestJSON(const std::string& target, const std::string& method,
                                           const std::optional<std::vector<std::uint8_t>>& body, bool allowTCP);

    // Whether the runtime is of this bundle's release (only when it manages the job), connected, of
    // this machine, and serves the notices of the token's account.
    bool runtimeReady(const std::string& token);
    // Posts the access token unless the runtime already accepted it.
    void deliverAccessToken(const std::string& token);
    // Posts the empty token while `generation` is current. Never fails.
    void signOutAccessToken(std::uint64_t generation) noexcept;
    // Rewrites config.json without the account while `generation` is current; the cancellation error
    // once it is not.
    void releaseIdentity(std::uint64_t generation);

    // `values` as sorted, indented JSON plus "\n", written atomically with mode 0600.
    void writeComputerHarnessConfig(const std::map<std::string, std::string>& values, const std::filesystem::path& to);
    std::int32_t runLaunchctl(const std::vector<std::string>& arguments);
    // A non-zero exit is ComputerHarnessRuntimeError with that code.
    void requireLaunchctl(const std::vector<std::string>& arguments);
    std::optional<std::string> computerHarnessLaunchdOutput();
    // ComputerHarnessRuntimeError credentialUnavailable when the token store cannot rotate.
    void rotateLocalTokenBeforeLaunch();

    // The access token the running runtime last accepted ("" after a sign-out), none when unknown.
    std::optional<std::string> deliveredToken();
    void setLegacyLauncherLoaded(bool loaded);

    // The uid test of a connection's other end from /proc/net/tcp's text: the established entry whose local
    // end is `theirs` and whose remote end is `ours` (each "AAAAAAAA:PPPP" as the table writes them) must be
    // `uid`'s. An accepted connection carries its listener's uid.
    static bool tcpTableConnectionOwnedBy(std::string_view table, std::string_view theirs, std::string_view ours,
                                          unsigned uid);
    // Whether this process's user owns the other end of the connected IPv4 socket `connected`.
    static bool loopbackConnectionOwnedByThisUser(int connected);

private:
    std::filesystem::path harnessDirectory() const;
    std::filesystem::path jobPlist() const;
    void fenceCheck(std::uint64_t generation);
    LocalResult probeGet(const std::string& target);
    void postToken(const std::string& token, bool signOut);

    ComputerHarnessWorkerBasis basis_;
    Operations operations_;
    AgentBridgeInstallGenerationFence fence_;
    std::recursive_mutex serial_;
    std::optional<std::string> delivered_;
    std::optional<std::string> verifiedKey_;
    std::optional<std::string> verifiedVersion_;
    bool legacyLauncherLoaded_ = false;
};

}  // namespace lumorra::mackit

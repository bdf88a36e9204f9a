#pragma once

#include "LumorraMacKit/bridges/GrokBridgeLaunchAgentOperations.h"
#include "LumorraMacKit/bridges/GrokEgressProxy.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumorra::platform {
class SystemLog;
}

namespace lumorra::mackit {

class BridgeCredentialSecrets;

// Whether a grok job's script is the app's own wrapper, and the proxy it and its environment file set.
struct GrokWrapperOwnership {
    enum class Kind { appWrapper, notAppWrapper };

    Kind kind = Kind::notAppWrapper;
    std::optional<GrokEgressProxySetting> egress;  // for appWrapper: none when it sets no proxy

    static GrokWrapperOwnership appWrapper(std::optional<GrokEgressProxySetting> egress) {
        return {Kind::appWrapper, std::move(egress)};
    }
    static GrokWrapperOwnership notAppWrapper() { return {}; }

    bool operator==(const GrokWrapperOwnership&) const = default;
};

// The grok bridge's launchd job "ai.lumorra.grok-bridge". A production-signed app runs it in the
// exec-agent form ([executable, "--exec-agent", "grok-bridge"]), any other build through the wrapper
// script ["/bin/sh", ~/.lumorra/bin/grok-bridge]. It keeps no state: everything lives in files and launchd.
// Also the wrapper script's text and the owner checks the service manager shares with it.
class GrokBridgeLaunchAgent final : public GrokBridgeLaunchAgentOperations {
public:
    struct Record {
        std::filesystem::path homeDirectory;
        // The app's main executable, only when it is production-signed; none selects the wrapper form.
        std::optional<std::string> execAgentExecutable;
        // The bundle's "AgentBridgeRuntime" folder.
        std::optional<std::filesystem::path> bundledRuntime;
        std::shared_ptr<BridgeCredentialSecrets> credentials;
        // launchctl with its arguments: its exit status; fails when it cannot run.
        std::function<std::int32_t(const std::vector<std::string>&)> launchctl;
        // The printed job of a label when launchctl printed it with status 0.
        std::function<std::optional<std::string>(const std::string& label)> launchctlPrint;
        std::uint32_t uid = 0;
        std::function<void()> ensureE2EStorageKey;
        std::shared_ptr<platform::SystemLog> log;  // the system log when empty
    };

    static constexpr std::string_view label = "ai.lumorra.grok-bridge";
    static constexpr std::string_view execAgentName = "grok-bridge";
    static constexpr std::string_view transientSkipMessage =
        "grok bridge migration skipped: Lumorra runs from a translocated or disk-image location";

    explicit GrokBridgeLaunchAgent(Record record);

    void install() override;
    // Unloads the job and removes the credential; the job files, wrapper and markers stay.
    void disconnect() override;
    bool suspend(const std::string& accountIdentifier) override;
    bool resume(const std::string& accountIdentifier) override;
    void restart() override;
    bool relaunchIfLegacy(bool appConnected) override;
    // An app wrapper with its owner account, else none.
    std::optional<AppWrapper> appWrapperOwnership(bool loadedOnly) noexcept override;

    // Whether the job (as loaded, or unless `loadedOnly` as written) runs the app's own wrapper, and its proxy.
    GrokWrapperOwnership wrapperOwnership(bool loadedOnly) const;
    // The configuration's "accountIdentifier", else the owner the stored token names.
    std::optional<std::string> ownerAccount() const;

    // "gui/<uid>/ai.lumorra.grok-bridge".
    std::string target() const;
    std::filesystem::path plistPath() const;
    std::filesystem::path parkedPlistPath() const;
    std::filesystem::path wrapperPath() const;
    std::filesystem::path signedOutMarkerPath() const;
    std::filesystem::path configPath() const;
    std::filesystem::path standardOutPath() const;
    std::filesystem::path standardErrorPath() const;

    // The job's property list: label, arguments, run at load, kept alive after a failed exit, a 10 s
    // throttle and the two logs; "&", "<" and ">" escaped; no line feed after the last line.
    static std::string plistBody(const std::vector<std::string>& arguments, std::string_view standardOutPath,
                                 std::string_view standardErrorPath);
    // Lets the next translocation skip log its line again (the flag is process-wide).
    static void resetTransientSkipLogged();

    // The suffix of a bundled runtime's folder inside an app bundle.
    static constexpr std::string_view appRuntimeSuffix = ".app/Contents/Resources/AgentBridgeRuntime";

    // Six lines, no line feed after the last: unset GROK_AGENT and run the bundled Node runtime with the
    // bridge program and "grok-start". Without a runtime, node is "/usr/bin/env" and the program empty.
    static std::string wrapperScript(const std::optional<std::filesystem::path>& bundledRuntime);
    // Exactly the wrapper for some runtime inside an app bundle (an absolute path ending in
    // appRuntimeSuffix, without "'").
    static bool isAppWrapper(std::string_view script);

    // The bytes of the older wrappers' environment file; none when it does not exist; throws when it
    // cannot be read.
    using EnvFileReader = std::function<std::optional<std::vector<std::uint8_t>>()>;
    // ~/.lumorra/grok-bridge.env, read (never written) as a small regular file.
    static EnvFileReader environmentFileReader(const std::filesystem::path& homeDirectory);

    // The current wrapper, or an older one that exports proxy variables and may source the environment
    // file, with the runtime core of an app bundle or of the service manager's runtime copies. Anything
    // that does not fit, conflicting or invalid proxies, or a bypass list holding `legacyToken`:
    // notAppWrapper.
    static GrokWrapperOwnership ownership(std::string_view script, const std::filesystem::path& homeDirectory,
                                          const std::optional<std::string>& legacyToken, const EnvFileReader& envFile);
    // An absolute, quote-free path without "." or ".." components, inside an app bundle or one runtime copy.
    static bool isAppRuntime(std::string_view path, const std::filesystem::path& homeDirectory);
    // The wrapper's last four lines (NODE, CLI, PATH, exec) for an app runtime.
    static bool coreIsAppTemplate(const std::vector<std::string_view>& lines, const std::filesystem::path& homeDirectory);
    // One of the eight proxy variables set to a bare, single- or double-quoted value that the shell reads
    // as written; `requireExport`: the line must begin with "export ".
    static std::optional<std::pair<std::string, std::string>> proxyAssignment(std::string_view line,
                                                                              bool requireExport);
    // The environment file's proxy assignments (a later one wins); none when it cannot be read, is not
    // UTF-8 or holds any other line.
    static std::optional<std::map<std::string, std::string>> envFileAssignments(const EnvFileReader& read);

    // The "uid" a bridge token names as its owner; none for any other token.
    static std::optional<std::string> tokenOwner(const std::optional<std::string>& token);
    // Equal ignoring case once white space is trimmed; false when the first is empty.
    static bool sameAccount(std::string_view a, std::string_view b);

private:
    void bootout() const;
    std::int32_t bootstrap() const;
    void writeWrapper(const std::string& script) const;
    void writePlist(const std::vector<std::string>& arguments) const;
    void relaunchInExecAgentForm(bool importFromFile, const std::optional<GrokEgressProxySetting>& egress);
    bool loadedExecAgentNamesAnotherApp(const std::string& executable) const;
    std::optional<std::string> printedJob() const;

    Record record_;
};

}  // namespace lumorra::mackit

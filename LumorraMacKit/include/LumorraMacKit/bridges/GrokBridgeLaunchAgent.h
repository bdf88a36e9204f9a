#pragma once

#include "LumorraCore/files/FileSystem.h"
#include "LumorraMacKit/bridges/GrokBridgeLaunchAgentOperations.h"
#include "LumorraMacKit/engines/GrokEgressProxy.h"
#include "LumorraMacKit/jobs/GrokBridgeWrapper.h"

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

// The grok bridge's launchd job "ai.lumorra.grok-bridge". A production-signed app runs it in the
// exec-agent form ([executable, "--exec-agent", "grok-bridge"]), any other build through the wrapper
// script ["/bin/sh", ~/.lumorra/bin/grok-bridge] (GrokBridgeWrapper). It keeps no state: everything lives in
// files and launchd.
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
        // What the wrapper and the job file are written, moved and removed through; the system's when empty.
        core::FileSystem* files = nullptr;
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

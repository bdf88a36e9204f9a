#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// The decision rules of the computer runtime's installer and launcher: where a version lives, which
// runtime the app carries and how a release is named, whether this user has a runtime set up, whether
// the app runs from its installed place, the native-module self-check, launchd's view of the job, the
// runtime's own "drain" verdict, the install plan and the versions kept. All but three (bundledRuntime,
// releaseID, hasConfiguredRuntime) are pure; none fails. Verdicts are "idle", "busy", "unknown" and
// "offline"; plans "keep", "defer", "abort" and "switch".
class ComputerHarnessLaunchPolicy {
public:
    ComputerHarnessLaunchPolicy() = delete;

    static constexpr std::size_t maximumManifestBytes = 16u << 20;
    static constexpr std::string_view installedAppExecutable = "/Applications/Lumorra.app/Contents/MacOS/Lumorra";

    // <home>/.lumorra/computer-harness/runtime/versions/<id>, the id as it is.
    static std::filesystem::path versionDirectory(const std::filesystem::path& homeDirectory, const std::string& versionID);
    // The running bundle's "AgentBridgeRuntime" resource folder; none when there is no bundle. Whether it
    // exists is not asked.
    static std::optional<std::filesystem::path> bundledRuntime();

    // Lower-case hex SHA-256 of `<runtime>/manifest.json`; none without a runtime, when the file
    // cannot be read (a link is not followed) or is empty.
    static std::optional<std::string> releaseID(const std::optional<std::filesystem::path>& runtime);

    // Whether "config.json", "control.sock" or "runtime/active" is present in
    // `<home>/.lumorra/computer-harness`; a dangling link counts.
    static bool hasConfiguredRuntime(const std::filesystem::path& homeDirectory);

    // `installedApp` itself, or /Users/<one name><installedApp> with no empty component; never normalised.
    static bool isInstalledAppExecutable(std::string_view path, std::string_view installedApp = installedAppExecutable);

    // "-e" and the script that loads the native module (and then imports the origin module when given),
    // exiting 0, or 1 with the error's message on standard error. Each path is escaped to stay one
    // double-quoted literal: "\" doubled first, then "\"" for each quote.
    static std::vector<std::string> koffiSelfCheckArguments(const std::string& koffiPath,
                                                            const std::optional<std::string>& originModuleURL);

    // From launchctl's print of the job: no "pid = " line, a numeric "last exit code = " line, and the
    // state waiting, exited or not running (or spawn scheduled with "job state = exited").
    static bool launchdKnownExited(const std::optional<std::string>& launchctlPrint);

    struct LiveWork {
        bool liveTurn = false;
        bool liveInteraction = false;
        bool liveJob = false;
        bool operator==(const LiveWork&) const = default;
    };
    // The live flags of a "/v2/runtime" answer, read from its "runtime" object (else the body).
    static LiveWork liveWork(const nlohmann::json& body);

    // The verdict of one "/v2/runtime" answer; status 0 means no answer.
    static std::string drainProbeVerdict(int status, const std::optional<nlohmann::json>& body);
    struct DrainProbe {
        std::string path;
        int status = 0;
        std::optional<nlohmann::json> body;
    };
    // The first "/v2/runtime" probe that is not offline decides; none: "offline".
    static std::string drainProbeSequence(const std::vector<DrainProbe>& probes);
    // The verdict of a runtime older than the versioned layout, from its "/state" answer.
    static std::string legacyDrainVerdict(const std::optional<std::string>& existingActive, int runtimeStatus,
                                          int capabilitiesStatus, int stateStatus, const std::optional<nlohmann::json>& state,
                                          const std::string& expectedMachineId);
    // What to do with a prepared version: "keep", "defer" (live work or no clear answer), "abort" or "switch".
    static std::string planInstall(const std::optional<std::string>& existingActive,
                                   const std::optional<std::string>& preparedVersion, bool selfCheckOK, bool liveTurn,
                                   bool liveInteraction, bool liveJob, const std::string& verdict, bool labelLoaded);

    // A node inside the signed app's bridge runtime.
    static bool isSignedAppNode(std::string_view path);
    // A product path the runtime may not be run from (plain, case-sensitive substrings).
    static bool productPathIsForbidden(std::string_view path);
    // The active version, and the previous one when given and not empty.
    static std::set<std::string> keepVersionIDs(const std::string& active, const std::optional<std::string>& previous);
};

}  // namespace lumorra::mackit

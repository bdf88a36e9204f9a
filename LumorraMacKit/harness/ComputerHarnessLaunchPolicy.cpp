#include "LumorraMacKit/harness/ComputerHarnessLaunchPolicy.h"

#include "jobs/LaunchdPrintLines.h"

#include "LumorraMacKit/engines/AgentBridgeServiceLayout.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraPlatform/app/SystemMainBundle.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

// A key holds a value of a type only when it has that type; anything else counts as absent.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<bool> booleanAt(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = member(object, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::string> textAt(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

bool isIntegerTwo(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = member(object, key);
    return value && value->is_number_integer() && *value == 2;
}

// The "runtime" object of a "/v2/runtime" answer, else the body.
const nlohmann::json& runtimeObject(const nlohmann::json& body) {
    const nlohmann::json* runtime = member(body, "runtime");
    return runtime && runtime->is_object() ? *runtime : body;
}

// "inflight" absent, or an array without elements; null or anything else counts as work in flight.
bool inflightEmpty(const nlohmann::json& body) {
    const nlohmann::json* inflight = member(body, "inflight");
    return !inflight || (inflight->is_array() && inflight->empty());
}

std::string escapedForLiteral(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += "\\\\";
        else out += c;
    }
    std::string quoted;
    for (const char c : out) {
        if (c == '"') quoted += "\\\"";
        else quoted += c;
    }
    return quoted;
}

bool isDecimalInteger(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

fs::path ComputerHarnessLaunchPolicy::versionDirectory(const fs::path& homeDirectory, const std::string& versionID) {
    return homeDirectory / ".lumorra" / "computer-harness" / "runtime" / "versions" / versionID;
}

std::optional<fs::path> ComputerHarnessLaunchPolicy::bundledRuntime() {
    return AgentBridgeServiceLayout::bundleRuntime(platform::SystemMainBundle());
}

std::optional<std::string> ComputerHarnessLaunchPolicy::releaseID(const std::optional<fs::path>& runtime) {
    if (!runtime) return std::nullopt;
    try {
        const auto bytes = core::readRegularFile(*runtime / "manifest.json", maximumManifestBytes);
        if (!bytes || bytes->empty()) return std::nullopt;
        return core::hexEncode(core::Sha256::hash(*bytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool ComputerHarnessLaunchPolicy::hasConfiguredRuntime(const fs::path& homeDirectory) {
    static constexpr std::array<std::string_view, 3> markers{"config.json", "control.sock", "runtime/active"};
    const fs::path folder = homeDirectory / ".lumorra" / "computer-harness";
    for (std::string_view marker : markers) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(folder / marker, ec))) return true;
    }
    return false;
}

bool ComputerHarnessLaunchPolicy::isInstalledAppExecutable(std::string_view path, std::string_view installedApp) {
    if (path == installedApp) return true;
    if (!path.starts_with("/Users/") || !path.ends_with(installedApp)) return false;
    // "/Users/<one name>" in front of the installed path, every component non-empty.
    const auto components = [](std::string_view text) {
        std::size_t count = 0;
        bool empty = false;
        std::size_t begin = 1;
        while (begin <= text.size()) {
            const std::size_t end = std::min(text.find('/', begin), text.size());
            if (end == begin) empty = true;
            ++count;
            begin = end + 1;
        }
        return std::pair{count, empty};
    };
    const auto [count, hasEmpty] = components(path);
    const std::size_t expected = components(installedApp).first + 2;
    return !hasEmpty && count == expected;
}

std::vector<std::string> ComputerHarnessLaunchPolicy::koffiSelfCheckArguments(const std::string& koffiPath,
                                                                            const std::optional<std::string>& originModuleURL) {
    const std::string koffi = escapedForLiteral(koffiPath);
    if (!originModuleURL) {
        return {"-e", "try{require(\"" + koffi +
                          "\");process.exit(0)}catch(e){process.stderr.write(String(e&&e.message||e));process.exit(1)}"};
    }
    const std::string origin = escapedForLiteral(*originModuleURL);
    return {"-e", "Promise.resolve().then(()=>require(\"" + koffi + "\")).then(()=>import(\"" + origin +
                      "\")).then(()=>process.exit(0),e=>{process.stderr.write(String(e&&e.message||e));process.exit(1)})"};
}

bool ComputerHarnessLaunchPolicy::launchdKnownExited(const std::optional<std::string>& launchctlPrint) {
    if (!launchctlPrint) return false;
    const std::vector<std::string_view> lines = launchdPrintLines(*launchctlPrint);
    if (std::any_of(lines.begin(), lines.end(), [](std::string_view line) { return line.starts_with("pid = "); })) return false;
    const auto first = [&lines](std::string_view prefix) -> std::optional<std::string_view> {
        for (const std::string_view line : lines) {
            if (line.starts_with(prefix)) return line;
        }
        return std::nullopt;
    };
    const std::optional<std::string_view> state = first("state = ");
    const std::optional<std::string_view> exit = first("last exit code = ");
    if (!state || !exit) return false;
    if (!isDecimalInteger(exit->substr(std::string_view("last exit code = ").size()))) return false;
    if (*state == "state = waiting" || *state == "state = exited" || *state == "state = not running") return true;
    if (*state == "state = spawn scheduled") {
        return std::find(lines.begin(), lines.end(), "job state = exited") != lines.end();
    }
    return false;
}

ComputerHarnessLaunchPolicy::LiveWork ComputerHarnessLaunchPolicy::liveWork(const nlohmann::json& body) {
    const nlohmann::json& runtime = runtimeObject(body);
    const std::string state = textAt(runtime, "state").value_or("");
    LiveWork work;
    work.liveTurn = booleanAt(runtime, "liveTurn") == true || state == "running" || state == "stopping";
    work.liveInteraction =
        booleanAt(runtime, "liveInteraction") == true || state == "waiting-question" || state == "waiting-approval";
    work.liveJob = booleanAt(runtime, "liveJob") == true;
    return work;
}

std::string ComputerHarnessLaunchPolicy::drainProbeVerdict(int status, const std::optional<nlohmann::json>& body) {
    // 1.
    if (status == 0 && !body) return "offline";
    if (status != 200 || !body) return "unknown";
    // 2.-3.
    const std::optional<bool> ok = booleanAt(*body, "ok");
    if (ok == false) return "unknown";
    const LiveWork work = liveWork(*body);
    if (work.liveTurn || work.liveInteraction || work.liveJob) return "busy";
    // 4.-5.
    const nlohmann::json& runtime = runtimeObject(*body);
    const bool version2 = isIntegerTwo(*body, "protocolVersion") || isIntegerTwo(runtime, "protocolVersion");
    const bool explicitFlags =
        booleanAt(runtime, "liveTurn") && booleanAt(runtime, "liveInteraction") && booleanAt(runtime, "liveJob");
    if (ok == true && version2 && textAt(runtime, "state") == "idle" && explicitFlags) return "idle";
    // 6.-9. The older form of the same answer, from the body itself.
    const std::string activity = textAt(*body, "activity").value_or("");
    if (ok == true && activity == "working") return "busy";
    if (ok == true && activity == "idle" && inflightEmpty(*body)) return "idle";
    return "unknown";
}

std::string ComputerHarnessLaunchPolicy::drainProbeSequence(const std::vector<DrainProbe>& probes) {
    for (const DrainProbe& probe : probes) {
        if (probe.path.find("/v2/runtime") == std::string::npos) continue;
        std::string verdict = drainProbeVerdict(probe.status, probe.body);
        if (verdict != "offline") return verdict;
    }
    return "offline";
}

std::string ComputerHarnessLaunchPolicy::legacyDrainVerdict(const std::optional<std::string>& existingActive,
                                                            int runtimeStatus, int capabilitiesStatus, int stateStatus,
                                                            const std::optional<nlohmann::json>& state,
                                                            const std::string& expectedMachineId) {
    // 1.-2.
    if (existingActive || runtimeStatus != 404 || capabilitiesStatus != 404 || stateStatus != 200 || !state ||
        !state->is_object() || state->empty() || booleanAt(*state, "ok") != true || expectedMachineId.empty()) {
        return "unknown";
    }
    const std::optional<std::string> machineId = textAt(*state, "machineId");
    if (!machineId || *machineId != expectedMachineId) return "unknown";
    // 3.
    const nlohmann::json* sessions = member(*state, "sessionCount");
    const nlohmann::json* updated = member(*state, "updatedAt");
    const bool sessionsValid = sessions && sessions->is_number_integer() &&
                               (sessions->is_number_unsigned() || sessions->get<std::int64_t>() >= 0);
    const bool updatedValid = updated && updated->is_number() && updated->get<double>() > 0;
    if (!sessionsValid || !updatedValid) return "unknown";
    // 4.-7.
    const std::optional<std::string> activity = textAt(*state, "activity");
    if (activity == "working") return "busy";
    const nlohmann::json* inflight = member(*state, "inflight");
    if (inflight && !inflight->is_null() && !(inflight->is_array() && inflight->empty())) return "busy";
    if (activity == "idle") return "idle";
    return "unknown";
}

std::string ComputerHarnessLaunchPolicy::planInstall(const std::optional<std::string>& existingActive,
                                                     const std::optional<std::string>& preparedVersion, bool selfCheckOK,
                                                     bool liveTurn, bool liveInteraction, bool liveJob,
                                                     const std::string& verdict, bool labelLoaded) {
    const bool held = verdict == "unknown" || verdict == "busy" || (verdict == "offline" && labelLoaded) || liveTurn ||
                      liveInteraction || liveJob;
    if (!preparedVersion || preparedVersion->empty()) return "keep";
    if (!selfCheckOK) return held ? "defer" : "abort";
    if (existingActive == preparedVersion) return "keep";
    return held ? "defer" : "switch";
}

bool ComputerHarnessLaunchPolicy::isSignedAppNode(std::string_view path) {
    return path.find("/Lumorra.app/") != std::string_view::npos && path.find("AgentBridgeRuntime") != std::string_view::npos;
}

bool ComputerHarnessLaunchPolicy::productPathIsForbidden(std::string_view path) {
    for (const std::string_view part : {"/.npm-global/", "/opt/homebrew/", "/usr/local/bin/"}) {
        if (path.find(part) != std::string_view::npos) return true;
    }
    return isSignedAppNode(path);
}

std::set<std::string> ComputerHarnessLaunchPolicy::keepVersionIDs(const std::string& active,
                                                                  const std::optional<std::string>& previous) {
    std::set<std::string> kept{active};
    if (previous && !previous->empty()) kept.insert(*previous);
    return kept;
}

}  // namespace lumorra::mackit

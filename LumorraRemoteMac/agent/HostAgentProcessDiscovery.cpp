#include "LumorraRemoteMac/agent/HostAgentProcessDiscovery.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/InternetDateTime.h"
#include "LumorraCore/text/Utf8.h"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace lumorra::host {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using protocol::RemoteAgentEngine;

constexpr std::string_view kSurfaceVariable = "GHOSTTY_SURFACE_ID=";

template <class T>
std::optional<T> member(const Json& object, std::string_view key) {
    try {
        return core::JsonReader(object).optional<T>(key);
    } catch (const core::JsonReadError&) {
        return std::nullopt;
    }
}

// Text up to its first NUL, ill-formed bytes repaired.
std::string decodedName(std::string_view bytes) {
    return core::repairedUtf8(bytes.substr(0, bytes.find('\0')));
}

// "7", "½" and "五" all begin with a number.
bool beginsWithNumber(std::string_view text) {
    if (text.empty()) return false;
    std::int32_t offset = 0;
    UChar32 first = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), offset, static_cast<std::int32_t>(text.size()), first);
    return first >= 0 && u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool argumentsWorthReading(std::string_view name) {
    return name == "node" || name == "bun" || beginsWithNumber(name);
}

// Whole seconds plus the fraction, so that a time of whole milliseconds adds up exactly.
double secondsSince1970(core::WallPoint at) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
    return static_cast<double>(seconds.time_since_epoch().count()) +
           static_cast<double>((at - seconds).count()) / 1e9;
}

bool listed(const std::vector<HostAgentProcessDiscovery::Candidate>& list, std::int32_t pid) {
    return std::any_of(list.begin(), list.end(), [pid](const auto& candidate) { return candidate.pid == pid; });
}

}  // namespace

HostAgentProcessDiscovery::HostAgentProcessDiscovery(const platform::ProcessTable& table, std::filesystem::path home,
                                                     core::Clock& clock)
    : table_(table), home_(std::move(home)), clock_(clock) {}

bool HostAgentProcessDiscovery::isWithin(const HostAgentProbeBudget& budget, const std::stop_token& cancellation) const {
    return budget.isWithin(clock_.uptime(), cancellation.stop_requested());
}

std::vector<HostAgentProcessDiscovery::Candidate> HostAgentProcessDiscovery::registeredProcesses(
    const HostAgentProbeBudget& budget, const std::optional<std::string>& tty, bool includeSession,
    std::stop_token cancellation) const {
    std::vector<Candidate> list;
    if (includeSession) {
        addClaudeSessions(list, budget, cancellation);
        if (isWithin(budget, cancellation)) addGrokSessions(list, budget, cancellation);
    }
    if (isWithin(budget, cancellation)) addScannedProcesses(list, budget, tty, cancellation);
    return list;
}

void HostAgentProcessDiscovery::addClaudeSessions(std::vector<Candidate>& list, const HostAgentProbeBudget& budget,
                                                  const std::stop_token& cancellation) const {
    std::error_code error;
    std::size_t seen = 0;
    for (fs::directory_iterator entry(home_ / ".claude" / "sessions", error), end;
         !error && entry != end && seen < maximumClaudeEntries; entry.increment(error), ++seen) {
        if (!isWithin(budget, cancellation)) return;
        if (entry->path().extension() != ".json") continue;
        const auto bytes = boundedRead(entry->path(), maximumClaudeFileBytes);
        if (!bytes) continue;
        const auto object = core::parseStrictJsonObject(*bytes);
        if (!object) continue;
        const auto pid = member<std::int32_t>(*object, "pid");
        auto sessionId = member<std::string>(*object, "sessionId");
        if (!pid || !sessionId) continue;
        std::optional<double> registeredAt;
        if (const auto startedAt = member<double>(*object, "startedAt")) registeredAt = *startedAt / 1000;
        list.push_back({*pid, RemoteAgentEngine::claude, std::move(sessionId), registeredAt});
    }
}

void HostAgentProcessDiscovery::addGrokSessions(std::vector<Candidate>& list, const HostAgentProbeBudget& budget,
                                                const std::stop_token& cancellation) const {
    const auto bytes = boundedRead(home_ / ".grok" / "active_sessions.json", maximumGrokFileBytes);
    if (!bytes) return;
    Json entries;
    try {
        entries = core::parseStrictJson(*bytes);
    } catch (const core::StrictJsonError&) {
        return;
    }
    // An array of objects, or nothing of it.
    if (!entries.is_array() || !std::all_of(entries.begin(), entries.end(), [](const Json& e) { return e.is_object(); }))
        return;

    const std::size_t count = std::min(entries.size(), maximumGrokObjects);
    for (std::size_t i = 0; i < count; ++i) {
        if (!isWithin(budget, cancellation)) return;
        const Json& entry = entries[i];
        const auto pid = member<std::int32_t>(entry, "pid");
        // A "session_id" that is there but no text is not made up for by "sessionId".
        std::optional<std::string> sessionId;
        if (const auto snakeCase = entry.find("session_id"); snakeCase != entry.end()) {
            if (snakeCase->is_string()) sessionId = snakeCase->get<std::string>();
        } else {
            sessionId = member<std::string>(entry, "sessionId");
        }
        if (!pid || !sessionId) continue;
        std::optional<double> registeredAt;
        if (const auto opened = entry.find("opened_at"); opened != entry.end() && opened->is_string()) {
            if (const auto at = core::parseFractionalInternetDateTime(opened->get_ref<const std::string&>())) {
                registeredAt = secondsSince1970(*at);
            }
        }
        list.push_back({*pid, RemoteAgentEngine::grok, *sessionId, registeredAt});
    }
}

void HostAgentProcessDiscovery::addScannedProcesses(std::vector<Candidate>& list, const HostAgentProbeBudget& budget,
                                                    const std::optional<std::string>& tty,
                                                    const std::stop_token& cancellation) const {
    const std::vector<std::int32_t> pids = processIDs(tty);
    const core::UptimePoint scanDeadline = clock_.uptime() + scanTime;
    for (const std::int32_t pid : pids) {
        if (pid < 1) continue;
        if (!isWithin(budget, cancellation) || clock_.uptime() >= scanDeadline) return;
        const auto name = table_.name(pid);
        if (!name || listed(list, pid)) continue;
        const std::string text = decodedName(*name);
        if (const auto engine = protocol::remoteAgentEngineOfCommand(text)) {
            list.push_back({pid, *engine, std::nullopt, std::nullopt});
        } else if (argumentsWorthReading(text)) {
            // Found through its arguments only: it must be in front on its own terminal.
            const auto identity = processIdentity(pid);
            if (!identity || !identity->tty || !isForeground(pid)) continue;
            list.push_back({pid, identity->engine, std::nullopt, std::nullopt});
        } else {
            continue;
        }
        if (list.size() >= maximumCandidates) return;
    }
}

std::vector<std::int32_t> HostAgentProcessDiscovery::processIDs(const std::optional<std::string>& tty) const {
    if (!tty) return table_.processIDs(std::nullopt, maximumListedProcesses);
    struct ::stat status {};
    if (::stat(tty->c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return {};
    return table_.processIDs(status.st_rdev, maximumListedProcesses);
}

std::optional<HostAgentProcessDiscovery::ProcessIdentity> HostAgentProcessDiscovery::processIdentity(
    std::int32_t pid) const {
    if (pid < 1) return std::nullopt;
    const auto area = table_.argumentArea(pid, maximumArgumentBytes);
    if (!area || area->size() <= sizeof(std::int32_t)) return std::nullopt;
    std::int32_t count = 0;
    std::memcpy(&count, area->data(), sizeof count);
    if (count < 1 || count > maximumArgumentCount) return std::nullopt;

    std::vector<std::string> pieces;
    const std::string_view rest(reinterpret_cast<const char*>(area->data()) + sizeof count, area->size() - sizeof count);
    for (std::size_t start = 0; start < rest.size();) {
        const std::size_t end = std::min(rest.find('\0', start), rest.size());
        if (end > start) pieces.push_back(core::repairedUtf8(rest.substr(start, end - start)));
        start = end + 1;
    }
    if (pieces.empty()) return std::nullopt;
    const auto argumentsEnd = pieces.begin() + 1 + std::min<std::ptrdiff_t>(count, std::ssize(pieces) - 1);
    const std::vector<std::string> arguments(pieces.begin() + 1, argumentsEnd);
    const auto engine = protocol::remoteAgentEngineOfProcess(pieces.front(), arguments);
    if (!engine) return std::nullopt;

    ProcessIdentity identity;
    identity.engine = *engine;
    const auto surface = std::find_if(argumentsEnd, pieces.end(), [](const std::string& entry) {
        return entry.starts_with(kSurfaceVariable);
    });
    if (surface != pieces.end()) identity.surfaceId = surface->substr(kSurfaceVariable.size());

    if (const auto record = table_.record(pid)) {
        if (record->terminal) {
            if (const auto name = table_.deviceName(*record->terminal)) identity.tty = "/dev/" + *name;
        }
        identity.startedAt = static_cast<double>(record->startSeconds) + record->startMicroseconds / 1'000'000.0;
    }
    return identity;
}

bool HostAgentProcessDiscovery::isForeground(std::int32_t pid) const {
    if (pid < 1) return false;
    const auto record = table_.record(pid);
    if (!record || !record->terminal || record->terminalForegroundGroup == 0) return false;
    return record->terminalForegroundGroup == record->processGroup;
}

bool HostAgentProcessDiscovery::belongsToApplication(std::int32_t pid, std::int32_t applicationPID) const {
    if (pid <= 1) return false;
    if (pid == applicationPID) return true;
    std::int32_t current = pid;
    for (int compared = 0;; ++compared) {
        const auto record = table_.record(current);
        if (!record || record->pid != current) return false;
        const std::int32_t parent = record->parentPid;
        if (parent < 2 || parent == current || compared >= maximumAncestors) return false;
        if (parent == applicationPID) return true;
        current = parent;
    }
}

std::optional<std::vector<std::uint8_t>> HostAgentProcessDiscovery::boundedRead(const std::filesystem::path& path,
                                                                                std::size_t maximum) {
    try {
        return core::readRegularFile(path, maximum);
    } catch (const core::FileError&) {
        return std::nullopt;
    }
}

}  // namespace lumorra::host

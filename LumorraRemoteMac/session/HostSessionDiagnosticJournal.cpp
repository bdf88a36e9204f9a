#include "LumorraRemoteMac/session/HostSessionDiagnosticJournal.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>

#include <nlohmann/json.hpp>

#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraPlatform/system/PlatformPaths.h"

namespace lumorra::host {

namespace asio = core::asio;
using Entry = HostSessionDiagnosticJournal::Entry;

namespace {

constexpr std::string_view closed = "closed";
constexpr std::string_view interrupted = "interrupted";
constexpr std::string_view interruptedReason = "host_process_interrupted";

// updatedAt counts seconds from 2001-01-01T00:00:00Z, the reference date of the stored form.
constexpr double referenceDateUnixSeconds = 978'307'200;
// Beyond this a date no longer fits the clock's nanosecond count.
constexpr double largestUnixSeconds = 9.2e9;

template <std::size_t N>
bool isOneOf(std::string_view value, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), value) != names.end();
}

bool isUuid(std::string_view text) { return core::Uuid::fromText(text).has_value(); }

bool isCloseReason(std::string_view reason) {
    if (reason.empty() || reason.size() > 64) return false;
    return std::all_of(reason.begin(), reason.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

double storedSeconds(core::WallPoint time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count() - referenceDateUnixSeconds;
}

std::optional<core::WallPoint> wallTime(double stored) {
    const double unix = stored + referenceDateUnixSeconds;
    if (!std::isfinite(unix) || std::fabs(unix) > largestUnixSeconds) return std::nullopt;
    return core::WallPoint(std::chrono::round<core::WallPoint::duration>(std::chrono::duration<double>(unix)));
}

bool tooOld(const Entry& entry, core::WallPoint now) {
    return now - entry.updatedAt > HostSessionDiagnosticJournal::retention;
}

// A missing or null optional key is absent; any other type fails the whole file, as a missing required
// key does.
std::optional<std::string> optionalText(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return found->get<std::string>();
}

// Every entry of the file, or nullopt when the file is not an array of entries. An entry whose date
// cannot be represented is left out.
std::optional<std::vector<Entry>> decode(const std::vector<std::uint8_t>& bytes) {
    try {
        const nlohmann::json document = core::parseStrictJson(std::span(bytes));
        if (!document.is_array()) return std::nullopt;
        std::vector<Entry> entries;
        for (const nlohmann::json& item : document) {
            if (!item.is_object()) return std::nullopt;
            const nlohmann::json& updatedAt = item.at("updatedAt");
            if (!updatedAt.is_number()) return std::nullopt;
            Entry entry{.sessionId = item.at("sessionId").get<std::string>(),
                        .hostId = item.at("hostId").get<std::string>(),
                        .state = item.at("state").get<std::string>(),
                        .pathType = optionalText(item, "pathType"),
                        .closeReason = optionalText(item, "closeReason"),
                        .updatedAt = {}};
            const std::optional<core::WallPoint> time = wallTime(updatedAt.get<double>());
            if (!time) continue;
            entry.updatedAt = *time;
            entries.push_back(std::move(entry));
        }
        return entries;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string encode(const std::vector<Entry>& entries) {
    nlohmann::json document = nlohmann::json::array();
    for (const Entry& entry : entries) {
        nlohmann::json object = {{"sessionId", entry.sessionId},
                                 {"hostId", entry.hostId},
                                 {"state", entry.state},
                                 {"updatedAt", storedSeconds(entry.updatedAt)}};
        if (entry.pathType) object["pathType"] = *entry.pathType;
        if (entry.closeReason) object["closeReason"] = *entry.closeReason;
        document.push_back(std::move(object));
    }
    return document.dump();
}

std::vector<Entry> load(const std::filesystem::path& url, core::WallPoint now) {
    std::error_code error;
    const auto size = std::filesystem::file_size(url, error);
    // An oversized file stays until the first write replaces it.
    if (!error && size > HostSessionDiagnosticJournal::maximumBytes) return {};
    std::optional<std::vector<Entry>> decoded;
    try {
        if (const auto bytes = core::readRegularFile(url, HostSessionDiagnosticJournal::maximumBytes)) {
            decoded = decode(*bytes);
        }
    } catch (const std::exception&) {
    }
    if (!decoded) return {};
    std::vector<Entry> kept;
    for (Entry& entry : *decoded) {
        if (HostSessionDiagnosticJournal::isValid(entry) && !tooOld(entry, now)) kept.push_back(std::move(entry));
    }
    if (kept.size() > HostSessionDiagnosticJournal::maximumEntries) {
        kept.erase(kept.begin(), kept.end() - HostSessionDiagnosticJournal::maximumEntries);
    }
    // This process did not see those sessions end.
    for (Entry& entry : kept) {
        if (entry.state == closed) continue;
        entry.state = interrupted;
        entry.closeReason = std::string(interruptedReason);
    }
    return kept;
}

}  // namespace

bool HostSessionDiagnosticJournal::isValid(const Entry& entry) {
    return isUuid(entry.sessionId) && isUuid(entry.hostId) &&
           (isOneOf(entry.state, recordableStates) || entry.state == interrupted) &&
           (!entry.pathType || isOneOf(*entry.pathType, paths)) && (!entry.closeReason || isCloseReason(*entry.closeReason));
}

std::shared_ptr<HostSessionDiagnosticJournal> HostSessionDiagnosticJournal::applicationSupport(
    const platform::PlatformPaths& paths, asio::any_io_executor blocking, core::Clock& clock) {
    const std::filesystem::path directory = paths.lumorraSupport() / "remote-host";
    return create(directory / "session-diagnostics.json", clock.wall(), directory / "active-session.json",
                  std::move(blocking), clock);
}

std::shared_ptr<HostSessionDiagnosticJournal> HostSessionDiagnosticJournal::create(
    std::filesystem::path url, core::WallPoint now, std::optional<std::filesystem::path> presenceURL,
    asio::any_io_executor blocking, core::Clock& clock) {
    return std::make_shared<HostSessionDiagnosticJournal>(Key{}, std::move(url), now, std::move(presenceURL),
                                                          std::move(blocking), clock);
}

HostSessionDiagnosticJournal::HostSessionDiagnosticJournal(Key, std::filesystem::path url, core::WallPoint now,
                                                           std::optional<std::filesystem::path> presenceURL,
                                                           asio::any_io_executor blocking, core::Clock& clock)
    : url_(std::move(url)),
      clock_(clock),
      strand_(asio::make_strand(blocking)),
      entries_(load(url_, now)),
      presence_(presenceURL ? ActivePresence::create(std::move(*presenceURL), blocking, clock) : nullptr) {}

void HostSessionDiagnosticJournal::record(std::string_view sessionId, std::string_view hostId,
                                          std::optional<std::string_view> state,
                                          std::optional<std::string_view> pathType,
                                          std::optional<std::string_view> closeReason, core::WallPoint now) {
    if (!isUuid(sessionId) || !isUuid(hostId)) return;
    if (state && !isOneOf(*state, recordableStates)) return;
    if (pathType && !isOneOf(*pathType, paths)) return;
    if (closeReason && !isCloseReason(*closeReason)) return;

    bool scheduleWrite = false;
    {
        const std::scoped_lock lock(mutex_);
        std::erase_if(entries_, [now](const Entry& entry) { return tooOld(entry, now); });
        const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
            return entry.sessionId == sessionId && entry.hostId == hostId;
        });
        if (found != entries_.end() && found->state == closed) return;
        Entry entry = found != entries_.end()
                          ? std::move(*found)
                          : Entry{std::string(sessionId), std::string(hostId), "signaling", std::nullopt, std::nullopt, now};
        if (state) entry.state = *state;
        if (pathType) entry.pathType = std::string(*pathType);
        if (closeReason) entry.closeReason = std::string(*closeReason);
        entry.updatedAt = now;
        if (presence_) presence_->set(entry.sessionId, entry.state != closed);
        if (found != entries_.end()) entries_.erase(found);
        entries_.push_back(std::move(entry));
        while (entries_.size() > maximumEntries) entries_.erase(entries_.begin());
        if (!writeScheduled_) {
            writeScheduled_ = true;
            scheduleWrite = true;
        }
    }
    if (!scheduleWrite) return;
    asio::co_spawn(
        strand_,
        [](std::shared_ptr<HostSessionDiagnosticJournal> self) -> asio::awaitable<void> {
            co_await core::Timer(self->clock_).wait(writeDelay);
            self->persist();
        }(shared_from_this()),
        asio::detached);
}

std::vector<Entry> HostSessionDiagnosticJournal::snapshot() const {
    const std::scoped_lock lock(mutex_);
    return entries_;
}

asio::awaitable<void> HostSessionDiagnosticJournal::flush() {
    co_await asio::co_spawn(
        strand_,
        [](std::shared_ptr<HostSessionDiagnosticJournal> self) -> asio::awaitable<void> {
            self->persist();
            co_return;
        }(shared_from_this()),
        asio::use_awaitable);
}

void HostSessionDiagnosticJournal::persist() {
    std::vector<Entry> entries;
    {
        const std::scoped_lock lock(mutex_);
        writeScheduled_ = false;
        entries = entries_;
    }
    std::string data;
    try {
        data = encode(entries);
    } catch (const std::exception&) {
        return;
    }
    if (data.size() > maximumBytes) return;
    try {
        core::createPrivateDirectory(url_.parent_path());
        core::writeFileAtomically(url_, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    } catch (const std::exception&) {
        return;
    }
    std::error_code ignored;
    std::filesystem::permissions(url_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ignored);
}

}  // namespace lumorra::host

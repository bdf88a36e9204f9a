#include "LumorraRemoteMac/agent/HostCursorSessionStore.h"

#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/process/SpawnedChild.h"
#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <limits>
#include <span>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace lumorra::host {
namespace {

constexpr std::size_t kErrorHeadBytes = 160;

// An owner-only file made for this run; closed and deleted when it goes, whatever happened.
class RunFile {
public:
    explicit RunFile(std::filesystem::path path) : path_(std::move(path)) {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    ~RunFile() {
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(path_.c_str());
        }
    }
    RunFile(const RunFile&) = delete;
    RunFile& operator=(const RunFile&) = delete;

    int fd() const noexcept { return fd_; }

    // Up to `limit` bytes from the start, and the whole size; none when unreadable.
    std::optional<std::pair<std::string, std::size_t>> head(std::size_t limit) const {
        struct stat facts {};
        if (fd_ < 0 || ::fstat(fd_, &facts) != 0) return std::nullopt;
        const auto size = static_cast<std::size_t>(facts.st_size);
        std::string bytes(std::min(size, limit), '\0');
        std::size_t got = 0;
        while (got < bytes.size()) {
            const auto n = ::pread(fd_, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::nullopt;
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return std::pair{std::move(bytes), size};
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

long long elapsedMs(core::WallPoint start, core::WallPoint now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
}

// The regular file itself: a link, even to a good database, is refused.
bool isSafeDatabase(const std::filesystem::path& database) {
    struct stat facts {};
    if (::lstat(database.c_str(), &facts) != 0) return false;
    return S_ISREG(facts.st_mode) && ::access(database.c_str(), R_OK) == 0;
}

// The first bytes of the error file as one line of text.
std::string errHead(const RunFile& file) {
    const auto head = file.head(kErrorHeadBytes);
    if (!head) return {};
    std::string text = core::repairedUtf8(head->first);
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

std::optional<std::string> string(const nlohmann::json& row, std::string_view column) {
    const auto found = row.find(column);
    if (found == row.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::int64_t integer(const nlohmann::json& row, std::string_view column) {
    const auto found = row.find(column);
    if (found == row.end()) return 0;
    if (found->is_number_integer()) return found->get<std::int64_t>();
    if (found->is_number_float()) {
        const double value = found->get<double>();
        if (!std::isfinite(value) || std::abs(value) >= 9.2e18) return 0;
        return static_cast<std::int64_t>(value);
    }
    if (found->is_string()) {
        const auto& text = found->get_ref<const std::string&>();
        std::int64_t value = 0;
        const char* end = text.data() + text.size();
        const auto [at, error] = std::from_chars(text.data() + (!text.empty() && text[0] == '+'), end, value);
        if (error == std::errc{} && at == end && !text.empty()) return value;
    }
    return 0;
}

}  // namespace

const std::string_view HostCursorSessionStore::query =
    "SELECT CAST(i.value AS TEXT) AS selectedAgent, CAST(h.value AS TEXT) AS composerValue, "
    "h.isSubagent AS isSubagent FROM ItemTable AS i JOIN composerHeaders AS h "
    "ON lower(h.composerId) = lower(CAST(i.value AS TEXT)) "
    "WHERE i.key = 'cursor/glass.selectedAgent' LIMIT 1;";

HostCursorSessionStore::HostCursorSessionStore(Services services) : services_(std::move(services)) {}

core::asio::awaitable<std::optional<HostCursorSessionStore::Row>> HostCursorSessionStore::read(
    std::filesystem::path database) const {
    if (!isSafeDatabase(database)) co_return std::nullopt;
    const auto trace = [this](const std::string& outcome) {
        if (services_.log) services_.log->log("cursor store outcome=" + outcome);
    };

    std::optional<nlohmann::json> row;
    {
        // Declared before the child, so the files go only once the child is reaped.
        const std::string name = "cursor-store-" + core::Uuid::random().upperText();
        const RunFile output(services_.temporaryRoot / name);
        const RunFile errors(services_.temporaryRoot / (name + ".err"));
        if (output.fd() < 0 || errors.fd() < 0) {
            trace("spawn_failed");
            co_return std::nullopt;
        }
        core::SpawnedChildSpec spec{services_.shell.string(),
                                    {"-readonly", "-batch", "-json", "-cmd", ".timeout 1500",
                                     std::filesystem::absolute(database).string(), std::string(query)},
                                    std::nullopt,
                                    std::nullopt,
                                    true,
                                    false};
        spec.outputDescriptor = output.fd();
        spec.errorDescriptor = errors.fd();
        const auto start = services_.clock.wall();
        std::unique_ptr<core::SpawnedChild> child;
        try {
            child = core::SpawnedChild::spawn(spec);
        } catch (const std::exception&) {
            trace("spawn_failed");
            co_return std::nullopt;
        }
        core::SpawnedChild& running = *child;
        const core::Timer timer(services_.clock);
        auto deadline = [&running, &timer]() -> core::asio::awaitable<std::int32_t> {
            co_await timer.wait(terminateAfter);
            running.signalGroupOrChild(SIGTERM);
            co_await timer.wait(killAfter - terminateAfter);
            running.signalGroupOrChild(SIGKILL);
            co_return co_await running.waitForExit();
        };
        const std::int32_t status = co_await core::race(running.waitForExit(), deadline());
        if (child->endingSignal()) {
            trace("deadline_killed elapsedMs=" + std::to_string(elapsedMs(start, services_.clock.wall())));
            co_return std::nullopt;
        }
        if (status != 0) {
            trace("exit_" + std::to_string(status) + " stderr=" + errHead(errors));
            co_return std::nullopt;
        }
        const auto text = output.head(maximumOutputBytes + 1);
        if (!text || text->second == 0) {
            trace("empty");
            co_return std::nullopt;
        }
        if (text->second > maximumOutputBytes) {
            trace("oversize bytes=" + std::to_string(text->second));
            co_return std::nullopt;
        }
        nlohmann::json rows;
        try {
            rows = core::parseStrictJson(std::string_view(text->first));
        } catch (const std::exception&) {
        }
        if (!rows.is_array() || !std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.is_object(); })) {
            trace("bad_json bytes=" + std::to_string(text->second));
            co_return std::nullopt;
        }
        if (rows.size() != 1) {
            trace("row_count_" + std::to_string(rows.size()));
            co_return std::nullopt;
        }
        row = std::move(rows[0]);
    }

    const auto selected = string(*row, "selectedAgent");
    if (!selected) co_return std::nullopt;
    const std::string agent(core::trimmedWhiteSpaceByCodePoint(*selected));
    if (agent.empty() || !core::Uuid::fromText(agent)) co_return std::nullopt;
    const auto composer = string(*row, "composerValue");
    if (!composer) co_return std::nullopt;
    const std::string value(core::trimmedWhiteSpaceByCodePoint(*composer));
    if (value.empty()) co_return std::nullopt;
    co_return Row{agent, value, integer(*row, "isSubagent")};
}

}  // namespace lumorra::host

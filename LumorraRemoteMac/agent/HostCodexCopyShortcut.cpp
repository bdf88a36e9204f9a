#include "LumorraRemoteMac/agent/HostCodexCopyShortcut.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/agent/HostCodexCopyCatalog.h"
#include "LumorraRemoteProtocol/agent/RemoteCodexCopyPolicy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

namespace lumorra::host {

namespace {

constexpr std::string_view codexHomeVariable = "CODEX_HOME=";

bool sameFile(const struct ::stat& a, const struct ::stat& b) {
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Exactly `count` bytes at `offset`, or none.
std::optional<std::vector<std::uint8_t>> readAt(int fd, std::uint64_t offset, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

// The environment of an argument area: the count, the executable path, its NUL padding, that many
// arguments, then the entries. None when the area ends before the entries.
std::optional<std::string_view> environmentOf(const std::vector<std::uint8_t>& area, std::int32_t maximumCount) {
    std::int32_t count = 0;
    if (area.size() <= sizeof count) return std::nullopt;
    std::memcpy(&count, area.data(), sizeof count);
    if (count < 1 || count > maximumCount) return std::nullopt;
    std::string_view rest(reinterpret_cast<const char*>(area.data()) + sizeof count, area.size() - sizeof count);
    std::size_t at = rest.find('\0');
    if (at == std::string_view::npos) return std::nullopt;
    at = rest.find_first_not_of('\0', at);
    for (std::int32_t argument = 0; argument < count; ++argument) {
        if (at == std::string_view::npos) return std::nullopt;
        at = rest.find('\0', at);
        if (at == std::string_view::npos) return std::nullopt;
        ++at;
    }
    return rest.substr(at);
}

}  // namespace

HostCodexCopyShortcut::HostCodexCopyShortcut(Services services) : services_(std::move(services)) {}

std::optional<bool> HostCodexCopyShortcut::supportsCopyRoute(const std::filesystem::path& bundle,
                                                            core::ContinuousPoint deadline,
                                                            const std::function<bool()>& cancelled) {
    const core::Clock& clock = services_.clock;
    const core::ContinuousPoint start = clock.continuous();
    std::string_view outcome = "unreadable";
    const auto isCancelled = [&] { return cancelled && cancelled(); };
    const auto decide = [&]() -> std::optional<bool> {
        const std::filesystem::path path = bundle / "Contents" / "Resources" / "app.asar";
        core::FileSystem& fs = core::FileSystem::system();
        const int opened = fs.open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
        if (opened < 0) return std::nullopt;
        const core::FileDescriptor fd(fs, opened);
        struct ::stat first {};
        if (fs.fstat(fd.get(), first) != 0 || !S_ISREG(first.st_mode) || first.st_size < 1) return std::nullopt;

        const CopyRouteCache key{path.string(),          static_cast<std::uint64_t>(first.st_ino),
                                 first.st_mtim.tv_sec,   first.st_mtim.tv_nsec,
                                 first.st_size,          false};
        if (copyRouteCache_ && copyRouteCache_->path == key.path && copyRouteCache_->inode == key.inode &&
            copyRouteCache_->mtimeSeconds == key.mtimeSeconds &&
            copyRouteCache_->mtimeNanoseconds == key.mtimeNanoseconds && copyRouteCache_->size == key.size) {
            outcome = "cached";
            return copyRouteCache_->ok;
        }

        const std::function<bool()> isCurrent = [&] { return !isCancelled() && clock.continuous() < deadline; };
        const HostCodexCopyCatalog::Read read = [&](std::uint64_t offset, std::size_t count) {
            return readAt(fd.get(), offset, count);
        };
        const auto answer =
            HostCodexCopyCatalog::supportsCopy(static_cast<std::uint64_t>(first.st_size), isCurrent, read);
        if (!answer) {
            outcome = "cancelled_or_unreadable";
            return std::nullopt;
        }
        // The answer holds only for the file that was read, and only while it is still wanted.
        struct ::stat again {};
        struct ::stat named {};
        if (fs.fstat(fd.get(), again) != 0 || ::stat(path.c_str(), &named) != 0 || !sameFile(first, again) ||
            !sameFile(first, named) || isCancelled() || clock.continuous() > deadline) {
            outcome = "changed_or_expired";
            return std::nullopt;
        }
        CopyRouteCache settled = key;
        settled.ok = *answer;
        copyRouteCache_ = std::move(settled);
        outcome = *answer ? "supported" : "unsupported";
        return answer;
    };
    const std::optional<bool> result = decide();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.continuous() - start);
    services_.log.log("agent resolution codex catalog outcome=" + std::string(outcome) +
                      " elapsedMs=" + std::to_string(elapsed.count()));
    return result;
}

std::optional<std::filesystem::path> HostCodexCopyShortcut::keybindingsFolder(std::int32_t pid) const {
    const auto area = services_.processes.argumentArea(pid, maximumArgumentBytes);
    if (!area || area->size() < 5) return std::nullopt;
    const auto environment = environmentOf(*area, maximumArgumentCount);
    if (!environment) return std::nullopt;
    for (std::size_t start = 0; start < environment->size();) {
        const std::size_t end = std::min(environment->find('\0', start), environment->size());
        if (end > start) {
            const std::string entry = core::repairedUtf8(environment->substr(start, end - start));
            if (entry.starts_with(codexHomeVariable)) {
                const std::string value = entry.substr(codexHomeVariable.size());
                if (value.empty()) break;
                if (!value.starts_with('/') || value.size() > maximumCodexHomeBytes) return std::nullopt;
                return std::filesystem::path(value);
            }
        }
        start = end + 1;
    }
    return services_.home / ".codex";
}

bool HostCodexCopyShortcut::defaultShortcutIsAvailable(std::int32_t pid) const {
    const auto folder = keybindingsFolder(pid);
    if (!folder) return false;
    std::optional<std::vector<std::uint8_t>> keymap;
    try {
        keymap = core::readRegularFile(*folder / "keybindings.json", maximumKeymapBytes);
    } catch (const core::FileError&) {
        return false;
    }
    // No file: the app's defaults apply. An empty one reads as nothing at all, which is no keymap.
    if (!keymap) return true;
    if (keymap->empty()) return false;
    return protocol::RemoteCodexCopyPolicy::allowsDefaultShortcut(std::span<const std::uint8_t>(*keymap));
}

bool HostCodexCopyShortcut::supportedKeyboardLayout() const {
    const auto id = services_.layout.currentLayoutId();
    return id && (*id == "com.apple.keylayout.ABC" || *id == "com.apple.keylayout.US");
}

}  // namespace lumorra::host

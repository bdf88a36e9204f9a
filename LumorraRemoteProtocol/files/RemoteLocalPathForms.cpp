#include "files/RemoteLocalPathForms.h"

#include "LumorraCore/text/StandardizedPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol::RemoteLocalPathForms {

namespace fs = std::filesystem;

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int maximumLinks = 40;

void pushComponents(std::vector<std::string>& pending, const fs::path& path) {
    std::vector<std::string> parts;
    for (const fs::path& part : path.relative_path()) {
        if (!part.empty()) parts.push_back(part.string());
    }
    // The stack is consumed from the back.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
}

std::optional<std::string> linkText(const fs::path& link) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (length < 0) return std::nullopt;
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

fs::path standardized(const fs::path& location) { return core::standardizedPath(location); }

fs::path resolved(const fs::path& location) {
    const fs::path start = core::standardizedPath(location);
    if (!start.is_absolute()) return start;

    std::vector<std::string> pending;
    pushComponents(pending, start);
    fs::path current = "/";
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            current = current.parent_path();
            continue;
        }
        const fs::path next = current / name;
        struct ::stat facts {};
        const bool exists = ::lstat(next.c_str(), &facts) == 0;
        if (exists && !S_ISLNK(facts.st_mode)) {
            current = next;
            continue;
        }
        const std::optional<std::string> target =
            exists && links < maximumLinks ? linkText(next) : std::nullopt;
        if (!target) {
            // Missing, unreadable or too many links: the rest stays as written.
            current = next;
            while (!pending.empty()) {
                current /= pending.back();
                pending.pop_back();
            }
            break;
        }
        ++links;
        const fs::path targetPath(*target);
        if (targetPath.is_absolute()) current = "/";
        pushComponents(pending, targetPath);
    }
    return core::standardizedPath(current);
}

}  // namespace lumorra::protocol::RemoteLocalPathForms

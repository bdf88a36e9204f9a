#include "LumorraPlatform/system/SystemMachineFacts.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string_view>

namespace lumorra::platform {

namespace {

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

std::optional<std::string> fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// One value of a KEY=VALUE file in the shell-like form of os-release and machine-info: double quotes
// with backslash escapes, single quotes taken literally, or a bare word.
std::optional<std::string> assignment(const std::filesystem::path& path, std::string_view key) {
    const auto text = fileText(path);
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::string line;
    std::optional<std::string> found;
    while (std::getline(lines, line)) {
        const std::string_view entry = trimmed(line);
        if (entry.empty() || entry.front() == '#') continue;
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos || trimmed(entry.substr(0, equals)) != key) continue;
        const std::string_view raw = trimmed(entry.substr(equals + 1));
        std::string value;
        if (!raw.empty() && raw.front() == '"') {
            for (std::size_t i = 1; i < raw.size() && raw[i] != '"'; ++i) {
                if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
                value += raw[i];
            }
        } else if (!raw.empty() && raw.front() == '\'') {
            const auto end = raw.find('\'', 1);
            value = std::string(raw.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
        } else {
            value = std::string(raw);
        }
        found = std::move(value);  // the last assignment wins, as in a shell
    }
    return found;
}

}  // namespace

std::optional<std::string> SystemMachineFacts::model() const {
    const auto text = fileText(root_ / "sys/class/dmi/id/product_name");
    if (!text) return std::nullopt;
    const std::string_view name = trimmed(*text);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> SystemMachineFacts::localizedHostName() const {
    if (const auto pretty = assignment(root_ / "etc/machine-info", "PRETTY_HOSTNAME")) {
        const std::string_view name = trimmed(*pretty);
        if (!name.empty()) return std::string(name);
    }
    return hostName();
}

std::optional<std::string> SystemMachineFacts::hostName() const {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name);
}

std::string SystemMachineFacts::systemVersion() const {
    std::string version = "Linux";
    if (const auto pretty = assignment(root_ / "etc/os-release", "PRETTY_NAME"); pretty && !trimmed(*pretty).empty()) {
        version = std::string(trimmed(*pretty));
    }
    utsname system{};
    if (::uname(&system) == 0 && system.release[0] != '\0') {
        version += ", kernel ";
        version += system.release;
    }
    return version;
}

}  // namespace lumorra::platform

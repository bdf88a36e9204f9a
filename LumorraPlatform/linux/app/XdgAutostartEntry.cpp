#include "LumorraPlatform/app/XdgAutostartEntry.h"

#include "LumorraCore/files/OwnerOnlyFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <span>

namespace lumorra::platform {

namespace {

constexpr std::size_t maximumEntryBytes = 64 * 1024;
constexpr std::string_view reservedCharacters = " \t\n\"'\\><~|&;$*?#()`";

// The Desktop Entry string escapes of a value.
std::string escapedValue(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

XdgAutostartEntry::XdgAutostartEntry(std::filesystem::path folder, std::string fileName, std::string applicationName,
                                     core::FileSystem& fs)
    : folder_(std::move(folder)), fileName_(std::move(fileName)), applicationName_(std::move(applicationName)),
      fs_(&fs) {}

std::filesystem::path XdgAutostartEntry::autostartFolder(const PlatformPaths& paths,
                                                         const EnvironmentLookup& environment) {
    const std::optional<std::string> configHome = environment ? environment("XDG_CONFIG_HOME") : std::nullopt;
    if (configHome && !configHome->empty() && std::filesystem::path(*configHome).is_absolute()) {
        return std::filesystem::path(*configHome) / "autostart";
    }
    return paths.home() / ".config" / "autostart";
}

std::string XdgAutostartEntry::execArgument(std::string_view argument) {
    std::string quoted;
    if (argument.empty() || argument.find_first_of(reservedCharacters) != std::string_view::npos) {
        quoted += '"';
        for (const char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    } else {
        quoted = argument;
    }
    std::string fieldSafe;
    for (const char c : quoted) {
        fieldSafe += c;
        if (c == '%') fieldSafe += '%';
    }
    return escapedValue(fieldSafe);
}

std::string XdgAutostartEntry::contents(const std::string& executable) const {
    return "[Desktop Entry]\nType=Application\nName=" + escapedValue(applicationName_) +
           "\nExec=" + execArgument(executable) + "\nTerminal=false\n";
}

void XdgAutostartEntry::install(const std::string& executable) const {
    core::createPrivateDirectory(folder_, {.durable = true}, *fs_);
    const std::string text = contents(executable);
    core::writeFileAtomically(path(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), {},
                              *fs_);
}

bool XdgAutostartEntry::runs(const std::string& executable) const {
    try {
        struct ::stat status {};
        if (::lstat(path().c_str(), &status) != 0 || status.st_uid != ::geteuid()) return false;
        const auto bytes = core::readRegularFile(path(), maximumEntryBytes);
        if (!bytes) return false;
        const std::string text(bytes->begin(), bytes->end());
        const std::string line = "\nExec=" + execArgument(executable) + "\n";
        return text.find(line) != std::string::npos;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace lumorra::platform

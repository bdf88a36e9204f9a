#include "LumorraPlatform/app/ProcProcessTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

namespace lumorra::platform {

namespace {

namespace fs = std::filesystem;

// Up to `limit` bytes of a file; /proc files report no size, so it reads until the end.
std::optional<std::string> readPrefix(const fs::path& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::string text;
    std::array<char, 4096> chunk;
    bool failed = false;
    while (text.size() < limit) {
        const ssize_t count = ::read(fd, chunk.data(), std::min(chunk.size(), limit - text.size()));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) failed = true;
        if (count <= 0) break;
        text.append(chunk.data(), static_cast<std::size_t>(count));
    }
    ::close(fd);
    if (failed) return std::nullopt;
    return text;
}

template <class T>
std::optional<T> number(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool isProcessId(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct StatFields {
    std::int32_t pid = 0;
    std::int32_t parentPid = 0;
    std::int32_t processGroup = 0;
    std::int32_t terminalNumber = 0;
    std::int32_t foregroundGroup = 0;
    std::uint64_t startTicks = 0;
};

// "pid (comm) state ppid pgrp session tty_nr tpgid ... starttime ...": the name may hold spaces and
// parentheses, so the fields are read after the last ")".
std::optional<StatFields> parseStat(std::string_view text) {
    const auto open = text.find(" (");
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    StatFields fields;
    const auto pid = number<std::int32_t>(text.substr(0, open));
    if (!pid) return std::nullopt;
    fields.pid = *pid;

    // Fields counted from the state letter: 1 ppid, 2 pgrp, 4 tty_nr, 5 tpgid, 19 starttime.
    std::array<std::string_view, 20> parts;
    std::size_t count = 0;
    std::string_view rest = text.substr(close + 1);
    while (count < parts.size()) {
        const auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const auto end = std::min(rest.find_first_of(" \n"), rest.size());
        parts[count++] = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    if (count < parts.size()) return std::nullopt;
    const auto ppid = number<std::int32_t>(parts[1]);
    const auto pgrp = number<std::int32_t>(parts[2]);
    const auto tty = number<std::int32_t>(parts[4]);
    const auto tpgid = number<std::int32_t>(parts[5]);
    const auto start = number<std::uint64_t>(parts[19]);
    if (!ppid || !pgrp || !tty || !tpgid || !start) return std::nullopt;
    fields.parentPid = *ppid;
    fields.processGroup = *pgrp;
    fields.terminalNumber = *tty;
    fields.foregroundGroup = *tpgid;
    fields.startTicks = *start;
    return fields;
}

// The kernel packs tty_nr as minor bits 0-7 and 20-31 around major bits 8-19, unlike glibc's dev_t.
std::optional<dev_t> terminalDevice(std::int32_t terminalNumber) {
    if (terminalNumber == 0) return std::nullopt;
    const auto packed = static_cast<std::uint32_t>(terminalNumber);
    const unsigned major = (packed >> 8) & 0xfffu;
    const unsigned minor = (packed & 0xffu) | ((packed >> 12) & 0xfff00u);
    return makedev(major, minor);
}

std::optional<StatFields> readStat(const fs::path& procRoot, std::int32_t pid) {
    const auto text = readPrefix(procRoot / std::to_string(pid) / "stat", 4096);
    if (!text) return std::nullopt;
    auto fields = parseStat(*text);
    if (!fields || fields->pid != pid) return std::nullopt;
    return fields;
}

std::optional<std::int64_t> bootTime(const fs::path& procRoot) {
    const auto text = readPrefix(procRoot / "stat", 1 << 20);
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        if (line.starts_with("btime ")) return number<std::int64_t>(line.substr(6));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return std::nullopt;
}

std::optional<std::string> processLink(const fs::path& procRoot, std::int32_t pid, const char* name) {
    std::error_code error;
    auto target = fs::read_symlink(procRoot / std::to_string(pid) / name, error);
    if (error || target.empty()) return std::nullopt;
    return target.string();
}

std::optional<std::string> executableLink(const fs::path& procRoot, std::int32_t pid) {
    return processLink(procRoot, pid, "exe");
}

std::optional<std::string> matchingDevice(const fs::path& folder, const std::string& prefix, dev_t device,
                                          bool ttyEntriesOnly) {
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (ttyEntriesOnly && !name.starts_with("tty")) continue;
        struct ::stat status {};
        if (::lstat(entry->path().c_str(), &status) != 0) continue;
        if (S_ISCHR(status.st_mode) && status.st_rdev == device) return prefix + name;
    }
    return std::nullopt;
}

}  // namespace

ProcProcessTable::ProcProcessTable(std::filesystem::path procRoot, std::filesystem::path deviceRoot)
    : procRoot_(std::move(procRoot)), deviceRoot_(std::move(deviceRoot)) {}

std::vector<std::int32_t> ProcProcessTable::processIDs(std::optional<dev_t> terminal, std::size_t maximum) const {
    std::vector<std::int32_t> all;
    std::error_code error;
    for (fs::directory_iterator entry(procRoot_, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!isProcessId(name)) continue;
        if (const auto pid = number<std::int32_t>(name)) all.push_back(*pid);
    }
    std::sort(all.begin(), all.end());

    std::vector<std::int32_t> listed;
    for (const std::int32_t pid : all) {
        if (listed.size() >= maximum) break;
        if (terminal) {
            const auto fields = readStat(procRoot_, pid);
            if (!fields || terminalDevice(fields->terminalNumber) != terminal) continue;
        }
        listed.push_back(pid);
    }
    return listed;
}

std::optional<std::string> ProcProcessTable::name(std::int32_t pid) const {
    std::string name;
    if (const auto executable = executableLink(procRoot_, pid)) name = fs::path(*executable).filename().string();
    if (name.empty()) {
        auto comm = readPrefix(procRoot_ / std::to_string(pid) / "comm", maximumNameBytes + 1);
        if (!comm) return std::nullopt;
        if (comm->ends_with('\n')) comm->pop_back();
        name = std::move(*comm);
    }
    if (name.empty()) return std::nullopt;
    if (name.size() > maximumNameBytes) name.resize(maximumNameBytes);
    return name;
}

std::optional<std::vector<std::uint8_t>> ProcProcessTable::argumentArea(std::int32_t pid, std::size_t maximum) const {
    const fs::path folder = procRoot_ / std::to_string(pid);
    const auto executable = executableLink(procRoot_, pid);
    if (!executable) return std::nullopt;
    const std::size_t fixed = sizeof(std::int32_t) + executable->size() + 1;
    if (fixed > maximum) return std::nullopt;
    const auto arguments = readPrefix(folder / "cmdline", maximum - fixed + 1);
    if (!arguments) return std::nullopt;
    // Every argument is NUL-terminated; a process that rewrote its arguments may have left the last one open.
    const bool open = !arguments->empty() && arguments->back() != '\0';
    const std::size_t argumentBytes = arguments->size() + (open ? 1 : 0);
    if (fixed + argumentBytes > maximum) return std::nullopt;
    auto environment = readPrefix(folder / "environ", maximum - fixed - argumentBytes + 1);
    if (!environment) return std::nullopt;
    if (environment->size() > maximum - fixed - argumentBytes) {
        // Over the budget: keep whole entries only, so no variable is read cut short.
        environment->resize(maximum - fixed - argumentBytes);
        const auto lastEnd = environment->rfind('\0');
        environment->resize(lastEnd == std::string::npos ? 0 : lastEnd + 1);
    }

    const auto count = static_cast<std::int32_t>(std::count(arguments->begin(), arguments->end(), '\0') + (open ? 1 : 0));
    std::vector<std::uint8_t> area(sizeof count);
    std::memcpy(area.data(), &count, sizeof count);
    const auto append = [&area](std::string_view bytes) { area.insert(area.end(), bytes.begin(), bytes.end()); };
    append(*executable);
    area.push_back(0);
    append(*arguments);
    if (open) area.push_back(0);
    append(*environment);
    return area;
}

std::optional<ProcessRecord> ProcProcessTable::record(std::int32_t pid) const {
    if (pid < 1) return std::nullopt;
    const auto fields = readStat(procRoot_, pid);
    const auto boot = bootTime(procRoot_);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!fields || !boot || ticksPerSecond <= 0) return std::nullopt;
    const auto hz = static_cast<std::uint64_t>(ticksPerSecond);
    ProcessRecord record;
    record.pid = fields->pid;
    record.parentPid = fields->parentPid;
    record.processGroup = fields->processGroup;
    record.terminal = terminalDevice(fields->terminalNumber);
    // Linux says -1 for a terminal without a foreground group, as for no terminal.
    record.terminalForegroundGroup = record.terminal ? std::max(fields->foregroundGroup, 0) : 0;
    record.startSeconds = *boot + static_cast<std::int64_t>(fields->startTicks / hz);
    record.startMicroseconds = static_cast<std::int32_t>((fields->startTicks % hz) * 1'000'000 / hz);
    return record;
}

std::optional<std::string> ProcProcessTable::executablePath(std::int32_t pid) const {
    if (pid < 1) return std::nullopt;
    return executableLink(procRoot_, pid);
}

std::optional<uid_t> ProcProcessTable::user(std::int32_t pid) const {
    if (pid < 1) return std::nullopt;
    struct ::stat status {};
    if (::stat((procRoot_ / std::to_string(pid)).c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
    return status.st_uid;
}

std::optional<std::string> ProcProcessTable::workingDirectory(std::int32_t pid) const {
    if (pid < 1) return std::nullopt;
    return processLink(procRoot_, pid, "cwd");
}

std::optional<std::string> ProcProcessTable::deviceName(dev_t device) const {
    if (auto name = matchingDevice(deviceRoot_ / "pts", "pts/", device, false)) return name;
    return matchingDevice(deviceRoot_, "", device, true);
}

}  // namespace lumorra::platform

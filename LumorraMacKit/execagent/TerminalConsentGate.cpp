/*
 * Lets one terminal consent prompt run at a time, with a cooldown between them, and judges whether
 * the caller sits in the frontmost application's terminal. withPermit locks a file whose content
 * is a deadline in seconds since the epoch, refuses while that deadline is pending, and records a
 * new one both before and after the prompt. callerIsInteractive checks the terminal first and then
 * climbs the parent processes in search of the frontmost pid. The lock is held across the whole
 * prompt, so concurrent requests are turned away instead of queued.
 */
#include "LumorraMacKit/execagent/TerminalConsentGate.h"

#include "LumorraCore/text/CLocaleNumber.h"
#include "LumorraCore/text/ShortestDecimal.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraPlatform/app/RunningApplications.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

namespace lumorra::mackit {

namespace {

// Unlocks and closes on every way out.
class LockFile {
public:
    // Takes ownership of fd, so code using this object must not close the descriptor itself.
    LockFile(core::FileSystem& fs, int fd) : fs_(fs), fd_(fd) {}
    ~LockFile() {
        // An flock belongs to the open file description, so closing alone would leave it held if a
        // forked child still had a duplicate.
        if (locked_) fs_.flock(fd_, LOCK_UN);
        fs_.close(fd_);
    }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    int fd() const { return fd_; }
    void markLocked() { locked_ = true; }

private:
    core::FileSystem& fs_;
    int fd_;
    bool locked_ = false;
};

// Reads up to deadlineReadBytes from the start, across short reads. An empty file gives an empty
// string; nullopt means the read failed.
std::optional<std::string> readHead(core::FileSystem& fs, int fd) {
    if (fs.lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
    std::vector<std::uint8_t> buffer(TerminalConsentGate::deadlineReadBytes);
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t n = fs.read(fd, std::span(buffer).subspan(filled));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return core::repairedUtf8(std::string_view(reinterpret_cast<const char*>(buffer.data()), filled));
}

// Writes now + `seconds` as the whole content and flushes it.
bool recordDeadline(core::FileSystem& fs, int fd, const TerminalConsentGate::Clock& now, double seconds) {
    const std::string text = core::shortestDecimal(now() + seconds);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::size_t written = 0;
    while (written < bytes.size()) {
        // Writes at explicit offsets because readHead has moved the file position.
        const ssize_t n = fs.pwrite(fd, bytes.subspan(written), static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes written counts as failure, otherwise the loop could spin forever.
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    // Cutting to length removes the tail of a longer old value: writing 1700000031 over
    // 1700000030.25 would otherwise leave .25 behind.
    return fs.ftruncate(fd, static_cast<off_t>(text.size())) == 0 && fs.fsync(fd) == 0;
}

}  // namespace

double TerminalConsentGate::currentTime() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<double> TerminalConsentGate::deadline(std::string_view content) {
    const std::optional<double> value = core::cLocaleNumber(std::string(content));
    // Content that is not a finite number means no pending deadline, so a new or garbled file does
    // not block requests.
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<std::int32_t> TerminalConsentGate::procParentPid(std::int32_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    if (!file) return std::nullopt;
    const std::string stat((std::istreambuf_iterator<char>(file)), {});
    if (file.bad()) return std::nullopt;
    // "<pid> (<name>) <state> <ppid> ...": the name may hold spaces and parentheses.
    const std::size_t close = stat.rfind(')');
    // Starts from the last ')'. In "42 (a) b) S 7 1" it is at index 8, the search from index 10
    // finds the space at 11, and the digits at 12 give parent 7.
    if (close == std::string::npos || close + 4 > stat.size()) return std::nullopt;
    const std::size_t begin = stat.find(' ', close + 2);
    if (begin == std::string::npos) return std::nullopt;
    std::int64_t parent = 0;
    std::size_t at = begin + 1;
    if (at >= stat.size() || stat[at] < '0' || stat[at] > '9') return std::nullopt;
    for (; at < stat.size() && stat[at] >= '0' && stat[at] <= '9'; ++at) {
        parent = parent * 10 + (stat[at] - '0');
        // Checked after each digit, so the 64-bit value cannot overflow and the final cast fits.
        if (parent > INT32_MAX) return std::nullopt;
    }
    if (at >= stat.size() || stat[at] != ' ') return std::nullopt;
    return static_cast<std::int32_t>(parent);
}

bool TerminalConsentGate::callerIsInteractive(const FrontmostPid& frontmostPid, const ParentPid& parentPid) {
    // Only standard input and error must be terminals; standard output may be piped or redirected.
    if (!::isatty(0) || !::isatty(2)) return false;
    struct ::stat input {};
    struct ::stat error {};
    // Equal device numbers mean that both descriptors refer to the same terminal.
    if (::fstat(0, &input) != 0 || ::fstat(2, &error) != 0 || input.st_rdev != error.st_rdev) return false;
    const pid_t foreground = ::tcgetpgrp(0);
    // A background job has a different process group from the terminal's foreground one and is
    // refused.
    if (foreground < 1 || foreground != ::getpgrp()) return false;
    const std::optional<std::int32_t> front = frontmostPid ? frontmostPid() : std::nullopt;
    if (!front) return false;

    std::set<std::int32_t> seen;
    std::int32_t id = ::getppid();
    for (int compared = 0; compared < maximumAncestors; ++compared) {
        // Stops at pid 1 or below, and at a pid already visited, which would mean the chain loops
        // because pids changed during the walk.
        if (id < 2 || !seen.insert(id).second) return false;
        if (id == *front) return true;
        const std::optional<std::int32_t> parent = parentPid(id);
        if (!parent) return false;
        id = *parent;
    }
    return false;
}

bool TerminalConsentGate::callerIsInteractive(const platform::RunningApplications& applications) {
    return callerIsInteractive([&]() -> std::optional<std::int32_t> {
        const auto front = applications.frontmostApplication();
        if (!front) return std::nullopt;
        return front->pid;
    });
}

ExecAgentConsent TerminalConsentGate::withPermit(const std::filesystem::path& at, const Clock& now, const Prompt& prompt,
                                                 core::FileSystem& fs) {
    // O_NOFOLLOW refuses a symbolic link, O_NONBLOCK keeps the open from hanging on a FIFO, and
    // O_CLOEXEC keeps the descriptor out of programs started later.
    const int fd = fs.open(at, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return ExecAgentConsent::unavailable;
    LockFile file(fs, fd);
    struct ::stat status {};
    // Accepts only a regular file owned by the effective user with a single hard link, so the
    // deadline is not written into some other file through a second name.
    if (fs.fstat(fd, status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1)
        return ExecAgentConsent::unavailable;
    if (fs.flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means another request holds the lock, probably with its dialog open, so it
        // is reported like a cooldown.
        return errno == EWOULDBLOCK ? ExecAgentConsent::recentRequest : ExecAgentConsent::unavailable;
    }
    file.markLocked();

    const std::optional<std::string> head = readHead(fs, fd);
    if (!head) return ExecAgentConsent::unavailable;
    // A deadline further ahead than one cooldown is ignored, so setting the clock back cannot
    // block requests for long. With a cooldown of 30 at time 1000, 1020 refuses and 1050 does not.
    if (const std::optional<double> pending = deadline(*head)) {
        // The clock is read for each comparison.
        if (*pending > now() && *pending <= now() + cooldownSeconds) return ExecAgentConsent::recentRequest;
    }
    // Recorded before the prompt, so the cooldown stands even if the process dies while the dialog
    // is open.
    if (!recordDeadline(fs, fd, now, cooldownSeconds)) return ExecAgentConsent::unavailable;

    ExecAgentConsent answer = ExecAgentConsent::unavailable;
    try {
        answer = prompt();
    } catch (...) {
        answer = ExecAgentConsent::unavailable;
    }
    // After allowed, the deadline is the current time and has passed by the next request. Other
    // answers start a full cooldown from now.
    const bool recorded = recordDeadline(fs, fd, now, answer == ExecAgentConsent::allowed ? 0 : cooldownSeconds);
    // An answer whose deadline could not be stored is dropped, even allowed.
    return recorded ? answer : ExecAgentConsent::unavailable;
}

}  // namespace lumorra::mackit

/*
 * Decides whether an automation call may go to a set of running processes, and keeps the back-off
 * for each of them in a small JSON file named after its pid and start time. decide moves the work
 * to a blocking executor, where decideHere locks the files in order, reads them and writes the
 * pessimistic next state before it answers. An admitted or liveness answer carries the locked
 * descriptors with it. The caller then reports through finish, which resets, keeps or restores the
 * files and closes them, and closing drops the locks. Because the pessimistic state is written
 * first, a crash in between leaves the back-off in force.
 */
#include "LumorraRemoteMac/automation/GhosttyAutomationAdmission.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraPlatform/app/ProcProcessTable.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

namespace lumorra::host {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Admission = GhosttyAutomationAdmission;
using State = Admission::State;

// More than this is damaged, so one byte more is read to tell.
constexpr std::size_t kLongestState = 1024;
constexpr double kDamagedBackOff = 300;
// Pause between two tries for a lock that is held elsewhere; the last pause is cut to the time
// left.
constexpr auto kPollInterval = 50ms;
constexpr std::uint64_t kMicrosecondsPerSecond = 1'000'000;
// Longer waits are this long, which keeps the deadline within the clock's range.
constexpr double kLongestLockWait = 1e9;

// Seconds with the nanoseconds as a fraction: 10 s and 500,000,000 ns give 10.5.
double secondsOf(const struct ::timespec& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// Closes a descriptor unless it was handed on.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    // Leaves -1 behind, so the destructor does not close what the caller now owns.
    int release() { return std::exchange(fd, -1); }
};

// None for anything but a strict JSON object with attempts from 0 to 3, a finite retryAt and, if
// given, probes of at least 0. readState treats a non-empty file that fails here as damaged.
std::optional<State> parseState(std::span<const std::uint8_t> bytes) {
    const auto object = core::parseStrictJsonObject(bytes);
    if (!object) return std::nullopt;
    try {
        const core::JsonReader reader(*object);
        State state;
        state.attempts = reader.required<std::int64_t>("attempts");
        state.retryAt = reader.required<double>("retryAt");
        state.probes = reader.optional<std::int64_t>("probes");
        state.liveFailures = reader.optional<std::int64_t>("liveFailures");
        state.liveAt = reader.optional<double>("liveAt");
        if (state.attempts < 0 || state.attempts > 3 || !std::isfinite(state.retryAt)) return std::nullopt;
        if (state.probes && *state.probes < 0) return std::nullopt;
        return state;
    } catch (const core::JsonReadError&) {
        return std::nullopt;
    }
}

// Unset optional fields are left out, so parseState reads them back as unset. A failure to encode
// becomes none, which makes writeState return false before it touches the file.
std::optional<std::string> encodeState(const State& state) {
    nlohmann::json object = nlohmann::json::object();
    object["attempts"] = state.attempts;
    object["retryAt"] = state.retryAt;
    if (state.probes) object["probes"] = *state.probes;
    if (state.liveFailures) object["liveFailures"] = *state.liveFailures;
    if (state.liveAt) object["liveAt"] = *state.liveAt;
    try {
        return core::writeCanonicalJson(object);
    } catch (const core::Error&) {
        return std::nullopt;
    }
}

// Writes from offset 0 whatever the descriptor's position is. A short write goes on where it
// stopped and an interrupted one is tried again; on false, part of the bytes may already be in the
// file.
bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// Cuts off what a longer earlier content left behind the new bytes, then flushes the file to disk.
bool truncateAndSync(int fd, std::size_t size) {
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0 && ::fsync(fd) == 0;
}

// The pessimistic state of an admission: what stays when the automation hangs or ends in doubt.
State admittedState(const State& prior, double now) {
    State next = prior;
    // The wait grows with each step: with now at 1000, a first admission gives attempts 1 and
    // retryAt 1060, the second waits 300 s and the third 1800 s. The live fields are carried over,
    // so an admission does not clear the count of failed liveness probes.
    switch (prior.attempts) {
    case 0:
        next = {1, now + 60, std::nullopt, prior.liveFailures, prior.liveAt};
        break;
    case 1:
        next = {2, now + 300, std::nullopt, prior.liveFailures, prior.liveAt};
        break;
    case 2:
        // Probes start at 0 here, so the next admission is the first to double the wait.
        next = {3, now + 1800, 0, prior.liveFailures, prior.liveAt};
        break;
    default: {
        const std::int64_t before = prior.probes.value_or(0);
        // The count stays at the largest value instead of overflowing.
        const std::int64_t p = before == std::numeric_limits<std::int64_t>::max() ? before : before + 1;
        // Doubles from half an hour up to a day: p = 1 gives 3600 s, p = 5 gives 57600 s, and p =
        // 6 would give 115200 s but is cut to 86400 s. Larger counts use 6 as the exponent, so the
        // power stays small.
        const double backOff = std::min(1800.0 * std::exp2(static_cast<double>(std::min<std::int64_t>(p, 6))), 86400.0);
        next = {3, now + backOff, p, prior.liveFailures, prior.liveAt};
        break;
    }
    }
    return next;
}

bool livenessAllowed(const State& state, double now) {
    if (state.liveFailures && *state.liveFailures >= Admission::livenessFailureCap) return false;
    // Written as a negation so that a liveAt that is not a number refuses too; a liveAt in the
    // future also refuses.
    if (state.liveAt && !(*state.liveAt <= now - Admission::livenessInterval)) return false;
    return true;
}

// A start time of zero seconds is refused here although identity can return one, so such a target
// ends in a refusal in decideHere.
bool isValid(const Admission::Target& target) {
    return target.pid >= 1 && target.seconds != 0 && target.microseconds < kMicrosecondsPerSecond;
}

// Built at the first call and shared by the overloads that take no table.
const platform::ProcessTable& systemTable() {
    static const platform::ProcProcessTable table;
    return table;
}

}  // namespace

// The start time keeps a reused pid from inheriting the back-off of the process that had it
// before. Pid 512 started at 1700000000 s and 42 µs gives "512-1700000000-42".
std::string GhosttyAutomationAdmission::Target::fileName() const {
    return std::to_string(pid) + "-" + std::to_string(seconds) + "-" + std::to_string(microseconds);
}

fs::path GhosttyAutomationAdmission::interactiveDirectory(const platform::PlatformPaths& paths) {
    return paths.dotLumorra() / "ghostty-automation-admission";
}

// A directory of its own, so the same process has separate files, locks and back-offs here and in
// the interactive directory.
fs::path GhosttyAutomationAdmission::observationDirectory(const platform::PlatformPaths& paths) {
    return interactiveDirectory(paths) / "observation";
}

std::optional<Admission::Target> GhosttyAutomationAdmission::identity(std::int32_t pid) {
    return identity(pid, systemTable());
}

std::optional<Admission::Target> GhosttyAutomationAdmission::identity(std::int32_t pid,
                                                                      const platform::ProcessTable& table) {
    if (pid < 1) return std::nullopt;
    const auto record = table.record(pid);
    // Negative times are turned away before the casts below, which would wrap them to huge
    // unsigned values.
    if (!record || record->pid != pid || record->startSeconds < 0 || record->startMicroseconds < 0) return std::nullopt;
    return Target{pid, static_cast<std::uint64_t>(record->startSeconds),
                  static_cast<std::uint64_t>(record->startMicroseconds)};
}

std::optional<std::vector<Admission::Target>> GhosttyAutomationAdmission::runningTargets() {
    return runningTargets(systemTable());
}

// All or nothing: the list is returned when it is known to hold the matching processes of this
// user, and none is returned when there are no matches or when some may be absent.
std::optional<std::vector<Admission::Target>> GhosttyAutomationAdmission::runningTargets(
    const platform::ProcessTable& table) {
    const auto pids = table.processIDs(std::nullopt, maximumListedProcesses);
    // A full list may have left processes out.
    if (pids.size() >= maximumListedProcesses) return std::nullopt;
    std::vector<Target> targets;
    for (const std::int32_t pid : pids) {
        const auto executable = table.executablePath(pid);
        // Matches on the last part of the executable's path; a process whose path cannot be read
        // is passed over.
        if (!executable || fs::path(*executable).filename() != ghosttyExecutableName) continue;
        if (table.user(pid) != ::geteuid()) continue;
        const auto target = identity(pid, table);
        // One match without an identity voids the whole list, since leaving it out would let a
        // decision ignore a running process.
        if (!target) return std::nullopt;
        targets.push_back(*target);
    }
    if (targets.empty()) return std::nullopt;
    return targets;
}

core::asio::awaitable<Admission::Decision> GhosttyAutomationAdmission::decide(
    std::vector<Target> targets, fs::path directory, double now, double lockWait, bool allowLiveness,
    core::asio::any_io_executor blocking, core::Clock& clock) {
    // The lambda owns the targets and the directory, and decideHere takes them by value, so its
    // coroutine frame holds its own copies. The clock is held by reference and must outlive the
    // awaited decision.
    auto run = [targets = std::move(targets), directory = std::move(directory), now, lockWait, allowLiveness,
                &clock]() { return decideHere(targets, directory, now, lockWait, allowLiveness, clock); };
    // The strand keeps the steps of the decision from overlapping when the executor has several
    // threads.
    auto strand = core::asio::make_strand(std::move(blocking));
    auto decision = core::call(std::move(strand), std::move(run));
    co_return co_await std::move(decision);
}

core::asio::awaitable<std::optional<Admission>> GhosttyAutomationAdmission::acquire(
    std::vector<Target> targets, fs::path directory, double now, core::asio::any_io_executor blocking,
    core::Clock& clock) {
    // With a lock wait of 0 each lock gets one try, and liveness is off, so a back-off still
    // running ends in none just as a busy lock does.
    auto pending = decide(std::move(targets), std::move(directory), now, 0, false, std::move(blocking), clock);
    auto decision = co_await std::move(pending);
    if (auto* admitted = std::get_if<Admitted>(&decision)) co_return std::move(admitted->admission);
    co_return std::nullopt;
}

core::asio::awaitable<Admission::Decision> GhosttyAutomationAdmission::decideHere(
    std::vector<Target> targets, fs::path directory, double now, double lockWait, bool allowLiveness,
    core::Clock& clock) {
    // Both checks matter: with no targets nothing below could block, and a time that is not a
    // number compares false with every retryAt, so either would end as admitted.
    if (targets.empty() || !std::isfinite(now)) co_return Refused{};
    if (!std::all_of(targets.begin(), targets.end(), isValid)) co_return Refused{};
    try {
        core::createPrivateDirectory(directory);
    } catch (const core::Error&) {
        co_return Refused{};
    }
    // On the clock's own time points, so the last poll lands on the deadline exactly.
    const double waitSeconds = lockWait > 0 ? std::min(lockWait, kLongestLockWait) : 0;
    const core::WallPoint lockDeadline =
        clock.wall() + std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(waitSeconds));

    // Locks are always taken in ascending order of the file names, so two deciders never deadlock.
    std::vector<std::pair<std::string, Target>> named;
    for (const auto& target : targets) named.emplace_back(target.fileName(), target);
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Duplicates have to go. Opening the same file twice gives two separate flock owners, so the
    // second would wait for the first and the decision would end in busy.
    named.erase(std::unique(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                named.end());

    // Closes whatever is claimed when the decision ends in busy or refused.
    GhosttyAutomationAdmission held;
    const core::Timer timer(clock);
    for (const auto& [name, target] : named) {
        const fs::path path = directory / name;
        Descriptor file;
        // No link is followed: fstat would see its target, and O_CREAT would make a file where it points.
        do {
            // Close-on-exec keeps a child process from inheriting the descriptor, which would hold
            // the lock after it is closed here.
            file.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        } while (file.fd < 0 && errno == EINTR);
        if (file.fd < 0) co_return Refused{};
        struct ::stat status {};
        // Takes a regular file of this user with a single name. With a second hard link, writing
        // the state would also change the file seen under the other name.
        if (::fstat(file.fd, &status) != 0 || status.st_uid != ::geteuid() || !S_ISREG(status.st_mode) ||
            status.st_nlink != 1)
            co_return Refused{};

        // Tries without blocking, so the coroutine can suspend between tries and stop at the
        // deadline.
        while (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) co_return Busy{};
            const auto left = std::chrono::duration_cast<core::Duration>(lockDeadline - clock.wall());
            if (left <= core::Duration::zero()) co_return Busy{};
            // With 20 ms left it waits 20 ms instead of 50, tries once more at the deadline and
            // then gives up as busy.
            const core::Duration wait = std::min<core::Duration>(kPollInterval, left);
            co_await timer.wait(wait);
        }

        // Read after the lock is held, because another holder may rewrite the file until then.
        auto claim = readState(file.fd);
        if (!claim) co_return Refused{};
        // From here the descriptor belongs to held, which closes it on each return that does not
        // hand held on.
        claim->fd = file.release();
        held.claims_.push_back(std::move(*claim));
    }

    // One target still backing off blocks the whole set. A retryAt equal to now no longer blocks.
    const bool blocked = std::any_of(held.claims_.begin(), held.claims_.end(),
                                     [now](const Claim& claim) { return now < claim.prior.retryAt; });
    if (blocked) {
        if (!allowLiveness) co_return Refused{};
        // Each target is checked before the first file is written, so a refusal here leaves the
        // files as they were.
        for (const auto& claim : held.claims_)
            if (!livenessAllowed(claim.prior, now)) co_return Refused{};
        for (const auto& claim : held.claims_) {
            State probed = claim.prior;
            // The probe is counted as failed before it is made, and a responsive outcome clears
            // the count later. retryAt stays as it is, so a probe does not lengthen the back-off.
            probed.liveFailures = claim.prior.liveFailures.value_or(0) + 1;
            probed.liveAt = now;
            if (!writeState(probed, claim.fd)) co_return Refused{};
        }
        co_return Liveness{std::move(held)};
    }
    for (const auto& claim : held.claims_)
        if (!writeState(admittedState(claim.prior, now), claim.fd)) co_return Refused{};
    co_return Admitted{std::move(held)};
}

// The source is left without claims, so each descriptor is closed by one owner.
GhosttyAutomationAdmission::GhosttyAutomationAdmission(GhosttyAutomationAdmission&& other) noexcept
    : claims_(std::exchange(other.claims_, {})) {}

GhosttyAutomationAdmission& GhosttyAutomationAdmission::operator=(GhosttyAutomationAdmission&& other) noexcept {
    if (this != &other) {
        // Drops the claims held so far, and their locks, before taking over the others.
        close();
        claims_ = std::exchange(other.claims_, {});
    }
    return *this;
}

GhosttyAutomationAdmission::~GhosttyAutomationAdmission() { close(); }

// Closing the descriptors releases the flocks. Without an earlier finish the files keep the state
// written by decideHere, just as after an uncertain outcome.
void GhosttyAutomationAdmission::close() noexcept {
    for (const auto& claim : claims_) ::close(claim.fd);
    claims_.clear();
}

// Responsive writes a default state, uncertain leaves the pessimistic one in place, and notSent
// puts back what was there before the decision. The claims are closed afterwards, so a second call
// does nothing.
void GhosttyAutomationAdmission::finish(Outcome outcome) {
    for (const auto& claim : claims_) {
        switch (outcome) {
        case Outcome::responsive:
            writeState(State{}, claim.fd);
            break;
        case Outcome::uncertain:
            break;
        case Outcome::notSent:
            restore(claim);
            break;
        }
    }
    close();
}

std::optional<Admission::Claim> GhosttyAutomationAdmission::readState(int fd) {
    std::vector<std::uint8_t> bytes(kLongestState + 1);
    std::size_t size = 0;
    while (size < bytes.size()) {
        const ssize_t count = ::pread(fd, bytes.data() + size, bytes.size() - size, static_cast<off_t>(size));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        size += static_cast<std::size_t>(count);
    }
    bytes.resize(size);
    struct ::stat status {};
    const bool hasStatus = ::fstat(fd, &status) == 0;

    Claim claim;
    // The raw bytes are kept for restore. A file that is too long gets none, so restore writes its
    // derived state instead.
    if (hasStatus && size <= kLongestState) {
        claim.priorBytes = bytes;
        claim.priorModified = status.st_mtim;
    }
    // A file that was just created is empty and has no back-off; its prior bytes are set but
    // empty, so restore cuts it back to zero length.
    if (size == 0) return claim;
    if (size <= kLongestState) {
        if (auto state = parseState(bytes)) {
            claim.prior = *state;
            return claim;
        }
    }
    // Damaged: blocked until five minutes after it was last written, then the back-off goes on at its third step.
    if (!hasStatus) return std::nullopt;
    // Last written at 1000, a damaged file blocks until 1300; the admission after that moves it to
    // attempts 3 with a wait of 1800 s.
    claim.prior = State{2, secondsOf(status.st_mtim) + kDamagedBackOff};
    return claim;
}

// Overwrites the file in place, since replacing it by a rename would put a new file under the name
// that the held lock does not cover. A text longer than the fixed size is refused, not cut.
bool GhosttyAutomationAdmission::writeState(const State& state, int fd) {
    auto text = encodeState(state);
    if (!text || text->size() > stateFileBytes) return false;
    // JSON allows spaces after the value, so parseState still reads the padded text.
    text->resize(stateFileBytes, ' ');
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    return writeAll(fd, bytes) && truncateAndSync(fd, stateFileBytes);
}

// The bytes and modification time the file had, so a damaged file's back-off does not move either.
bool GhosttyAutomationAdmission::restore(const Claim& claim) {
    if (!claim.priorBytes) return writeState(claim.prior, claim.fd);
    if (!writeAll(claim.fd, *claim.priorBytes)) return false;
    if (::ftruncate(claim.fd, static_cast<off_t>(claim.priorBytes->size())) != 0) return false;
    // The times are set after the write and the cut, because both change the modification time.
    // UTIME_OMIT leaves the access time alone.
    const struct ::timespec times[2] = {{0, UTIME_OMIT}, claim.priorModified};
    return ::futimens(claim.fd, times) == 0 && ::fsync(claim.fd) == 0;
}

}  // namespace lumorra::host

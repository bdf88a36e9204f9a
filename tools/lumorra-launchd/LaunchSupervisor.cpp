/*
 * Turns launchctl-style commands into actions on child processes and keeps those processes running
 * as their job files ask. handle picks a command by its word and argument count, and each command
 * answers with a status and text. A started child is followed by its own watch coroutine, which
 * reaps it and then removes the job, starts it again at once, or leaves that to restartLater.
 * Stopping only sends signals: the bookkeeping waits until watch has seen the end. The job table
 * and the job fields have no lock, so the commands and coroutines must not run at the same time.
 */
#include "LaunchSupervisor.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>

extern char** environ;

namespace lumorra::launchd {

namespace asio = boost::asio;

// A job file's settings plus the state of its current child. Coroutines hold it by shared_ptr, so
// it outlives its entry in the job table; they look at loaded and pid after a wait to learn what
// changed meanwhile.
struct LaunchSupervisor::Job : LaunchdJobFile {
    explicit Job(LaunchdJobFile file) : LaunchdJobFile(std::move(file)) {}

    std::filesystem::path source;
    // False once the job is booted out or the supervisor stops; watch then forgets the job instead
    // of starting it again.
    bool loaded = true;
    bool restartPending = false;
    // kickstart -k: start again as soon as the running child has ended.
    bool restartOnExit = false;
    // Empty until the first start. Failed starts set it too, so the throttle also spaces out
    // retries of a program that cannot run.
    std::optional<core::UptimePoint> lastStart;
    // 0 while no child runs; start sets it after a successful spawn and watch clears it after
    // reaping.
    pid_t pid = 0;
    // Cancelled when the running child has ended.
    std::shared_ptr<asio::steady_timer> ended;
    // Cancels the pending SIGKILL of a terminated child. A signal stays alive after its child ended (the
    // cancelled wait still refers to it), among the retired ones.
    std::shared_ptr<asio::cancellation_signal> stopKill;
    std::vector<std::shared_ptr<asio::cancellation_signal>> retiredKills;

    // Each job leads its own session, so its process group is its pid: the job and every child that
    // stayed in its group.
    void signal(pid_t leader, int number) const { ::kill(abandonGroup ? leader : -leader, number); }

    // Takes a raw wait status. Death by a signal counts as failure even though there is no exit
    // code: a child ended by SIGKILL restarts under afterFailure but not under afterSuccess, while
    // exit code 0 does the reverse.
    bool restartsAfter(int status) const {
        const bool success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        switch (keepAlive) {
            case KeepAlive::never: return false;
            case KeepAlive::always: return true;
            case KeepAlive::afterFailure: return !success;
            case KeepAlive::afterSuccess: return success;
        }
        return false;
    }
};

namespace {

// The supervisor's environment with the job's variables over it.
std::vector<std::string> environmentFor(const LaunchSupervisor::Job& job) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const std::size_t equals = text.find('=');
        // An inherited entry the job also sets is left out, so the name appears once: with HOME=/a
        // inherited and HOME=/b in the job, only HOME=/b is passed on.
        if (equals != std::string_view::npos && job.environment.contains(std::string(text.substr(0, equals)))) continue;
        entries.emplace_back(text);
    }
    for (const auto& [name, value] : job.environment) entries.push_back(name + "=" + value);
    return entries;
}

}  // namespace

// Only the clock's address is kept, so the clock must outlive the supervisor. For user id 501 the
// domain is "gui/501".
LaunchSupervisor::LaunchSupervisor(core::asio::any_io_executor executor, core::Clock& clock)
    : executor_(std::move(executor)), clock_(&clock), domain_("gui/" + std::to_string(::getuid())) {}

// Kills without waiting or reaping; stopAll is the orderly way to end the jobs and has to be
// awaited before this.
LaunchSupervisor::~LaunchSupervisor() {
    for (const auto& [label, job] : jobs_) {
        job->loaded = false;
        if (job->pid > 0) job->signal(job->pid, SIGKILL);
    }
}

// In domain "gui/501", "gui/501/sync" gives "sync"; "gui/501/", "gui/502/sync" and a bare "sync"
// give nothing, which handle answers with badDomain.
std::optional<std::string> LaunchSupervisor::labelIn(const std::string& target) const {
    const std::string prefix = domain_ + "/";
    if (!target.starts_with(prefix) || target.size() == prefix.size()) return std::nullopt;
    return target.substr(prefix.size());
}

core::asio::awaitable<Reply> LaunchSupervisor::handle(std::vector<std::string> arguments) {
    if (arguments.size() == 2 && arguments[0] == "print-disabled") {
        if (arguments[1] != domain_) co_return Reply{badDomain, ""};
        co_return printDisabled();
    }
    if (arguments.size() == 3 && arguments[0] == "bootstrap") {
        if (arguments[1] != domain_) co_return Reply{badDomain, ""};
        // Held in this coroutine's frame because bootstrap takes the path by reference and is
        // awaited here.
        const std::filesystem::path file = arguments[2];
        co_return co_await bootstrap(file);
    }
    if (arguments.size() == 3 && arguments[0] == "kickstart" && arguments[1] == "-k") {
        const std::optional<std::string> label = labelIn(arguments[2]);
        if (!label) co_return Reply{badDomain, ""};
        co_return kickstart(*label, true);
    }
    static const std::set<std::string> targeted = {"print", "bootout", "kickstart", "dictionary", "enable", "disable"};
    if (arguments.size() == 2 && targeted.contains(arguments[0])) {
        const std::optional<std::string> label = labelIn(arguments[1]);
        if (!label) co_return Reply{badDomain, ""};
        if (arguments[0] == "print") co_return print(*label);
        if (arguments[0] == "dictionary") co_return dictionary(*label);
        if (arguments[0] == "kickstart") co_return kickstart(*label, false);
        if (arguments[0] == "bootout") co_return bootout(*label);
        // Only the label is recorded, whether or not such a job is loaded. A running job goes on;
        // the mark is read by a later bootstrap.
        disabled_[*label] = arguments[0] == "disable";
        co_return Reply{0, ""};
    }
    co_return Reply{badRequest, ""};
}

core::asio::awaitable<Reply> LaunchSupervisor::bootstrap(const std::filesystem::path& file) {
    // A relative path would be resolved against the supervisor's working directory, not the
    // caller's.
    if (!file.is_absolute()) co_return Reply{badJobFile, ""};
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        bytes = core::readRegularFile(file, 1 << 20);
    } catch (const std::exception&) {
        bytes.reset();
    }
    if (!bytes) co_return Reply{badJobFile, ""};
    std::optional<LaunchdJobFile> parsed = LaunchdJobFile::parse(*bytes);
    if (!parsed) co_return Reply{badJobFile, ""};
    const auto job = std::make_shared<Job>(std::move(*parsed));
    job->source = file.lexically_normal();
    // A booted-out job whose process is still ending also counts as loaded, so its label can be
    // bootstrapped again only after watch has forgotten it.
    if (jobs_.contains(job->label)) co_return Reply{alreadyLoaded, ""};
    if (const auto found = disabled_.find(job->label); found != disabled_.end() && found->second) {
        co_return Reply{serviceDisabled, ""};
    }
    jobs_[job->label] = job;
    // A failed spawn does not change the reply: status 0 means the job was loaded, not that it
    // runs.
    if (job->runAtLoad) start(job);
    co_return Reply{0, ""};
}

Reply LaunchSupervisor::print(const std::string& label) const {
    const auto found = jobs_.find(label);
    if (found == jobs_.end()) return {jobMissing, ""};
    const Job& job = *found->second;
    std::ostringstream text;
    text << domain_ << "/" << label << " = {\n";
    text << "\tpath = " << job.source.string() << "\n";
    text << "\tstate = " << (job.pid > 0 ? "running" : "waiting") << "\n";
    text << "\tprogram = " << job.arguments.front() << "\n";
    text << "\targuments = {\n";
    // The first element is the program's path and the argument list begins at index 1, as in
    // start.
    for (std::size_t i = 1; i < job.arguments.size(); ++i) text << "\t\t" << job.arguments[i] << "\n";
    text << "\t}\n";
    if (job.pid > 0) text << "\tpid = " << job.pid << "\n";
    text << "}\n";
    return {0, text.str()};
}

Reply LaunchSupervisor::printDisabled() const {
    std::string text = "disabled services = {\n";
    for (const auto& [label, disabled] : disabled_) {
        text += "\t\"" + label + "\" => " + (disabled ? "true" : "false") + "\n";
    }
    return {0, text + "}\n"};
}

Reply LaunchSupervisor::dictionary(const std::string& label) const {
    const auto found = jobs_.find(label);
    if (found == jobs_.end()) return {jobMissing, ""};
    const Job& job = *found->second;
    nlohmann::json object = {{"Label", job.label},
                             {"Program", job.arguments.front()},
                             {"ProgramArguments", std::vector<std::string>(job.arguments.begin() + 1, job.arguments.end())}};
    // A job that sets no variables has no "EnvironmentVariables": its readers take the absence as none.
    if (!job.environment.empty()) object["EnvironmentVariables"] = job.environment;
    if (job.pid > 0) object["PID"] = job.pid;
    return {0, object.dump() + "\n"};
}

// A running job without killRunning is left alone and still answers 0. With it, the new child
// starts from watch, once the old one has been reaped.
Reply LaunchSupervisor::kickstart(const std::string& label, bool killRunning) {
    const auto found = jobs_.find(label);
    if (found == jobs_.end() || !found->second->loaded) return {jobMissing, ""};
    const std::shared_ptr<Job>& job = found->second;
    if (job->pid == 0) {
        start(job);
    } else if (killRunning) {
        job->restartOnExit = true;
        terminate(job);
    }
    return {0, ""};
}

void LaunchSupervisor::start(const std::shared_ptr<Job>& job) {
    job->lastStart = clock_->uptime();
    // For arguments {"/bin/sh", "sh", "-c", "true"} the file run is /bin/sh and its argv is sh,
    // -c, true. The pointers refer into the job's strings and the local environment list, so
    // neither may change before posix_spawn returns.
    std::vector<char*> argv;
    for (std::size_t i = 1; i < job->arguments.size(); ++i) argv.push_back(job->arguments[i].data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = environmentFor(*job);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    // Ignored and blocked signals survive an exec. Resetting both keeps the supervisor's own
    // signal setup from making a job deaf to SIGTERM.
    sigfillset(&defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The new session makes the child a group leader, which Job::signal relies on when it signals
    // the negative pid.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The job's logs are appended to, created owner-only.
    if (job->standardOut) {
        // With O_NOFOLLOW a symbolic link at the log path makes the open fail, and with it the
        // whole spawn.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, job->standardOut->c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
    }
    if (job->standardError) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, job->standardError->c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
    }
    // The supervisor's socket and descriptors stay its own.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int failed =
        posix_spawn(&pid, job->arguments.front().c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child has not been reaped, so its pid still names it even if it has already ended; the
    // descriptor is then readable at once and watch misses nothing.
    const int pidfd = failed == 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (failed != 0 || pidfd < 0) {
        if (failed == 0) {
            job->signal(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        // A program that cannot start is retried like one that failed.
        if (job->restartsAfter(W_EXITCODE(127, 0))) asio::co_spawn(executor_, restartLater(job), asio::detached);
        return;
    }
    job->pid = pid;
    // Never expires by itself; it serves as an event that watch fires by cancelling it. Each child
    // gets a new one.
    job->ended = std::make_shared<asio::steady_timer>(executor_, asio::steady_timer::time_point::max());
    asio::co_spawn(executor_, watch(job, pid, pidfd), asio::detached);
}

core::asio::awaitable<void> LaunchSupervisor::watch(std::shared_ptr<Job> job, pid_t pid, int pidfd) {
    // Takes ownership of the pidfd and closes it when this coroutine ends. The descriptor becomes
    // readable when the process ends.
    asio::posix::stream_descriptor descriptor(executor_, pidfd);
    boost::system::error_code error;
    co_await descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                   asio::redirect_error(asio::use_awaitable, error));
    // What is left of its group ends with it. The leader is not reaped yet, so its pid, the group's id,
    // cannot have been given to another process meanwhile.
    if (!job->abandonGroup) ::kill(-pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Cleared before the waiters and the pending kill are woken, so they find the child gone.
    job->pid = 0;
    if (job->ended) job->ended->cancel();
    job->ended.reset();
    if (job->stopKill) {
        job->stopKill->emit(asio::cancellation_type::all);
        job->retiredKills.push_back(std::move(job->stopKill));
        job->stopKill.reset();
    }
    // Checked before both kinds of restart, so a bootout wins over KeepAlive.
    if (!job->loaded) {
        forget(job);
        co_return;
    }
    // A kickstart -k restart skips both the KeepAlive rule and the throttle.
    if (job->restartOnExit) {
        job->restartOnExit = false;
        start(job);
        co_return;
    }
    if (job->restartsAfter(status)) co_await restartLater(job);
}

// Waits until the throttle has passed since the last start, not since the exit: with 10 s, a child
// started at 100 and ended at 103 starts again at 110. A call made while another is waiting
// returns, so one wait does not lead to two starts.
core::asio::awaitable<void> LaunchSupervisor::restartLater(std::shared_ptr<Job> job) {
    if (job->restartPending) co_return;
    job->restartPending = true;
    if (job->lastStart) {
        const core::Timer timer(*clock_, core::TimeBase::uptime);
        co_await timer.waitUntil(*job->lastStart + job->throttle);
    }
    // Cleared before start, so that a start that fails here can schedule the next try.
    job->restartPending = false;
    // During the wait the job may have been booted out or started by kickstart.
    if (job->loaded && job->pid == 0) start(job);
}

void LaunchSupervisor::terminate(const std::shared_ptr<Job>& job) {
    // stopKill also marks a child already asked to end: a repeated call sends no second SIGTERM
    // and does not postpone the SIGKILL.
    if (job->pid == 0 || job->stopKill) return;
    job->signal(job->pid, SIGTERM);
    auto cancel = std::make_shared<asio::cancellation_signal>();
    job->stopKill = cancel;
    asio::co_spawn(executor_, killLater(job, job->pid), asio::bind_cancellation_slot(cancel->slot(), asio::detached));
}

void LaunchSupervisor::forget(const std::shared_ptr<Job>& job) {
    const auto found = jobs_.find(job->label);
    // The pointer is compared too, so a job that is gone cannot remove another one loaded under
    // the same label.
    if (found != jobs_.end() && found->second == job) jobs_.erase(found);
}

core::asio::awaitable<void> LaunchSupervisor::killLater(std::shared_ptr<Job> job, pid_t pid) {
    const core::Timer timer(*clock_, core::TimeBase::uptime);
    co_await timer.wait(killDelay);
    // The pid is the one that got SIGTERM; a child started since then has its own and is spared.
    if (job->pid == pid) job->signal(pid, SIGKILL);
}

Reply LaunchSupervisor::bootout(const std::string& label) {
    const auto found = jobs_.find(label);
    if (found == jobs_.end()) return {jobMissing, ""};
    // A copy, not a reference into the table: forget erases the entry while still using the job.
    const std::shared_ptr<Job> job = found->second;
    job->loaded = false;
    job->restartOnExit = false;
    // Listed until its process has ended, as launchd does.
    if (job->pid == 0) {
        forget(job);
    } else {
        terminate(job);
    }
    return {0, ""};
}

core::asio::awaitable<void> LaunchSupervisor::stopAll() {
    // A copy of the table, since forget and watch erase entries while this loop is suspended.
    std::vector<std::shared_ptr<Job>> jobs;
    for (const auto& [label, job] : jobs_) jobs.push_back(job);
    for (const std::shared_ptr<Job>& job : jobs) {
        job->loaded = false;
        job->restartOnExit = false;
        if (job->pid == 0) {
            forget(job);
            continue;
        }
        // Taken before the wait because watch resets the job's own pointer when the child ends.
        const std::shared_ptr<asio::steady_timer> ended = job->ended;
        terminate(job);
        boost::system::error_code error;
        // Jobs are stopped one after another, so two that ignore SIGTERM take about 10 s together.
        // The cancel that ends this wait arrives as an error code, which is expected and dropped.
        if (ended) co_await ended->async_wait(asio::redirect_error(asio::use_awaitable, error));
    }
    jobs_.clear();
}

}  // namespace lumorra::launchd

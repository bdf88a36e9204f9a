/*
 * Watches the child without reaping it, so that its pid stays its own and its way of ending can be
 * read at leisure. terminate(), ended() and finish() all go through peekLocked(), which records
 * the end once, under the mutex; finish() then reaps and words the outcome.
 */
#include "HostProcess.h"

#include <string.h>
#include <sys/wait.h>

#include <thread>

namespace lumorra::tools {
namespace {

long millisecondsBetween(HostProcess::Clock::time_point from, HostProcess::Clock::time_point to) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

std::string signalName(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation ? std::string("SIG") + abbreviation : "an unknown signal";
}

// "exited with status 3" or "ended by signal 11 (SIGSEGV, core dumped)".
std::string howItEnded(const siginfo_t& end) {
    if (end.si_code == CLD_EXITED) return "exited with status " + std::to_string(end.si_status);
    return "ended by signal " + std::to_string(end.si_status) + " (" + signalName(end.si_status) +
           (end.si_code == CLD_DUMPED ? ", core dumped)" : ")");
}

}  // namespace

HostProcess::HostProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const lumorra::testing::ChildProcess::Options& options)
    : child_(program, arguments, options), started_(Clock::now()) {}

bool HostProcess::peekLocked() {
    if (end_) return true;
    // Zeroed because with WNOHANG a child still running also gives a return of 0; only si_pid
    // tells the two apart.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child_.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != child_.pid())
        return false;
    end_ = info;
    // The time the end was first noticed, not the moment it happened.
    endSeenAt_ = Clock::now();
    endedBeforeAsked_ = !askedAt_;
    return true;
}

void HostProcess::terminate() {
    std::scoped_lock lock(mutex_);
    // Checked under the lock: an unreaped pid cannot be reused, so the signal reaches no other
    // process.
    if (askedAt_ || reaped_ || peekLocked()) return;
    ::kill(child_.pid(), SIGTERM);
    askedAt_ = Clock::now();
}

bool HostProcess::ended() {
    std::scoped_lock lock(mutex_);
    return peekLocked();
}

std::string HostProcess::finish(std::chrono::milliseconds bound) {
    terminate();
    const auto deadline = Clock::now() + bound;
    while (!ended() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Not held during the sleeps above, so other threads can still ask.
    std::scoped_lock lock(mutex_);
    if (!peekLocked()) {
        ::kill(child_.pid(), SIGKILL);
        killed_ = true;
    }
    child_.wait();  // reaps; the end itself was read above, with how it came about
    reaped_ = true;
    // A killed host has no recorded end, so this must return before end_ is read.
    if (killed_) {
        return "host did not exit within " + std::to_string(bound.count() / 1000) +
               " s of the tool's SIGTERM: the tool killed it (SIGKILL)";
    }
    const std::string how = howItEnded(*end_);
    // Here askedAt_ is set: the end was seen only after the SIGTERM.
    if (!endedBeforeAsked_) return "host " + how + ", " + std::to_string(millisecondsBetween(*askedAt_, *endSeenAt_)) +
                                   " ms after the tool's SIGTERM";
    // Nothing of the tool's ended it: say so, so that no time reads as the answer to a SIGTERM.
    return "host " + how + " by itself, " + std::to_string(millisecondsBetween(started_, *endSeenAt_)) +
           " ms after it started: the tool had sent it no signal";
}

bool HostProcess::endedCleanly() const {
    std::scoped_lock lock(mutex_);
    return end_ && !endedBeforeAsked_ && !killed_ && end_->si_code == CLD_EXITED && end_->si_status == 0;
}

}  // namespace lumorra::tools

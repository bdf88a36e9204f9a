/*
 * Carries signals from the handler to a watcher thread through a pipe, because a handler may call
 * very little and the callbacks need ordinary code. The constructor opens the pipe, installs the
 * handlers and starts the watcher, which reads one byte per signal. The mutex guards what that
 * thread shares with callers of `received()` and `finished()`. The destructor ends the watcher
 * with a zero byte.
 */
#include "StopSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace lumorra::tools {
namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// The handler only writes the signal's number down the pipe; the watcher does the rest.
int writeEnd = -1;

// `errno` is put back because the handler may interrupt code that has yet to read it.
void noteSignal(int signal) {
    const int saved = errno;
    const char number = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &number, 1);
    errno = saved;
}

}  // namespace

StopSignals::StopSignals(std::chrono::milliseconds grace, Handler onStop, Handler onForce)
    : grace_(grace), onStop_(std::move(onStop)), onForce_(std::move(onForce)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    readEnd_ = ends[0];
    writeEnd = ends[1];
    // A full pipe drops the signal, never blocks the handler.
    ::fcntl(writeEnd, F_SETFL, O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = &noteSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
    watcher_ = std::thread([this] { watch(); });
}

// Default handling returns first, so that no later signal writes to a closed pipe; joining
// precedes closing because the watcher still reads.
StopSignals::~StopSignals() {
    for (const int signal : kSignals) ::signal(signal, SIG_DFL);
    const char end = 0;
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &end, 1);
    watcher_.join();
    ::close(readEnd_);
    ::close(std::exchange(writeEnd, -1));
}

std::optional<int> StopSignals::received() const {
    std::scoped_lock lock(mutex_);
    return received_;
}

void StopSignals::finished() {
    std::scoped_lock lock(mutex_);
    finished_ = true;
}

void StopSignals::watch() {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    for (;;) {
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            // Clamped at 0, since a negative timeout would make `poll` wait without limit.
            timeout = static_cast<int>(std::max<long long>(left.count(), 0));
        }
        pollfd readable{readEnd_, POLLIN, 0};
        const int ready = ::poll(&readable, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            // The session did not end in time after the first signal.
            std::optional<int> signal;
            {
                std::scoped_lock lock(mutex_);
                if (!finished_) signal = received_;
            }
            if (signal) force(*signal);
            deadline.reset();
            continue;
        }
        char number = 0;
        if (ready < 0 || ::read(readEnd_, &number, 1) != 1 || number == 0) return;
        bool first = false;
        bool forcing = false;
        {
            std::scoped_lock lock(mutex_);
            // Bytes are still drained after `finished()`, so the loop reaches the terminating
            // zero.
            if (finished_) continue;
            first = !received_;
            forcing = !first;
            if (first) received_ = number;
        }
        if (first) {
            onStop_(number);
            // Grace counts from the return of `onStop_`, outside the lock: with 20 s, a callback
            // taking 1 s puts the deadline 21 s after its start.
            deadline = std::chrono::steady_clock::now() + grace_;
        } else if (forcing) {
            force(number);
        }
    }
}

// Does not return: `_exit` covers a raised signal that does not end the process, with SIGTERM (15)
// giving status 143.
void StopSignals::force(int signal) {
    onForce_(signal);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    ::_exit(128 + signal);
}

}  // namespace lumorra::tools

#include "LumorraCore/process/Process.h"

#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/async/Timeout.h"
#include "LumorraCore/async/Timer.h"
#include "process/ProcessFd.h"
#include "process/SpawnSupport.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace lumorra::core {
namespace {

using boost::system::error_code;
using Descriptor = asio::posix::stream_descriptor;
using detail::Fd;

struct TimeRanOut {};

struct Pipe {
    Fd read, write;
};

Pipe makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    return {Fd(fds[0]), Fd(fds[1])};
}

// Writing stdin to a child that has exited must fail with EPIPE, not end this process.
void ignoreSigpipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            ::signal(SIGPIPE, SIG_IGN);
        }
    });
}

struct Child {
    pid_t pid = -1;
    Fd pidfd;
    Pipe in, out, err;
};

// Starts the child, or answers the reason it cannot start.
std::string spawnChild(const ProcessSpec& spec, Child& child) {
    if (spec.executable.empty() || spec.executable.front() != '/') {
        return "not an absolute path: " + spec.executable;
    }
    if (!spec.nullInput) child.in = makePipe();
    child.out = makePipe();
    child.err = makePipe();
    if ((!spec.nullInput && child.in.read.get() < 0) || child.out.read.get() < 0 || child.err.read.get() < 0) {
        return std::string("cannot make pipes: ") + std::strerror(errno);
    }

    detail::SpawnVectors vectors(spec.executable, spec.arguments, spec.environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (spec.nullInput) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, child.in.read.get(), STDIN_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, child.out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child.err.write.get(), STDERR_FILENO);
    if (spec.workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, spec.workingDirectory->c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    detail::setChildSignals(attributes);

    int rc = ::posix_spawn(&child.pid, spec.executable.c_str(), &actions, &attributes, vectors.argv(), vectors.envp());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    child.in.read.reset();
    child.out.write.reset();
    child.err.write.reset();
    if (rc != 0) {
        child.pid = -1;
        return "cannot start " + spec.executable + ": " + std::strerror(rc);
    }
    child.pidfd = Fd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
    if (child.pidfd.get() < 0) {
        // Without a pidfd the child cannot be watched asynchronously; do not leave it behind.
        std::string why = std::strerror(errno);
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
        child.pid = -1;
        return "cannot watch the child: " + why;
    }
    return {};
}

asio::awaitable<void> drain(Descriptor& pipe, std::vector<std::uint8_t>& into, std::size_t limit, bool& truncated) {
    std::vector<std::uint8_t> chunk(64 * 1024);
    for (;;) {
        error_code ec;
        std::size_t n = co_await pipe.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
        std::size_t keep = std::min(n, limit - std::min(limit, into.size()));
        into.insert(into.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(keep));
        if (keep < n) truncated = true;
        if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
        if (ec) co_return;  // end of file (or a broken pipe): the stream is done
    }
}

asio::awaitable<void> feed(Descriptor* pipe, const std::vector<std::uint8_t>& bytes) {
    if (!pipe) co_return;  // standard input is the null device
    error_code ec;
    if (!bytes.empty()) {
        co_await asio::async_write(*pipe, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    }
    pipe->close(ec);  // the child sees end of input; a child that stopped reading is not an error
}

asio::awaitable<void> awaitExit(Descriptor& pidfd) {
    co_await pidfd.async_wait(Descriptor::wait_read, asio::use_awaitable);
}

// Whether the child ends within `limit`.
asio::awaitable<bool> exitsWithin(Descriptor& pidfd, Duration limit, Clock& clock) {
    try {
        auto exit = awaitExit(pidfd);
        co_await withTimeout(std::move(exit), limit, clock, std::make_exception_ptr(TimeRanOut{}));
    } catch (const TimeRanOut&) {
        co_return false;
    }
    co_return true;
}

// SIGTERM first when there is a grace, then SIGKILL, until the exit shows on the pidfd. The signals go
// through the pidfd, so they cannot reach a recycled pid.
asio::awaitable<void> endChild(Descriptor& pidfd, std::optional<Duration> grace, Clock& clock) {
    bool ended = false;
    if (grace) {
        ::syscall(SYS_pidfd_send_signal, pidfd.native_handle(), SIGTERM, nullptr, 0);
        try {
            ended = co_await exitsWithin(pidfd, *grace, clock);
        } catch (...) {
            // A wait that failed cannot tell; the kill below ends the child either way.
            ended = false;
        }
    }
    if (!ended) {
        ::syscall(SYS_pidfd_send_signal, pidfd.native_handle(), SIGKILL, nullptr, 0);
        error_code ec;
        co_await pidfd.async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    }
}

void recordStatus(int wstatus, ProcessResult& result) {
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.signal = WTERMSIG(wstatus);
        result.status = 128 + WTERMSIG(wstatus);
    }
}

// Every stream to its end (no pipe deadlock), then the exit.
asio::awaitable<void> collect(Descriptor* in, Descriptor& out, Descriptor& err, Descriptor& pidfd,
                              const ProcessSpec& spec, ProcessResult& result) {
    auto executor = co_await asio::this_coro::executor;
    auto [order, e1, e2, e3] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, feed(in, spec.standardInput), asio::deferred),
            asio::co_spawn(executor, drain(out, result.standardOutput, spec.outputLimit, result.outputTruncated),
                           asio::deferred),
            asio::co_spawn(executor, drain(err, result.standardError, spec.outputLimit, result.errorTruncated),
                           asio::deferred))
            .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    for (const auto& e : {e1, e2, e3}) {
        if (e) std::rethrow_exception(e);
    }
    co_await awaitExit(pidfd);
}

// The exit within the time-out, then the drain limit; ending first, it cuts the reading short.
asio::awaitable<void> exitThenDrainLimit(Descriptor& pidfd, const ProcessSpec& spec, Clock& clock) {
    if (spec.timeout) {
        auto exit = awaitExit(pidfd);
        co_await withTimeout(std::move(exit), *spec.timeout, clock, std::make_exception_ptr(TimeRanOut{}));
    } else {
        co_await awaitExit(pidfd);
    }
    co_await sleep(clock, *spec.drainLimit);
}

}  // namespace

asio::awaitable<ProcessResult> runProcess(ProcessSpec spec) {
    ignoreSigpipe();
    ProcessResult result;
    Child child;
    result.launchError = spawnChild(spec, child);
    if (!result.launchError.empty()) {
        result.status = 127;
        co_return result;
    }

    auto executor = co_await asio::this_coro::executor;
    std::optional<Descriptor> in;
    if (!spec.nullInput) in.emplace(executor, child.in.write.release());
    Descriptor out(executor, child.out.read.release());
    Descriptor err(executor, child.err.read.release());
    Descriptor pidfd(executor, child.pidfd.release());
    Clock& clock = spec.clock ? *spec.clock : defaultClock();

    std::exception_ptr failure;
    try {
        auto work = collect(in ? &*in : nullptr, out, err, pidfd, spec, result);
        if (spec.drainLimit) {
            auto limit = exitThenDrainLimit(pidfd, spec, clock);
            co_await race(std::move(work), std::move(limit));
        } else if (spec.timeout) {
            auto timed = withTimeout(std::move(work), *spec.timeout, clock, std::make_exception_ptr(TimeRanOut{}));
            co_await std::move(timed);
        } else {
            co_await std::move(work);
        }
    } catch (const TimeRanOut&) {
        result.timedOut = true;
    } catch (...) {
        failure = std::current_exception();
    }

    // Whatever happened, the child does not outlive this call: end it if it still runs, then reap. The
    // ending runs where no cancellation reaches it (a second cancel must not leave the child unreaped), and
    // the caller's own cancellation state is left as it is, so a caller that was cancelled still finds
    // itself cancelled when it looks after the run.
    int wstatus = 0;
    pid_t reaped = ::waitpid(child.pid, &wstatus, WNOHANG);
    if (reaped == 0) {
        const bool throwing = co_await asio::this_coro::throw_if_cancelled();
        co_await asio::this_coro::throw_if_cancelled(false);
        bool endFailed = false;
        try {
            auto ending = endChild(pidfd, spec.terminateGrace, clock);
            co_await asio::co_spawn(executor, std::move(ending),
                                    asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
        } catch (...) {
            // The blocking reap below still waits for the child; the run's own outcome is what is reported.
            endFailed = true;
        }
        co_await asio::this_coro::throw_if_cancelled(throwing);
        if (endFailed) ::syscall(SYS_pidfd_send_signal, pidfd.native_handle(), SIGKILL, nullptr, 0);
        reaped = ::waitpid(child.pid, &wstatus, 0);
    }
    if (reaped == child.pid) recordStatus(wstatus, result);
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

ProcessResult runProcessBlocking(ProcessSpec spec) {
    asio::io_context context;
    ProcessResult result;
    std::exception_ptr failure;
    asio::co_spawn(context, runProcess(std::move(spec)), [&](std::exception_ptr error, ProcessResult finished) {
        failure = error;
        result = std::move(finished);
    });
    context.run();
    if (failure) std::rethrow_exception(failure);
    return result;
}

}  // namespace lumorra::core

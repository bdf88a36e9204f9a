/*
 * Starts a program with posix_spawn and follows it through a pidfd, which the event loop can wait
 * on. spawn() hands the pidfd and the read end of the output pipe to the object, and the
 * destructor closes whichever it still holds. reap() is where the exit status is collected and
 * stored in status_; waitForExit() and the destructor both go through it. A child not yet reaped
 * when its object is destroyed is killed and waited for.
 */
#include "LumorraCore/process/SpawnedChild.h"

#include "LumorraCore/errors/PosixError.h"
#include "process/ProcessFd.h"
#include "process/SpawnSupport.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lumorra::core {
namespace {

using Descriptor = asio::posix::stream_descriptor;
using detail::Fd;

// A death by signal is mapped above 128 as shells do: SIGKILL (9) gives 137, while a plain exit(3)
// gives 3.
std::int32_t statusOf(int wstatus) {
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return WEXITSTATUS(wstatus);
}

}  // namespace

std::unique_ptr<SpawnedChild> SpawnedChild::spawn(const SpawnedChildSpec& spec) {
    // The emptiness test must come first, as front() needs a character. No PATH search is made,
    // and a relative path would depend on the working directory set below.
    if (spec.executable.empty() || spec.executable.front() != '/') throw PosixError(ENOENT, "spawn " + spec.executable);

    Fd output, outputWrite;
    if (spec.pipeOutput) {
        int fds[2];
        // Close-on-exec keeps both ends out of programs started elsewhere in this process; the
        // dup2 action below gives the child a copy at descriptor 1 without that flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw PosixError(errno, "pipe");
        output = Fd(fds[0]);
        outputWrite = Fd(fds[1]);
    }

    detail::SpawnVectors vectors(spec.executable, spec.arguments, spec.environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (spec.pipeOutput) {
        posix_spawn_file_actions_adddup2(&actions, outputWrite.get(), STDOUT_FILENO);
    } else if (spec.outputDescriptor >= 0) {
        posix_spawn_file_actions_adddup2(&actions, spec.outputDescriptor, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // File actions run in the order they were added, so standard output is already redirected
    // here: an errorDescriptor of 1 sends errors to the same place as the output.
    if (spec.errorDescriptor >= 0) {
        posix_spawn_file_actions_adddup2(&actions, spec.errorDescriptor, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (spec.workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, spec.workingDirectory->c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the child leader of a new group whose id is its own pid, which
    // signalGroupOrChild relies on. The value counts only with the POSIX_SPAWN_SETPGROUP flag
    // passed on the next line.
    if (spec.ownProcessGroup) posix_spawnattr_setpgroup(&attributes, 0);
    detail::setChildSignals(attributes, spec.ownProcessGroup ? POSIX_SPAWN_SETPGROUP : 0);

    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, hence rc in the exception.
    const int rc = ::posix_spawn(&pid, spec.executable.c_str(), &actions, &attributes, vectors.argv(), vectors.envp());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While this process holds a write end, the pipe never reports end of file and readOutput
    // would not finish.
    outputWrite.reset();
    if (rc != 0) throw PosixError(rc, "spawn " + spec.executable);

    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.get() < 0) {
        // Without a pidfd the child cannot be awaited; do not leave it behind.
        const int why = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw PosixError(why, "pidfd_open");
    }

    // From here the object owns the descriptors: release() empties the local Fd holders so that
    // they do not close them too.
    std::unique_ptr<SpawnedChild> child(new SpawnedChild());
    child->pid_ = pid;
    child->pidfd_ = pidfd.release();
    child->output_ = output.release();
    child->ownGroup_ = spec.ownProcessGroup;
    return child;
}

SpawnedChild::~SpawnedChild() {
    if (!status_ && pidfd_ >= 0) {
        ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
        // SIGKILL has been sent, so the blocking wait collects the child instead of leaving a
        // zombie.
        reap(true);
    }
    if (pidfd_ >= 0) ::close(pidfd_);
    if (output_ >= 0) ::close(output_);
}

// Returns true once the status is known. A child can be waited for only once, so the result is
// kept and later calls answer from status_. Without `block`, a child still running gives 0 from
// waitpid and thus false.
bool SpawnedChild::reap(bool block) {
    if (status_) return true;
    int wstatus = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid_, &wstatus, block ? 0 : WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != pid_) return false;
    status_ = statusOf(wstatus);
    if (WIFSIGNALED(wstatus)) signal_ = WTERMSIG(wstatus);
    return true;
}

asio::awaitable<std::int32_t> SpawnedChild::waitForExit() {
    auto executor = co_await asio::this_coro::executor;
    while (!reap(false)) {
        // The stream descriptor closes what it is given, so it gets a duplicate and pidfd_ stays
        // usable for signals and for the next round.
        const int watch = ::fcntl(pidfd_, F_DUPFD_CLOEXEC, 0);
        if (watch < 0) throw PosixError(errno, "dup pidfd");
        Descriptor descriptor(executor, watch);
        // A pidfd turns readable when its process ends; the loop then lets reap() fetch the
        // status.
        co_await descriptor.async_wait(Descriptor::wait_read, asio::use_awaitable);
    }
    co_return *status_;
}

void SpawnedChild::signalGroupOrChild(int signal) {
    // The group is signalled even after the child itself was reaped, which reaches descendants
    // that are still running in it. A single child is signalled only while its status is unknown.
    if (ownGroup_) {
        ::kill(-pid_, signal);
    } else if (!status_) {
        ::syscall(SYS_pidfd_send_signal, pidfd_, signal, nullptr, 0);
    }
}

asio::awaitable<std::vector<std::uint8_t>> SpawnedChild::readOutput() {
    std::vector<std::uint8_t> all;
    if (output_ < 0) co_return all;
    auto executor = co_await asio::this_coro::executor;
    // Ownership moves to the local stream, which closes the pipe on return or exception. output_
    // becomes -1, so a second call returns an empty vector.
    Descriptor pipe(executor, std::exchange(output_, -1));
    std::vector<std::uint8_t> chunk(16 * 1024);
    for (;;) {
        boost::system::error_code ec;
        const std::size_t n =
            co_await pipe.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
        // Appended before the error is looked at, so bytes that arrive along with one are kept.
        all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        // A cancelled read throws, so partial output is not mistaken for all of it; end of file
        // and other errors end the loop with what was read.
        if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
        if (ec) co_return all;
    }
}

}  // namespace lumorra::core

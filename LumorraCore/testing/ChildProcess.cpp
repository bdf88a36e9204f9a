/*
 * Runs a program for a test with its three standard streams on pipes. The constructor starts it,
 * by posix_spawn when no option is set and by fork and exec otherwise. Reads go through pump(),
 * which moves bytes from both output pipes into their buffers; the read methods then take lines or
 * the whole text from one buffer. A descriptor of -1 marks a closed stream throughout. wait()
 * stores the exit status, and the destructor kills and reaps a child that was not waited for.
 */
#include "LumorraCore/testing/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace lumorra::testing {

namespace {

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads errno, so it has to be called directly after the failing call.
std::system_error lastError(const char* what) { return std::system_error(errno, std::generic_category(), what); }

}  // namespace

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& arguments)
    : ChildProcess(path, arguments, Options{}) {}

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& arguments, const Options& options) {
    int in[2], out[2], err[2];
    // Close-on-exec matters for end of file: a pipe end inherited by another child would hold the
    // stream open after this side closed it.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw lastError("pipe2");
    }
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    // Pointers are taken after the last insertion, since a growing vector moves its strings.
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    int spawned = 0;
    // Any option set leads to the fork branch, which can change limits, ids and descriptors before
    // exec.
    if (!options.uid && !options.gid && !options.home && !options.descriptor3 && options.environment.empty() &&
        !options.openFilesSoftLimit && !options.endsWithTest) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        spawned = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
    } else {
        // Everything the child needs is built before the fork: between fork and exec it may only
        // make system calls.
        std::vector<std::string> environment;
        auto replaced = [&options](std::string_view entry) {
            if (options.home && entry.starts_with("HOME=")) return true;
            for (const auto& [name, value] : options.environment) {
                // The '=' test keeps longer names apart: for PATH, "PATH=/bin" is replaced but
                // "PATHEXT=x" stays. The size test keeps the index inside the entry.
                if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') return true;
            }
            return false;
        };
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (replaced(*entry)) continue;
            environment.emplace_back(*entry);
        }
        if (options.home) environment.push_back("HOME=" + *options.home);
        for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
        std::vector<char*> environmentPointers;
        for (std::string& entry : environment) environmentPointers.push_back(entry.data());
        environmentPointers.push_back(nullptr);
        const int passed = options.descriptor3.value_or(-1);
        rlimit openFiles{};
        if (options.openFilesSoftLimit) {
            ::getrlimit(RLIMIT_NOFILE, &openFiles);
            // A soft limit above the hard one would make setrlimit fail in the child: asking for
            // 4096 under a hard limit of 1024 gives 1024.
            openFiles.rlim_cur = std::min(*options.openFilesSoftLimit, openFiles.rlim_max);
        }
        // Read before the fork, so the child can compare it with getppid() and notice that its
        // parent has already gone.
        const pid_t parent = ::getpid();

        pid_ = ::fork();
        if (pid_ == 0) {
            // A parent that died before the request took effect would never send the signal.
            if (options.endsWithTest && (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)) ::_exit(127);
            // The standard descriptors first: a pipe end may sit at 3.
            if (::dup2(in[0], STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0 ||
                ::dup2(err[1], STDERR_FILENO) < 0) {
                ::_exit(127);
            }
            // A descriptor already at 3 only loses close-on-exec; any other one is moved there.
            if (passed == 3) {
                ::fcntl(3, F_SETFD, 0);
            } else if (passed >= 0) {
                // dup2 leaves close-on-exec off on the new descriptor, so 3 survives the exec.
                if (::dup2(passed, 3) < 0) ::_exit(127);
            } else {
                ::close(3);
            }
            // Set after the descriptors are in place: with a limit of 3 or less, dup2 onto 3 would
            // be refused.
            if (options.openFilesSoftLimit && ::setrlimit(RLIMIT_NOFILE, &openFiles) != 0) ::_exit(127);
            // Groups first and user last, because after giving up root the process may no longer
            // change its groups.
            if (options.uid || options.gid) {
                if (::setgroups(0, nullptr) != 0) ::_exit(127);
                if (options.gid && ::setgid(*options.gid) != 0) ::_exit(127);
                if (options.uid && ::setuid(*options.uid) != 0) ::_exit(127);
            }
            ::execve(path.c_str(), pointers.data(), environmentPointers.data());
            ::_exit(127);
        }
        // Covers a failed fork only. When a step in the forked child fails, exec included, the
        // constructor succeeds and the child exits with status 127.
        if (pid_ < 0) spawned = errno;
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
    // The destructor does not run when this constructor throws, so the pipe ends are closed here.
    if (spawned != 0) {
        closeFd(input_);
        closeFd(output_);
        closeFd(error_);
        throw std::system_error(spawned, std::generic_category(), "posix_spawn " + path);
    }
}

ChildProcess::~ChildProcess() {
    closeFd(input_);
    closeFd(output_);
    closeFd(error_);
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Returns true once all bytes are written, continuing after short writes and interruptions. The
// signal disposition belongs to the whole process, so the previous one is put back before
// returning.
bool ChildProcess::write(std::string_view bytes) {
    // A child that has exited must fail the write, not kill the test with SIGPIPE.
    const sighandler_t previous = ::signal(SIGPIPE, SIG_IGN);
    bool ok = input_ >= 0;
    while (ok && !bytes.empty()) {
        const ssize_t n = ::write(input_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (!(n < 0 && errno == EINTR)) {
            ok = false;
        }
    }
    ::signal(SIGPIPE, previous);
    return ok;
}

// The child reads end of file once it has consumed what was written; later write() calls return
// false.
void ChildProcess::closeInput() { closeFd(input_); }

// Lines already buffered can still be read after this.
void ChildProcess::closeOutput() { closeFd(output_); }

// Waits until at least one stream has delivered bytes or ended, and then returns true. False means
// the deadline passed, both streams are closed or poll failed.
bool ChildProcess::pump(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // poll skips negative descriptors, so a closed stream needs no special case.
        pollfd fds[2] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}};
        if (output_ < 0 && error_ < 0) return false;
        // Rounded down to whole milliseconds: with 0.6 ms left the count is 0 and the call gives
        // up.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        bool grew = false;
        const auto take = [&grew](int& fd, short revents, std::string& buffer) {
            // A hang-up also sets revents; read() then returns the remaining bytes first and 0
            // after them.
            if (fd < 0 || revents == 0) return;
            char chunk[65536];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                buffer.append(chunk, static_cast<std::size_t>(n));
                grew = true;
            } else if (n == 0 || errno != EINTR) {
                // An ended stream counts as progress too, so the caller looks again and finds the
                // descriptor closed.
                closeFd(fd);
                grew = true;
            }
        };
        take(output_, fds[0].revents, outputBuffer_);
        take(error_, fds[1].revents, errorBuffer_);
        if (grew) return true;
    }
}

namespace {

// The first line of `buffer`, taken out of it; none while it holds no whole line.
std::optional<std::string> takeLine(std::string& buffer) {
    const std::size_t end = buffer.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = buffer.substr(0, end);
    // The newline goes as well: "ab\ncd" yields "ab" and leaves "cd".
    buffer.erase(0, end + 1);
    return line;
}

}  // namespace

// One deadline spans the whole call, however many pumps it takes. The buffer is checked before the
// descriptor, so lines received before the stream ended are still handed out. A last line without
// a newline is not returned and stays for readOutputToEnd().
std::optional<std::string> ChildProcess::readLine(Limit limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto line = takeLine(outputBuffer_)) return line;
        if (output_ < 0 || !pump(deadline)) return std::nullopt;
    }
}

std::optional<std::string> ChildProcess::readErrorLine(Limit limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto line = takeLine(errorBuffer_)) return line;
        if (error_ < 0 || !pump(deadline)) return std::nullopt;
    }
}

// On timeout it returns what has arrived so far. The buffer is emptied, so a later call returns
// only newer text. Error output met on the way is kept in its own buffer.
std::string ChildProcess::readOutputToEnd(Limit limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_ >= 0 && pump(deadline)) {
    }
    return std::exchange(outputBuffer_, {});
}

std::string ChildProcess::readErrorToEnd(Limit limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (error_ >= 0 && pump(deadline)) {
    }
    return std::exchange(errorBuffer_, {});
}

// Blocks without a time limit. The status is stored because a child can be reaped only once; it
// also stops the destructor from killing a pid that is no longer ours.
int ChildProcess::wait() {
    if (status_) return *status_;
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0) {
        if (errno != EINTR) throw lastError("waitpid");
    }
    // An exit code is passed through, and a signal is added to 128: SIGTERM (15) gives 143.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return *status_;
}

}  // namespace lumorra::testing

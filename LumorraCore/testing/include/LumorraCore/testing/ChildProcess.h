#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace lumorra::testing {

// A program run as a child with its standard input, output and error on pipes, for tests that drive
// a real executable the way its caller does. Every read waits at most `limit`, only so that a broken
// child fails the test instead of hanging it.
class ChildProcess {
public:
    using Limit = std::chrono::milliseconds;
    static constexpr Limit defaultLimit = std::chrono::seconds(30);

    // How a child may differ from the test process. With any of these set the child is forked: it drops
    // to the group and user (supplementary groups cleared first) before the exec and exits 127 when it
    // cannot.
    struct Options {
        std::optional<uid_t> uid = {};
        std::optional<gid_t> gid = {};
        std::optional<std::string> home = {};  // HOME in the child's environment
        // Duplicated onto descriptor 3 of the child; a negative value closes descriptor 3 there.
        std::optional<int> descriptor3 = {};
        // Variables set (or replaced) in the child's environment, by name.
        std::vector<std::pair<std::string, std::string>> environment = {};
        // The child's soft limit of open descriptors (RLIMIT_NOFILE), below the hard one.
        std::optional<rlim_t> openFilesSoftLimit = {};
        // The child gets SIGTERM when the thread that started it ends, the test program's death included
        // (PR_SET_PDEATHSIG): for the servers a fixture starts, which must never outlive a crashed test.
        bool endsWithTest = false;
    };

    // argv[0] is `path`, then `arguments`; the environment is the test's.
    ChildProcess(const std::string& path, const std::vector<std::string>& arguments);
    ChildProcess(const std::string& path, const std::vector<std::string>& arguments, const Options& options);
    // Kills and reaps a child still running.
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Writes all of `bytes` to the child's standard input; false once the child no longer reads it.
    bool write(std::string_view bytes);
    void closeInput();
    // Stops reading the child's standard output, so that its next write there fails.
    void closeOutput();

    // The next line of standard output without its line feed; nullopt at the end of the output or
    // when the limit passes first.
    std::optional<std::string> readLine(Limit limit = defaultLimit);
    // The same for standard error.
    std::optional<std::string> readErrorLine(Limit limit = defaultLimit);
    // Standard output (what readLine has not taken) and error, up to their end.
    std::string readOutputToEnd(Limit limit = defaultLimit);
    std::string readErrorToEnd(Limit limit = defaultLimit);

    // The exit status, or 128 + the signal number when a signal ended the child.
    int wait();

    pid_t pid() const { return pid_; }
    int inputFd() const { return input_; }
    int outputFd() const { return output_; }

private:
    // Moves whatever the child wrote into the buffers, waiting until one of them grew, both ended or
    // the deadline passed; false when nothing more can come in time.
    bool pump(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    std::string outputBuffer_;
    std::string errorBuffer_;
    std::optional<int> status_;
};

}  // namespace lumorra::testing

#pragma once

#include <stdint.h>
#include <sys/types.h>

namespace lumorra::launchers {

// What the kernel says of one process, as pid-inspector reports it.
struct ProcessInfo {
    uint32_t pid = 0;
    uint32_t ppid = 0;
    uint32_t pgid = 0;
    uint32_t uid = 0;  // effective
    uint32_t status = 0;
    uint64_t birthSec = 0;
    uint64_t birthUsec = 0;
};

constexpr int tokenWords = 8;
// The token words that name the process and its effective user.
constexpr int tokenPidWord = 5;
constexpr int tokenEuidWord = 1;

// The process facts pid-inspector reads and the one action it takes. Every call answers 0 or an error
// number (never 0 for a failure), so the races with the observed processes can be scripted in tests.
class ProcessSource {
public:
    virtual ~ProcessSource() = default;

    // pid-inspector's own ids and session.
    virtual uid_t realUid() = 0;
    virtual uid_t effectiveUid() = 0;
    virtual gid_t realGid() = 0;
    virtual gid_t effectiveGid() = 0;
    virtual pid_t ownSession() = 0;

    virtual int info(pid_t pid, ProcessInfo& out) = 0;
    virtual int session(pid_t pid, pid_t& out) = 0;
    virtual int token(pid_t pid, uint32_t (&out)[tokenWords]) = 0;

    // The number of processes, or a negative value when it cannot be told.
    virtual long processCount() = 0;
    // Lists up to `room` pids; answers how many, or a negative value on failure.
    virtual long listProcesses(pid_t* pids, long room) = 0;

    // Sends `signal` (the platform's number) to `pid` only if it is still the process born at
    // sec/usec whose token ends in `lastTokenWord`; 0, 70 when it is not, or the error number.
    virtual int sendSignal(pid_t pid, uint64_t sec, uint64_t usec, uint32_t lastTokenWord, int signal) = 0;

    // The effective user and group of the peer of the socket on descriptor 3; 0 or an error.
    virtual int peer(uid_t& uid, gid_t& gid) = 0;
};

}  // namespace lumorra::launchers

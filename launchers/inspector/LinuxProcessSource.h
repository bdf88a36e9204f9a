#pragma once

#include "inspector/ProcessSource.h"

namespace lumorra::launchers {

// The process facts from /proc, signals through pidfds, the peer from SO_PEERCRED on descriptor 3.
// The token stands in for the platform's audit token with eight words of our own:
// [loginuid, euid, egid, ruid, rgid, pid, audit session id, low 32 bits of the start time in ticks].
class LinuxProcessSource final : public ProcessSource {
public:
    uid_t realUid() override;
    uid_t effectiveUid() override;
    gid_t realGid() override;
    gid_t effectiveGid() override;
    pid_t ownSession() override;

    int info(pid_t pid, ProcessInfo& out) override;
    int session(pid_t pid, pid_t& out) override;
    int token(pid_t pid, uint32_t (&out)[tokenWords]) override;
    long processCount() override;
    long listProcesses(pid_t* pids, long room) override;
    int sendSignal(pid_t pid, uint64_t sec, uint64_t usec, uint32_t lastTokenWord, int signal) override;
    int peer(uid_t& uid, gid_t& gid) override;

private:
    // Boot time in seconds, read once per run; 0 until read.
    int bootTime(uint64_t& out);
    int birth(uint64_t ticks, uint64_t& sec, uint64_t& usec);

    uint64_t bootTime_ = 0;
};

}  // namespace lumorra::launchers

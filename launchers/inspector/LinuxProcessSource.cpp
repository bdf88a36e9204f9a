#include "inspector/LinuxProcessSource.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumorra::launchers {

namespace {

constexpr int noProcess = 3;

// Reads a whole small /proc file into `buffer` as text. A missing process reads as ESRCH.
int readProcFile(pid_t pid, const char* name, char* buffer, size_t size) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ESRCH : (errno != 0 ? errno : noProcess);
    size_t used = 0;
    while (used + 1 < size) {
        const ssize_t n = read(fd, buffer + used, size - 1 - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno == ESRCH || errno == ENOENT ? ESRCH : errno;
            close(fd);
            return error != 0 ? error : noProcess;
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    close(fd);
    buffer[used] = '\0';
    return used == 0 ? noProcess : 0;
}

struct StatRecord {
    char state = 0;
    unsigned long ppid = 0;
    unsigned long pgrp = 0;
    unsigned long long startTicks = 0;
};

int readStat(pid_t pid, StatRecord& out) {
    char text[4096];
    if (const int error = readProcFile(pid, "stat", text, sizeof text)) return error;
    // The command name may hold blanks and parentheses: the fields start after the last ')'.
    const char* close = strrchr(text, ')');
    if (close == nullptr) return noProcess;
    int consumed = 0;
    // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime cutime cstime
    // priority nice threads itrealvalue starttime
    if (sscanf(close + 1, " %c %lu %lu %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu%n",
               &out.state, &out.ppid, &out.pgrp, &out.startTicks, &consumed) != 4 || consumed == 0) {
        return noProcess;
    }
    return 0;
}

struct Ids {
    unsigned long ruid = 0, euid = 0, rgid = 0, egid = 0;
};

int readIds(pid_t pid, Ids& out) {
    char text[8192];
    if (const int error = readProcFile(pid, "status", text, sizeof text)) return error;
    const char* uid = strstr(text, "\nUid:");
    const char* gid = strstr(text, "\nGid:");
    if (uid == nullptr || gid == nullptr || sscanf(uid, "\nUid: %lu %lu", &out.ruid, &out.euid) != 2 ||
        sscanf(gid, "\nGid: %lu %lu", &out.rgid, &out.egid) != 2) {
        return noProcess;
    }
    return 0;
}

int readWord(pid_t pid, const char* name, uint32_t& out) {
    char text[64];
    if (const int error = readProcFile(pid, name, text, sizeof text)) return error;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = strtoull(text, &end, 10);
    if (end == text || errno != 0 || value > 0xffffffffu) return noProcess;
    out = static_cast<uint32_t>(value);
    return 0;
}

// Linux state letters as the platform's state numbers: 2 running, 3 sleeping, 4 stopped, 5 zombie.
uint32_t stateNumber(char state) {
    switch (state) {
        case 'R': return 2;
        case 'T':
        case 't': return 4;
        case 'Z':
        case 'X': return 5;
        default: return 3;  // S, D, I and the rarer waits
    }
}

// Debian's <sys/pidfd.h> lacks C linkage for C++, so the calls go through syscall(2).
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int sendThroughPidfd(int fd, int signal) { return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0)); }

bool isPidName(const char* name) {
    if (name[0] == '\0') return false;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    return true;
}

}  // namespace

uid_t LinuxProcessSource::realUid() { return getuid(); }
uid_t LinuxProcessSource::effectiveUid() { return geteuid(); }
gid_t LinuxProcessSource::realGid() { return getgid(); }
gid_t LinuxProcessSource::effectiveGid() { return getegid(); }
pid_t LinuxProcessSource::ownSession() { return getsid(0); }

int LinuxProcessSource::bootTime(uint64_t& out) {
    if (bootTime_ == 0) {
        // The interrupt line before it may be long: read line by line.
        FILE* stat = fopen("/proc/stat", "re");
        if (stat == nullptr) return errno;
        char* line = nullptr;
        size_t capacity = 0;
        unsigned long long value = 0;
        while (getline(&line, &capacity, stat) >= 0) {
            if (sscanf(line, "btime %llu", &value) == 1) break;
        }
        free(line);
        fclose(stat);
        if (value == 0) return noProcess;
        bootTime_ = value;
    }
    out = bootTime_;
    return 0;
}

int LinuxProcessSource::birth(uint64_t ticks, uint64_t& sec, uint64_t& usec) {
    uint64_t boot = 0;
    if (const int error = bootTime(boot)) return error;
    const long hz = sysconf(_SC_CLK_TCK);
    if (hz <= 0) return EINVAL;
    const auto perSecond = static_cast<uint64_t>(hz);
    sec = boot + ticks / perSecond;
    usec = (ticks % perSecond) * 1000000 / perSecond;
    return 0;
}

int LinuxProcessSource::info(pid_t pid, ProcessInfo& out) {
    StatRecord stat;
    Ids ids;
    if (const int error = readStat(pid, stat)) return error;
    if (const int error = readIds(pid, ids)) return error;
    out.pid = static_cast<uint32_t>(pid);
    out.ppid = static_cast<uint32_t>(stat.ppid);
    out.pgid = static_cast<uint32_t>(stat.pgrp);
    out.uid = static_cast<uint32_t>(ids.euid);
    out.status = stateNumber(stat.state);
    return birth(stat.startTicks, out.birthSec, out.birthUsec);
}

int LinuxProcessSource::session(pid_t pid, pid_t& out) {
    const pid_t sid = getsid(pid);
    if (sid < 0) return errno != 0 ? errno : noProcess;
    out = sid;
    return 0;
}

int LinuxProcessSource::token(pid_t pid, uint32_t (&out)[tokenWords]) {
    Ids ids;
    StatRecord stat;
    if (const int error = readIds(pid, ids)) return error;
    // As another user's task port is refused: only processes whose real or effective user is ours.
    const uid_t me = getuid();
    if (ids.ruid != me && ids.euid != me) return EPERM;
    uint32_t loginUid = 0;
    uint32_t auditSession = 0;
    if (const int error = readWord(pid, "loginuid", loginUid)) return error;
    if (const int error = readWord(pid, "sessionid", auditSession)) return error;
    if (const int error = readStat(pid, stat)) return error;
    out[0] = loginUid;
    out[1] = static_cast<uint32_t>(ids.euid);
    out[2] = static_cast<uint32_t>(ids.egid);
    out[3] = static_cast<uint32_t>(ids.ruid);
    out[4] = static_cast<uint32_t>(ids.rgid);
    out[5] = static_cast<uint32_t>(pid);
    out[6] = auditSession;
    out[7] = static_cast<uint32_t>(stat.startTicks);
    return 0;
}

long LinuxProcessSource::processCount() {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return -1;
    long count = 0;
    while (const dirent* entry = readdir(proc)) {
        if (isPidName(entry->d_name)) ++count;
    }
    closedir(proc);
    return count;
}

long LinuxProcessSource::listProcesses(pid_t* pids, long room) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return -1;
    long listed = 0;
    while (listed < room) {
        const dirent* entry = readdir(proc);
        if (entry == nullptr) break;
        if (isPidName(entry->d_name)) pids[listed++] = static_cast<pid_t>(strtol(entry->d_name, nullptr, 10));
    }
    closedir(proc);
    return listed;
}

int LinuxProcessSource::sendSignal(pid_t pid, uint64_t sec, uint64_t usec, uint32_t lastTokenWord, int signal) {
    // The pidfd pins the process: once it is open, a reused pid makes the send fail with ESRCH, so
    // the start time checked after the open is that of the process the signal goes to.
    const int fd = openPidfd(pid);
    if (fd < 0) return errno;
    StatRecord stat;
    uint64_t bornSec = 0;
    uint64_t bornUsec = 0;
    int result = readStat(pid, stat);
    if (result == 0) result = birth(stat.startTicks, bornSec, bornUsec);
    if (result == 0 && (bornSec != sec || bornUsec != usec || static_cast<uint32_t>(stat.startTicks) != lastTokenWord)) {
        result = 70;
    }
    if (result == 0 && sendThroughPidfd(fd, signal) != 0) result = errno;
    close(fd);
    return result;
}

int LinuxProcessSource::peer(uid_t& uid, gid_t& gid) {
    int domain = 0;
    socklen_t domainLength = sizeof domain;
    if (getsockopt(3, SOL_SOCKET, SO_DOMAIN, &domain, &domainLength) != 0) return errno;
    if (domain != AF_UNIX) return ENOTSOCK;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(3, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return errno;
    // An unconnected socket answers without error but with no peer.
    if (credentials.pid == 0 && credentials.uid == static_cast<uid_t>(-1)) return ENOTCONN;
    uid = credentials.uid;
    gid = credentials.gid;
    return 0;
}

}  // namespace lumorra::launchers

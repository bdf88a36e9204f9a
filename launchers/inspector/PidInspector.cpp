#include "inspector/PidInspector.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

namespace lumorra::launchers {

namespace {

constexpr int exitUsage = 64;
constexpr int exitRefused = 65;
constexpr int exitNoCount = 66;
constexpr int exitNoRoom = 67;
constexpr int exitNoListing = 68;
constexpr int exitPrivileged = 77;
constexpr int exitNoPeer = 78;

constexpr long maxProcesses = 261632;
constexpr long spareRoom = 512;
constexpr uint64_t maxPid = 2147483647;

struct Identity {
    ProcessInfo info;
    pid_t sid = 0;
    int tokenError = 0;
    uint32_t audit[tokenWords] = {};
};

// A plain unsigned decimal: a digit first, every character consumed, no overflow.
bool number(const char* text, uint64_t& value, FILE* err) {
    if (text[0] < '0' || text[0] > '9') {
        fputs("invalid_number\n", err);
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = strtoull(text, &end, 10);
    if (*end != '\0' || errno == ERANGE) {
        fputs("invalid_number\n", err);
        return false;
    }
    value = parsed;
    return true;
}

// 0 (the kernel) and 1 (init) are never accepted.
bool pidNumber(const char* text, pid_t& value, FILE* err) {
    uint64_t parsed = 0;
    if (!number(text, parsed, err)) return false;
    if (parsed < 2 || parsed > maxPid) {
        fputs("invalid_pid\n", err);
        return false;
    }
    value = static_cast<pid_t>(parsed);
    return true;
}

// Reads the identity twice around the token, so that a process replaced in between is caught.
int identity(ProcessSource& source, pid_t pid, Identity& id) {
    id = Identity{};
    if (const int error = source.info(pid, id.info)) return error;
    if (const int error = source.session(pid, id.sid)) return error;
    id.tokenError = source.token(pid, id.audit);
    if (id.tokenError != 0) memset(id.audit, 0, sizeof id.audit);

    ProcessInfo again;
    if (const int error = source.info(pid, again)) return error;
    if (again.birthSec != id.info.birthSec || again.birthUsec != id.info.birthUsec || again.uid != id.info.uid) {
        return inspectorStale;
    }
    pid_t sidAgain = 0;
    if (const int error = source.session(pid, sidAgain)) return error;
    if (sidAgain != id.sid) return inspectorStale;

    if (id.tokenError != 0) return 0;
    if (id.audit[tokenPidWord] != static_cast<uint32_t>(pid) || id.audit[tokenEuidWord] != id.info.uid) {
        return inspectorStale;
    }
    return 0;
}

void printIdentity(FILE* out, const Identity& id) {
    fprintf(out,
            "{\"pid\":%u,\"ppid\":%u,\"pgid\":%u,\"sid\":%d,\"uid\":%u,\"status\":%u,\"birthSec\":%llu,"
            "\"birthUsec\":%llu,\"tokenError\":%d,\"audit\":[",
            id.info.pid, id.info.ppid, id.info.pgid, static_cast<int>(id.sid), id.info.uid, id.info.status,
            static_cast<unsigned long long>(id.info.birthSec), static_cast<unsigned long long>(id.info.birthUsec),
            id.tokenError);
    for (int i = 0; i < tokenWords; ++i) fprintf(out, i == 0 ? "%u" : ",%u", id.audit[i]);
    fputs("]}", out);
}

int inspect(ProcessSource& source, pid_t pid, FILE* out) {
    Identity id;
    if (const int error = identity(source, pid, id)) {
        fprintf(out, "{\"error\":%d}\n", error);
        return 1;
    }
    printIdentity(out, id);
    fputc('\n', out);
    return 0;
}

int list(ProcessSource& source, pid_t sid, FILE* out) {
    if (sid == source.ownSession()) return exitRefused;
    const long count = source.processCount();
    if (count < 1 || count > maxProcesses) return exitNoCount;
    const long room = count + spareRoom;
    auto* pids = static_cast<pid_t*>(malloc(static_cast<size_t>(room) * sizeof(pid_t)));
    if (pids == nullptr) return exitNoRoom;
    const long listed = source.listProcesses(pids, room);
    // A full room may mean the listing was cut.
    if (listed < 0 || listed >= room) {
        free(pids);
        return exitNoListing;
    }

    bool complete = true;
    bool first = true;
    fputs("{\"members\":[", out);
    for (long i = 0; i < listed; ++i) {
        const pid_t pid = pids[i];
        if (pid < 2) continue;
        pid_t memberSid = 0;
        if (const int error = source.session(pid, memberSid)) {
            // A process that has gone is simply no member; any other failure leaves a gap.
            if (error != ESRCH) complete = false;
            continue;
        }
        if (memberSid != sid) continue;
        Identity id;
        const int error = identity(source, pid, id);
        if (error == 0 && id.sid != sid) continue;  // it left the session in between
        if (!first) fputc(',', out);
        first = false;
        if (error != 0) {
            fprintf(out, "{\"pid\":%d,\"error\":%d}", static_cast<int>(pid), error);
        } else {
            printIdentity(out, id);
        }
    }
    fprintf(out, "],\"complete\":%s}\n", complete ? "true" : "false");
    free(pids);
    return 0;
}

// The wire numbers are the platform's of the original design; Linux numbers STOP and CONT otherwise.
int platformSignal(uint64_t wire) {
    switch (wire) {
        case 9: return SIGKILL;
        case 15: return SIGTERM;
        case 17: return SIGSTOP;
        case 19: return SIGCONT;
        default: return 0;
    }
}

int signalCommand(ProcessSource& source, const char* const* argv, FILE* out, FILE* err) {
    pid_t sid = 0;
    pid_t pid = 0;
    uint64_t sec = 0;
    uint64_t usec = 0;
    uint64_t sig = 0;
    if (!pidNumber(argv[2], sid, err) || !pidNumber(argv[3], pid, err) || !number(argv[4], sec, err) ||
        !number(argv[5], usec, err) || !number(argv[6], sig, err)) {
        return exitUsage;
    }
    if (sig > 31 || usec > 999999) return exitUsage;
    if (sid == source.ownSession()) return exitRefused;
    const int platform = platformSignal(sig);
    if (platform == 0) return exitRefused;
    uint32_t token[tokenWords];
    for (int i = 0; i < tokenWords; ++i) {
        uint64_t word = 0;
        if (!number(argv[7 + i], word, err)) return exitUsage;
        if (word > 0xffffffffu) return exitUsage;
        token[i] = static_cast<uint32_t>(word);
    }

    Identity id;
    int result = identity(source, pid, id);
    if (result == 0) {
        const uid_t me = source.realUid();
        if (id.sid != sid || id.info.uid != me || id.info.birthSec != sec || id.info.birthUsec != usec ||
            token[tokenPidWord] != static_cast<uint32_t>(pid) || token[tokenEuidWord] != me) {
            result = inspectorStale;
        } else if (id.tokenError != 0) {
            result = inspectorUncheckable;
        } else {
            result = source.sendSignal(pid, sec, usec, token[tokenWords - 1], platform);
        }
    }
    fprintf(out, "{\"pid\":%d,\"signal\":%d,\"error\":%d}\n", static_cast<int>(pid), static_cast<int>(sig), result);
    return 0;
}

}  // namespace

int runPidInspector(int argc, const char* const* argv, ProcessSource& source, FILE* out, FILE* err) {
    if (source.realUid() == 0 || source.realUid() != source.effectiveUid() ||
        source.realGid() != source.effectiveGid()) {
        return exitPrivileged;
    }
    if (argc == 15 && strcmp(argv[1], "signal") == 0) return signalCommand(source, argv, out, err);
    if (argc == 2 && strcmp(argv[1], "peer") == 0) {
        uid_t uid = 0;
        gid_t gid = 0;
        if (source.peer(uid, gid) != 0) return exitNoPeer;
        fprintf(out, "{\"uid\":%u,\"gid\":%u}\n", static_cast<unsigned>(uid), static_cast<unsigned>(gid));
        return 0;
    }
    if (argc == 3 && (strcmp(argv[1], "inspect") == 0 || strcmp(argv[1], "list") == 0)) {
        pid_t pid = 0;
        if (!pidNumber(argv[2], pid, err)) return exitUsage;
        return argv[1][0] == 'i' ? inspect(source, pid, out) : list(source, pid, out);
    }
    fputs("usage: inspect PID | list SID | signal SID PID SEC USEC SIG TOKEN[8]\n", err);
    return exitUsage;
}

}  // namespace lumorra::launchers

#pragma once

// Finds a program that lies beside the running executable's real file. Plain POSIX on fixed stack
// buffers: the launchers allocate nothing before they hand the process over.

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace lumorra::launchers {

constexpr size_t pathRoom = 1024;

enum class SiblingResult {
    found,
    cannotResolve,  // the executable's path did not fit or could not be resolved
    noDirectory,    // the resolved path holds no "/"
    tooLong,        // "<directory>/<name>" needs more than pathRoom - 1 characters
};

// Writes "<directory of the real executable>/<name>" into `out`.
inline SiblingResult siblingPath(const char* name, char (&out)[pathRoom]) {
    char reported[pathRoom];
    const ssize_t length = readlink("/proc/self/exe", reported, sizeof reported);
    // A link that fills the whole buffer may have been cut.
    if (length < 0 || static_cast<size_t>(length) >= sizeof reported) return SiblingResult::cannotResolve;
    reported[length] = '\0';

    // realpath may write up to PATH_MAX bytes; a result that would not fit the platform's 1024-byte
    // buffer counts as unresolvable.
    char resolved[PATH_MAX];
    if (realpath(reported, resolved) == nullptr || strlen(resolved) >= pathRoom) return SiblingResult::cannotResolve;

    const char* slash = strrchr(resolved, '/');
    if (slash == nullptr) return SiblingResult::noDirectory;
    const size_t directory = static_cast<size_t>(slash - resolved);
    const size_t nameLength = strlen(name);
    if (directory + 1 + nameLength > pathRoom - 1) return SiblingResult::tooLong;
    memcpy(out, resolved, directory);
    out[directory] = '/';
    memcpy(out + directory + 1, name, nameLength + 1);
    return SiblingResult::found;
}

// The launchers' exit statuses for a failed look-up or hand-off (sysexits).
constexpr int exitConfiguration = 78;
constexpr int exitOperatingSystem = 71;

// Replaces the process with the sibling `target`, run with `arguments` whose first element this fills
// in with the target's path. Returns only on failure, with the exit status, after the message that
// belongs to it (prefixed by `program`, and naming the path tried when `namePath` is set) on standard error.
inline int handOffToSibling(const char* program, const char* target, char** arguments, bool namePath = false) {
    char path[pathRoom];
    switch (siblingPath(target, path)) {
        case SiblingResult::found:
            break;
        case SiblingResult::cannotResolve:
            fprintf(stderr, "%s: cannot resolve launcher\n", program);
            return exitConfiguration;
        case SiblingResult::noDirectory:
        case SiblingResult::tooLong:
            return exitConfiguration;
    }
    arguments[0] = path;
    execv(path, arguments);
    const int failure = errno;
    char message[pathRoom + 128];
    if (namePath) {
        snprintf(message, sizeof message, "%s: executable handoff failed: %s", program, path);
    } else {
        snprintf(message, sizeof message, "%s: executable handoff failed", program);
    }
    errno = failure;
    perror(message);
    return failure == ENOENT ? exitConfiguration : exitOperatingSystem;
}

}  // namespace lumorra::launchers

#pragma once

// Finds a program that lies beside the running executable's real file. Plain POSIX on fixed stack
// buffers: the launchers allocate nothing before they hand the process over.

#include <limits.h>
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

}  // namespace lumorra::launchers

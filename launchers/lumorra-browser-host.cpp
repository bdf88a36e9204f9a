// The browser's native-messaging host: checks that it was started for an extension origin and hands the
// process, with the browser's pipes on standard input and output, to the backend's browser-host mode.
// Standard output belongs to the browser's message pipe, so nothing here writes to it.

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "SiblingPath.h"

namespace {

constexpr char originPrefix[] = "chrome-extension://";

}  // namespace

int main(int argc, char** argv) {
    using namespace lumorra::launchers;
    // strncmp stops at a shorter argument's end, so a short word never matches.
    if (argc != 2 || strncmp(argv[1], originPrefix, sizeof originPrefix - 1) != 0) {
        fputs("lumorra-browser-host: unexpected arguments\n", stderr);
        return 64;
    }

    char path[pathRoom];
    switch (siblingPath("LumorraNative", path)) {
        case SiblingResult::found:
            break;
        case SiblingResult::cannotResolve:
            fputs("lumorra-browser-host: cannot resolve launcher\n", stderr);
            return exitConfiguration;
        case SiblingResult::noDirectory:
        case SiblingResult::tooLong:
            return exitConfiguration;
    }

    char execAgent[] = "--exec-agent";
    char browserHost[] = "browser-host";
    char* arguments[] = {path, execAgent, browserHost, argv[1], nullptr};
    execv(path, arguments);
    const int failure = errno;
    perror("lumorra-browser-host: executable handoff failed");
    return failure == ENOENT ? exitConfiguration : exitOperatingSystem;
}

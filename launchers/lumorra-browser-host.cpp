// The browser's native-messaging host: checks that it was started for an extension origin and hands the
// process, with the browser's pipes on standard input and output, to the backend's browser-host mode.
// Standard output belongs to the browser's message pipe, so nothing here writes to it.

#include <stdio.h>
#include <string.h>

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

    char execAgent[] = "--exec-agent";
    char browserHost[] = "browser-host";
    char* arguments[] = {nullptr, execAgent, browserHost, argv[1], nullptr};
    return handOffToSibling("lumorra-browser-host", "LumorraNative", arguments);
}

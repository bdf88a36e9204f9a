// The bundle's main executable: hands the process to the backend for an agent mode and to the UI shell
// for everything else, replacing itself so the target keeps its pid, descriptors and environment.

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "SiblingPath.h"

namespace {

constexpr const char* backendFlags[] = {"--exec-agent", "--ghostty-ctl", "--remote-host", "--remote-agent",
                                        "--network-agent"};

bool selectsBackend(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        for (const char* flag : backendFlags) {
            if (strcmp(argv[i], flag) == 0) return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lumorra::launchers;
    const char* target = selectsBackend(argc, argv) ? "LumorraNative" : "LumorraElectron";

    char path[pathRoom];
    switch (siblingPath(target, path)) {
        case SiblingResult::found:
            break;
        case SiblingResult::cannotResolve:
            fputs("Lumorra: cannot resolve launcher\n", stderr);
            return exitConfiguration;
        case SiblingResult::noDirectory:
        case SiblingResult::tooLong:
            return exitConfiguration;
    }

    argv[0] = path;
    execv(path, argv);
    const int failure = errno;
    perror("Lumorra: executable handoff failed");
    return failure == ENOENT ? exitConfiguration : exitOperatingSystem;
}

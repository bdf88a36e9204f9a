// The bundle's main executable: hands the process to the backend for an agent mode and to the UI shell
// for everything else, replacing itself so the target keeps its pid, descriptors and environment.

#include <string.h>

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
    const char* target = selectsBackend(argc, argv) ? "LumorraNative" : "LumorraElectron";
    // Every argument but the program name goes on unchanged. A failed hand-off names the file it tried, so
    // a bundle without the UI shell says what is missing.
    return lumorra::launchers::handOffToSibling("Lumorra", target, argv, true);
}

// Describes processes, lists sessions and signals a process only while it is provably the one the
// caller saw. One command per run; results are single JSON lines on standard output.

#include <stdio.h>

#include "inspector/LinuxProcessSource.h"
#include "inspector/PidInspector.h"

int main(int argc, char** argv) {
    lumorra::launchers::LinuxProcessSource source;
    return lumorra::launchers::runPidInspector(argc, argv, source, stdout, stderr);
}

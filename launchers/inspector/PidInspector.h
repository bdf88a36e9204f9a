#pragma once

#include <stdio.h>

#include "inspector/ProcessSource.h"

namespace lumorra::launchers {

// Error numbers pid-inspector gives itself, the same on every platform.
constexpr int inspectorNoProcess = 3;
constexpr int inspectorStale = 70;
constexpr int inspectorUncheckable = 45;

// One run of pid-inspector over `source`: results on `out`, messages on `err`; answers the exit status.
int runPidInspector(int argc, const char* const* argv, ProcessSource& source, FILE* out, FILE* err);

}  // namespace lumorra::launchers

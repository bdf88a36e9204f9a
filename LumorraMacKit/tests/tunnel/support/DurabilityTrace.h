#pragma once

#include "LumorraCore/testing/FaultInjectingFileSystem.h"

#include <filesystem>
#include <string>
#include <vector>

namespace lumorra::mackit::testing {

// The calls of a recorded run that decide what outlasts a power loss, in order: creations relative to a
// folder ("openAt"), flushes ("fsync"), renames and removals, each as "<call> <what it concerned>" with
// `root` left out of the path and every UUID shown as "*".
std::vector<std::string> durabilityTrace(const lumorra::testing::FaultInjectingFileSystem& files,
                                         const std::filesystem::path& root);

}  // namespace lumorra::mackit::testing

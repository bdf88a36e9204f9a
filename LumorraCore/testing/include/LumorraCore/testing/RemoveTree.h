#pragma once

#include <filesystem>

namespace lumorra::testing {

// Removes `folder` with everything in it, first opening up the folders a test left of mode 0000 or 0500,
// so that the removal cannot stop halfway. Errors are ignored: what cannot go stays.
void removeTree(const std::filesystem::path& folder);

}  // namespace lumorra::testing

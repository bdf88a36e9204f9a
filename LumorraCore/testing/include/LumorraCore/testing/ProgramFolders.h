#pragma once

// Where the programs under test put what they write, read from the environment the way they read it, so
// that a test looks where the program wrote whatever the shell or CI that runs the tests has set.

#include <filesystem>
#include <optional>

namespace lumorra::testing {

// $TMPDIR when it is set and absolute, else /tmp: the folder of the trace and of other temporary files.
std::filesystem::path programTemporaryFolder();

// $XDG_RUNTIME_DIR when it is set and absolute: the user's private runtime folder, when there is one.
std::optional<std::filesystem::path> programRuntimeFolder();

}  // namespace lumorra::testing

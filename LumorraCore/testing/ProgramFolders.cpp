/*
 * Reads per-program folders from the environment, with a fallback only for the temporary one.
 */
#include "LumorraCore/testing/ProgramFolders.h"

#include <cstdlib>

namespace lumorra::testing {

namespace {

std::optional<std::filesystem::path> absoluteFolderIn(const char* variable) {
    const char* value = std::getenv(variable);
    // An unset, empty or relative value counts as absent; an empty one fails because its first
    // character is the terminator.
    if (!value || *value != '/') return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace

std::filesystem::path programTemporaryFolder() { return absoluteFolderIn("TMPDIR").value_or("/tmp"); }

std::optional<std::filesystem::path> programRuntimeFolder() { return absoluteFolderIn("XDG_RUNTIME_DIR"); }

}  // namespace lumorra::testing

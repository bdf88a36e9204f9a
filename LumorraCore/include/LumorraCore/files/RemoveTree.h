#pragma once

#include "LumorraCore/files/FileSystem.h"

#include <filesystem>

namespace lumorra::core {

// Removes a file or a folder with everything in it through `files`, as far as it can: a link is
// removed, never followed, and every error is ignored.
void removeTree(FileSystem& files, const std::filesystem::path& path) noexcept;

}  // namespace lumorra::core

#pragma once

#include <filesystem>

namespace lumorra::core {

// The path as written with "." and ".." segments and repeated separators removed and no trailing "/"
// (but "/" itself); purely lexical, so links stay as named and nothing is read from disk.
std::filesystem::path standardizedPath(const std::filesystem::path& path);

}  // namespace lumorra::core

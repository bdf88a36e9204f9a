#pragma once

#include <filesystem>

// The two forms in which a local location is held against the protected locations.
namespace lumorra::protocol::RemoteLocalPathForms {

// "." and ".." segments, repeated and final "/" removed; nothing read from the disk.
std::filesystem::path standardized(const std::filesystem::path& location);

// Every symbolic link along the path followed (a broken one too: its text is taken), as far as the
// components exist; the rest is appended as written. Then standardized. A relative location is only
// standardized.
std::filesystem::path resolved(const std::filesystem::path& location);

}  // namespace lumorra::protocol::RemoteLocalPathForms

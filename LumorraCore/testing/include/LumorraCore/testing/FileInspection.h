#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::testing {

// The permission bits of what is at `path`, not following a link; a test failure when nothing is there.
mode_t modeOf(const std::filesystem::path& path);
// The whole content of a file; nullopt when it cannot be opened.
std::optional<std::vector<std::uint8_t>> contentOf(const std::filesystem::path& path);
// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& directory);

}  // namespace lumorra::testing

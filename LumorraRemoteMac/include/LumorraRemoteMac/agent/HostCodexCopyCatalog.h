#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace lumorra::host::HostCodexCopyCatalog {

// One decision reads at most this many bytes of the archive, in chunks of at most `chunkBytes`.
inline constexpr std::uint64_t budgetBytes = 25'165'824;
inline constexpr std::size_t chunkBytes = 65'536;
inline constexpr std::uint32_t maximumHeaderBytes = 8'388'608;
inline constexpr std::size_t maximumEntries = 128;
inline constexpr std::uint64_t maximumScriptBytes = 4'194'304;

// Exactly `count` bytes at `offset` of the archive, or none.
using Read = std::function<std::optional<std::vector<std::uint8_t>>(std::uint64_t offset, std::size_t count)>;

// Whether a script of the Codex app's resource archive (its bundler's build folder) declares the copy-link
// command with its default chord: false for a well-formed archive without one, and for an archive of
// another shape; none when no decision could be reached (a read failed, the byte budget ran out or
// `isCurrent` answered false, which it is asked before every chunk and between the steps).
std::optional<bool> supportsCopy(std::uint64_t fileSize, const std::function<bool()>& isCurrent, const Read& read);

}  // namespace lumorra::host::HostCodexCopyCatalog

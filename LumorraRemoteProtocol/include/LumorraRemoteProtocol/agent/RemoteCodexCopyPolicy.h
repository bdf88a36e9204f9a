#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumorra::protocol::RemoteCodexCopyPolicy {

// Scripts larger than this are not examined.
inline constexpr std::size_t maximumScriptBytes = 512'000'000;
// The user's key-binding file and its entries.
inline constexpr std::size_t maximumKeymapBytes = 65'536;
inline constexpr std::size_t maximumKeymapEntries = 512;
// How far after the command's declaration its default chord must be.
inline constexpr std::size_t declarationWindowBytes = 480;

// Whether a script of the Codex app declares the copy-link command with its default chord.
bool supportsDefaultCopyDeeplink(std::span<const std::uint8_t> script) noexcept;

// Whether the user's key-binding file (none: there is no file) leaves the default copy-link chord to
// the app. Anything unreadable counts as taken.
bool allowsDefaultShortcut(std::optional<std::span<const std::uint8_t>> keymap) noexcept;

// The conversation id, lower-case, of a link the copy command wrote; none for any other text.
std::optional<std::string> sessionId(std::string_view link);

}  // namespace lumorra::protocol::RemoteCodexCopyPolicy

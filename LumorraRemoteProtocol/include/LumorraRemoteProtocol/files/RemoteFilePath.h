#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// The rules for version-2 places: absolute wire paths ("/" and segments, or the empty text for the top
// level above all places) and relative paths (lists of names below a transferred folder). They work on
// the UTF-8 bytes as given: nothing normalises "//", "." or ".." or a final "/".
namespace lumorra::protocol::RemoteFilePath {

// The empty text, or a text that begins with "/", is at most 4,096 bytes and holds no NUL. Segments are
// not examined: the local file system refuses ".." itself.
bool isValidWirePath(std::string_view path) noexcept;

// 1 to 64 components, each a valid wire name. Unlike a version-1 path, the empty list is not valid.
bool isValidRelative(std::span<const std::string> components) noexcept;

// "/C:/Users/ann" -> "C:\Users\ann", "/C:" -> "C:\"; nullopt for anything but "/", a letter, ":" and
// then "/" or the end.
std::optional<std::string> windowsDisplayPath(std::string_view path);

// The path without its last segment (one final "/" is dropped first): "/" for a top-level item, the
// empty text for "", "/", a relative text, and with `isWindows` for a bare drive such as "/C:".
std::string parent(std::string_view of, bool isWindows);

// The last non-empty segment; "/" for a path of only "/", the empty text for the empty text.
std::string lastComponent(std::string_view of);

// `base` with `name` as a new last segment, one "/" between them; the empty base gives "/" + name.
// The name is not checked.
std::string appending(std::string_view name, std::string_view base);

}  // namespace lumorra::protocol::RemoteFilePath

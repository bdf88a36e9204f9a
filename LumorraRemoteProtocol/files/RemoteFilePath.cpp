/*
 * Checks and takes apart the two path forms of the protocol: absolute "/"-separated wire paths,
 * where empty is allowed too, and lists of relative components. A Windows drive appears as "/C:"
 * or "/C:/...", and isDrivePath recognises it for both the display form and the parent step. The
 * functions work on text alone and never ask the disk whether a path exists.
 */
#include "LumorraRemoteProtocol/files/RemoteFilePath.h"

#include "LumorraRemoteProtocol/files/RemoteFileNaming.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"

#include <algorithm>
#include <cstdint>

namespace lumorra::protocol::RemoteFilePath {

namespace {

bool isAsciiLetter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "/", a letter and ":", then "/" or nothing.
bool isDrivePath(std::string_view path) noexcept {
    if (path.size() < 3 || path[0] != '/' || !isAsciiLetter(path[1]) || path[2] != ':') return false;
    // "/C:" and "/C:/Users" are drive paths, "/C:x" is not.
    return path.size() == 3 || path[3] == '/';
}

}  // namespace

bool isValidWirePath(std::string_view path) noexcept {
    // Empty is valid here, so a caller that needs a real location must refuse it itself.
    if (path.empty()) return true;
    return path.front() == '/' &&
           static_cast<std::int64_t>(path.size()) <= RemoteFileTransferLimits::maximumAbsolutePathBytes &&
           path.find('\0') == std::string_view::npos;
}

bool isValidRelative(std::span<const std::string> components) noexcept {
    return !components.empty() &&
           static_cast<std::int64_t>(components.size()) <= RemoteFileTransferLimits::maximumRelativeDepth &&
           std::all_of(components.begin(), components.end(),
                       [](const std::string& name) { return RemoteFileNaming::isValidWireName(name); });
}

std::optional<std::string> windowsDisplayPath(std::string_view path) {
    if (!isDrivePath(path)) return std::nullopt;
    std::string display(path.substr(1));
    std::replace(display.begin(), display.end(), '/', '\\');
    // "/C:/Users" becomes "C:\Users"; a bare "/C:" gets its backslash here, because "C:" alone is
    // not the root of the drive on Windows.
    if (path.size() == 3) display.push_back('\\');
    return display;
}

std::string parent(std::string_view of, bool isWindows) {
    // A text that begins with "/" has fewer than two characters exactly when it has fewer than two bytes.
    if (of.size() < 2 || of.front() != '/') return {};
    // One final "/" goes first, so that "/a/b/" yields "/a" and not "/a/b".
    if (of.back() == '/') of.remove_suffix(1);
    // A drive has no parent: "/C:" and "/C:/" give an empty text, just as "/" does above.
    if (isWindows && of.size() == 3 && isDrivePath(of)) return {};
    const std::size_t slash = of.rfind('/');
    if (slash == 0) return "/";
    return std::string(of.substr(0, slash));
}

std::string lastComponent(std::string_view of) {
    if (of.empty()) return {};
    const std::size_t end = of.find_last_not_of('/');
    // Nothing but slashes was given, so the root names itself.
    if (end == std::string_view::npos) return "/";
    // "/a/b//" is cut to "/a/b" and gives "b"; a text without any slash is returned whole.
    const std::string_view kept = of.substr(0, end + 1);
    const std::size_t slash = kept.rfind('/');
    return std::string(slash == std::string_view::npos ? kept : kept.substr(slash + 1));
}

std::string appending(std::string_view name, std::string_view base) {
    std::string path(base);
    // An empty base also gets a slash: "C:" on "" gives "/C:", and "x" on "/" gives "/x" without a
    // double slash.
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

}  // namespace lumorra::protocol::RemoteFilePath

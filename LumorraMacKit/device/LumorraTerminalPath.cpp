/*
 * Switches a marked line in the user's shell profile on or off and reports which it is. The login
 * shell chooses the profile, links to it are followed, and the text is handled line by line, so
 * lines without the marker are kept. A change is written only when the text differs, and the
 * answer then comes from reading the file again, not from what was meant to be written. An
 * unsupported shell or a file error comes back as a failed status with its kind.
 */
#include "LumorraMacKit/device/LumorraTerminalPath.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/text/StandardizedPath.h"
#include "device/UserFileReplacement.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace lumorra::mackit {

namespace {

using Failure = LumorraTerminalPath::Failure;
using Status = LumorraTerminalPath::Status;

// Symbolic links resolved in the folders and in the final component, as far as they lead; what does
// not exist stays as named.
std::filesystem::path resolvedPath(std::filesystem::path path) {
    // A rename onto a link would replace the link, so writeProfile needs the file behind it. If
    // /Users/a/.zprofile links to dotfiles/zprofile, the result is /Users/a/dotfiles/zprofile. The
    // bound of 40 ends a loop of links.
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code error;
        std::filesystem::path parent = std::filesystem::weakly_canonical(path.parent_path(), error);
        if (error) parent = path.parent_path();
        path = parent / path.filename();
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return path;
        const std::filesystem::path target = std::filesystem::read_symlink(path, error);
        if (error) return path;
        // A relative target counts from the folder that holds the link, not from the working
        // folder.
        path = target.is_absolute() ? target : parent / target;
    }
    return path;  // a loop: reading it fails, which reports it unreadable
}

// Spaces and tabs around the line are ignored, but the marker must end it; a line with the marker
// in the middle is the user's own.
bool isMarked(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    const std::size_t last = line.find_last_not_of(" \t");
    return line.substr(first, last - first + 1).ends_with(LumorraTerminalPath::marker);
}

// Gives one piece more than there are newlines: "a\n" gives "a" and an empty piece. Removing a
// line relies on that last piece to keep the final newline. The pieces are views and must not
// outlive the text.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

Failure fileFailure(Failure::Kind kind, std::string file, std::string reason = {}) {
    return {kind, {}, std::move(file), std::move(reason)};
}

Status failed(Failure failure) { return {Status::State::failed, {}, std::move(failure)}; }

std::string reasonOf(const core::FileError& error) {
    if (error.errorNumber() != 0) return std::generic_category().message(error.errorNumber());
    return error.description();
}

// The failure of a rewrite, none when the new text is in place.
std::optional<Failure> writeProfile(const std::filesystem::path& profile, const std::string& display,
                                    const std::string& text, const LumorraTerminalPath::Files& files) {
    const std::filesystem::path file = resolvedPath(profile);
    std::error_code error;
    // Looks at the entry itself, so a link left unresolved still counts as existing.
    const bool exists = std::filesystem::exists(std::filesystem::symlink_status(file, error));
    if (exists && !files.writable(file)) return fileFailure(Failure::Kind::notWritable, display);
    // The folder must be writable too, since the temporary is created and renamed there, even when
    // the profile itself already exists.
    if (!files.writable(file.parent_path())) return fileFailure(Failure::Kind::notWritable, display);

    mode_t mode = 0644;
    struct ::stat status {};
    // An existing profile keeps its mode bits across the replacement; a new one gets 0644.
    if (exists && ::stat(file.c_str(), &status) == 0) mode = status.st_mode & 07777;

    // The temporary lies beside the target because a rename cannot cross file systems.
    const std::filesystem::path temporary =
        file.parent_path() / ("." + file.filename().string() + ".lumorra-" + temporaryNameUuid() + ".tmp");
    try {
        replaceThroughTemporary(file, temporary, text, mode, *files.fs);
    } catch (const core::FileError& failure) {
        return fileFailure(Failure::Kind::writeFailed, display, reasonOf(failure));
    }
    return std::nullopt;
}

}  // namespace

std::string_view LumorraTerminalPath::wireText(Status::State state) noexcept {
    switch (state) {
    case Status::State::on: return "on";
    case Status::State::off: return "off";
    case Status::State::failed: return "failed";
    }
    return "failed";
}

std::string_view LumorraTerminalPath::wireText(Failure::Kind kind) noexcept {
    switch (kind) {
    case Failure::Kind::unsupportedShell: return "unsupportedShell";
    case Failure::Kind::notWritable: return "notWritable";
    case Failure::Kind::unreadable: return "unreadable";
    case Failure::Kind::writeFailed: return "writeFailed";
    }
    return "unreadable";
}

// AT_EACCESS asks for the effective user, where plain access would ask for the real one.
bool isWritableByUser(const std::filesystem::path& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

std::optional<std::string> LumorraTerminalPath::loginShell() {
    // The system may name no size and return -1, and then 16384 bytes are used. The entry's
    // strings point into this buffer, so the shell is copied out before it goes.
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    struct ::passwd entry {};
    struct ::passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_shell &&
        found->pw_shell[0] != '\0') {
        return std::string(found->pw_shell);
    }
    // The environment is asked only when the account entry gives no shell.
    if (const char* shell = std::getenv("SHELL")) return std::string(shell);
    return std::nullopt;
}

LumorraTerminalPath::Target LumorraTerminalPath::target(const std::filesystem::path& home,
                                                        const std::optional<std::string>& loginShell) {
    if (!loginShell) return ProfileFile{home / ".zprofile"};
    std::string_view shell = *loginShell;
    while (shell.size() > 1 && shell.back() == '/') shell.remove_suffix(1);
    // Only the last component counts: "/bin/bash/" has lost its closing slash by now and gives
    // "bash", and a bare "zsh" is taken whole. A lone "/" gives an empty name, which is treated as
    // zsh.
    const std::size_t slash = shell.rfind('/');
    const std::string name(slash == std::string_view::npos ? shell : shell.substr(slash + 1));
    if (name.empty() || name == "zsh") return ProfileFile{home / ".zprofile"};
    if (name == "bash") {
        // A bash login shell reads only the first of these that exists. A new .bash_profile beside
        // an existing .profile would keep bash from reading the latter.
        for (const char* candidate : {".bash_profile", ".bash_login", ".profile"}) {
            std::error_code error;
            if (std::filesystem::exists(home / candidate, error)) return ProfileFile{home / candidate};
        }
        return ProfileFile{home / ".bash_profile"};
    }
    return UnsupportedShell{name};
}

LumorraTerminalPath::Status LumorraTerminalPath::status(const std::filesystem::path& home,
                                                        const std::optional<std::string>& loginShell,
                                                        const Files& files) {
    const Target chosen = target(home, loginShell);
    if (const auto* unsupported = std::get_if<UnsupportedShell>(&chosen)) {
        return failed({Failure::Kind::unsupportedShell, unsupported->name, {}, {}});
    }
    const std::filesystem::path& profile = std::get<ProfileFile>(chosen).file;
    const std::string display = displayPath(home, profile);
    const UserTextRead read = readUserText(resolvedPath(profile), *files.fs);
    // A missing profile is off, as it cannot hold the line. An unreadable one is a failure,
    // because its state is unknown.
    switch (read.outcome) {
    case UserTextRead::Outcome::missing: return {Status::State::off, display, std::nullopt};
    case UserTextRead::Outcome::unreadable: return failed(fileFailure(Failure::Kind::unreadable, display));
    case UserTextRead::Outcome::text: break;
    }
    return {contains(read.text) ? Status::State::on : Status::State::off, display, std::nullopt};
}

LumorraTerminalPath::Status LumorraTerminalPath::set(bool enabled, const std::filesystem::path& home,
                                                     const std::optional<std::string>& loginShell,
                                                     const Files& files) {
    const Target chosen = target(home, loginShell);
    // The status call chooses the target again and builds the unsupportedShell failure.
    if (std::holds_alternative<UnsupportedShell>(chosen)) return status(home, loginShell, files);
    const std::filesystem::path& profile = std::get<ProfileFile>(chosen).file;
    const std::string display = displayPath(home, profile);

    const UserTextRead read = readUserText(resolvedPath(profile), *files.fs);
    if (read.outcome == UserTextRead::Outcome::unreadable) return failed(fileFailure(Failure::Kind::unreadable, display));
    // There is nothing to remove, and writing would leave an empty profile behind.
    if (read.outcome == UserTextRead::Outcome::missing && !enabled) return {Status::State::off, display, std::nullopt};

    const std::string updated = enabled ? adding(read.text) : removing(read.text);
    // Switching on twice writes once: the second time the text is equal and the file is not
    // replaced.
    if (read.outcome == UserTextRead::Outcome::missing || updated != read.text) {
        if (std::optional<Failure> failure = writeProfile(profile, display, updated, files)) return failed(*failure);
    }
    return status(home, loginShell, files);
}

bool LumorraTerminalPath::contains(std::string_view text) {
    for (const std::string_view piece : linesOf(text)) {
        if (isMarked(piece)) return true;
    }
    return false;
}

std::string LumorraTerminalPath::adding(std::string_view text) {
    std::string result(text);
    if (contains(text)) return result;
    // Without this, a last line that lacks its newline would be joined to the added one.
    if (!result.empty() && result.back() != '\n') result.push_back('\n');
    result.append(line).append("\n");
    return result;
}

// Drops every marked line, not just the first. With X marked, "a\nX\n" splits into "a", X and an
// empty piece; joining the two that remain gives "a\n".
std::string LumorraTerminalPath::removing(std::string_view text) {
    if (!contains(text)) return std::string(text);
    std::string result;
    bool first = true;
    for (const std::string_view piece : linesOf(text)) {
        if (isMarked(piece)) continue;
        // The flag is needed because an empty result does not mean nothing was kept: a leading
        // blank line still needs its newline.
        if (!first) result.push_back('\n');
        result.append(piece);
        first = false;
    }
    return result;
}

std::string LumorraTerminalPath::displayPath(const std::filesystem::path& home, const std::filesystem::path& file) {
    const std::string homeText = core::standardizedPath(home).string();
    const std::string fileText = core::standardizedPath(file).string();
    const std::string prefix = homeText + "/";
    // For home /Users/a the prefix is "/Users/a/", so /Users/ab/x does not match. Cutting one
    // character early keeps the slash, and /Users/a/.zprofile becomes ~/.zprofile.
    if (fileText.size() > prefix.size() && fileText.starts_with(prefix)) {
        return "~" + fileText.substr(prefix.size() - 1);
    }
    return fileText;
}

}  // namespace lumorra::mackit

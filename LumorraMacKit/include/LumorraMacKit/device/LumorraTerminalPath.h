#pragma once

#include "LumorraCore/files/FileSystem.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumorra::mackit {

// Whether this process's effective user may write `path`.
bool isWritableByUser(const std::filesystem::path& path);

// The file operations of the profile's rewrite, and the writability check it asks first.
struct TerminalPathFiles {
    core::FileSystem* fs = &core::FileSystem::system();
    std::function<bool(const std::filesystem::path&)> writable = isWritableByUser;
};

// The one line in the login shell's profile that puts `$HOME/.lumorra/bin` in front of PATH, so the
// command-line shim is found. Only lines that carry the marker comment are ever added or removed;
// every rewrite goes through a temporary sibling and one rename, keeping the file's permissions.
class LumorraTerminalPath {
public:
    LumorraTerminalPath() = delete;

    static constexpr std::string_view marker = "# lumorra-cli-path (added by Lumorra)";
    static constexpr std::string_view line =
        "export PATH=\"$HOME/.lumorra/bin:$PATH\" # lumorra-cli-path (added by Lumorra)";

    struct ProfileFile {
        std::filesystem::path file;
        bool operator==(const ProfileFile&) const = default;
    };
    struct UnsupportedShell {
        std::string name;
        bool operator==(const UnsupportedShell&) const = default;
    };
    using Target = std::variant<ProfileFile, UnsupportedShell>;

    struct Failure {
        enum class Kind { unsupportedShell, notWritable, unreadable, writeFailed };
        Kind kind = Kind::unreadable;
        std::string shell;   // unsupportedShell
        std::string file;    // the others: the display form of the profile
        std::string reason;  // writeFailed: what the system said
        bool operator==(const Failure&) const = default;
    };

    struct Status {
        enum class State { on, off, failed };
        State state = State::off;
        std::string file;  // on and off: the display form of the profile
        std::optional<Failure> failure;
        bool operator==(const Status&) const = default;
    };

    static std::string_view wireText(Status::State state) noexcept;
    static std::string_view wireText(Failure::Kind kind) noexcept;

    using Files = TerminalPathFiles;

    // The user database's shell of the real user, else $SHELL, else none.
    static std::optional<std::string> loginShell();

    // zsh (or no shell at all): .zprofile; bash: the first existing of .bash_profile, .bash_login and
    // .profile, else .bash_profile; any other shell is unsupported.
    static Target target(const std::filesystem::path& home, const std::optional<std::string>& loginShell);

    static Status status(const std::filesystem::path& home, const std::optional<std::string>& loginShell,
                         const Files& files = {});
    // Adds or removes the line and returns the status read afresh. Nothing is written when the text
    // does not change; an unreadable profile is never rewritten.
    static Status set(bool enabled, const std::filesystem::path& home, const std::optional<std::string>& loginShell,
                      const Files& files = {});

    // A line is marked when, trimmed of spaces and tabs, it ends with the marker.
    static bool contains(std::string_view text);
    // The text with the line appended (after a line feed when the last line lacks one); unchanged
    // when a marked line is there.
    static std::string adding(std::string_view text);
    // The text without its marked lines; every other byte stays.
    static std::string removing(std::string_view text);

    // "~/..." for a file inside the home, else the file's full path; both standardised first.
    static std::string displayPath(const std::filesystem::path& home, const std::filesystem::path& file);
};

}  // namespace lumorra::mackit

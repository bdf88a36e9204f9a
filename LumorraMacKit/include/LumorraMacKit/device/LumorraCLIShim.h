#pragma once

#include "LumorraCore/files/FileSystem.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The `lumorra` terminal command: a three-line shell script at `~/.lumorra/bin/lumorra` that runs the
// app's executable as `--exec-agent lumorra-tui`. Written only for an app under "/Applications/",
// never over a file this system did not write, and always in one rename.
class LumorraCLIShim {
public:
    LumorraCLIShim() = delete;

    enum class Decision { write, keep, foreign, skip };

    static constexpr std::string_view marker = "# lumorra-cli-shim v1";

    static std::string_view caseName(Decision decision) noexcept;

    // `<home>/.lumorra/bin/lumorra`.
    static std::filesystem::path shimPath(const std::filesystem::path& home);

    // The script for an executable; none when the path is not absolute or holds a double quote, "$",
    // a backtick, a backslash, LF or CR (anything the quoted script line could not carry unchanged).
    static std::optional<std::string> content(std::string_view executable);

    // `existing` is the shim path's text, none when nothing is there.
    static Decision decide(const std::optional<std::string>& existing, std::string_view executable,
                           std::string_view bundlePath);

    // Looks at the shim path (a link, a folder or anything else that is not a regular file is
    // foreign), decides, and writes when the decision is `write`. Throws core::FileError when the
    // folder, the temporary file, its mode or the rename fails; no temporary is left behind then.
    static Decision install(const std::filesystem::path& home, std::string_view executable,
                            std::string_view bundlePath, core::FileSystem& fs = core::FileSystem::system());
};

}  // namespace lumorra::mackit

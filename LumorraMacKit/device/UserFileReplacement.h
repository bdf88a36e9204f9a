#pragma once

#include "LumorraCore/files/FileSystem.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// Files this system keeps in the user's own places (the command-line shim, the shell profile line):
// written in one rename, with the permissions the file is to have.

// Writes `text` to `temporary` (created exclusively, never through a link), sets `mode`, flushes it,
// renames it onto `target` and flushes the folder. Any failure throws core::FileError (a failed rename
// carries its errno); up to the rename it removes the temporary and `target` is as it was, a failed flush
// of the folder leaves the new file in place.
void replaceThroughTemporary(const std::filesystem::path& target, const std::filesystem::path& temporary,
                             std::string_view text, mode_t mode, core::FileSystem& fs);

// A fresh upper-case UUID text for a temporary's name.
std::string temporaryNameUuid();

// What reading a small user file as text gives.
struct UserTextRead {
    enum class Outcome { missing, unreadable, text };
    Outcome outcome = Outcome::missing;
    std::string text;
};

// The regular file at `file` (a final link is not followed) as UTF-8 text; anything that cannot be
// read, is not a regular file, is larger than 16 MiB or is not UTF-8 is unreadable.
UserTextRead readUserText(const std::filesystem::path& file, core::FileSystem& fs);

}  // namespace lumorra::mackit

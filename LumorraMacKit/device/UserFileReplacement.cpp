/*
 * Replaces a file by writing a temporary and renaming it over the target, and reads small user
 * files as text. The temporary has its bytes, mode and flush before the rename, so a reader of the
 * target finds the old text or the new, not a part. Calls on the file system report errors as
 * negative errno values, which check turns into exceptions.
 */
#include "device/UserFileReplacement.h"

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/text/Utf8.h"

#include <fcntl.h>

namespace lumorra::mackit {

namespace {

constexpr std::size_t maximumUserTextBytes = 16u << 20;

void check(long result, const std::filesystem::path& path) {
    if (result < 0) throw core::FileError::fromErrno(static_cast<int>(-result), path);
}

void writeTemporary(const std::filesystem::path& temporary, std::string_view text, mode_t mode, core::FileSystem& fs) {
    // The file stays private to its owner until the text is complete and the wanted mode is set.
    const int fd = fs.open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    check(fd, temporary);
    try {
        std::span<const std::uint8_t> rest = core::asBytes(text);
        // One write may take only some of the bytes, so the loop goes on with the rest. Empty text
        // leaves an empty file.
        while (!rest.empty()) {
            const ssize_t written = fs.write(fd, rest);
            check(written, temporary);
            // Nothing written would otherwise repeat the loop without end.
            if (written == 0) throw core::FileError(core::FileError::Kind::io, temporary, EIO);
            rest = rest.subspan(static_cast<std::size_t>(written));
        }
        // fchmod, not the creation mode: the umask must not take bits away.
        check(fs.fchmod(fd, mode), temporary);
        check(fs.fsync(fd), temporary);
    } catch (...) {
        fs.close(fd);
        throw;
    }
    // This stands outside the try block, so a failed close is not followed by a second one.
    check(fs.close(fd), temporary);
}

}  // namespace

void replaceThroughTemporary(const std::filesystem::path& target, const std::filesystem::path& temporary,
                             std::string_view text, mode_t mode, core::FileSystem& fs) {
    bool created = false;
    try {
        writeTemporary(temporary, text, mode, fs);
        // From here the temporary is ours, so it is removed even if the rename reports
        // alreadyExists.
        created = true;
        check(fs.rename(temporary, target, core::RenameMode::replace), target);
    } catch (const core::FileError& error) {
        // An exclusive create that failed made nothing of ours to remove.
        if (created || error.kind() != core::FileError::Kind::alreadyExists) fs.unlink(temporary);
        throw;
    }
    // Without this the rename itself may not survive a power loss.
    const std::filesystem::path folder = target.parent_path();
    // A bare file name has an empty parent, which means the current folder.
    check(core::syncFolder(fs, folder.empty() ? std::filesystem::path(".") : folder), folder);
}

std::string temporaryNameUuid() { return core::Uuid::random().upperText(); }

UserTextRead readUserText(const std::filesystem::path& file, core::FileSystem& fs) {
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        bytes = core::readRegularFile(file, maximumUserTextBytes, fs);
    } catch (const core::FileError&) {
        return {UserTextRead::Outcome::unreadable, {}};
    }
    if (!bytes) return {};
    if (!core::isValidUtf8(*bytes)) return {UserTextRead::Outcome::unreadable, {}};
    return {UserTextRead::Outcome::text, std::string(bytes->begin(), bytes->end())};
}

}  // namespace lumorra::mackit

#include "LumorraCore/files/TraceFile.h"

#include "LumorraCore/files/OwnedAppendFile.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace lumorra::core {

TraceFile::TraceFile(std::filesystem::path path, std::optional<std::filesystem::path> fallback,
                     std::optional<std::int64_t> rotateAbove, FileSystem& fs)
    : path_(std::move(path)), fallback_(std::move(fallback)), rotateAbove_(rotateAbove), fs_(fs) {}

std::filesystem::path TraceFile::rotatedPathOf(const std::filesystem::path& file) { return file.string() + ".1"; }

TraceFile::Rotation TraceFile::rotateIfDue(const std::filesystem::path& file) {
    if (!rotateAbove_) return Rotation::notDue;
    struct ::stat status {};
    // Only a file that the append would accept is rotated: renaming a planted link or a second name of
    // another file to ".1" would carry it into the place of our older generation.
    if (fs_.lstat(file, status) != 0 || !isOwnedSingleLinkFile(status)) return Rotation::notDue;
    if (static_cast<std::int64_t>(status.st_size) <= *rotateAbove_) return Rotation::notDue;
    const std::filesystem::path rotated = rotatedPathOf(file);
    struct ::stat older {};
    const int found = fs_.lstat(rotated, older);
    // Something else at ".1" (another user's file, a link, a FIFO) is left alone, and so the file stays
    // as it is rather than growing on.
    if (found == 0 && !isOwnedSingleLinkFile(older)) return Rotation::blocked;
    if (found != 0 && found != -ENOENT) return Rotation::blocked;
    return fs_.rename(file, rotated, RenameMode::replace) == 0 ? Rotation::done : Rotation::blocked;
}

bool TraceFile::appendToFallback(std::span<const std::uint8_t> line) {
    if (!fallback_) return false;
    try {
        createPrivateDirectory(fallback_->parent_path(), {.createParents = true}, fs_);
    } catch (const std::exception&) {
        return false;
    }
    if (!saidFallback_.exchange(true)) {
        std::fprintf(stderr, "lumorra: the trace file %s is not ours to write; tracing to %s\n", path_.c_str(),
                     fallback_->c_str());
    }
    rotateIfDue(*fallback_);
    return appendToOwnedFile(*fallback_, line, fs_);
}

bool TraceFile::append(std::span<const std::uint8_t> line) noexcept {
    try {
        if (rotateIfDue(path_) != Rotation::blocked && appendToOwnedFile(path_, line, fs_)) return true;
        return appendToFallback(line);
    } catch (...) {
        return false;
    }
}

}  // namespace lumorra::core

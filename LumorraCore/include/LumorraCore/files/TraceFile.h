#pragma once

#include "LumorraCore/files/FileSystem.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace lumorra::core {

// A trace file of a fixed name in a folder that other users may write to, with a private fallback. Each
// append goes to the file through appendToOwnedFile, so nothing is written through a link, FIFO, another
// user's file or a second name planted there. When the file is refused, or is due for rotation but its
// older generation ("<name>.1") is not ours to replace, the line goes to `fallback` instead (its folder
// made owner-only when missing), and the first such line says so once on standard error.
//
// With `rotateAbove`, a file of ours above that many bytes is renamed to "<name>.1" before the append;
// the rename replaces a file of ours at ".1" and never follows a link there. Callers serialise appends.
class TraceFile {
public:
    // Without a fallback a refused line is lost.
    TraceFile(std::filesystem::path path, std::optional<std::filesystem::path> fallback,
              std::optional<std::int64_t> rotateAbove, FileSystem& fs = FileSystem::system());

    // False when neither file took the whole line. Never throws.
    bool append(std::span<const std::uint8_t> line) noexcept;

    const std::filesystem::path& path() const noexcept { return path_; }
    const std::optional<std::filesystem::path>& fallback() const noexcept { return fallback_; }
    static std::filesystem::path rotatedPathOf(const std::filesystem::path& file);

private:
    enum class Rotation { notDue, done, blocked };

    Rotation rotateIfDue(const std::filesystem::path& file);
    bool appendToFallback(std::span<const std::uint8_t> line);

    std::filesystem::path path_;
    std::optional<std::filesystem::path> fallback_;
    std::optional<std::int64_t> rotateAbove_;
    FileSystem& fs_;
    std::atomic<bool> saidFallback_{false};
};

}  // namespace lumorra::core

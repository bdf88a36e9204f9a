#pragma once

#include "LumorraCore/files/FileSystem.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace lumorra::mackit {

// The small private files of the bridges in the user's home: bridge configurations, identity files,
// development credentials, job property lists. Reads refuse anything but a small regular file reached
// without a link; writes replace the target in one rename, so a reader sees the old or the new whole file.
// Stateless and lock-free; callers that read, change and write a file serialise themselves.
struct BridgeCredentialFileIO {
    BridgeCredentialFileIO() = delete;

    static constexpr std::size_t maximumFileBytes = 65'536;

    // The file's bytes; none when nothing is there. A link, anything but a regular file, more than
    // maximumFileBytes, or any other failure to open it: BridgeCredentialSecretError invalidFile. A
    // failed read throws its core::FileError.
    static std::optional<std::vector<std::uint8_t>> readRegularFile(const std::filesystem::path& url,
                                                                    core::FileSystem& fs = core::FileSystem::system());

    // Replaces `url` with `data` (mode 0600) through an owner-only temporary sibling. Missing parent folders are
    // made 0700; `privateDirectory` also sets an existing parent to 0700. A temporary that cannot be made or
    // a rename that fails: invalidFile (the temporary removed); a folder, write or flush failure throws its
    // core::FileError. A failure leaves the old file as it was.
    static void writePrivate(std::span<const std::uint8_t> data, const std::filesystem::path& url,
                             bool privateDirectory, core::FileSystem& fs = core::FileSystem::system());

    // The object as indented JSON with sorted keys ("/" escaped) and one line feed after it. A value JSON
    // cannot hold throws core::JsonWriteError.
    static std::vector<std::uint8_t> encode(const nlohmann::json& object);
};

}  // namespace lumorra::mackit

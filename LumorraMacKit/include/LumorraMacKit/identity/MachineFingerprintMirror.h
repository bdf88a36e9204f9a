#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::mackit {

// A copy of the salt in an owner-only file, so that a process that cannot read the stored item still
// reproduces the fingerprint.
struct MachineFingerprintMirror {
    static constexpr std::int64_t currentVersion = 1;

    std::int64_t version = currentVersion;
    std::string hardware;
    std::string salt;
    std::string fingerprint;

    bool operator==(const MachineFingerprintMirror&) const = default;

    // <home>/.lumorra/machine-fingerprint.json, where the exec agent keeps it.
    static std::filesystem::path fileIn(const std::filesystem::path& homeDirectory);

    // JSON with sorted keys and one final line feed.
    std::vector<std::uint8_t> encode() const;
    // Version 1, all four members, `hardware` equal to `expectedHardware` when one is given, and salt and
    // fingerprint 64 lower-case hexadecimal digits; nothing otherwise.
    static std::optional<MachineFingerprintMirror> decode(std::span<const std::uint8_t> bytes,
                                                          const std::optional<std::string>& expectedHardware);

    // The mirror in a regular file of at most 65,536 bytes; nothing when absent, unreadable or invalid.
    static std::optional<MachineFingerprintMirror> read(const std::filesystem::path& file,
                                                        const std::optional<std::string>& expectedHardware);
    // Writes atomically with mode 0600, creating a missing folder with mode 0700, unless the file holds
    // this mirror already. Failures are ignored.
    static void write(const MachineFingerprintMirror& mirror, const std::filesystem::path& file);
};

}  // namespace lumorra::mackit

#pragma once

#include "LumorraMacKit/identity/MachineFingerprintSaltStorage.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// A salted digest that names this computer without revealing its platform identifier. The salt is
// made once per computer and kept in a salt storage; a mirror file lets a process that cannot read
// the storage reproduce the same value. Of several processes that make a salt at once, the one
// stored first wins for all of them.
struct MachineFingerprint {
    static constexpr std::string_view label = "lumorra.computer.machine-fingerprint.v1";

    // Never throws: storage and mirror failures lead to the fallbacks, and to nothing when no salt can
    // be trusted.
    static std::optional<std::string> current(MachineFingerprintSaltStorage& store,
                                              const std::optional<std::filesystem::path>& mirror,
                                              const std::optional<std::string>& platformUUID,
                                              const std::function<std::string()>& makeSalt = randomSalt);

    // The keychain storage in a production build, else the development file under `homeDirectory`.
    static std::unique_ptr<MachineFingerprintSaltStorage> makeStore(const std::filesystem::path& homeDirectory);

    // 32 secure random bytes as 64 lower-case hexadecimal digits.
    static std::string randomSalt();
    // SHA-256 of the text's bytes as 64 lower-case hexadecimal digits.
    static std::string sha256Hex(std::string_view text);
    // 64 lower-case hexadecimal digits.
    static bool isDigest(std::string_view text);

    // "mac:" and the platform identifier in upper case.
    static std::string hardwareLine(std::string_view platformUUID);
    static std::string fingerprint(std::string_view hardwareLine, std::string_view salt);
};

}  // namespace lumorra::mackit

/*
 * Reads and writes the JSON file that repeats the salt and fingerprint outside the main store.
 * Decoding is all or nothing: a record is returned only when each member has the right form.
 * Failures never reach the caller; a failed read looks like an absent file, and a failed write is
 * dropped.
 */
#include "LumorraMacKit/identity/MachineFingerprintMirror.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraMacKit/identity/MachineFingerprint.h"

#include <exception>

namespace lumorra::mackit {

namespace {

constexpr std::size_t maximumFileBytes = 65536;

std::optional<std::string> textMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

std::filesystem::path MachineFingerprintMirror::fileIn(const std::filesystem::path& homeDirectory) {
    return homeDirectory / ".lumorra" / "machine-fingerprint.json";
}

// Canonical JSON with a closing newline, so equal records give equal bytes.
std::vector<std::uint8_t> MachineFingerprintMirror::encode() const {
    const nlohmann::json value{
        {"fingerprint", fingerprint}, {"hardware", hardware}, {"salt", salt}, {"version", version}};
    std::string text = core::writeCanonicalJson(value);
    text.push_back('\n');
    return {text.begin(), text.end()};
}

std::optional<MachineFingerprintMirror> MachineFingerprintMirror::decode(
    std::span<const std::uint8_t> bytes, const std::optional<std::string>& expectedHardware) {
    const auto parsed = core::parseStrictJsonObject(bytes);
    if (!parsed) return std::nullopt;
    const nlohmann::json& value = *parsed;
    const auto version = value.find("version");
    // The integer test comes first, so a version written as a float is refused even if its value
    // matches.
    if (version == value.end() || !version->is_number_integer() || version->get<std::int64_t>() != currentVersion)
        return std::nullopt;
    auto hardware = textMember(value, "hardware");
    auto salt = textMember(value, "salt");
    auto fingerprint = textMember(value, "fingerprint");
    if (!hardware || !salt || !fingerprint) return std::nullopt;
    // Without an expected hardware, a record of any hardware passes; MachineFingerprint::current
    // relies on this when it has no platform UUID.
    if (expectedHardware && *hardware != *expectedHardware) return std::nullopt;
    if (!MachineFingerprint::isDigest(*salt) || !MachineFingerprint::isDigest(*fingerprint)) return std::nullopt;
    return MachineFingerprintMirror{currentVersion, std::move(*hardware), std::move(*salt), std::move(*fingerprint)};
}

std::optional<MachineFingerprintMirror> MachineFingerprintMirror::read(
    const std::filesystem::path& file, const std::optional<std::string>& expectedHardware) {
    try {
        const auto bytes = core::readRegularFile(file, maximumFileBytes);
        if (!bytes) return std::nullopt;
        return decode(*bytes, expectedHardware);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void MachineFingerprintMirror::write(const MachineFingerprintMirror& mirror, const std::filesystem::path& file) {
    // A file that already decodes to this record is left alone. A missing or malformed one reads
    // as nullopt, which equals no record, so it is written anew.
    if (read(file, mirror.hardware) == mirror) return;
    try {
        // The directory has to exist before the file can be written into it. Mode 0600 limits the
        // file to its owner.
        core::createPrivateDirectory(file.parent_path(), {.durable = true});
        core::writeFileAtomically(file, mirror.encode(), core::AtomicWriteOptions{.mode = 0600});
    } catch (const std::exception&) {
        // Only a helper: the stored item stays the authority.
    }
}

}  // namespace lumorra::mackit

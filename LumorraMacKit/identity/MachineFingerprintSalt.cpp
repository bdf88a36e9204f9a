/*
 * Converts the stored salt item to and from canonical JSON. Decoding checks only the presence and
 * type of members; MachineFingerprint checks the digest form and the hardware.
 */
#include "LumorraMacKit/identity/MachineFingerprintSalt.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"

namespace lumorra::mackit {

std::vector<std::uint8_t> MachineFingerprintSalt::encode() const {
    nlohmann::json value{{"hardware", hardware}, {"salt", salt}};
    // An absent fingerprint is left out rather than written as null.
    if (fingerprint) value["fingerprint"] = *fingerprint;
    const std::string text = core::writeCanonicalJson(value);
    return {text.begin(), text.end()};
}

std::optional<MachineFingerprintSalt> MachineFingerprintSalt::decode(std::span<const std::uint8_t> bytes) {
    const auto parsed = core::parseStrictJsonObject(bytes);
    if (!parsed) return std::nullopt;
    const nlohmann::json& value = *parsed;
    const auto hardware = value.find("hardware");
    const auto salt = value.find("salt");
    if (hardware == value.end() || !hardware->is_string() || salt == value.end() || !salt->is_string())
        return std::nullopt;
    MachineFingerprintSalt item{hardware->get<std::string>(), salt->get<std::string>(), std::nullopt};
    // The fingerprint is optional: a missing member or null leaves it empty, but a number such as
    // 5 rejects the whole item.
    if (const auto fingerprint = value.find("fingerprint"); fingerprint != value.end() && !fingerprint->is_null()) {
        if (!fingerprint->is_string()) return std::nullopt;
        item.fingerprint = fingerprint->get<std::string>();
    }
    return item;
}

}  // namespace lumorra::mackit

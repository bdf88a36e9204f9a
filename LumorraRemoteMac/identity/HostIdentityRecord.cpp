#include "LumorraRemoteMac/identity/HostIdentityRecord.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraRemoteMac/identity/HostIdentityError.h"

#include <nlohmann/json.hpp>

namespace lumorra::host {

std::vector<std::uint8_t> HostIdentityRecord::encode() const {
    nlohmann::json json{{"keyId", keyId}, {"keyReference", core::base64Encode(keyReference)}, {"createdAt", createdAt}};
    if (ownerAccountHash) json["ownerAccountHash"] = *ownerAccountHash;
    if (machineId) json["machineId"] = *machineId;
    if (credential) json["credential"] = credential->toJson();
    const std::string text = core::writeCanonicalJson(json, {core::JsonSlash::unescaped});
    return {text.begin(), text.end()};
}

HostIdentityRecord HostIdentityRecord::decode(std::span<const std::uint8_t> bytes) {
    try {
        const nlohmann::json json = core::parseStrictJson(bytes);
        const core::JsonReader reader(json);
        HostIdentityRecord record;
        record.keyId = reader.required<std::string>("keyId");
        auto reference = core::base64Decode(reader.required<std::string>("keyReference"));
        if (!reference) throw HostIdentityError(HostIdentityError::Case::invalidRecord);
        record.keyReference = std::move(*reference);
        record.createdAt = reader.required<double>("createdAt");
        record.ownerAccountHash = reader.optional<std::string>("ownerAccountHash");
        record.machineId = reader.optional<std::string>("machineId");
        if (const auto credential = reader.optionalField("credential")) {
            record.credential = HostCredential::fromJson(credential->value());
        }
        return record;
    } catch (const HostIdentityError&) {
        throw;
    } catch (const std::exception&) {
        throw HostIdentityError(HostIdentityError::Case::invalidRecord);
    }
}

}  // namespace lumorra::host

/*
 * Writes a private key record as a small JSON object with version, kind and base64url key, and
 * reads it back. Decoding reports malformed JSON, another version, an unknown kind or a bad key
 * all as the same invalidRecord error. Both directions wipe their temporary copies of the key text
 * when the scope ends, including when an exception leaves it.
 */
#include "LumorraNetwork/identity/NetworkKeyRecord.h"

#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraNetwork/identity/NetworkIdentityError.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::network {

namespace {

void append(core::SecretBytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

core::SecretBytes NetworkKeyRecord::encode() const {
    // Written by hand to keep the member order; base64url and the kind texts need no escaping.
    std::string keyText = core::base64UrlEncode(key);
    core::WipedAtScopeEnd<std::string> wipeKeyText{keyText};
    core::SecretBytes out;
    // The fixed text takes 26 characters and the longest kind, "secure_enclave", 14, so 40 of the
    // 48 spare bytes are used and the buffer never has to grow while the key is copied in.
    out.reserve(keyText.size() + 48);
    append(out, "{\"v\":1,\"kind\":\"");
    append(out, wireText(kind));
    append(out, "\",\"key\":\"");
    append(out, keyText);
    append(out, "\"}");
    return out;
}

NetworkKeyRecord NetworkKeyRecord::decode(std::span<const std::uint8_t> bytes) {
    std::optional<nlohmann::json> object = core::parseStrictJsonObject(bytes);
    if (!object) throw NetworkIdentityError::invalidRecord();
    NetworkKeyRecord record;
    try {
        const core::JsonReader reader(*object);
        // encode() writes the version as a literal 1, so the constant and that text must change
        // together.
        if (reader.required<std::int64_t>("v") != version) throw NetworkIdentityError::invalidRecord();
        const std::optional<NetworkKeyKind> kind = networkKeyKindFromWire(reader.required<std::string>("kind"));
        if (!kind) throw NetworkIdentityError::invalidRecord();
        record.kind = *kind;
        std::string keyText = reader.required<std::string>("key");
        core::WipedAtScopeEnd<std::string> wipeKeyText{keyText};
        std::optional<std::vector<std::uint8_t>> key = core::base64UrlDecode(keyText);
        if (!key) throw NetworkIdentityError::invalidRecord();
        // The decoded bytes are a second plain copy of the key and need their own wipe; record.key
        // receives its copy before that happens.
        core::WipedAtScopeEnd<std::vector<std::uint8_t>> wipeKey{*key};
        record.key.assign(key->begin(), key->end());
    } catch (const core::JsonReadError&) {
        throw NetworkIdentityError::invalidRecord();
    }
    return record;
}

}  // namespace lumorra::network

#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"

#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumorra::protocol {

namespace {

// Canonically equivalent keys have equal NFC forms; ASCII keys already are in NFC.
std::string canonicalKey(std::string_view key) {
    if (std::all_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(key);
    }
    return core::nfc(key);
}

const core::StrictJsonOptions& strictOptions() {
    static const core::StrictJsonOptions options{core::kStrictJsonMaxDepth, canonicalKey};
    return options;
}

}  // namespace

TerminalJSON TerminalWireCodec::strictJSON(std::string_view text) {
    if (!core::isValidUtf8(text)) throw TerminalWireError(TerminalWireFault::invalidHeader, "not UTF-8");
    nlohmann::json parsed;
    try {
        parsed = core::parseStrictJson(text, strictOptions());
    } catch (const core::StrictJsonError& error) {
        if (error.kind() != core::StrictJsonFault::duplicateKey) throw;
        // The parser stops at the first repeated key; a syntax fault later in the text still comes first.
        if (!nlohmann::json::accept(text)) {
            throw core::StrictJsonError(core::StrictJsonFault::malformed, "not JSON after a repeated key");
        }
        throw TerminalWireError(TerminalWireFault::duplicateKey, error.detail());
    }
    return TerminalJSON::fromJson(parsed);
}

TerminalJSON TerminalWireCodec::strictJSON(std::span<const std::uint8_t> bytes) {
    return strictJSON(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace lumorra::protocol

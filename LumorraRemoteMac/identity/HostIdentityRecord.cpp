#include "LumorraRemoteMac/identity/HostIdentityRecord.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraRemoteMac/identity/HostIdentityError.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace lumorra::host {

namespace {

using Case = HostIdentityError::Case;
using core::SecretBytes;

constexpr std::string_view keyReferenceName = "keyReference";

// Where the text of the top-level "keyReference" string stands (between its quotes), found by walking
// the JSON's structure without decoding it, so the key never reaches the parser's strings. nullopt
// when no top-level key is spelled so, its value is no string, or the text is broken (the strict
// parse then judges it).
struct Span {
    std::size_t begin = 0, end = 0;
};

std::optional<Span> keyReferenceSpan(std::span<const std::uint8_t> text) {
    int depth = 0;
    bool expectKey = false;
    bool keyMatches = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = static_cast<char>(text[i]);
        if (c == '"') {
            const std::size_t begin = i + 1;
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
            if (i >= text.size()) return std::nullopt;
            const Span string{begin, i};
            if (depth == 1 && expectKey) {
                const std::string_view name(reinterpret_cast<const char*>(text.data()) + begin, i - begin);
                keyMatches = name == keyReferenceName;
                expectKey = false;
            } else if (depth == 1 && keyMatches) {
                return string;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
            expectKey = c == '{' && depth == 1;
            keyMatches = false;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',') {
            expectKey = depth == 1;
            keyMatches = false;
        } else if (c != ':' && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            keyMatches = false;  // a number or a literal: the value is no string
        }
    }
    return std::nullopt;
}

// The characters of a JSON string's text as Base64 wants them: "\/" (which other writers use for "/")
// and "\u00XX" escapes of ASCII undone, anything else kept; into wiped memory.
std::optional<SecretBytes> unescapedBase64Text(std::span<const std::uint8_t> text) {
    SecretBytes out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '/') {
            out.push_back('/');
            ++i;
            continue;
        }
        if (i + 5 < text.size() && text[i + 1] == 'u' && text[i + 2] == '0' && text[i + 3] == '0') {
            const auto hex = [](std::uint8_t d) -> int {
                if (d >= '0' && d <= '9') return d - '0';
                if (d >= 'a' && d <= 'f') return d - 'a' + 10;
                if (d >= 'A' && d <= 'F') return d - 'A' + 10;
                return -1;
            };
            const int high = hex(text[i + 4]), low = hex(text[i + 5]);
            if (high >= 0 && high < 8 && low >= 0) {
                out.push_back(static_cast<std::uint8_t>(high * 16 + low));
                i += 5;
                continue;
            }
        }
        return std::nullopt;  // no Base64 character needs another escape
    }
    return out;
}

void append(SecretBytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

SecretBytes HostIdentityRecord::encode() const {
    // Canonical order puts createdAt, credential and keyId before keyReference and machineId and
    // ownerAccountHash after it: the two halves are written as JSON, the key between them straight
    // into wiped memory.
    nlohmann::json before{{"keyId", keyId}, {"createdAt", createdAt}};
    if (credential) before["credential"] = credential->toJson();
    nlohmann::json after = nlohmann::json::object();
    if (ownerAccountHash) after["ownerAccountHash"] = *ownerAccountHash;
    if (machineId) after["machineId"] = *machineId;
    const core::CanonicalJsonOptions options{core::JsonSlash::unescaped};
    std::string head = core::writeCanonicalJson(before, options);
    std::string tail = core::writeCanonicalJson(after, options);
    head.pop_back();     // its "}"
    tail.erase(0, 1);    // its "{"
    const SecretBytes reference = core::base64EncodeSecret(keyReference);

    SecretBytes out;
    out.reserve(head.size() + keyReferenceName.size() + reference.size() + tail.size() + 8);
    append(out, head);
    append(out, ",\"");
    append(out, keyReferenceName);
    append(out, "\":\"");
    out.insert(out.end(), reference.begin(), reference.end());
    append(out, "\"");
    if (tail != "}") append(out, ",");
    append(out, tail);
    return out;
}

HostIdentityRecord HostIdentityRecord::decode(std::span<const std::uint8_t> bytes) {
    try {
        // The strict parse reads a copy whose key text is blanked; the key is decoded from the original.
        const std::optional<Span> reference = keyReferenceSpan(bytes);
        std::vector<std::uint8_t> blanked;
        if (reference) {
            blanked.reserve(bytes.size() - (reference->end - reference->begin));
            blanked.insert(blanked.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(reference->begin));
            blanked.insert(blanked.end(), bytes.begin() + static_cast<std::ptrdiff_t>(reference->end), bytes.end());
        }
        nlohmann::json json = core::parseStrictJson(reference ? std::span<const std::uint8_t>(blanked) : bytes);
        const core::JsonReader reader(json);
        HostIdentityRecord record;
        record.keyId = reader.required<std::string>("keyId");
        std::string& parsed = json.at(std::string(keyReferenceName)).get_ref<std::string&>();
        // A key spelled with escapes was not found by the walk: its value came through the parser.
        const core::WipedAtScopeEnd<std::string> wipe{parsed};
        std::optional<SecretBytes> text;
        if (reference) {
            if (!parsed.empty()) throw HostIdentityError(Case::invalidRecord);
            text = unescapedBase64Text(bytes.subspan(reference->begin, reference->end - reference->begin));
        } else {
            text = SecretBytes(parsed.begin(), parsed.end());
        }
        std::optional<SecretBytes> key = text ? core::base64DecodeSecret(*text) : std::nullopt;
        if (!key) throw HostIdentityError(Case::invalidRecord);
        record.keyReference = std::move(*key);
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
        throw HostIdentityError(Case::invalidRecord);
    }
}

}  // namespace lumorra::host

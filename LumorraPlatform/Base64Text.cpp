/*
 * Encodes and decodes Base64 through OpenSSL's block functions, and adds the URL-safe alphabet, a
 * strict check of the input and the removal of padding bytes.
 */
#include "Base64Text.h"

#include <openssl/evp.h>

#include <algorithm>

namespace lumorra::platform {

std::string base64Text(std::span<const std::uint8_t> bytes, bool urlSafe) {
    // One byte more than the text, for the NUL that EVP_EncodeBlock writes at its end: 4 bytes
    // need 8 characters plus 1, and the resize drops that 1.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    if (urlSafe) {
        std::replace(text.begin(), text.end(), '+', '-');
        std::replace(text.begin(), text.end(), '/', '_');
        text.erase(text.find_last_not_of('=') + 1);
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> bytesOfBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    bool valid = std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    });
    auto padding = text.size() - (text.find_last_not_of('=') + 1);
    // An '=' is allowed only in the trailing run, and at most two of them.
    if (!valid || padding > 2 || text.find('=') < text.size() - padding) return std::nullopt;
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
    int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes: "TQ==" gives length 3, and 3 - 2 leaves the
    // one real byte.
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

}  // namespace lumorra::platform

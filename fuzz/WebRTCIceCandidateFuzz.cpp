// Candidate texts and ICE server URLs from arbitrary bytes (the candidate before the first NUL, the URL
// after it): nothing may throw, every port that comes out is canonical decimal in range, and a server
// endpoint is lower case and reads back as itself.
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnostics.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

using lumorra::webrtc::WebRTCIceDiagnostics;

namespace {

// The leading-zero test refuses "080" but lets "0" through to the range check, where lowest
// decides. from_chars stops at the first non-digit without an error, so "80x" is caught only by
// comparing end with the end of the text; a number too large for unsigned comes back as an error.
bool canonicalPort(const std::string& text, unsigned lowest) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= lowest && value <= 65535;
}

void checkEndpoint(std::string_view url) {
    const auto endpoint = WebRTCIceDiagnostics::serverEndpoint(url);
    if (!endpoint) return;
    if (endpoint->size() > url.size() || endpoint->find('?') != std::string::npos) std::abort();
    for (const char c : *endpoint)
        if (c >= 'A' && c <= 'Z') std::abort();
    // Without a colon, find gives npos and the whole endpoint counts as the scheme, so only a bare
    // scheme word would pass.
    const std::string_view scheme = std::string_view(*endpoint).substr(0, endpoint->find(':'));
    if (scheme != "stun" && scheme != "stuns" && scheme != "turn" && scheme != "turns") std::abort();
    // A second pass that yields nothing also differs from endpoint and aborts.
    if (WebRTCIceDiagnostics::serverEndpoint(*endpoint) != endpoint) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t split = bytes.find('\0');
    const std::string_view text = bytes.substr(0, split);
    // With no NUL, text is the whole input and url stays empty; split + 1 would wrap to 0 there. A
    // NUL as the last byte gives a present but zero-length URL.
    const std::optional<std::string_view> url =
        split == std::string_view::npos ? std::nullopt : std::optional(bytes.substr(split + 1));

    // The whole input is tried as a URL too, including any NUL.
    checkEndpoint(bytes);
    if (url) checkEndpoint(*url);

    const auto record = WebRTCIceDiagnostics::candidate(text, "fuzz", url);
    if (!record) return 0;
    const auto& fields = record->fields;
    if (record->kind != "candidate" || fields.at("direction") != "fuzz") std::abort();
    if (!canonicalPort(fields.at("port"), 1)) std::abort();
    // A related port may be 0, unlike the candidate's own port.
    if (fields.contains("relatedPort") && !canonicalPort(fields.at("relatedPort"), 0)) std::abort();
    const std::string& protocol = fields.at("protocol");
    if (protocol != "udp" && protocol != "tcp") std::abort();
    if (fields.at("address").size() > 253) std::abort();
    if (fields.contains("serverEndpoint") != WebRTCIceDiagnostics::serverEndpoint(url).has_value()) std::abort();
    return 0;
}

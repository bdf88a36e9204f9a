/*
 * Turns a path into the terminal escape sequence that reports a working directory (OSC 7), and
 * later finds which tty a reported directory belongs to. The byte builder checks and
 * percent-encodes the path, while the lookup compares a report with the probe held for each tty
 * path. Nothing is stored here, so the caller keeps the map of probes between the two steps.
 */
#include "LumorraRemoteProtocol/terminal/RemoteGhosttyPaneHandshake.h"

#include "LumorraCore/text/Utf8.h"

#include <algorithm>

namespace lumorra::protocol {

namespace {

// The URL path set without ";", which the report would otherwise read as a separator.
bool staysUnencoded(unsigned char c) noexcept {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string RemoteGhosttyPaneHandshake::probePath(std::string_view nonce) {
    return std::string(probePathPrefix) + std::string(nonce);
}

std::optional<std::vector<std::uint8_t>> RemoteGhosttyPaneHandshake::sequence(std::string_view path) {
    if (!path.starts_with('/') || path.size() > maximumPathBytes || !core::isValidUtf8(path)) return std::nullopt;
    // Every byte of a multi-byte sequence is 0x80 or above, so a byte test finds exactly these characters.
    if (std::any_of(path.begin(), path.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F;
        }))
        return std::nullopt;

    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string report = "\x1B]7;file://localhost";
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (staysUnencoded(byte)) {
            report.push_back(c);
        } else {
            // One byte becomes three characters, so ";" (0x3B) is written as "%3B" and "é" (0xC3
            // 0xA9) as "%C3%A9". A literal "%" is outside the kept set and becomes "%25", which
            // keeps decoding unambiguous.
            report.push_back('%');
            report.push_back(kHex[byte >> 4]);
            report.push_back(kHex[byte & 0x0F]);
        }
    }
    // BEL ends the escape sequence; without it the terminal would go on reading later output as
    // part of the report.
    report.push_back('\x07');
    return std::vector<std::uint8_t>(report.begin(), report.end());
}

std::optional<std::string> RemoteGhosttyPaneHandshake::tty(const std::optional<std::string>& reportedWorkingDirectory,
                                                           const std::map<std::string, std::string>& probes) {
    if (!reportedWorkingDirectory || reportedWorkingDirectory->empty()) return std::nullopt;
    std::optional<std::string> match;
    for (const auto& [ttyPath, probe] : probes) {
        if (probe != *reportedWorkingDirectory) continue;
        // Two ttys with the same probe cannot be told apart, so the answer is none rather than the
        // first one found.
        if (match) return std::nullopt;
        match = ttyPath;
    }
    return match;
}

}  // namespace lumorra::protocol

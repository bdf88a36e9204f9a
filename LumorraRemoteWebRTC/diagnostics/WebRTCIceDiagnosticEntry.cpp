/*
 * Converts journal entries to and from single lines of JSON. line() ends an entry with a newline,
 * and decodeJournalLines() splits on it and decodes each piece separately, so one bad line does
 * not lose the others.
 */
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticEntry.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"

namespace lumorra::webrtc {

nlohmann::json WebRTCIceDiagnosticEntry::toJson() const {
    nlohmann::json object = {{"timestamp", timestamp},
                             {"peer", peer},
                             {"generation", generation},
                             {"record", record.toJson()}};
    // The key is omitted when there is no uptime, matching the optional read in fromJson.
    if (uptime) object["uptime"] = *uptime;
    return object;
}

WebRTCIceDiagnosticEntry WebRTCIceDiagnosticEntry::fromJson(const core::JsonReader& reader) {
    WebRTCIceDiagnosticEntry entry;
    entry.timestamp = reader.required<double>("timestamp");
    entry.uptime = reader.optional<double>("uptime");
    entry.peer = reader.required<std::string>("peer");
    entry.generation = reader.required<std::string>("generation");
    entry.record = WebRTCIceDiagnosticRecord::fromJson(reader.field("record"));
    return entry;
}

std::string WebRTCIceDiagnosticEntry::line() const {
    std::string text = core::writeCanonicalJson(toJson(), {.slash = core::JsonSlash::escaped});
    text.push_back('\n');
    return text;
}

WebRTCIceDiagnosticEntry WebRTCIceDiagnosticEntry::decodeLine(std::string_view line) {
    const nlohmann::json value = core::parseStrictJson(line);
    return fromJson(core::JsonReader(value));
}

std::vector<WebRTCIceDiagnosticEntry> decodeJournalLines(std::string_view bytes) {
    std::vector<WebRTCIceDiagnosticEntry> entries;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        // Without a newline, end is npos: the piece is the whole remainder and everything is
        // removed. The loop then ends, and an unterminated last line is still tried.
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (piece.empty()) continue;
        try {
            // Only core::Error is caught around this call, so running out of memory still reaches
            // the caller.
            entries.push_back(WebRTCIceDiagnosticEntry::decodeLine(piece));
        } catch (const core::Error&) {
            // A torn or foreign line costs only itself.
        }
    }
    return entries;
}

// Views the same bytes as characters without copying them.
std::vector<WebRTCIceDiagnosticEntry> decodeJournalLines(std::span<const std::uint8_t> bytes) {
    return decodeJournalLines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace lumorra::webrtc

#pragma once

#include "LumorraCore/json/JsonReader.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticRecord.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::webrtc {

// One journal line: a record stamped with when it happened, whom it is about and the connection
// generation it belongs to.
struct WebRTCIceDiagnosticEntry {
    double timestamp = 0;           // wall-clock seconds since 1970
    std::optional<double> uptime;   // seconds since boot; the journal always fills it, readers do without
    std::string peer;               // "controller", a peer id in UUID text form, or a writer's own word
    std::string generation;         // the connection generation's raw text
    WebRTCIceDiagnosticRecord record;

    // Keys "timestamp", "uptime" (only when present), "peer", "generation", "record". Reading requires
    // all but "uptime" and ignores keys it does not know.
    nlohmann::json toJson() const;
    static WebRTCIceDiagnosticEntry fromJson(const core::JsonReader& reader);

    // The line as the journal stores it: compact JSON with "/" escaped, then one line feed. A NaN or
    // infinite timestamp or uptime (or text that is not UTF-8) has no line: JsonWriteError.
    std::string line() const;
    // One line, with or without its line feed, through the strict parser: StrictJsonError or
    // JsonReadError when it does not decode.
    static WebRTCIceDiagnosticEntry decodeLine(std::string_view line);

    bool operator==(const WebRTCIceDiagnosticEntry&) const = default;
};

// The entries of a journal file, in file order: the bytes split at line feeds, empty pieces dropped and
// pieces that do not decode skipped.
std::vector<WebRTCIceDiagnosticEntry> decodeJournalLines(std::string_view bytes);
std::vector<WebRTCIceDiagnosticEntry> decodeJournalLines(std::span<const std::uint8_t> bytes);

}  // namespace lumorra::webrtc

// Journal lines from arbitrary bytes: a line that decodes must write a line that decodes to the same
// entry, and the export of any decoded entry must not fail. Reading the bytes as a whole journal file
// keeps exactly the pieces that decode on their own.
#include "LumorraCore/errors/Error.h"
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticExport.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticEntry.h"

#include <cstdlib>
#include <string_view>

using lumorra::webrtc::RemoteDiagnosticExport;
using lumorra::webrtc::WebRTCIceDiagnosticEntry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto entries = lumorra::webrtc::decodeJournalLines(bytes);
    for (const WebRTCIceDiagnosticEntry& entry : entries) {
        const std::string line = entry.line();
        if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
        if (!(WebRTCIceDiagnosticEntry::decodeLine(line) == entry)) std::abort();
        if (auto event = RemoteDiagnosticExport::event(entry, entry.timestamp)) {
            if (event->id.size() != 64 || event->fields.empty() || event->fields.size() > 32) std::abort();
        }
    }
    if (bytes.find('\n') == std::string_view::npos) {
        bool decodes = true;
        try {
            WebRTCIceDiagnosticEntry::decodeLine(bytes);
        } catch (const lumorra::core::Error&) {
            decodes = false;
        }
        if (decodes != (entries.size() == 1)) std::abort();
    }
    return 0;
}

#pragma once

#include "LumorraRemoteProtocol/terminal/TerminalJSON.h"

#include <string_view>

namespace lumorra::protocol {

// The terminal's two message schema documents, embedded as JSON text and parsed once on first use
// (a document that does not parse stops the process: it is the program's own). Shared read-only.
class TerminalCatalogue {
public:
    TerminalCatalogue() = delete;

    // The one object schema of "terminalAdmission".
    static const TerminalJSON& admissionSchema();
    // The object whose "oneOf" holds one object schema per message type.
    static const TerminalJSON& messageSchema();
    // The first "oneOf" entry whose "properties"."type"."const" is the string `type`; null when none.
    static const TerminalJSON* schemaFor(std::string_view type);
};

}  // namespace lumorra::protocol

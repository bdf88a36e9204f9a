#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "LumorraCore/net/HttpClient.h"

namespace lumorra::testing {

// The certificate chain (leaf first) and key a loopback server presents over TLS.
struct ServerTls {
    std::string certificateChainPem;
    std::string privateKeyPem;
};

// An HTTP request (or WebSocket opening request) as a loopback server received it.
struct RecordedRequest {
    std::string method;
    std::string target;
    core::HttpHeaders headers;
    std::string body;
    std::string serverName;  // the TLS server name (SNI) the client sent, if any

    std::optional<std::string> header(std::string_view name) const { return core::headerValue(headers, name); }
};

}  // namespace lumorra::testing

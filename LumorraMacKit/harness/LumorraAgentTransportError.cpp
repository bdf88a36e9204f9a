/*
 * Builds the transport errors of the agent client, one named factory per kind. The kind's name
 * goes to the base error as its text, while the kind, the code and the HTTP status stay on the
 * object for description() to format.
 */
#include "LumorraMacKit/harness/LumorraAgentTransportError.h"

#include <utility>

namespace lumorra::mackit {

std::string_view LumorraAgentTransportError::caseName(Kind kind) noexcept {
    switch (kind) {
        case Kind::http: return "http";
        case Kind::v2: return "v2";
        case Kind::unreachable: return "unreachable";
        case Kind::approvalPending: return "approvalPending";
        case Kind::streamFailed: return "streamFailed";
    }
    // Reached when the value matches none of the enumerators, which a cast integer can do; the
    // function then still returns a valid name.
    return "streamFailed";
}

LumorraAgentTransportError::LumorraAgentTransportError(Kind kind, std::string v2Code, int status)
    : core::Error(std::string(caseName(kind))), kind_(kind), v2Code_(std::move(v2Code)), status_(status) {}

// Status 0 in the factories below stands for a failure that carries no HTTP status.
LumorraAgentTransportError LumorraAgentTransportError::http(int status) { return {Kind::http, "", status}; }
LumorraAgentTransportError LumorraAgentTransportError::v2(std::string code, int status) {
    return {Kind::v2, std::move(code), status};
}
LumorraAgentTransportError LumorraAgentTransportError::unreachable() { return {Kind::unreachable, "", 0}; }
LumorraAgentTransportError LumorraAgentTransportError::approvalPending() { return {Kind::approvalPending, "", 0}; }
LumorraAgentTransportError LumorraAgentTransportError::streamFailed() { return {Kind::streamFailed, "", 0}; }

// http(404) reads "http(404)", v2("busy", 409) reads "v2(busy, 409)", and the other kinds give the
// bare name.
std::string LumorraAgentTransportError::description() const {
    std::string text(caseName(kind_));
    if (kind_ == Kind::http) text.append("(").append(std::to_string(status_)).append(")");
    if (kind_ == Kind::v2) text.append("(").append(v2Code_).append(", ").append(std::to_string(status_)).append(")");
    return text;
}

}  // namespace lumorra::mackit

#pragma once

#include "LumorraCore/errors/Error.h"

#include <string>
#include <string_view>

namespace lumorra::host {

// The control-plane client's error: any code text (a kept server code or a terminal end code travels
// as it is), compared by it. The five codes the client decides itself are named here.
class HostControlPlaneError : public core::Error {
public:
    static constexpr std::string_view invalidInputCode = "remote_host_control_invalid_input";
    static constexpr std::string_view invalidResponseCode = "remote_host_control_invalid_response";
    static constexpr std::string_view rejectedCode = "remote_host_control_rejected";
    static constexpr std::string_view unavailableCode = "remote_host_control_unavailable";
    static constexpr std::string_view credentialRevokedCode = "remote_host_revoked";

    explicit HostControlPlaneError(std::string code);
    // `detail` goes to what() only, for logs.
    HostControlPlaneError(std::string code, const std::string& detail);

    static HostControlPlaneError invalidInput() { return HostControlPlaneError(std::string(invalidInputCode)); }
    static HostControlPlaneError invalidResponse() { return HostControlPlaneError(std::string(invalidResponseCode)); }
    static HostControlPlaneError rejected() { return HostControlPlaneError(std::string(rejectedCode)); }
    static HostControlPlaneError unavailable() { return HostControlPlaneError(std::string(unavailableCode)); }
    static HostControlPlaneError credentialRevoked() {
        return HostControlPlaneError(std::string(credentialRevokedCode));
    }

    std::string typeName() const override { return "HostControlPlaneError"; }
    // A record of one code, described as such ("Type(code: \"...\")"): a derived reply code names the
    // type, never the code text.
    std::string description() const override {
        std::string text = typeName();
        text.append("(code: \"").append(code()).append("\")");
        return text;
    }

    friend bool operator==(const HostControlPlaneError& a, const HostControlPlaneError& b) {
        return a.code() == b.code();
    }
};

}  // namespace lumorra::host

#pragma once

#include "LumorraCore/errors/Error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The cloud's answers to agent requests, shared with the agent gateway tunnel. code()
// "AgentCloudError.<case>"; description() the case name, "server(<status>)" for a server status.
class AgentCloudError : public core::Error {
public:
    enum class Case { server, signedOut, unauthorized, deviceSessionStale, deviceIdentityMismatch, network, invalidResponse };

    // Every case but server, which carries its status code.
    explicit AgentCloudError(Case which);
    static AgentCloudError server(std::int64_t statusCode);

    Case which() const noexcept { return case_; }
    // The status code of server, else 0.
    std::int64_t statusCode() const noexcept { return statusCode_; }

    static std::string_view caseName(Case which) noexcept;
    std::string typeName() const override { return "AgentCloudError"; }
    std::string description() const override;

    friend bool operator==(const AgentCloudError& a, const AgentCloudError& b) noexcept {
        return a.case_ == b.case_ && a.statusCode_ == b.statusCode_;
    }

private:
    AgentCloudError(Case which, std::int64_t statusCode);

    Case case_;
    std::int64_t statusCode_ = 0;
};

}  // namespace lumorra::mackit

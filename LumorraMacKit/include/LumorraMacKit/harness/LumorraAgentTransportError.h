/*
 * Carries one transport failure as a case plus an HTTP-style status and a code text. The
 * constructor is private, so other code makes errors through the static factories, one for each
 * case, and reads them back through the accessors.
 */
#pragma once

#include "LumorraCore/errors/Error.h"

#include <string>
#include <string_view>

namespace lumorra::mackit {

// The failure of an agent transport; the case name is the wire code. Equal when the case and its
// payload are equal.
class LumorraAgentTransportError : public core::Error {
public:
    enum class Kind { http, v2, unreachable, approvalPending, streamFailed };

    static LumorraAgentTransportError http(int status);
    static LumorraAgentTransportError v2(std::string code, int status);
    static LumorraAgentTransportError unreachable();
    static LumorraAgentTransportError approvalPending();
    static LumorraAgentTransportError streamFailed();

    Kind kind() const noexcept { return kind_; }
    int status() const noexcept { return status_; }
    // The reference points into this error, so copy the text if it must outlive the caught
    // exception.
    const std::string& v2Code() const noexcept { return v2Code_; }

    std::string typeName() const override { return "LumorraAgentTransportError"; }
    std::string description() const override;

    // Compares only these three fields, nothing held by the base class; http(404) and v2("x", 404)
    // share a status yet differ by kind.
    friend bool operator==(const LumorraAgentTransportError& a, const LumorraAgentTransportError& b) noexcept {
        return a.kind_ == b.kind_ && a.status_ == b.status_ && a.v2Code_ == b.v2Code_;
    }

    static std::string_view caseName(Kind kind) noexcept;

private:
    LumorraAgentTransportError(Kind kind, std::string v2Code, int status);

    Kind kind_;
    std::string v2Code_;
    int status_ = 0;
};

}  // namespace lumorra::mackit

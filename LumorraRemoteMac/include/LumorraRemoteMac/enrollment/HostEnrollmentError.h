#pragma once

#include "LumorraCore/errors/Error.h"

#include <string>
#include <string_view>

namespace lumorra::host {

// The enrolment error: one code text, compared by it. Only these four codes are made.
class HostEnrollmentError : public core::Error {
public:
    enum class Case {
        invalidInput,     // "remote_host_enrollment_invalid_input"
        invalidResponse,  // "remote_host_enrollment_invalid_response"
        rejected,         // "remote_host_enrollment_rejected"
        unauthorized,     // "remote_host_enrollment_unauthorized"
    };

    explicit HostEnrollmentError(Case which);
    // `detail` goes to what() only, for logs.
    HostEnrollmentError(Case which, const std::string& detail);

    static std::string_view codeOf(Case which) noexcept;

    Case which() const noexcept { return case_; }
    std::string typeName() const override { return "HostEnrollmentError"; }
    // A record of one code, described as such ("Type(code: \"...\")"): a derived reply code names the
    // type, never the code text.
    std::string description() const override {
        std::string text = typeName();
        text.append("(code: \"").append(code()).append("\")");
        return text;
    }

    friend bool operator==(const HostEnrollmentError& a, const HostEnrollmentError& b) { return a.code() == b.code(); }

private:
    Case case_;
};

}  // namespace lumorra::host

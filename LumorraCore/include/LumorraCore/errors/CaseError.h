#pragma once

#include "LumorraCore/errors/Error.h"

#include <string>
#include <string_view>
#include <utility>

namespace lumorra::core {

// Base of an error type whose cases are an enumeration. `Derived` provides `static constexpr
// std::string_view kTypeName` and `static std::string_view caseName(Kind)`. Gives code()
// "<Type>.<case>", typeName() and description() "<case>(<detail>)".
template <class Derived, class Kind>
class CaseError : public Error {
public:
    Kind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }

    std::string typeName() const override { return std::string(Derived::kTypeName); }
    std::string description() const override {
        std::string text(Derived::caseName(kind_));
        text.append("(").append(detail_).append(")");
        return text;
    }

protected:
    CaseError(Kind kind, std::string detail) : Error(codeFor(kind), detail), kind_(kind), detail_(std::move(detail)) {}

private:
    // Appends rather than chaining operator+: g++ 12 gives a false -Warray-bounds for the chain here.
    static std::string codeFor(Kind kind) {
        std::string code(Derived::kTypeName);
        code.append(".").append(Derived::caseName(kind));
        return code;
    }


    Kind kind_;
    std::string detail_;
};

}  // namespace lumorra::core

#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lumorra::core {

enum class JsonWriteFault {
    nonFiniteNumber,   // NaN or an infinity
    invalidUtf8,       // a string or key that is not well-formed UTF-8
    unsupportedValue,  // nlohmann binary or discarded values
};

// A value that has no JSON text: code() "JsonWriteError.<case>", description() "<case>(<detail>)".
class JsonWriteError : public CaseError<JsonWriteError, JsonWriteFault> {
public:
    using Kind = JsonWriteFault;
    static constexpr std::string_view kTypeName = "JsonWriteError";
    static std::string_view caseName(Kind kind) noexcept;

    JsonWriteError(Kind kind, std::string detail) : CaseError(kind, std::move(detail)) {}
};

enum class JsonSlash { escaped, unescaped };

struct CanonicalJsonOptions {
    // "/" as "\/" (what a standard encoder does by default) or as it is.
    JsonSlash slash = JsonSlash::escaped;
};

// The one byte form: no spaces; object keys sorted by UTF-8 bytes at every level; strings as UTF-8 with
// only '"', '\\', control characters (\b \f \n \r \t, others \u00xx) and optionally "/" escaped;
// int64/uint64 exactly; integral doubles of magnitude up to 2^53 without a fraction ("1", and "0" for
// -0.0); other doubles in the shortest form that reads back to the same double ("0.1", "1e+300").
std::string writeCanonicalJson(const nlohmann::json& value, const CanonicalJsonOptions& options = {});
// The same, appended to `out` (unchanged if it throws).
void appendCanonicalJson(std::string& out, const nlohmann::json& value, const CanonicalJsonOptions& options = {});

// The canonical form laid out for a stored file that people read: each member and element on a line of its
// own, `indent` spaces deeper per level, ": " after a key, "{}" and "[]" for empty containers, no newline
// after the last line. Keys, strings and errors as in the compact form.
struct IndentedJsonOptions {
    int indent = 2;
    JsonSlash slash = JsonSlash::escaped;
    // Whether every double keeps a form that reads back as a double, not as an integer: integral ones with
    // ".0" below 1e15 ("3.0", "-0.0"), fixed notation from 1e-4 up to 1e15 ("0.0001"), an exponent beyond
    // ("1e-05", "1e+15"). Otherwise doubles are written as in the compact form.
    bool doublesStayDoubles = false;
};

std::string writeIndentedCanonicalJson(const nlohmann::json& value, const IndentedJsonOptions& options = {});

}  // namespace lumorra::core

#pragma once

#include "LumorraCore/CaseError.h"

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

}  // namespace lumorra::core

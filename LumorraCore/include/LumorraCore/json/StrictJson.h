#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumorra::core {

enum class StrictJsonFault {
    invalidUtf8,       // ill-formed UTF-8 anywhere, or a \u escape of a lone surrogate
    malformed,         // not JSON (syntax), including an empty text
    trailingBytes,     // anything but whitespace after the one value (also an unbalanced "]" or "}")
    duplicateKey,      // an object repeats a key, compared after unescaping (and the key normaliser)
    tooDeep,           // more arrays/objects open at once than the limit
    numberOutOfRange,  // a number whose magnitude is beyond the range of a double
};

// Why a text is not strict JSON: code() "StrictJsonError.<case>", description() "<case>(<detail>)".
class StrictJsonError : public CaseError<StrictJsonError, StrictJsonFault> {
public:
    using Kind = StrictJsonFault;
    static constexpr std::string_view kTypeName = "StrictJsonError";
    static std::string_view caseName(Kind kind) noexcept;

    StrictJsonError(Kind kind, std::string detail) : CaseError(kind, std::move(detail)) {}
};

// Maps an unescaped key to the form in which keys are compared (for example `nfc`). It must be a pure
// function. The value keeps the keys as written.
using JsonKeyNormaliser = std::function<std::string(std::string_view key)>;

inline constexpr std::size_t kStrictJsonMaxDepth = 64;

struct StrictJsonOptions {
    // Depth counts open arrays and objects: `[]` is depth 1, a bare scalar depth 0.
    std::size_t maxDepth = kStrictJsonMaxDepth;
    // Empty: keys are compared as their unescaped UTF-8 bytes.
    JsonKeyNormaliser keyNormaliser;
};

// Exactly one JSON value (surrounding whitespace allowed; a leading UTF-8 byte order mark is skipped, as
// nlohmann does), or StrictJsonError. Error details are well-formed UTF-8.
nlohmann::json parseStrictJson(std::string_view text, const StrictJsonOptions& options = {});
nlohmann::json parseStrictJson(std::span<const std::uint8_t> bytes, const StrictJsonOptions& options = {});

// For stored records that are read or ignored whole: the object, or none for anything else.
std::optional<nlohmann::json> parseStrictJsonObject(std::span<const std::uint8_t> bytes);

}  // namespace lumorra::core

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumorra::platform {

// Why a script gave no result: it did not compile, or its execution reported an error.
struct AppleScriptError {
    std::int32_t code = 0;
    std::string message;
};

// Compiles and runs short scripts that drive other programs.
class AppleScriptRunner {
public:
    virtual ~AppleScriptRunner() = default;
    // The string value of the result (none when it has none), or the error.
    virtual std::variant<AppleScriptError, std::optional<std::string>> run(std::string_view source) = 0;
};

}  // namespace lumorra::platform

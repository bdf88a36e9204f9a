#pragma once

#include "LumorraCore/errors/Error.h"

#include <array>
#include <optional>
#include <string_view>

namespace lumorra::mackit {

// What can go wrong in dictation; the text form is the code the shell sees after "dictation_".
enum class MacDictationFailure {
    microphoneDenied,
    microphoneUnavailable,
    network,
    signedOut,
    recognition,
    accessibility,
    secureInput,
    targetChanged,
};

inline constexpr std::array<MacDictationFailure, 8> allDictationFailures{
    MacDictationFailure::microphoneDenied, MacDictationFailure::microphoneUnavailable,
    MacDictationFailure::network,          MacDictationFailure::signedOut,
    MacDictationFailure::recognition,      MacDictationFailure::accessibility,
    MacDictationFailure::secureInput,      MacDictationFailure::targetChanged};

std::string_view toText(MacDictationFailure failure);
// None for a text that names no failure.
std::optional<MacDictationFailure> dictationFailureFromText(std::string_view text);

// A dictation failure thrown; code() is the failure's text.
class MacDictationError : public core::Error {
public:
    explicit MacDictationError(MacDictationFailure failure);

    MacDictationFailure failure() const noexcept { return failure_; }
    std::string typeName() const override { return "MacDictationFailure"; }

private:
    MacDictationFailure failure_;
};

}  // namespace lumorra::mackit

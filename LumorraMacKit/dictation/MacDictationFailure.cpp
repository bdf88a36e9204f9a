/*
 * Converts dictation failures to and from their text codes and builds the exception that carries
 * one.
 */
#include "dictation/MacDictationFailure.h"

#include <string>

namespace lumorra::mackit {

std::string_view toText(MacDictationFailure failure) {
    switch (failure) {
    case MacDictationFailure::microphoneDenied: return "microphoneDenied";
    case MacDictationFailure::microphoneUnavailable: return "microphoneUnavailable";
    case MacDictationFailure::network: return "network";
    case MacDictationFailure::signedOut: return "signedOut";
    case MacDictationFailure::recognition: return "recognition";
    case MacDictationFailure::accessibility: return "accessibility";
    case MacDictationFailure::secureInput: return "secureInput";
    case MacDictationFailure::targetChanged: return "targetChanged";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

// Searches through toText(), so both directions share one spelling; a new failure must also join
// allDictationFailures to be found. The match is exact and without prefix: "network" is found,
// "dictation_network" is not.
std::optional<MacDictationFailure> dictationFailureFromText(std::string_view text) {
    for (const MacDictationFailure failure : allDictationFailures) {
        if (toText(failure) == text) return failure;
    }
    return std::nullopt;
}

MacDictationError::MacDictationError(MacDictationFailure failure)
    : core::Error(std::string(toText(failure))), failure_(failure) {}

}  // namespace lumorra::mackit

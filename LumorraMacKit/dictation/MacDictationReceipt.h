#pragma once

#include "dictation/MacDictationAX.h"

#include <string>
#include <variant>

namespace lumorra::mackit {

// How a dictated text got into its field.
struct MacDictationReceipt {
    // Written through accessibility and verified.
    struct Accessibility {
        MacDictationAXField field;
        std::string inserted;
        bool operator==(const Accessibility&) const = default;
    };
    // Pasted, or written through accessibility without confirmation.
    struct Pasted {
        std::string inserted;
        bool operator==(const Pasted&) const = default;
    };
    // Typed as key events.
    struct Typed {
        std::string inserted;
        bool operator==(const Typed&) const = default;
    };

    std::variant<Accessibility, Pasted, Typed> value;
    bool operator==(const MacDictationReceipt&) const = default;
};

}  // namespace lumorra::mackit

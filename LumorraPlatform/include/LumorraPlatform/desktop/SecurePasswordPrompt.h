#pragma once

#include "LumorraCore/crypto/SecretMemory.h"
#include "LumorraCore/errors/CaseError.h"

#include <string>
#include <string_view>

namespace lumorra::platform {

// The words of a password prompt.
struct SecurePasswordPromptText {
    std::string title;
    std::string message;
    std::string confirm;  // the default button
    std::string cancel;
    std::string placeholder;

    bool operator==(const SecurePasswordPromptText&) const = default;
};

enum class SecurePasswordPromptFault {
    unavailable,  // the prompt cannot be shown (no display)
};

class SecurePasswordPromptError : public core::CaseError<SecurePasswordPromptError, SecurePasswordPromptFault> {
public:
    using Kind = SecurePasswordPromptFault;
    static constexpr std::string_view kTypeName = "SecurePasswordPromptError";
    static std::string_view caseName(Kind kind) noexcept;

    explicit SecurePasswordPromptError(Kind kind, std::string detail = {}) : CaseError(kind, std::move(detail)) {}
};

// A modal alert in front of everything else with a masked text field (the first focus, 320 by 24) and
// two buttons, the confirming one the default. Blocks until a button is pressed; run it off the main
// thread.
class SecurePasswordPrompt {
public:
    enum class Response { confirm, cancel };
    struct Answer {
        Response response = Response::cancel;
        core::SecretBytes text;  // what was typed, in UTF-8; the field is empty again by the time it returns
    };

    static constexpr int fieldWidth = 320;
    static constexpr int fieldHeight = 24;

    virtual ~SecurePasswordPrompt() = default;
    // SecurePasswordPromptError unavailable when the prompt cannot be shown.
    virtual Answer run(const SecurePasswordPromptText& text) = 0;
};

}  // namespace lumorra::platform

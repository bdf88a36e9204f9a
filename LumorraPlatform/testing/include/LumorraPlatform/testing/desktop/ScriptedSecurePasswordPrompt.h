#pragma once

#include "LumorraPlatform/desktop/SecurePasswordPrompt.h"

#include <string>
#include <vector>

namespace lumorra::testing {

// Answers every run with the scripted button and text, or fails as unavailable; records what it showed.
class ScriptedSecurePasswordPrompt final : public platform::SecurePasswordPrompt {
public:
    bool available = true;
    Response response = Response::confirm;
    std::string text;

    std::vector<platform::SecurePasswordPromptText> shown;

    Answer run(const platform::SecurePasswordPromptText& words) override {
        if (!available) throw platform::SecurePasswordPromptError(platform::SecurePasswordPromptFault::unavailable);
        shown.push_back(words);
        return {response, core::SecretBytes(text.begin(), text.end())};
    }
};

}  // namespace lumorra::testing

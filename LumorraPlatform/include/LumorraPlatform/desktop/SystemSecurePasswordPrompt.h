#pragma once

#include "LumorraPlatform/desktop/SecurePasswordPrompt.h"

#include <string>

namespace lumorra::platform {

// The prompt as a window of the X display `display` (empty: the environment's), the consent alert's
// kind of window: above the others, raised, given the focus and holding the keyboard grab while it is
// shown. The title in bold, the message wrapped below it, the field (bullets for what is typed, the
// placeholder while it is empty) and the buttons in a row at the bottom right, the confirming one
// first. Return presses it, Escape or the window manager's close cancel. At most `maxTextBytes` are
// taken; the typed text lives only in wiped memory. Without a display: SecurePasswordPromptError
// unavailable.
class SystemSecurePasswordPrompt final : public SecurePasswordPrompt {
public:
    static constexpr int width = 480;
    static constexpr int height = 220;
    static constexpr int buttonWidth = 96;
    static constexpr int buttonHeight = 30;
    static constexpr int margin = 16;
    static constexpr int fieldY = 120;
    static constexpr std::size_t maxTextBytes = 1024;

    explicit SystemSecurePasswordPrompt(std::string display = {});

    Answer run(const SecurePasswordPromptText& text) override;

private:
    std::string display_;
};

}  // namespace lumorra::platform

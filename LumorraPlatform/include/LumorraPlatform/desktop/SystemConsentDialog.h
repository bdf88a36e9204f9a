#pragma once

#include "LumorraPlatform/desktop/ConsentDialog.h"

#include <memory>
#include <string>

namespace lumorra::platform {

// The alert as a window of the X display `display` (empty: the environment's), kept above other windows
// (_NET_WM_STATE_ABOVE) in the middle of the screen: the title in bold and the body wrapped below it, in
// fontconfig's sans-serif face through Xft, and the buttons in a row at the bottom right, allow first.
// Return presses deny; a click presses the button under it. It is active while it holds the input focus;
// closed by the window manager, it is no longer active. Without a display it cannot be shown. Used from
// one thread, over that thread's connection to the display.
class SystemConsentDialog final : public ConsentDialog {
public:
    static constexpr int width = 480;
    static constexpr int height = 200;
    static constexpr int buttonWidth = 96;
    static constexpr int buttonHeight = 30;
    static constexpr int margin = 16;

    explicit SystemConsentDialog(std::string display = {});
    ~SystemConsentDialog() override;
    SystemConsentDialog(const SystemConsentDialog&) = delete;
    SystemConsentDialog& operator=(const SystemConsentDialog&) = delete;

    bool open(const ConsentDialogText& text) override;
    std::optional<Response> waitForResponse(std::chrono::milliseconds wait) override;
    bool isActive() override;
    void close() override;

private:
    struct Window;
    std::string display_;
    std::unique_ptr<Window> window_;
};

}  // namespace lumorra::platform

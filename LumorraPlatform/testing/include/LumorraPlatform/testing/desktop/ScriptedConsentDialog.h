#pragma once

#include "LumorraPlatform/desktop/ConsentDialog.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace lumorra::testing {

// Plays a script of waits: each gives its answer (or none) and sets whether the alert holds the focus
// afterwards. Past the script every wait answers nothing with the last focus. `onWait` runs before each
// wait's answer, so a test can move its clock by the step.
class ScriptedConsentDialog final : public platform::ConsentDialog {
public:
    struct Step {
        std::optional<Response> response;
        bool active = true;
    };

    bool opens = true;
    std::vector<Step> script;
    std::function<void(std::chrono::milliseconds)> onWait;

    std::vector<platform::ConsentDialogText> opened;
    std::size_t waits = 0;
    int closes = 0;

    bool open(const platform::ConsentDialogText& text) override {
        opened.push_back(text);
        return opens;
    }
    std::optional<Response> waitForResponse(std::chrono::milliseconds wait) override {
        if (onWait) onWait(wait);
        const std::size_t step = waits++;
        if (step < script.size()) {
            active_ = script[step].active;
            return script[step].response;
        }
        return std::nullopt;
    }
    bool isActive() override { return active_; }
    void close() override { ++closes; }

private:
    bool active_ = false;
};

}  // namespace lumorra::testing

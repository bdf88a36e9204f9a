#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace lumorra::platform {

// The words of a consent alert.
struct ConsentDialogText {
    std::string title;
    std::string body;
    std::string allow;
    std::string deny;

    bool operator==(const ConsentDialogText&) const = default;
};

// A warning alert above every other window with an allow and a deny button; Return presses deny. The
// caller drives it: open, wait for an answer in short steps, close.
class ConsentDialog {
public:
    enum class Response { allow, deny };

    virtual ~ConsentDialog() = default;
    // Shows the alert and asks for the keyboard; false when it cannot be shown (no display).
    virtual bool open(const ConsentDialogText& text) = 0;
    // The button the user chose within `wait`, if any.
    virtual std::optional<Response> waitForResponse(std::chrono::milliseconds wait) = 0;
    // The alert holds the keyboard focus: the user is in front of it.
    virtual bool isActive() = 0;
    // Takes the alert off the screen; nothing when it is not shown.
    virtual void close() = 0;
};

}  // namespace lumorra::platform

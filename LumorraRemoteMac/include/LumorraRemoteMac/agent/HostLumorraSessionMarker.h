#pragma once

#include <memory>
#include <optional>
#include <string>

namespace lumorra::host {

// A window whose accessibility identifier a marker may set.
class MarkableWindow {
public:
    virtual ~MarkableWindow() = default;
    virtual std::optional<std::string> accessibilityIdentifier() const = 0;
    // None removes the identifier.
    virtual void setAccessibilityIdentifier(const std::optional<std::string>& identifier) = 0;
};

// An invisible view that publishes a session's identity string as the accessibility identifier of the
// window it sits in, and gives the window its own identifier back when it leaves or loses the
// identity. A second marker on the same window takes the window over; an identifier someone else wrote
// after publishing is left alone. Used on the main thread only.
class HostLumorraSessionMarker : public std::enable_shared_from_this<HostLumorraSessionMarker> {
public:
    static std::shared_ptr<HostLumorraSessionMarker> make();

    const std::optional<std::string>& sessionIdentifier() const noexcept { return sessionIdentifier_; }
    // Setting it, or changing it, publishes.
    void setSessionIdentifier(std::optional<std::string> identifier);

    // The view callbacks around a move to another window (none: out of any window).
    void viewWillMove(const std::shared_ptr<MarkableWindow>& toWindow);
    void viewDidMoveToWindow();

private:
    HostLumorraSessionMarker() = default;
    void publish();
    void clear();

    std::weak_ptr<MarkableWindow> window_;   // the window the view sits in
    std::weak_ptr<MarkableWindow> arriving_;  // between the two move callbacks
    std::weak_ptr<MarkableWindow> markedWindow_;
    std::optional<std::string> previousIdentifier_;
    std::optional<std::string> publishedIdentifier_;
    std::optional<std::string> sessionIdentifier_;
};

}  // namespace lumorra::host

#pragma once

#include "LumorraPlatform/capture/ScreenCaptureTypes.h"
#include "LumorraPlatform/desktop/CoverDrawing.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::platform {

// A screen as the cover panels see it: its display number, its frame in points (global coordinates) and
// the display it mirrors, if any.
struct CoverScreen {
    std::uint32_t id = 0;
    PlatformRect frame;
    std::optional<std::uint32_t> mirrorOf;

    bool operator==(const CoverScreen&) const = default;
};

// What the window server says of one window.
struct CoverWindowInfo {
    bool onScreen = false;
    std::optional<PlatformRect> bounds;
};

// One on-screen window above another one.
struct CoverWindowEntry {
    std::optional<std::int64_t> number;
    std::int64_t layer = 0;
    std::optional<PlatformRect> bounds;
    std::optional<std::string> name;
};

// A pressable area of a clickable panel, in points from the panel's top left.
struct CoverButton {
    int tag = 0;
    PlatformRect rect;

    bool operator==(const CoverButton&) const = default;
};

// A press (released inside the button it began on) of a clickable panel's button. `userData` is the
// event source's user-data field: the poster's injection mark for input we posted with one, else 0.
struct CoverPress {
    int tag = 0;
    std::int64_t userData = 0;

    bool operator==(const CoverPress&) const = default;
};

// Opaque, click-through panels that never take focus, at the cover level above ordinary windows, plus
// the window queries needed to keep them there. Used on the main context only; the screen-change
// callback is called there too.
class CoverWindowServer {
public:
    using Panel = std::uint64_t;
    using View = std::uint64_t;

    class Observation {
    public:
        virtual ~Observation() = default;
    };

    virtual ~CoverWindowServer() = default;

    // The screens in the system's order. Empty when they cannot be read.
    virtual std::vector<CoverScreen> screens() = 0;
    // The active displays; none when the list cannot be read.
    virtual std::optional<std::vector<CoverScreen>> activeDisplays() = 0;
    // The part of the screen's frame that the desktop's bars and docks leave free (global coordinates).
    virtual PlatformRect visibleFrame(const CoverScreen& screen) = 0;
    // Whether the user asked the system to reduce motion.
    virtual bool reduceMotion() = 0;

    // A new black panel at alpha 0, not shown.
    virtual Panel createPanel(const std::string& title, const PlatformRect& frame) = 0;
    virtual PlatformRect frame(Panel panel) = 0;
    virtual void setFrame(Panel panel, const PlatformRect& frame) = 0;
    // A panel like createPanel's that takes clicks on its buttons yet never takes focus.
    virtual Panel createClickablePanel(const std::string& title, const PlatformRect& frame) = 0;
    // Replaces the clickable panel's buttons; `pressed` is called on the main context for each press.
    virtual void setButtons(Panel panel, std::vector<CoverButton> buttons, std::function<void(CoverPress)> pressed) = 0;
    // The colour the panel shows where no view paints.
    virtual void setBackground(Panel panel, const CoverColor& color) = 0;
    // 0 is hidden; anything above shows, opaque at 1.
    virtual double alpha(Panel panel) = 0;
    virtual void setAlpha(Panel panel, double alpha) = 0;
    virtual void orderFront(Panel panel) = 0;
    virtual void orderOut(Panel panel) = 0;
    virtual void destroy(Panel panel) = 0;
    // 0 or less while the window server has not numbered it yet.
    virtual std::int64_t windowNumber(Panel panel) = 0;
    virtual std::int64_t level(Panel panel) = 0;
    // The layer every cover panel is placed at.
    virtual std::int64_t coverLevel() = 0;

    // None when the window is unknown or cannot be read.
    virtual std::optional<CoverWindowInfo> windowInfo(std::int64_t number) = 0;
    // The on-screen windows above `number`, nearest first; none when they cannot be read.
    virtual std::optional<std::vector<CoverWindowEntry>> windowsAbove(std::int64_t number) = 0;

    // Called (on the main context) whenever screens are attached, removed, resized or moved; it ends
    // when the observation is destroyed.
    virtual std::unique_ptr<Observation> observeScreens(std::function<void()> changed) = 0;

    // A child view centred on the panel showing `text` (none when the panel has no content view).
    // `bottomInset` places it that many points above the bottom edge instead of the centre.
    virtual std::optional<View> addTextView(Panel panel, const std::string& text, std::optional<double> bottomInset) = 0;
    virtual void setText(View view, const std::string& text) = 0;
    // Moves the view's alpha to `alpha` over `seconds` (at once when 0).
    virtual void animateAlpha(View view, double alpha, double seconds) = 0;
    virtual void removeView(View view) = 0;

    // The advance width of `text` at `size` points and `weight` in the font drawings use. By default a
    // rough 0.55 em per character.
    virtual double textWidth(const std::string& text, double size, int weight);
    // A child view centred on the panel that paints `drawing` (none when the panel has no content
    // view). By default a text view of the drawing's texts.
    virtual std::optional<View> addDrawingView(Panel panel, const CoverDrawing& drawing);
    // Paints `drawing` in a view of addDrawingView instead of what it showed.
    virtual void setDrawing(View view, const CoverDrawing& drawing);
    // Runs `changes` (frames, alphas, drawings) as one animation of `seconds` and `completed` once it has
    // run its course. By default the changes apply at once and `completed` follows before it returns.
    virtual void animate(double seconds, const std::function<void()>& changes, std::function<void()> completed);
};

}  // namespace lumorra::platform

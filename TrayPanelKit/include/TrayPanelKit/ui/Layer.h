#pragma once

#include "TrayPanelKit/ui/Geometry.h"
#include "TrayPanelKit/ui/Image.h"
#include "TrayPanelKit/ui/SystemColors.h"

#include "LumorraCore/async/Clock.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumorra::tray::ui {

// Scale, then rotation (radians; clockwise on screen in y-down space, counter-clockwise in y-up space),
// then translation, about the layer's anchor.
struct LayerTransform {
    double scaleX = 1;
    double scaleY = 1;
    double rotation = 0;
    double translateX = 0;
    double translateY = 0;
    bool operator==(const LayerTransform&) const = default;

    static LayerTransform scaled(double x, double y) { return {x, y, 0, 0, 0}; }
};

// The properties an animation can drive. `scale` sets both scales; `transform` the whole transform (its
// values are in `transformValues`).
enum class LayerProperty { opacity, positionX, positionY, scale, rotation, translateX, translateY, scaleX, scaleY, transform };

// The key path an animation of the property is known by ("opacity", "transform.rotation.z", ...).
std::string_view keyPathOf(LayerProperty property) noexcept;

// A cubic Bézier timing curve from (0, 0) to (1, 1) through two control points.
struct TimingCurve {
    double x1 = 0;
    double y1 = 0;
    double x2 = 1;
    double y2 = 1;
    bool operator==(const TimingCurve&) const = default;

    static constexpr TimingCurve linear() { return {0, 0, 1, 1}; }
    static constexpr TimingCurve easeInEaseOut() { return {0.42, 0, 0.58, 1}; }
    // The curve's progress at time fraction t (0..1).
    double operator()(double t) const noexcept;
};

enum class CalculationMode {
    linear,    // interpolate between neighbouring key values
    discrete,  // each value holds until the next key time
};

// What shows outside the active time: before the start (backwards), after the end (forwards).
enum class FillMode { removed, forwards, backwards, both };

// A damped spring released from rest: mass, stiffness and damping as a physical spring has them.
struct Spring {
    double mass = 1;
    double stiffness = 100;
    double damping = 10;
    bool operator==(const Spring&) const = default;

    // Fraction of the way from start to rest after `seconds` (overshoots above 1 when underdamped).
    double fraction(double seconds) const noexcept;
    // Our settling time: when the motion's exponential envelope has decayed to a thousandth of the distance,
    // ln(1000) / r with r the slowest decay rate (damping / (2 mass) for an underdamped spring,
    // ω0 (ζ - sqrt(ζ² - 1)) otherwise, ω0 = sqrt(stiffness / mass), ζ = damping / (2 sqrt(stiffness mass))).
    core::Duration settlingDuration() const noexcept;
};

inline constexpr double kRepeatForever = 1e300;

// A recorded animation. Key-frame values at key times (fractions 0..1 of the duration; equally spaced when
// empty), or a basic animation's from and to as two values; starting at `begin`, lasting `duration`,
// played `repeatCount` times (0: once; kRepeatForever), each time forwards and, when it autoreverses, back.
// The timing curve maps each pass's time; a spring animation moves from values[0] to values[1] as the
// spring does. Outside its active time it shows per `fill`; a finished animation that is removed on
// completion shows nothing, whatever its fill.
struct LayerAnimation {
    LayerProperty property = LayerProperty::opacity;
    std::vector<double> values{};
    std::vector<double> keyTimes{};
    core::UptimePoint begin{};
    core::Duration duration{};
    double repeatCount = 0;
    bool autoreverses = false;
    TimingCurve timing = TimingCurve::linear();
    CalculationMode calculation = CalculationMode::linear;
    FillMode fill = FillMode::removed;
    bool removedOnCompletion = true;
    std::vector<LayerTransform> transformValues{};
    std::optional<Spring> spring{};
    bool operator==(const LayerAnimation&) const = default;

    std::string_view keyPath() const noexcept { return keyPathOf(property); }
    // The value at `now`, or none when nothing shows then (scalar properties).
    std::optional<double> valueAt(core::UptimePoint now) const;
    // The whole transform at `now` (property transform).
    std::optional<LayerTransform> transformAt(core::UptimePoint now) const;
    // Still to run or running at `now`: a window keeps painting frames for it.
    bool activeAt(core::UptimePoint now) const;

private:
    // The key-frame progress (0..1 of the values) at `now`, or none.
    std::optional<double> progressAt(core::UptimePoint now) const;
};

// What a view draws through: contents, opacity, transform, anchor (unit point of the bounds), position
// (the anchor's place in the view), z order among siblings, and animations by key.
struct LayerState {
    double opacity = 1;
    LayerTransform transform;
    Point position;
    bool operator==(const LayerState&) const = default;
};

// A layer: contents, decoration (background, corner radius, border, clipping), geometry, animations by key
// and sublayers. A view's own layer takes the view's bounds; a sublayer has a size and a position in its
// parent's space, which is y-down unless the parent's `sublayersYUp` turns it (as for a card drawn with
// y growing upwards); contents always show upright.
class Layer {
public:
    ImagePtr contents;
    ImageFilter magnification = ImageFilter::smooth;
    double opacity = 1;
    LayerTransform transform;
    Point anchor{0.5, 0.5};
    std::optional<Point> position;  // none: the centre of the bounds
    Size size;                      // a sublayer's bounds; a view's own layer uses the view's
    double zPosition = 0;
    std::optional<Color> backgroundColour;
    double cornerRadius = 0;
    double borderWidth = 0;
    Color borderColour = Color::fixed({0, 0, 0, 1});
    bool masksToBounds = false;
    bool sublayersYUp = false;

    // Size and position for a frame in the parent's space, keeping the anchor.
    void setFrame(Rect frame);
    // The frame in the parent's space from the model values (no transform, no animation).
    Rect frame() const;

    void addSublayer(std::shared_ptr<Layer> layer);
    void removeSublayer(const Layer* layer);
    const std::vector<std::shared_ptr<Layer>>& sublayers() const noexcept { return sublayers_; }

    // Replaces an animation of the same key; the newest animation is applied last.
    void addAnimation(const std::string& key, LayerAnimation animation);
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    const LayerAnimation* animation(const std::string& key) const;
    std::vector<std::string> animationKeys() const;
    // Whether this layer or a sublayer has an animation active at `now`.
    bool animating(core::UptimePoint now) const;

    // The model values with every animation applied, in the order they were added.
    LayerState presentation(Rect bounds, core::UptimePoint now) const;
    // Draws contents and sublayers into `bounds` as presented at `now` (the layer's own decoration is drawn
    // by its view, beneath the view's drawing).
    void draw(cairo_t* context, Rect bounds, core::UptimePoint now) const;
    // The two passes of a view's layer: contents and the sublayers at z 0 or below under the view's
    // subviews, the sublayers above z 0 over them (as a sublayer raised in z covers sibling views).
    enum class Pass { all, belowSubviews, aboveSubviews };
    void draw(cairo_t* context, Rect bounds, core::UptimePoint now, Pass pass) const;
    // The box (in the space `draw` is given) that the contents of this layer and its sublayers cover as
    // presented at `now`; none when nothing shows.
    std::optional<Rect> paintBox(Rect bounds, core::UptimePoint now) const;

private:
    void drawTree(cairo_t* context, Rect bounds, core::UptimePoint now, bool yUp, Pass pass = Pass::all) const;
    void boxTree(cairo_matrix_t matrix, Rect bounds, core::UptimePoint now, bool yUp, std::optional<Rect>& box) const;

    std::vector<std::pair<std::string, LayerAnimation>> animations_;
    std::vector<std::shared_ptr<Layer>> sublayers_;
};

}  // namespace lumorra::tray::ui

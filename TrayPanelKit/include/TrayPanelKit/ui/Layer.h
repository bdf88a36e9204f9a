#pragma once

#include "TrayPanelKit/ui/Geometry.h"
#include "TrayPanelKit/ui/Image.h"

#include "LumorraCore/async/Clock.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::tray::ui {

// Scale, then rotation (radians, clockwise on screen), then translation, about the layer's anchor.
struct LayerTransform {
    double scaleX = 1;
    double scaleY = 1;
    double rotation = 0;
    double translateX = 0;
    double translateY = 0;
    bool operator==(const LayerTransform&) const = default;
};

// The properties an animation can drive.
enum class LayerProperty { opacity, positionX, positionY, scale, rotation, translateX, translateY };

// A recorded animation: key-frame values at key times (fractions 0..1 of the duration; equally spaced when
// empty), linear between them, from `begin` for `duration`, repeated `repeatCount` times (0 = once).
// After its end the model value shows again unless `holdsAtEnd`.
struct LayerAnimation {
    LayerProperty property = LayerProperty::opacity;
    std::vector<double> values;
    std::vector<double> keyTimes;
    core::UptimePoint begin{};
    core::Duration duration{};
    double repeatCount = 0;
    bool holdsAtEnd = false;
    bool operator==(const LayerAnimation&) const = default;

    // The value at `now`, or none before the start, and after the end unless it holds.
    std::optional<double> valueAt(core::UptimePoint now) const;
};

// What a view draws through: contents, opacity, transform, anchor (unit point of the bounds), position
// (the anchor's place in the view), z order among siblings, and animations by key.
struct LayerState {
    double opacity = 1;
    LayerTransform transform;
    Point position;
    bool operator==(const LayerState&) const = default;
};

class Layer {
public:
    ImagePtr contents;
    double opacity = 1;
    LayerTransform transform;
    Point anchor{0.5, 0.5};
    std::optional<Point> position;  // none: the centre of the bounds
    double zPosition = 0;

    // Replaces an animation of the same key.
    void addAnimation(const std::string& key, LayerAnimation animation);
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    const LayerAnimation* animation(const std::string& key) const;
    std::vector<std::string> animationKeys() const;

    // The model values with every running animation applied (later keys win on the same property).
    LayerState presentation(Rect bounds, core::UptimePoint now) const;
    // Draws the contents into `bounds` as presented at `now`.
    void draw(cairo_t* context, Rect bounds, core::UptimePoint now) const;

private:
    std::map<std::string, LayerAnimation> animations_;
};

}  // namespace lumorra::tray::ui

/*
 * Paints a usage ring from a copy of its data taken at construction. The constructor does all the
 * asset work, picking the colours and placing the brand image as a subview, so draw needs only the
 * stored values. Nothing updates that copy, so changed usage needs a new view.
 */
#include "TrayPanelKit/controls/PanelQuotaRingView.h"

#include "TrayPanelKit/controls/PanelImage.h"
#include "TrayPanelKit/ui/Drawing.h"

#include <cmath>

namespace lumorra::tray {

namespace {

constexpr ui::Rgba kHalo{96 / 255.0, 117 / 255.0, 138 / 255.0, 1};
constexpr ui::Rgba kBusy{52 / 255.0, 199 / 255.0, 89 / 255.0, 1};

double radians(double degrees) { return degrees * M_PI / 180; }

void disc(cairo_t* context, double cx, double cy, double diameter) {
    // Starts a new sub-path so that no line joins an earlier point to the circle. Only the path is
    // added; the caller fills or strokes it.
    cairo_new_sub_path(context);
    cairo_arc(context, cx, cy, diameter / 2, 0, 2 * M_PI);
}

}  // namespace

PanelQuotaRingView::PanelQuotaRingView(PanelQuotaRing quota, PanelAssets& assets) : quota_(std::move(quota)) {
    // An absent share counts as 100 and takes the normal colours, though draw then paints no arc.
    const auto pair = assets.quotaColors(quota_.remaining.value_or(100));
    colors_.assign(pair.begin(), pair.end());
    setPreferredSize(ui::Size{kSide, kSide});
    setFrame({0, 0, kSide, kSide});
    // Exactly "codex" is the larger mark; the comparison is case-sensitive.
    const double size = quota_.brand == "codex" ? 18 : 16;
    ui::ImagePtr image = assets.brand(quota_.brand);
    std::optional<ui::Color> tint;
    // Must run before the image is moved into panelImage. Images that are not templates get no
    // tint and keep their own colours.
    if (image && image->isTemplate()) tint = ui::Color::system(ui::SystemColor::label);
    auto imageView = panelImage(std::move(image), size, tint);
    // panelImage places the view at the origin, so it is centred here: (40 - 18) / 2 = 11, or 12
    // for the smaller mark.
    imageView->setFrame({(kSide - size) / 2, (kSide - size) / 2, size, size});
    addSubview(std::move(imageView));
    setTooltip(quota_.label);
    setAccessibility({quota_.label, "", "image", ""});
}

void PanelQuotaRingView::draw(cairo_t* context, ui::Rect) {
    // Paired with the restore at the end, so the flipped axis does not reach later drawing on this
    // context.
    cairo_save(context);
    // y upwards from the lower left.
    cairo_translate(context, 0, frame().height);
    cairo_scale(context, 1, -1);
    const double cx = frame().width / 2, cy = frame().height / 2;

    // An absent value and false both skip the halo. Its 1-point line on diameter 30 ends at 31,
    // flush with the fill.
    if (quota_.preferred == true) {
        ui::setSourceColour(context, {kHalo.red, kHalo.green, kHalo.blue, 0.08});
        disc(context, cx, cy, 31);
        cairo_fill(context);
        ui::setSourceColour(context, {kHalo.red, kHalo.green, kHalo.blue, 0.4});
        cairo_set_line_width(context, 1);
        disc(context, cx, cy, 30);
        cairo_stroke(context);
    }

    if (quota_.remaining && std::isfinite(*quota_.remaining) && *quota_.remaining > 0) {
        // 25 per cent gives 0.25 and an arc from 90 to 0 degrees, twelve to three o'clock. Shares
        // of 100 and above take the full circle.
        const double fraction = *quota_.remaining / 100;
        cairo_new_path(context);
        if (fraction >= 1) {
            cairo_arc(context, cx, cy, kArcRadius, 0, 2 * M_PI);
        } else {
            // Clockwise on screen is decreasing angle with y upwards.
            cairo_arc_negative(context, cx, cy, kArcRadius, radians(90), radians(90 - 360 * fraction));
        }
        cairo_set_line_width(context, kArcWidth);
        cairo_set_line_cap(context, CAIRO_LINE_CAP_ROUND);
        // Only the first colour of the pair is painted. Resolving it at draw time lets it follow
        // the current appearance.
        ui::setSourceColour(context, colors_.front().resolved(effectiveAppearance()));
        cairo_stroke(context);
    }

    if (quota_.busy == true) {
        // In a 40-point frame the dot's centre is at 34.5, 5.5 from the lower left. The white disc
        // of 7 leaves a 1-point rim around the green one of 5.
        const double x = frame().width - 9, y = 2;
        ui::setSourceColour(context, {1, 1, 1, 1});
        disc(context, x + 3.5, y + 3.5, 7);
        cairo_fill(context);
        ui::setSourceColour(context, kBusy);
        disc(context, x + 3.5, y + 3.5, 5);
        cairo_fill(context);
    }
    cairo_restore(context);
}

}  // namespace lumorra::tray

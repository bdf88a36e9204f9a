/*
 * Measures and draws text with Pango. Measuring, glyph counting and drawing all set up their
 * layout through configure, which takes its text from shownText, so they share one set of font and
 * line rules. fittingSize keeps its last measurement with the inputs it came from, and measures
 * again when one of them differs.
 */
#include "TrayPanelKit/ui/Drawing.h"
#include "TrayPanelKit/ui/Label.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <memory>

namespace lumorra::tray::ui {

namespace {

PangoWeight pangoWeight(FontWeight weight) {
    switch (weight) {
        case FontWeight::regular: return PANGO_WEIGHT_NORMAL;
        case FontWeight::medium: return PANGO_WEIGHT_MEDIUM;
        case FontWeight::semibold: return PANGO_WEIGHT_SEMIBOLD;
        case FontWeight::bold: return PANGO_WEIGHT_BOLD;
    }
    return PANGO_WEIGHT_NORMAL;
}

// Measuring needs a context but no picture: one of 1 x 1 pixels.
struct MeasureContext {
    // The context is made from the surface, so the surface must stay declared first.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* context = cairo_create(surface);
    ~MeasureContext() {
        cairo_destroy(context);
        cairo_surface_destroy(surface);
    }
};

}  // namespace

// Bounds the text that Pango has to lay out: kCharactersPerLine characters for each permitted
// line, or the whole text when there is no line limit.
std::string Label::shownText() const {
    const std::size_t limit = maximumLines > 0 ? kCharactersPerLine * static_cast<std::size_t>(maximumLines) : std::string::npos;
    // Bytes are never fewer than characters: a short text without a NUL is shown as it is.
    if (text_.size() <= limit && text_.find('\0') == std::string::npos) return text_;
    std::string shown;
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text_.size(); ++characters) {
        // Tested only while text remains, so a text of exactly the limit gets no ellipsis. With a
        // limit of 3, a three-character text of 4 bytes comes through whole, and a fourth
        // character is replaced by the ellipsis.
        if (characters == limit) {
            if (truncatesTail) shown += "\xe2\x80\xa6";
            break;
        }
        const auto lead = static_cast<unsigned char>(text_[at]);
        // The top bits of the lead byte give the length of the UTF-8 sequence: 0xC3 means 2, 0xE2
        // means 3, 0xF0 means 4. A stray continuation byte counts as one character, so the loop
        // always moves on.
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        if (lead == 0) {
            // NUL is shown as U+FFFD, the replacement character.
            shown += "\xef\xbf\xbd";
        } else {
            // append stops at the end of the string, so a sequence cut short there reads nothing
            // beyond it.
            shown.append(text_, at, length);
        }
        at += length;
    }
    return shown;
}

void Label::setText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    setNeedsDisplay();
    // What the label fits changed, and with it the place of what is around it.
    setNeedsLayout();
}

std::size_t Label::unknownGlyphCount() const {
    MeasureContext measure;
    PangoLayout* layout = pango_cairo_create_layout(measure.context);
    configure(layout, std::nullopt);
    // The whole text on one line, not only what truncation would leave of it.
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
    pango_layout_set_height(layout, -1000000);
    std::size_t unknown = 0;
    PangoLayoutIter* at = pango_layout_get_iter(layout);
    do {
        const PangoLayoutRun* run = pango_layout_iter_get_run_readonly(at);
        // A null run marks the end of a line. continue goes to the loop condition, which still
        // advances the iterator.
        if (!run) continue;
        for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
            if (run->glyphs->glyphs[i].glyph & PANGO_GLYPH_UNKNOWN_FLAG) ++unknown;
        }
    } while (pango_layout_iter_next_run(at));
    pango_layout_iter_free(at);
    g_object_unref(layout);
    return unknown;
}

// Without a width the text is not wrapped and breaks only at its own line breaks.
void Label::configure(PangoLayout* layout, std::optional<double> width) const {
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, kSystemFontFamily);
    // Points are device units here (one point per pixel at scale 1).
    pango_font_description_set_absolute_size(font, fontSize * PANGO_SCALE);
    pango_font_description_set_weight(font, pangoWeight(weight));
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    const std::string shown = shownText();
    pango_layout_set_text(layout, shown.data(), static_cast<int>(shown.size()));
    if (width) {
        // Pango counts in 1/1024 of a unit: a width of 200 is passed as 204800.
        pango_layout_set_width(layout, static_cast<int>(*width * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    if (truncatesTail) pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    // Negative heights count lines.
    pango_layout_set_height(layout, maximumLines > 0 ? -maximumLines : -1000000);
}

Size Label::fittingSize() const {
    const auto& m = measured_;
    Size size;
    // Each input that affects the size must be compared here and stored below, or a stale size is
    // returned. The colour does not affect it and is left out.
    if (m && m->text == text_ && m->fontSize == fontSize && m->weight == weight && m->truncatesTail == truncatesTail &&
        m->maximumLines == maximumLines && m->width == preferredMaxWidth) {
        size = m->size;
    } else {
        MeasureContext measure;
        PangoLayout* layout = pango_cairo_create_layout(measure.context);
        configure(layout, preferredMaxWidth);
        int width = 0, height = 0;
        pango_layout_get_size(layout, &width, &height);
        g_object_unref(layout);
        // Rounded up, so that a text 50.2 wide gets 51 and not too little room.
        size = {std::ceil(static_cast<double>(width) / PANGO_SCALE), std::ceil(static_cast<double>(height) / PANGO_SCALE)};
        measured_ = Measure{text_, fontSize, weight, truncatesTail, maximumLines, preferredMaxWidth, size};
    }
    // Applied after the stored measurement, so changing either height needs no new layout. The
    // fixed height wins over the minimum.
    if (minimumHeight) size.height = std::max(size.height, *minimumHeight);
    if (fixedHeight) size.height = *fixedHeight;
    return size;
}

void Label::draw(cairo_t* context, Rect) {
    PangoLayout* layout = pango_cairo_create_layout(context);
    configure(layout, bounds().width);
    const Rgba rgba = colour.resolved(effectiveAppearance());
    setSourceColour(context, rgba);
    int width = 0, height = 0;
    pango_layout_get_size(layout, &width, &height);
    // Centred vertically; text taller than the bounds starts at their top instead of above it.
    cairo_move_to(context, 0, std::max(0.0, (bounds().height - static_cast<double>(height) / PANGO_SCALE) / 2));
    pango_cairo_show_layout(context, layout);
    g_object_unref(layout);
}

}  // namespace lumorra::tray::ui

/*
 * Shows and edits one line of UTF-8 text with a selection and a marked composition not yet part of
 * the text. Offsets are bytes into text_; anchor_ is the selection end that stays put, and the
 * other end is derived from it. Typing and deleting rewrite text_, collapse selection_ and anchor_
 * to one place, then go through changed(), which repaints and reports the text. Drawing, clicks
 * and left or right moves all use the layout built by shownIn(), so they agree on where each
 * character stands. While a composition is open, caret moves, clicks and forward deletion do
 * nothing.
 */
#include "TrayPanelKit/ui/SearchFieldView.h"

#include "TrayPanelKit/ui/Drawing.h"
#include "TrayPanelKit/ui/Label.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace lumorra::tray::ui {

namespace {

constexpr double kTextInset = 8;

// UTF-8 bytes after a character's first have the bit pattern 10xxxxxx; the mask keeps the top two
// bits to test for it.
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The offset moved back onto the start of the character it falls in.
std::size_t characterStart(const std::string& text, std::size_t offset) {
    // An offset past the end becomes the end, which already is a boundary. In "a€" (1 + 3 bytes)
    // offset 3 steps back over two continuation bytes to 1.
    offset = std::min(offset, text.size());
    while (offset > 0 && offset < text.size() && isContinuation(text[offset])) --offset;
    return offset;
}

// The byte offset of a place as Pango gives it: a character's index and how many characters after it.
std::size_t offsetOf(const std::string& text, int index, int trailing) {
    // A negative index counts as 0 and one past the text as its end, so the pointer stays within
    // the string.
    const char* at = text.data() + std::min(static_cast<std::size_t>(std::max(0, index)), text.size());
    // Steps by whole characters, which needs valid UTF-8. For an "e" followed by a two-byte
    // combining accent, index 0 with trailing 2 gives offset 3, behind the accent.
    for (; trailing > 0 && at < text.data() + text.size(); --trailing) at = g_utf8_next_char(at);
    return static_cast<std::size_t>(at - text.data());
}

// The field's one line of `text`, as it is shown and measured.
PangoLayout* lineLayout(cairo_t* context, const std::string& text, double fontSize) {
    // The caller owns the returned layout and must release it with g_object_unref.
    PangoLayout* layout = pango_cairo_create_layout(context);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, Label::kSystemFontFamily);
    // An absolute size is in device units, so the font resolution does not scale it as it would a
    // size in points.
    pango_font_description_set_absolute_size(font, fontSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    // The layout keeps its own copy of the description, so this one can go at once.
    pango_font_description_free(font);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    return layout;
}

}  // namespace

// Puts the caret at the end and drops any composition. It does not call onChange, unlike an edit
// made through insertText().
void SearchFieldView::setText(std::string text) {
    text_ = std::move(text);
    selection_ = {text_.size(), 0};
    anchor_ = text_.size();
    marked_.clear();
    setNeedsDisplay();
}

// Both ends are moved back to character starts, so a later erase or replace cannot split a
// character. In "éa", where "é" takes two bytes, the range {1, 1} becomes {0, 2}.
void SearchFieldView::setSelection(Range range) {
    const std::size_t start = characterStart(text_, range.location);
    const std::size_t end = characterStart(text_, std::min(text_.size(), range.location + range.length));
    select(start, std::max(start, end));
}

// With the selection {3, 4} and the anchor at 7 the moving end is 3; with the anchor at 3 it is 7.
// For an empty selection both ends are the same.
std::size_t SearchFieldView::movingEnd() const noexcept {
    return anchor_ == selection_.location ? selection_.location + selection_.length : selection_.location;
}

// The moving end may lie on either side of the anchor; selection_ is stored with its lower end
// first, and anchor_ alone remembers the direction.
void SearchFieldView::select(std::size_t anchor, std::size_t moving) {
    anchor_ = anchor;
    selection_ = {std::min(anchor, moving), anchor > moving ? anchor - moving : moving - anchor};
    setNeedsDisplay();
}

void SearchFieldView::insertText(const std::string& text) {
    // Replaces the selection, or inserts at the caret when its length is 0. In "abcd" with {1, 2}
    // selected, "X" gives "aXd" and the caret at 2.
    text_.replace(selection_.location, selection_.length, text);
    selection_ = {selection_.location + text.size(), 0};
    anchor_ = selection_.location;
    marked_.clear();
    changed();
}

void SearchFieldView::deleteBackward() {
    if (selection_.length == 0) {
        if (selection_.location == 0) return;
        // Without a selection, the stretch back to the previous caret place is selected first, so
        // one erase below serves both cases.
        const std::size_t start = caretPlaceBeside(selection_.location, false);
        selection_ = {start, selection_.location - start};
    }
    text_.erase(selection_.location, selection_.length);
    selection_.length = 0;
    anchor_ = selection_.location;
    changed();
}

void SearchFieldView::setTypedMarkedText(const std::string& text) {
    // Repeating the same composition neither repaints nor calls onChange.
    if (text == marked_) return;
    marked_ = text;
    // onChange runs here too, but receives text_ alone, without the composition.
    changed();
}

void SearchFieldView::selectAllTyped() {
    if (!marked_.empty()) return;
    setSelection({0, text_.size()});
}

void SearchFieldView::didResignFirstResponder() {
    if (onEndEditing) onEndEditing();
}

bool SearchFieldView::keyDown(int keyCode) {
    // Without a handler the key counts as not handled.
    return onCommand && onCommand(keyCode);
}

void SearchFieldView::changed() {
    setNeedsDisplay();
    if (onChange) onChange(text_);
}

// A selection or a composition takes the caret's place, so it shows only when both are empty and
// the field has focus.
bool SearchFieldView::showsCaret() const noexcept {
    return isFirstResponder() && marked_.empty() && selection_.length == 0;
}

// The text as the field shows it, laid out in one line, and where that line stands in the field.
struct SearchFieldView::Shown {
    struct LayoutDeleter {
        void operator()(PangoLayout* layout) const { g_object_unref(layout); }
    };
    std::unique_ptr<PangoLayout, LayoutDeleter> layout;
    // The layout's origin and the line's height, in the field's coordinates.
    double x = 0;
    double y = 0;
    double height = 0;

    // The place of the caret before `index` (a byte of the shown text), as the line's runs put it.
    double cursorX(std::size_t index) const {
        // Pango answers in its own units, PANGO_SCALE to one unit of the field. The strong
        // position is where text of the line's base direction would be inserted.
        PangoRectangle strong{};
        pango_layout_get_cursor_pos(layout.get(), static_cast<int>(index), &strong, nullptr);
        return x + static_cast<double>(strong.x) / PANGO_SCALE;
    }
};

// No scroll offset is kept between calls: each one starts from the aligned position and shifts the
// line only as far as the caret needs.
SearchFieldView::Shown SearchFieldView::shownIn(cairo_t* context) const {
    Shown shown;
    // The composition stands where it will be committed.
    shown.layout.reset(lineLayout(context, text_.substr(0, selection_.location) + marked_ + text_.substr(selection_.location),
                                  fontSize));
    PangoLayout* layout = shown.layout.get();

    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    // In a field narrower than its two insets, right falls back to left instead of lying before
    // it.
    const double left = kTextInset, right = std::max(left, bounds().width - kTextInset);
    const double start = static_cast<double>(logical.x) / PANGO_SCALE;
    const double width = static_cast<double>(logical.width) / PANGO_SCALE;
    // The paragraph's direction is its first strong character's (Pango's automatic direction).
    const PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    const bool rightToLeft = line && line->resolved_dir == PANGO_DIRECTION_RTL;
    // The logical extents need not begin at 0, so start is taken off to put the text's own edge on
    // the inset.
    shown.x = rightToLeft ? right - start - width : left - start;
    if (width > right - left) {
        // Too long for the field: the line moves just enough to keep the caret in sight.
        const double caret = shown.cursorX(marked_.empty() ? movingEnd() : selection_.location + marked_.size());
        if (caret > right) shown.x -= caret - right;
        else if (caret < left) shown.x += left - caret;
    }
    shown.height = std::ceil(static_cast<double>(logical.height) / PANGO_SCALE);
    shown.y = (bounds().height - shown.height) / 2;
    return shown;
}

std::optional<Rect> SearchFieldView::caretIn(const Shown& shown) const {
    if (!showsCaret()) return std::nullopt;
    // Nothing typed yet: at the leading inset, where the placeholder starts.
    const double x = text_.empty() ? kTextInset : std::round(shown.cursorX(selection_.location));
    // One unit wide and as high as the line; the horizontal place was rounded to keep the thin bar
    // sharp.
    return Rect{x, shown.y, 1, shown.height};
}

SearchFieldView::Shown SearchFieldView::measured() const {
    // Measuring needs a context but no picture; the layout keeps what it needs of it.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* context = cairo_create(surface);
    Shown shown = shownIn(context);
    cairo_destroy(context);
    cairo_surface_destroy(surface);
    return shown;
}

// Finds the nearest place before or after offset where Pango allows a caret, which may be several
// characters away: a letter and its combining accent are passed, and so deleted, together.
std::size_t SearchFieldView::caretPlaceBeside(std::size_t offset, bool forward) const {
    // The text alone, without a composition: the offsets are the text's own.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* context = cairo_create(surface);
    PangoLayout* layout = lineLayout(context, text_, fontSize);
    int count = 0;
    const PangoLogAttr* attributes = pango_layout_get_log_attrs_readonly(layout, &count);
    const char* begin = text_.data();
    // Pango's attributes are indexed by character, not byte, so the offset is converted here and
    // the result converted back below.
    const long from = g_utf8_pointer_to_offset(begin, begin + characterStart(text_, offset));
    // The answer when the loop finds no place: the end of the text going forward, its start going
    // back.
    std::size_t place = forward ? text_.size() : 0;
    if (forward) {
        // There is one attribute more than there are characters; the last stands for the place
        // after the final one.
        for (long at = from + 1; at < count; ++at)
            if (attributes[at].is_cursor_position) {
                place = static_cast<std::size_t>(g_utf8_offset_to_pointer(begin, at) - begin);
                break;
            }
    } else {
        for (long at = from - 1; at > 0; --at)
            if (attributes[at].is_cursor_position) {
                place = static_cast<std::size_t>(g_utf8_offset_to_pointer(begin, at) - begin);
                break;
            }
    }
    // The attributes belong to the layout, so it may be released only after the search.
    g_object_unref(layout);
    cairo_destroy(context);
    cairo_surface_destroy(surface);
    return place;
}

std::optional<Rect> SearchFieldView::caretRect() const {
    // Checked before measuring, so that no layout is built when there is no caret to place.
    if (!showsCaret()) return std::nullopt;
    return caretIn(measured());
}

void SearchFieldView::deleteForward() {
    if (!marked_.empty()) return;
    if (selection_.length == 0) {
        if (selection_.location == text_.size()) return;
        // Stretches the empty selection to the next caret place, so the erase below covers both
        // cases.
        selection_.length = caretPlaceBeside(selection_.location, true) - selection_.location;
    }
    text_.erase(selection_.location, selection_.length);
    selection_.length = 0;
    anchor_ = selection_.location;
    changed();
}

void SearchFieldView::moveCaret(CaretMove move, bool extend) {
    if (!marked_.empty()) return;
    const std::size_t moving = movingEnd();
    std::size_t to = moving;
    if (move == CaretMove::start) {
        to = 0;
    } else if (move == CaretMove::end) {
        to = text_.size();
    } else if (!extend && selection_.length > 0) {
        // Without extending, left or right first collapses a selection to its lower or upper end
        // and goes no further.
        to = move == CaretMove::left ? selection_.location : selection_.location + selection_.length;
    } else {
        // No composition is open here, so the byte indices of the measured layout are those of
        // text_.
        const Shown shown = measured();
        int index = static_cast<int>(moving);
        int trailing = 0;
        // Moves in the order seen on screen; in right-to-left text, left therefore goes to a
        // higher byte offset.
        pango_layout_move_cursor_visually(shown.layout.get(), TRUE, index, 0, move == CaretMove::left ? -1 : 1, &index, &trailing);
        // Off either end of the line: the caret stays.
        if (index >= 0 && index != G_MAXINT) to = offsetOf(text_, index, trailing);
    }
    // Extending keeps the anchor and moves the other end; otherwise both ends meet at the new
    // place.
    select(extend ? anchor_ : to, to);
}

void SearchFieldView::placeCaret(Point point) {
    if (!marked_.empty()) return;
    const Shown shown = measured();
    int index = 0;
    int trailing = 0;
    // Outside the line the nearest place counts.
    pango_layout_xy_to_index(shown.layout.get(), static_cast<int>((point.x - shown.x) * PANGO_SCALE),
                             static_cast<int>((point.y - shown.y) * PANGO_SCALE), &index, &trailing);
    // trailing tells which side of the character was hit: a click on its far half puts the caret
    // behind it.
    const std::size_t to = offsetOf(text_, index, trailing);
    select(to, to);
}

void SearchFieldView::draw(cairo_t* context, Rect) {
    const Appearance appearance = effectiveAppearance();
    const Rect box = bounds();
    const Rgba fill = systemColor(SystemColor::tertiaryLabel, appearance);
    cairo_set_source_rgba(context, fill.red, fill.green, fill.blue, fill.alpha * 0.5);
    roundedRectPath(context, box, 6);
    cairo_fill(context);
    if (isFirstResponder()) {
        const Rgba focus = systemColor(SystemColor::keyboardFocus, appearance);
        cairo_set_source_rgba(context, focus.red, focus.green, focus.blue, 0.7);
        cairo_set_line_width(context, 1);
        // Drawn half a unit inside the box, so the one-unit stroke falls wholly within it; the
        // radius shrinks by the same half.
        roundedRectPath(context, {box.x + 0.5, box.y + 0.5, box.width - 1, box.height - 1}, 5.5);
        cairo_stroke(context);
    }
    const Shown shown = shownIn(context);
    if (text_.empty() && marked_.empty()) {
        // This label never joins the view tree, so its appearance, frame and translation are set
        // by hand.
        Label label(placeholder);
        label.fontSize = fontSize;
        label.colour = Color::system(SystemColor::tertiaryLabel);
        label.setAppearance(appearance);
        const Size size = label.fittingSize();
        label.setFrame({kTextInset, (box.height - size.height) / 2, std::max(0.0, box.width - 2 * kTextInset), size.height});
        cairo_save(context);
        cairo_translate(context, label.frame().x, label.frame().y);
        label.render(context);
        cairo_restore(context);
    } else {
        cairo_save(context);
        // A line longer than the field shows only what lies between its insets (and a caret at either end).
        cairo_rectangle(context, kTextInset - 1, 0, std::max(0.0, box.width - 2 * kTextInset + 2), box.height);
        cairo_clip(context);
        if (isFirstResponder() && marked_.empty() && selection_.length > 0) {
            // The selection behind its text, in the focus colour: one piece for each run it covers.
            Rgba highlight = systemColor(SystemColor::keyboardFocus, appearance);
            highlight.alpha = 0.3;
            setSourceColour(context, highlight);
            int* ranges = nullptr;
            int count = 0;
            // Text of mixed direction can split one selection into several stretches, returned as
            // start and end pairs in an array the caller must free.
            pango_layout_line_get_x_ranges(pango_layout_get_line_readonly(shown.layout.get(), 0),
                                           static_cast<int>(selection_.location),
                                           static_cast<int>(selection_.location + selection_.length), &ranges, &count);
            for (int i = 0; i < count; ++i) {
                const double from = static_cast<double>(ranges[2 * i]) / PANGO_SCALE;
                const double to = static_cast<double>(ranges[2 * i + 1]) / PANGO_SCALE;
                cairo_rectangle(context, shown.x + from, shown.y, to - from, shown.height);
            }
            g_free(ranges);
            cairo_fill(context);
        }
        setSourceColour(context, systemColor(SystemColor::label, appearance));
        cairo_move_to(context, shown.x, shown.y);
        pango_cairo_show_layout(context, shown.layout.get());
        cairo_restore(context);
    }
    // Drawn last and outside the clip, so it lies on top of the text and also shows beside an
    // empty field's placeholder.
    if (const std::optional<Rect> caret = caretIn(shown)) {
        setSourceColour(context, systemColor(SystemColor::label, appearance));
        cairo_rectangle(context, caret->x, caret->y, caret->width, caret->height);
        cairo_fill(context);
    }
}

}  // namespace lumorra::tray::ui

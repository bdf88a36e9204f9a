#include "TrayPanelKit/ui/SearchFieldView.h"

#include "TrayPanelKit/ui/Drawing.h"
#include "TrayPanelKit/ui/Label.h"

#include <algorithm>
#include <cmath>

namespace lumorra::tray::ui {

namespace {

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The offset moved back onto the start of the character it falls in.
std::size_t characterStart(const std::string& text, std::size_t offset) {
    offset = std::min(offset, text.size());
    while (offset > 0 && offset < text.size() && isContinuation(text[offset])) --offset;
    return offset;
}

}  // namespace

void SearchFieldView::setText(std::string text) {
    text_ = std::move(text);
    selection_ = {text_.size(), 0};
    marked_.clear();
    setNeedsDisplay();
}

void SearchFieldView::setSelection(Range range) {
    const std::size_t start = characterStart(text_, range.location);
    const std::size_t end = characterStart(text_, std::min(text_.size(), range.location + range.length));
    selection_ = {start, std::max(start, end) - start};
    setNeedsDisplay();
}

void SearchFieldView::insertText(const std::string& text) {
    text_.replace(selection_.location, selection_.length, text);
    selection_ = {selection_.location + text.size(), 0};
    marked_.clear();
    changed();
}

void SearchFieldView::deleteBackward() {
    if (selection_.length == 0) {
        if (selection_.location == 0) return;
        std::size_t start = selection_.location - 1;
        while (start > 0 && isContinuation(text_[start])) --start;
        selection_ = {start, selection_.location - start};
    }
    text_.erase(selection_.location, selection_.length);
    selection_.length = 0;
    changed();
}

void SearchFieldView::setTypedMarkedText(const std::string& text) {
    if (text == marked_) return;
    marked_ = text;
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
    return onCommand && onCommand(keyCode);
}

void SearchFieldView::changed() {
    setNeedsDisplay();
    if (onChange) onChange(text_);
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
        roundedRectPath(context, {box.x + 0.5, box.y + 0.5, box.width - 1, box.height - 1}, 5.5);
        cairo_stroke(context);
    }
    const bool empty = text_.empty() && marked_.empty();
    Label label(empty ? placeholder : text_.substr(0, selection_.location) + marked_ + text_.substr(selection_.location));
    label.fontSize = fontSize;
    label.colour = Color::system(empty ? SystemColor::tertiaryLabel : SystemColor::label);
    label.setAppearance(appearance);
    const Size size = label.fittingSize();
    label.setFrame({8, (box.height - size.height) / 2, std::max(0.0, box.width - 16), size.height});
    const auto widthOf = [this](std::size_t end) {
        Label part(text_.substr(0, end));
        part.fontSize = fontSize;
        return part.text().empty() ? 0.0 : part.fittingSize().width;
    };
    if (isFirstResponder() && marked_.empty() && selection_.length > 0) {
        // The selection behind its text, in the focus colour.
        const double from = widthOf(selection_.location), to = widthOf(selection_.location + selection_.length);
        Rgba highlight = systemColor(SystemColor::keyboardFocus, appearance);
        highlight.alpha = 0.3;
        setSourceColour(context, highlight);
        cairo_rectangle(context, 8 + from, label.frame().y, std::min(to, label.frame().width) - from, size.height);
        cairo_fill(context);
    }
    cairo_save(context);
    cairo_translate(context, label.frame().x, label.frame().y);
    label.render(context);
    cairo_restore(context);
    if (isFirstResponder() && marked_.empty() && selection_.length == 0) {
        const double x = 8 + widthOf(selection_.location);
        const Rgba caret = systemColor(SystemColor::label, appearance);
        setSourceColour(context, caret);
        cairo_rectangle(context, x, (box.height - size.height) / 2, 1, size.height);
        cairo_fill(context);
    }
}

}  // namespace lumorra::tray::ui

#pragma once

#include "TrayPanelKit/ui/View.h"

#include <functional>
#include <optional>
#include <string>

namespace lumorra::tray::ui {

// A one-line search field: text with a selection (byte offsets at character boundaries), marked text of
// an input method in composition, a placeholder shown while both are empty, and first-responder state
// (caret and focus ring drawn only then). It edits as a text field does: the caret moves by the arrows and
// to either end, a press puts it where it falls, Shift moves one end of the selection, text is typed and
// deleted at the caret. Edits report the new text through `onChange`. The text runs in its own direction:
// a right-to-left line stands at the field's right edge, and the caret and the selection follow the
// bidirectional runs as the shaping library orders them, so the caret stands where typing continues.
class SearchFieldView : public View {
public:
    struct Range {
        std::size_t location = 0;
        std::size_t length = 0;
        bool operator==(const Range&) const = default;
    };

    std::string placeholder;
    double fontSize = 13;
    double height = 22;
    // Edits and compositions report the text through `onChange`; `onEndEditing` runs when the field stops
    // being the first responder; `onCommand` gets the movement and cancel keys (down, up, Escape) first and
    // says whether it used them.
    std::function<void(const std::string&)> onChange;
    std::function<void()> onEndEditing;
    std::function<bool(int keyCode)> onCommand;

    const std::string& text() const noexcept { return text_; }
    void setText(std::string text);
    Range selection() const noexcept { return selection_; }
    void setSelection(Range range);
    const std::string& markedText() const noexcept { return marked_; }
    void setMarkedText(std::string marked) { marked_ = std::move(marked); setNeedsDisplay(); }

    bool acceptsFirstResponder() const override { return true; }

    // Replaces the selection (and ends a composition) with `text`.
    void insertText(const std::string& text);
    // Each removes the selection, or else the whole character before (backward) or after (forward) the
    // caret: an emoji sequence with its joiners and modifiers, a letter with its combining marks, as the
    // arrows step over it.
    void deleteBackward();
    void deleteForward();
    // Left and right step one character in the order the line shows them, a selection first collapsing to
    // its start or end; start and end go to the text's ends. With `extend` the selection's moving end goes
    // there and its other end stays. Nothing moves during a composition.
    void moveCaret(CaretMove move, bool extend);
    // The caret where a press at `point` (the field's coordinates) falls in the text, as it is shown.
    void placeCaret(Point point);

    Size fittingSize() const override { return {frame().width, height}; }
    void didResignFirstResponder() override;
    bool keyDown(int keyCode) override;
    void insertTypedText(const std::string& text) override { insertText(text); }
    // An input method's composition, reported like an edit.
    void setTypedMarkedText(const std::string& text) override;
    void deleteTypedBackward() override { deleteBackward(); }
    void deleteTypedForward() override { deleteForward(); }
    void moveTypedCaret(CaretMove move, bool extend) override { moveCaret(move, extend); }
    void placeTypedCaret(Point point) override { placeCaret(point); }
    // Selects the whole text (not during a composition).
    void selectAllTyped() override;
    void draw(cairo_t* context, Rect dirty) override;
    // Where the caret is drawn, in the field's coordinates; none while it is not (not the first responder,
    // a selection, a composition).
    std::optional<Rect> caretRect() const;

private:
    struct Shown;
    void changed();
    bool showsCaret() const noexcept;
    Shown shownIn(cairo_t* context) const;
    // The text as shown, laid out for measuring only.
    Shown measured() const;
    std::optional<Rect> caretIn(const Shown& shown) const;
    // The selection's end that Shift moves (the caret when nothing is selected), and a new selection
    // from `anchor` to `moving`.
    std::size_t movingEnd() const noexcept;
    // The nearest caret place before (or after) `offset` in the text, by Pango's cursor positions.
    std::size_t caretPlaceBeside(std::size_t offset, bool forward) const;
    void select(std::size_t anchor, std::size_t moving);

    std::string text_;
    Range selection_;
    std::size_t anchor_ = 0;
    std::string marked_;
};

}  // namespace lumorra::tray::ui

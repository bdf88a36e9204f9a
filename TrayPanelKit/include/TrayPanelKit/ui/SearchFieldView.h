#pragma once

#include "TrayPanelKit/ui/View.h"

#include <functional>
#include <optional>
#include <string>

namespace lumorra::tray::ui {

// A one-line search field: text with a selection (byte offsets at character boundaries), marked text of
// an input method in composition, a placeholder shown while both are empty, and first-responder state
// (caret and focus ring drawn only then). Edits report the new text through `onChange`. The text runs in
// its own direction: a right-to-left line stands at the field's right edge, and the caret and the
// selection follow the bidirectional runs as the shaping library orders them, so the caret stands where
// typing continues.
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
    // Removes the selection, or the character before the caret.
    void deleteBackward();

    Size fittingSize() const override { return {frame().width, height}; }
    void didResignFirstResponder() override;
    bool keyDown(int keyCode) override;
    void insertTypedText(const std::string& text) override { insertText(text); }
    // An input method's composition, reported like an edit.
    void setTypedMarkedText(const std::string& text) override;
    void deleteTypedBackward() override { deleteBackward(); }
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
    std::optional<Rect> caretIn(const Shown& shown) const;

    std::string text_;
    Range selection_;
    std::string marked_;
};

}  // namespace lumorra::tray::ui

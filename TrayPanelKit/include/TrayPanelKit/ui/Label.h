#pragma once

#include "TrayPanelKit/ui/View.h"

#include <cstddef>
#include <string>

typedef struct _PangoLayout PangoLayout;

namespace lumorra::tray::ui {

enum class FontWeight { regular, medium, semibold, bold };

// Text laid out by Pango in the system font ("Sans"): size in points, weight, colour, tail truncation,
// a maximum number of lines (0: any) and a preferred width at which it wraps or truncates. What is laid out
// is what can be shown: with a maximum number of lines the text is cut after kCharactersPerLine
// characters a line (truncated, it then ends in "…"), so that a huge text costs no more than a long one
// and stays within what Pango can measure; a NUL, at which Pango would end the text, shows as U+FFFD.
class Label : public View {
public:
    static constexpr const char* kSystemFontFamily = "Sans";
    // More than the narrowest letters fill across the widest screen.
    static constexpr std::size_t kCharactersPerLine = 2048;

    explicit Label(std::string text = {}) : text_(std::move(text)) {}

    const std::string& text() const noexcept { return text_; }
    void setText(std::string text);
    double fontSize = 13;
    FontWeight weight = FontWeight::regular;
    Color colour = Color::system(SystemColor::label);
    bool truncatesTail = true;
    int maximumLines = 1;
    std::optional<double> preferredMaxWidth;
    // The height the label asks for in place of its text's (fixed) or at the least (minimum); the text
    // sits in the middle of a taller bounds.
    std::optional<double> fixedHeight;
    std::optional<double> minimumHeight;

    Size fittingSize() const override;
    void draw(cairo_t* context, Rect dirty) override;
    // The characters of the text that no installed font has (Pango draws each as a box with its code).
    std::size_t unknownGlyphCount() const;

private:
    void configure(PangoLayout* layout, std::optional<double> width) const;
    // The text as it is laid out (see above).
    std::string shownText() const;

    // The last measure and what it was taken with: stacks ask for the fitting size many times a layout.
    struct Measure {
        std::string text;
        double fontSize;
        FontWeight weight;
        bool truncatesTail;
        int maximumLines;
        std::optional<double> width;
        Size size;
    };
    std::string text_;
    mutable std::optional<Measure> measured_;
};

}  // namespace lumorra::tray::ui

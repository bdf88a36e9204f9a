#pragma once

#include "TrayPanelKit/ui/View.h"

#include <string>

typedef struct _PangoLayout PangoLayout;

namespace lumorra::tray::ui {

enum class FontWeight { regular, medium, semibold, bold };

// Text laid out by Pango in the system font ("Sans"): size in points, weight, colour, tail truncation,
// a maximum number of lines (0: any) and a preferred width at which it wraps or truncates.
class Label : public View {
public:
    static constexpr const char* kSystemFontFamily = "Sans";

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

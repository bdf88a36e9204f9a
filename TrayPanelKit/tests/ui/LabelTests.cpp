/*
 * Measures labels through fittingSize and compares their snapshots. Measurements are checked
 * against those of a plain label with the same text, so the bounds are mostly ratios and not exact
 * font metrics. The later tests go through pictureOf, which turns text into PNG bytes: two texts
 * count as drawn alike when their bytes are equal.
 */
#include "TrayPanelKit/ui/Label.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumorra::tray::ui {
namespace {

TEST(LabelTest, MeasuresWithWeightTruncationAndLines) {
    Label regular("Lumorra sessions and folders");
    const Size natural = regular.fittingSize();
    EXPECT_GT(natural.width, 100);
    EXPECT_GT(natural.height, 12);
    EXPECT_LT(natural.height, 22);

    Label semibold(regular.text());
    semibold.weight = FontWeight::semibold;
    EXPECT_GT(semibold.fittingSize().width, natural.width);

    Label bigger(regular.text());
    bigger.fontSize = 26;
    EXPECT_GT(bigger.fittingSize().height, natural.height * 1.7);

    Label truncated(regular.text());
    truncated.preferredMaxWidth = 80;
    EXPECT_LE(truncated.fittingSize().width, 80);
    // Truncation costs width only: the text is cut to one line of unchanged height and does not
    // wrap, since a second line has to be allowed through maximumLines.
    EXPECT_EQ(truncated.fittingSize().height, natural.height);

    Label twoLines(regular.text());
    twoLines.preferredMaxWidth = 80;
    twoLines.maximumLines = 2;
    // The bounds of 1.7 and 2.3 line heights admit two lines with some spacing, but neither one
    // line nor three.
    EXPECT_GT(twoLines.fittingSize().height, natural.height * 1.7);
    EXPECT_LT(twoLines.fittingSize().height, natural.height * 2.3);
}

TEST(LabelTest, DrawsInItsColourForTheAppearance) {
    Label label("\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88");  // full blocks: the middle of the text is ink
    label.colour = Color::system(SystemColor::label);
    label.setAppearance(Appearance::dark);
    const Size size = label.fittingSize();
    label.setFrame({0, 0, size.width, size.height});
    const ImagePtr picture = label.snapshot();
    const Rgba ink = picture->pixel(static_cast<int>(size.width / 2), static_cast<int>(size.height / 2));
    const Rgba expected = systemColor(SystemColor::label, Appearance::dark);
    EXPECT_NEAR(ink.alpha, expected.alpha, 0.02);
    EXPECT_NEAR(ink.red, 1.0, 0.02);
}

// The label's picture at a size, as bytes to compare.
std::vector<std::uint8_t> pictureOf(const std::string& text, int lines, double width) {
    Label label(text);
    label.maximumLines = lines;
    label.preferredMaxWidth = width;
    const Size size = label.fittingSize();
    // The frame takes the given width, not the measured one. Pictures of different texts then have
    // the same width, and only what is drawn can make their bytes differ.
    label.setFrame({0, 0, width, size.height});
    return label.snapshot()->pngBytes();
}

TEST(LabelTest, AHugeTextDrawsWhatALongOneDoesEndingInAnEllipsis) {
    const auto repeated = [](const std::string& piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += piece;
        return out;
    };
    struct Case {
        const char* what;
        std::string huge;
        std::string like;  // short enough for Pango to lay out whole, drawn the same
        int lines;
    };
    for (const Case& c : std::vector<Case>{
             {"a title of one unbroken run, on two lines", std::string(300'000, 'X'), std::string(500, 'X'), 2},
             {"a label of a million characters", std::string(1'000'000, 'a'), std::string(400, 'a'), 1},
             {"a million in pairs", repeated("ab", 500'000), repeated("ab", 200), 1},
             // U+200B draws nothing: what is left after the cut fits, and the ellipsis still says there was more.
             {"a cut that leaves nothing to see", repeated("\xe2\x80\x8b", 5000) + "abc", "\xe2\x80\xa6", 1},
         }) {
        // The comparison sits inside EXPECT_TRUE, so a failure prints the case's name and not the
        // contents of two byte vectors.
        EXPECT_TRUE(pictureOf(c.huge, c.lines, 196) == pictureOf(c.like, c.lines, 196)) << c.what;
    }
}

TEST(LabelTest, ANulShowsAsTheReplacementCharacterSoTheWholeTextShows) {
    // The length has to be given: built from the pointer alone, the string would end at the NUL
    // and hold just "ab".
    const std::string withNul("ab\0cd", 5);
    // The literal is split before "cd" because c and d are hex digits and would be read as part of
    // the last escape.
    EXPECT_TRUE(pictureOf(withNul, 1, 120) == pictureOf("ab\xef\xbf\xbd" "cd", 1, 120));
    EXPECT_FALSE(pictureOf(withNul, 1, 120) == pictureOf("ab", 1, 120)) << "nothing is cut at the NUL";
    EXPECT_EQ(Label(withNul).text(), withNul) << "the text itself is kept";
}

}  // namespace
}  // namespace lumorra::tray::ui

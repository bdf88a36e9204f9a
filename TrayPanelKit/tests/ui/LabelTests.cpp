#include "TrayPanelKit/ui/Label.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(truncated.fittingSize().height, natural.height);

    Label twoLines(regular.text());
    twoLines.preferredMaxWidth = 80;
    twoLines.maximumLines = 2;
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

}  // namespace
}  // namespace lumorra::tray::ui

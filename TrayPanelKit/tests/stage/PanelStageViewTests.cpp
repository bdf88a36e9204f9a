/*
 * Checks the card while nothing moves: where its layers sit, which pixels it paints, and how a
 * stage and a row of switches become texts, colours and buttons. A test builds a StageRig, takes a
 * card from rig.make(), drives it through apply(), setSwitches() and layout(), then reads back
 * layers, labels or a snapshot. The rig is declared before the card, which works with the rig's
 * clock, random source, desktop and window and so has to be destroyed first.
 */
#include "TrayPanelKit/stage/PanelStageView.h"

#include "TrayPanelKit/controls/PanelButton.h"

#include "stage/StageTestRig.h"

#include <gtest/gtest.h>

namespace lumorra::tray {
namespace {

using stagetest::sampleFrames;
using stagetest::StageRig;
using stagetest::stageOf;

bool near(const ui::Rgba& a, const ui::Rgba& b, double tolerance = 0.02) {
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance && std::abs(a.alpha - b.alpha) <= tolerance;
}

// checked is written only when true, so an unselected switch carries the entry's default and not
// an explicit false. A missing label stays missing, which the switch test needs for its third
// button.
PanelEntry switchEntry(std::optional<std::string> label, bool checked = false, std::optional<std::int64_t> action = std::nullopt) {
    PanelEntry entry;
    entry.type = "item";
    entry.label = std::move(label);
    if (checked) entry.checked = true;
    entry.action = action;
    return entry;
}

const ui::Rgba kRed{1, 0, 0, 1};
const ui::Rgba kGreen{0, 1, 0, 1};

TEST(PanelStageViewTest, TheCardHoldsTheFigureAndItsLayersAsTheFramesSizeThem) {
    StageRig rig;
    const auto stage = rig.make();
    EXPECT_EQ(stage->frame(), (ui::Rect{0, 0, 320, 92}));
    EXPECT_EQ(stage->accessibility().role, "group");
    const ui::Layer& card = *stage->layer();
    EXPECT_EQ(card.cornerRadius, 12);
    EXPECT_TRUE(card.masksToBounds);
    EXPECT_EQ(card.borderWidth, 0.5);
    EXPECT_EQ(card.borderColour, ui::Color::fixed({1, 1, 1, 0.06}));

    // 20 x 25 cells of 3.6 points, the lowest 14 points below the card's edge (y upwards).
    EXPECT_EQ(stage->figure()->frame(), (ui::Rect{12, -14, 72, 90}));
    // The anchor is the middle of the figure's bottom edge (72 / 2 = 36), so the breathing, a
    // vertical scale on this layer, squeezes the figure towards its feet and does not lift it.
    EXPECT_EQ(stage->rig()->anchor, (ui::Point{0.5, 0}));
    EXPECT_EQ(stage->rig()->position, (ui::Point{36, 0}));
    EXPECT_EQ(stage->body()->frame(), (ui::Rect{0, 0, 72, 90}));
    // About the middle of the emblem's bottom edge: cell x 10, row 15 of 25.
    EXPECT_EQ(stage->emblemLayer()->anchor, (ui::Point{0.5, 0.4}));
    EXPECT_NEAR(stage->emblemLayer()->position->y, 36, 1e-9);
    EXPECT_EQ(stage->body()->magnification, ui::ImageFilter::nearest);
    EXPECT_EQ(stage->emblemLayer()->magnification, ui::ImageFilter::nearest);

    // "idle" is shown at once; its bitmap is 8 pixels a cell.
    ASSERT_TRUE(stage->frameImage("idle"));
    EXPECT_EQ(stage->body()->contents, stage->frameImage("idle"));
    EXPECT_EQ(stage->frameImage("idle")->pixelWidth(), 160);
    EXPECT_EQ(stage->frameImage("idle")->pixelHeight(), 200);

    EXPECT_EQ(stage->nameLabel().text(), "Lumo");
    EXPECT_EQ(stage->nameLabel().weight, ui::FontWeight::semibold);
    EXPECT_EQ(stage->titleLabel().maximumLines, 2);
    EXPECT_EQ(stage->titleLabel().preferredMaxWidth, 196);
    EXPECT_EQ(stage->mood(), "idle");
    EXPECT_FALSE(stage->dimmed());

    // Without frames: an empty 72 x 90 figure, no pictures, a zero emblem rectangle.
    const auto bare = rig.make(std::nullopt);
    EXPECT_EQ(bare->figure()->frame(), (ui::Rect{12, -14, 72, 90}));
    EXPECT_EQ(bare->body()->contents, nullptr);
    EXPECT_EQ(bare->emblemLayer()->contents, nullptr);
    EXPECT_EQ(bare->emblemRect(), ui::Rect{});
}

TEST(PanelStageViewTest, TheCardPaintsInkWithTheFigureUprightAndSharp) {
    StageRig rig;
    const auto stage = rig.make();
    const ui::ImagePtr picture = stage->snapshot(1);
    EXPECT_TRUE(near(picture->pixel(250, 80), PanelStageView::kInk));
    EXPECT_EQ(picture->pixel(0, 0).alpha, 0);  // the rounded corner
    // The figure spans x 12 to 84 and, y downwards, 16 to the card's bottom; the emblem (white) lies at
    // x 40.8 to 55.2, y 59.2 to 70.
    EXPECT_TRUE(near(picture->pixel(20, 30), kRed));
    // The column x 48 is probed inside the emblem (64), above it (50) and below it (75). Painted
    // upside down, the emblem's rows 12 to 15 would become 10 to 13, covering y 52 to 62.8, and
    // the pixel at 64 would be red.
    EXPECT_TRUE(near(picture->pixel(48, 64), {1, 1, 1, 1}));
    EXPECT_TRUE(near(picture->pixel(48, 50), kRed));
    EXPECT_TRUE(near(picture->pixel(48, 75), kRed));
    EXPECT_TRUE(near(picture->pixel(20, 10), PanelStageView::kInk));

    // The emblem rectangle matches where the emblem is painted (card coordinates, y upwards).
    const ui::Rect emblem = stage->emblemRect();
    EXPECT_NEAR(emblem.x, 40.8, 1e-9);
    EXPECT_NEAR(emblem.y, 22, 1e-9);
    EXPECT_NEAR(emblem.width, 14.4, 1e-9);
    EXPECT_NEAR(emblem.height, 10.8, 1e-9);

    // Magnified four times, the boundary between two cells (x 48 points) stays a hard edge.
    LumoFrames split = sampleFrames();
    split.frames["idle"] = split.frames["split"];
    const ui::ImagePtr large = rig.make(split)->snapshot(4);
    // The boundary is at 12 + 10 x 3.6 = 48 points, or pixel 192 at four times the size, so 191 is
    // the last red pixel. Row 200 is 50 points down, above the emblem, which would otherwise cover
    // the boundary. The match is exact because smoothing would mix red and green here.
    EXPECT_EQ(large->pixel(191, 200), kRed);
    EXPECT_EQ(large->pixel(192, 200), kGreen);
}

TEST(PanelStageViewTest, LayoutPlacesTextsAndSwitchBar) {
    StageRig rig;
    const auto stage = rig.make();
    // The card was made 320 wide; the new width shows that the bar follows the current frame and
    // not the first one.
    stage->setFrame({0, 0, 360, 92});
    stage->apply(stageOf("work", "A title", std::string("A detail")), "Lumorra");
    stage->setSwitches({switchEntry("Live"), switchEntry("All", true)}, {});
    stage->layout();
    const ui::View& texts = *stage->titleLabel().superview();
    EXPECT_EQ(texts.frame().x, 100);
    EXPECT_NEAR(texts.frame().y + texts.frame().height / 2, 42, 0.5);  // 4 points above the centre
    EXPECT_LE(texts.frame().x + texts.frame().width, 360 - 12);
    EXPECT_LE(stage->titleLabel().frame().width, 200);

    const ui::StackView& bar = stage->switchBar();
    EXPECT_EQ(bar.frame().y, 8);
    EXPECT_EQ(bar.frame().x + bar.frame().width, 360 - 8);
    EXPECT_EQ(bar.frame().height, 24);
    EXPECT_EQ(bar.layer()->cornerRadius, 7);
    EXPECT_EQ(bar.insets, (ui::EdgeInsets{2, 2, 2, 2}));

    // A long title wraps to two lines at most and stays inside the card.
    stage->apply(stageOf("work", std::string(400, 'w')), "Lumorra");
    // The 400 letters have no space to break at, so the limits must hold without a word boundary.
    // The frames from the earlier layout() belong to the short title.
    stage->layout();
    EXPECT_LE(stage->titleLabel().frame().width, 196);
    EXPECT_LE(stage->titleLabel().frame().height, 2 * 13 * 1.5);
}

TEST(PanelStageViewTest, ApplyingAStageSetsTextsDotMoodAndDimming) {
    const ui::Color muted = ui::Color::fixed(PanelStageView::kMuted);
    const ui::Color orange = ui::Color::system(ui::SystemColor::orange);
    const ui::Color green = ui::Color::system(ui::SystemColor::green);
    const struct {
        const char* what;
        std::optional<PanelStage> stage;
        std::string title;
        bool detailShown;
        std::string mood;
        bool dimmed;
        ui::Color dot;
    } cases[] = {
        {"no stage", std::nullopt, "Lumorra", false, "idle", true, muted},
        {"work", stageOf("work", "Busy", std::string("2 tasks")), "Busy", true, "work", false, green},
        {"empty detail", stageOf("work", "Busy", std::string("")), "Busy", false, "work", false, green},
        {"happy is not a mood", stageOf("happy"), "Working", false, "idle", false, green},
        {"moods are exact", stageOf("Idle"), "Working", false, "idle", false, green},
        {"unknown", stageOf("dancing"), "Working", false, "idle", false, green},
        {"ask dimmed stays orange", stageOf("ask", "Question", std::nullopt, true), "Question", false, "ask", true, orange},
        {"oops", stageOf("oops"), "Working", false, "oops", false, orange},
        {"sleep not in the list", stageOf("sleep", "Zzz", std::nullopt, false), "Zzz", false, "sleep", false, muted},
        {"dim false keeps the list", stageOf("offline", "Off", std::nullopt, false), "Off", false, "offline", true, muted},
        {"dim true", stageOf("work", "Busy", std::nullopt, true), "Busy", false, "work", true, muted},
    };
    // Each row gets a fresh card, so no mood or dimming carries over from the row before.
    for (const auto& c : cases) {
        StageRig rig;
        const auto stage = rig.make();
        stage->apply(c.stage, "Lumorra");
        EXPECT_EQ(stage->titleLabel().text(), c.title) << c.what;
        EXPECT_EQ(!stage->detailLabel().hidden(), c.detailShown) << c.what;
        // An unknown mood becomes "idle", and the match is exact, so "Idle" counts as unknown.
        // Having a frame of that name is not what decides: "happy" has one and is refused, while
        // "ask" and "oops" have none and are kept.
        EXPECT_EQ(stage->mood(), c.mood) << c.what;
        // Either source is enough to dim: the stage's own flag or the frames' dim list. A flag of
        // false does not override the list, as the "offline" row shows, and a missing stage dims
        // too.
        EXPECT_EQ(stage->dimmed(), c.dimmed) << c.what;
        EXPECT_EQ(stage->figure()->opacity, c.dimmed ? 0.42 : 1) << c.what;
        ASSERT_TRUE(stage->dot().layer()->backgroundColour) << c.what;
        // "ask" and "oops" are orange, and dimming does not take that from "ask". Otherwise a
        // dimmed card has a muted dot, "sleep" has one even undimmed, and the rest are green.
        EXPECT_EQ(*stage->dot().layer()->backgroundColour, c.dot) << c.what;
    }

    StageRig rig;
    const auto stage = rig.make();
    stage->apply(stageOf("work", "Busy", std::string("2 tasks")), "Lumorra");
    EXPECT_EQ(stage->accessibility().label, "Lumo, Busy, 2 tasks");
    EXPECT_EQ(stage->body()->contents, stage->frameImage("work"));
    stage->apply(stageOf("ask", "Question"), "Lumorra");
    EXPECT_EQ(stage->accessibility().label, "Lumo, Question");
    // No "ask" frame: "idle" stands in, and nothing is cached under "ask".
    EXPECT_EQ(stage->body()->contents, stage->frameImage("idle"));
    EXPECT_EQ(stage->frameImage("ask"), nullptr);
}

TEST(PanelStageViewTest, SwitchesRebuildTheBarAndPickOnlyUnselectedEntries) {
    StageRig rig;
    const auto stage = rig.make();
    std::vector<std::string> picked;
    // "?" and -1 stand in for a missing label or action, so a pick of the unlabelled switch still
    // shows in the log.
    const auto pick = [&](const PanelEntry& entry) { picked.push_back(entry.label.value_or("?") + "#" + std::to_string(entry.action.value_or(-1))); };

    stage->setSwitches({switchEntry("Live", false, 7), switchEntry("All", true, 8), switchEntry(std::nullopt, false, 9)},
                       pick);
    const ui::StackView& bar = stage->switchBar();
    EXPECT_FALSE(bar.hidden());
    ASSERT_EQ(bar.arrangedSubviews().size(), 3u);
    auto button = [&](std::size_t i) { return std::dynamic_pointer_cast<PanelButton>(bar.arrangedSubviews()[i]); };
    ASSERT_TRUE(button(0) && button(1) && button(2));
    EXPECT_EQ(button(0)->accessibility(), (ui::Accessibility{"Live", "", "button", ""}));
    EXPECT_EQ(button(1)->accessibility(), (ui::Accessibility{"All", "selected", "button", ""}));
    EXPECT_EQ(button(2)->accessibility().label, "");
    EXPECT_EQ(button(0)->fittingSize().height, 20);
    const auto label = [&](std::size_t i) { return std::dynamic_pointer_cast<ui::Label>(button(i)->subviews().front()); };
    EXPECT_EQ(button(0)->fittingSize().width, label(0)->fittingSize().width + 16);
    EXPECT_EQ(label(2)->text(), "");
    EXPECT_EQ(label(1)->weight, ui::FontWeight::medium);
    EXPECT_EQ(label(1)->colour, ui::Color::fixed(PanelStageView::kCream));
    EXPECT_EQ(label(0)->weight, ui::FontWeight::regular);
    EXPECT_EQ(label(0)->colour, ui::Color::fixed(PanelStageView::kMuted));
    EXPECT_EQ(button(1)->layer()->backgroundColour, (ui::Color{std::nullopt, PanelStageView::kCream, 0.16}));
    EXPECT_EQ(button(0)->layer()->backgroundColour, std::nullopt);
    EXPECT_EQ(button(0)->layer()->cornerRadius, 5);

    button(0)->pressed();
    button(1)->pressed();
    button(2)->pressed();
    // Pressing the selected switch reports nothing, so three presses leave two picks. The entry
    // without a label can be picked like the first and arrives with its action.
    EXPECT_EQ(picked, (std::vector<std::string>{"Live#7", "?#9"}));

    // The selected switch shows its tint in the picture, over the bar's own.
    stage->layout();
    const ui::ImagePtr picture = stage->snapshot(1);
    const ui::Rect selected = button(1)->frame();
    const ui::Rect barFrame = bar.frame();
    // Button frames are relative to the bar, hence the added origin. Both probes lie two points
    // inside a button's left edge, on the middle row of the 24 high bar (2 + 10 = 12), so the tint
    // is what makes them differ.
    const ui::Rgba inSelected = picture->pixel(static_cast<int>(barFrame.x + selected.x + 2), static_cast<int>(barFrame.y + selected.y + 10));
    const ui::Rgba inOther = picture->pixel(static_cast<int>(barFrame.x + button(0)->frame().x + 2), static_cast<int>(barFrame.y + 12));
    EXPECT_GT(inSelected.red, inOther.red);

    stage->setSwitches({}, pick);
    // An empty list hides the bar and drops the old buttons. The same bar object is filled again
    // below, so the reference taken earlier still serves.
    EXPECT_TRUE(bar.hidden());
    EXPECT_TRUE(bar.arrangedSubviews().empty());
    stage->setSwitches({switchEntry("One")}, pick);
    EXPECT_FALSE(bar.hidden());
    EXPECT_EQ(bar.arrangedSubviews().size(), 1u);
}

}  // namespace
}  // namespace lumorra::tray

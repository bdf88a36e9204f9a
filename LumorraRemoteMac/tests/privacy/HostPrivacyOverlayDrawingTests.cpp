#include "LumorraRemoteMac/privacy/HostPrivacyOverlayDrawing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using platform::CoverArc;
using platform::CoverColor;
using platform::CoverDrawing;
using platform::CoverRoundedRect;
using platform::CoverText;

const HostPrivacyHotkey chord = HostPrivacyHotkey::defaultRelease();  // ⌃⌥⌘P
// Every character half an em wide.
double halfEm(const std::string& text, double size, int) { return 0.5 * size * static_cast<double>(text.size()); }

template <class T>
std::vector<T> itemsOf(const CoverDrawing& drawing) {
    std::vector<T> out;
    for (const auto& item : drawing.items)
        if (const auto* found = std::get_if<T>(&item)) out.push_back(*found);
    return out;
}

TEST(HostPrivacyOverlayDrawingTest, KeycapsDrawEveryTextAtItsSizeAndCapsAtTheirMeasures) {
    const HostPrivacyKeycapsView view{chord.keycaps(), {"option"}, HostPrivacyKeycapsView::Style::dark, 76};
    const auto drawing = HostPrivacyOverlayDrawing::keycaps(view, halfEm);

    std::vector<std::pair<std::string, double>> texts;
    for (const auto& text : itemsOf<CoverText>(drawing)) texts.emplace_back(text.text, text.size);
    const auto caps = view.layout().caps;
    std::vector<std::pair<std::string, double>> expected;
    for (std::size_t i = 0; i < caps.size(); ++i) {
        if (i > 0) expected.emplace_back("+", 22.8);
        expected.emplace_back(caps[i].symbol, i < 3 ? 27.36 : 31.92);
        if (caps[i].word) expected.emplace_back(*caps[i].word, 11.4);
    }
    ASSERT_EQ(texts.size(), expected.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i].first, expected[i].first) << i;
        EXPECT_NEAR(texts[i].second, expected[i].second, 1e-9) << i;
    }

    // Base then face per cap: modifier faces are the side plus padding each side, the key's the side.
    const auto rects = itemsOf<CoverRoundedRect>(drawing);
    ASSERT_EQ(rects.size(), 8u);
    const double s = 76, modifierWidth = s + 2 * 6.08;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& base = rects[2 * i];
        const auto& face = rects[2 * i + 1];
        EXPECT_DOUBLE_EQ(face.rect.width, i < 3 ? modifierWidth : s) << i;
        EXPECT_DOUBLE_EQ(face.rect.height, s);
        EXPECT_DOUBLE_EQ(face.radius, 12.16);
        const bool pressed = i == 1;  // option is lit
        EXPECT_DOUBLE_EQ(base.rect.y - face.rect.y, pressed ? 0 : 0.07 * s) << i;
        EXPECT_EQ(face.fill, pressed ? CoverColor::white(1) : CoverColor::white(0.09)) << i;
        EXPECT_EQ(face.stroke, CoverColor::white(1, pressed ? 1 : 0.7)) << i;
    }
    // A pressed cap sinks by the ledge.
    EXPECT_DOUBLE_EQ(rects[3].rect.y - rects[1].rect.y, 0.07 * s);
    EXPECT_NEAR(drawing.width, 3 * modifierWidth + s + 3 * 0.5 * 22.8 + 6 * 12.16, 1e-9);
    EXPECT_NEAR(drawing.height, s + 0.07 * s, 1e-9);
}

TEST(HostPrivacyOverlayDrawingTest, TheIntroductionCountsDownOnItsRing) {
    const core::WallPoint now{std::chrono::seconds(1'000'000)};
    struct Case {
        std::chrono::milliseconds ahead;
        int seconds;
        std::string number;
        std::vector<double> sweeps;  // track first
    };
    for (const auto& c : {Case{9200ms, 10, "10", {360, 360}}, Case{300ms, 10, "1", {360, 36}}, Case{0ms, 0, "0", {360}}}) {
        const HostLocalPrivacyIntroView view{chord, "en", c.seconds, now + c.ahead};
        const auto drawing = HostPrivacyOverlayDrawing::intro(view, now, halfEm);
        std::vector<double> sweeps;
        for (const auto& arc : itemsOf<CoverArc>(drawing)) {
            EXPECT_DOUBLE_EQ(arc.lineWidth, 3);
            sweeps.push_back(arc.sweepDegrees);
        }
        EXPECT_EQ(sweeps, c.sweeps) << c.number;

        const auto texts = itemsOf<CoverText>(drawing);
        ASSERT_GE(texts.size(), 3u);
        const auto& countdown = texts.back();
        const auto& number = texts[texts.size() - 2];
        const auto& pressKeys = texts[texts.size() - 3];
        EXPECT_EQ(pressKeys.text, "Press these keys to unlock");
        EXPECT_EQ(pressKeys.size, 20);
        EXPECT_EQ(number.text, c.number);
        EXPECT_EQ(number.size, 22);
        EXPECT_EQ(countdown.size, 13);
        EXPECT_EQ(countdown.color, CoverColor::white(1, 0.55));
        EXPECT_NE(countdown.text.find(c.number + " s"), std::string::npos) << countdown.text;

        // The number sits in the 56-point ring's middle, the whole inside the padding of 40.
        const auto ring = itemsOf<CoverArc>(drawing).front();
        EXPECT_DOUBLE_EQ(ring.radius, 26.5);
        EXPECT_NEAR(number.x + halfEm(number.text, 22, 600) / 2, ring.centerX, 1e-9);
        EXPECT_NEAR(number.y + 1.2 * 22 / 2, ring.centerY, 1e-9);
        EXPECT_NEAR(ring.centerX, drawing.width / 2, 1e-9);
        EXPECT_DOUBLE_EQ(itemsOf<CoverRoundedRect>(drawing)[1].rect.y, 40);  // the first cap's face
        EXPECT_NEAR(countdown.y + 1.2 * 13, drawing.height - 40, 1e-9);
    }
}

TEST(HostPrivacyOverlayDrawingTest, TheLockedNoticeStacksThePadlockTitleAndDetail) {
    const auto drawing = HostPrivacyOverlayDrawing::lockedNotice({"Keyboard and mouse are locked", "Unlock from your phone"}, halfEm);
    const auto texts = itemsOf<CoverText>(drawing);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].size, 20);
    EXPECT_EQ(texts[0].color, CoverColor::white(1));
    EXPECT_EQ(texts[1].size, 15);
    EXPECT_EQ(texts[1].color, CoverColor::white(1, 0.7));
    // Padding 36, a padlock 26 high, spacing 10.
    EXPECT_NEAR(texts[0].y, 36 + 26 + 10, 1e-9);
    EXPECT_NEAR(texts[1].y, texts[0].y + 1.2 * 20 + 10, 1e-9);
    EXPECT_NEAR(drawing.width, 2 * 36 + halfEm(texts[0].text, 20, 500), 1e-9);
    EXPECT_NEAR(drawing.height, 2 * 36 + 26 + 10 + 1.2 * 20 + 10 + 1.2 * 15, 1e-9);
}

}  // namespace
}  // namespace lumorra::host

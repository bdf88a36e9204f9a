/*
 * Drives a search field as typing, key presses and clicks would, then checks its text, its
 * selection, the changes it reports and what it draws. A Range is a start and a length in UTF-8
 * bytes, so a caret is a range of length 0 and an accented letter moves it by two or more. Marked
 * text is a composition in progress: it is kept apart from the text, and caret movement and
 * select-all leave the selection alone while it lasts. Expected positions in the drawing tests
 * come from widthOf, which measures the same text with a Label.
 */
#include "TrayPanelKit/ui/SearchFieldView.h"

#include "TrayPanelKit/ui/Label.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumorra::tray::ui {
namespace {

TEST(SearchFieldViewTest, EditsTextBySelectionAndReportsEachChange) {
    SearchFieldView field;
    std::vector<std::string> changes;
    field.onChange = [&](const std::string& text) { changes.push_back(text); };
    field.setMarkedText("re");
    // Inserting ends the composition, so "re" is neither kept in the text nor reported as a
    // change. The new text has six characters in 8 bytes, as each "é" takes two, and the caret
    // lands after them.
    field.insertText("R\xc3\xa9sum\xc3\xa9");
    EXPECT_EQ(field.markedText(), "");
    EXPECT_EQ(field.selection(), (SearchFieldView::Range{8, 0}));
    field.deleteBackward();  // the two bytes of the last character go together
    EXPECT_EQ(field.text(), "R\xc3\xa9sum");
    field.setSelection({2, 3});  // starts inside the "é": moved back onto its start, the end stays
    EXPECT_EQ(field.selection(), (SearchFieldView::Range{1, 4}));
    // The selection covers bytes 1 to 5, "ésu", so typing over it leaves "R", "e" and "m".
    field.insertText("e");
    EXPECT_EQ(field.text(), "Rem");
    field.setSelection({0, 0});
    field.deleteBackward();
    // There are three entries for four edits, as the backspace at the very start removes nothing
    // and reports nothing.
    EXPECT_EQ(changes, (std::vector<std::string>{"R\xc3\xa9sum\xc3\xa9", "R\xc3\xa9sum", "Rem"}));
}

TEST(SearchFieldViewTest, SelectAllTakesTheWholeTextButLeavesACompositionAlone) {
    SearchFieldView field;
    field.setText("caf\xc3\xa9 bar");
    field.setSelection({2, 0});
    field.selectAllTyped();
    // Nine bytes for eight characters.
    EXPECT_EQ(field.selection(), (SearchFieldView::Range{0, 9}));
    field.insertText("x");
    EXPECT_EQ(field.text(), "x");
    field.setTypedMarkedText("ka");
    field.selectAllTyped();
    // The text is "x" with the caret after it and "ka" in composition, so {1, 0} is the untouched
    // caret.
    EXPECT_EQ(field.selection(), (SearchFieldView::Range{1, 0}));
    // Empty marked text ends the composition, after which select-all takes the text again and one
    // backspace clears it.
    field.setTypedMarkedText("");
    field.selectAllTyped();
    field.deleteBackward();
    EXPECT_EQ(field.text(), "");
}

TEST(SearchFieldViewTest, BackspaceAndDeleteRemoveTheWholeCharacterBesideTheCaret) {
    struct Case {
        const char* name;
        std::string before, character, after;
    };
    for (const Case& each : {Case{"an emoji sequence with a joiner", "Emoji ", "👩‍💻", " pairing"},
                             Case{"a letter with its combining mark", "caf", "e\xcc\x81", ""},
                             Case{"an emoji with a skin-tone modifier", "", "👍🏽", "!"},
                             Case{"a flag of two regional indicators", "🇫🇷", "🇩🇪", ""},
                             Case{"a letter of two bytes", "R", "é", "sum"}}) {
        SCOPED_TRACE(each.name);
        SearchFieldView field;
        // In the flag case two flags of 8 bytes stand side by side. Backspace from byte 16 and
        // delete from byte 8 must both take exactly the second one, so the four indicators have to
        // be paired from the start of the run.
        field.setText(each.before + each.character + each.after);
        field.setSelection({each.before.size() + each.character.size(), 0});
        field.deleteBackward();
        EXPECT_EQ(field.text(), each.before + each.after) << "BackSpace";
        EXPECT_EQ(field.selection(), (SearchFieldView::Range{each.before.size(), 0}));
        field.setText(each.before + each.character + each.after);
        // The selection is set again because the first half moved the caret, and Delete needs it
        // before the character.
        field.setSelection({each.before.size(), 0});
        field.deleteForward();
        EXPECT_EQ(field.text(), each.before + each.after) << "Delete";
        EXPECT_EQ(field.selection(), (SearchFieldView::Range{each.before.size(), 0}));
    }
}

TEST(SearchFieldViewTest, DrawsTheFocusRingOnlyAsFirstResponder) {
    SearchFieldView field;
    field.setFrame({0, 0, 120, 22});
    field.placeholder = "Search";
    // The top edge is read without focus first, so that the field's own border is not taken for
    // the ring.
    const double before = field.snapshot()->pixel(60, 0).alpha;
    field.setFirstResponder(true);
    const Rgba ring = field.snapshot()->pixel(60, 0);
    EXPECT_GT(ring.alpha, before + 0.3);
    EXPECT_GT(ring.blue, ring.red);
}

// "العربية", and a Latin word for the other direction.
const std::string kArabic = "\xd8\xa7\xd9\x84\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a\xd8\xa9";

double widthOf(const std::string& text) {
    Label label(text);
    // This has to match the size the field draws its text in, or every expected position would be
    // off by the difference.
    label.fontSize = 13;
    return label.fittingSize().width;
}

TEST(SearchFieldViewTest, TheCaretStandsWhereTypingContinuesInTheTextsDirection) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t caret;
        double expected;  // from the field's left edge; the field is 200 wide with insets of 8
    };
    // Text starts 8 points in from the left, or ends at 200 - 8 = 192 when it runs right to left.
    // The caret at the logical end of the Arabic word is therefore at 192 less its width.
    const double latin = widthOf("search"), arabic = widthOf(kArabic);
    for (const Case& c : std::vector<Case>{
             {"left to right, at the end", "search", 6, 8 + latin},
             {"left to right, at the start", "search", 0, 8},
             {"right to left, at the end: the line's left end", kArabic, kArabic.size(), 192 - arabic},
             {"right to left, at the start: the right edge", kArabic, 0, 192},
             {"a Latin start makes the line left to right", "ab " + kArabic, kArabic.size() + 3, 8 + widthOf("ab " + kArabic)},
             {"too long: the caret at the end stays in sight", std::string(60, 'w'), 60, 192},
         }) {
        SearchFieldView field;
        field.setFrame({0, 0, 200, 30});
        field.setText(c.text);
        field.setSelection({c.caret, 0});
        EXPECT_EQ(field.caretRect(), std::nullopt) << "not the first responder: " << c.what;
        field.setFirstResponder(true);
        const std::optional<Rect> caret = field.caretRect();
        ASSERT_TRUE(caret) << c.what;
        EXPECT_NEAR(caret->x, c.expected, 1.5) << c.what;
        EXPECT_GT(caret->height, 10) << c.what;
        // Drawn where it says: the label colour at the caret's column, in the middle of the line.
        const Rgba pixel = field.snapshot()->pixel(static_cast<int>(caret->x), 15);
        EXPECT_GT(pixel.alpha, 0.8) << c.what;
    }
    SearchFieldView field;
    field.setFrame({0, 0, 200, 30});
    field.setText(kArabic);
    field.setFirstResponder(true);
    field.setSelection({0, 2});
    EXPECT_EQ(field.caretRect(), std::nullopt) << "a selection, no caret";
    field.setSelection({0, 0});
    field.setMarkedText("x");
    EXPECT_EQ(field.caretRect(), std::nullopt) << "a composition, no caret";
}

TEST(SearchFieldViewTest, TheSelectionCoversItsCharactersWhereTheirRunPutsThem) {
    SearchFieldView field;
    field.setFrame({0, 0, 200, 30});
    field.setText("ab" + kArabic);
    field.setFirstResponder(true);
    // Pixels of the line in the focus colour: the selection's background, by column.
    const auto selected = [&](SearchFieldView::Range range) {
        field.setSelection(range);
        const ImagePtr picture = field.snapshot();
        std::vector<int> columns;
        // The outermost columns are left out, since the field has the focus and its ring is bluish
        // too.
        for (int x = 2; x < 198; ++x) {
            const Rgba pixel = picture->pixel(x, 8);
            if (pixel.blue > pixel.red + 0.1) columns.push_back(x);
        }
        return columns;
    };
    const double latin = widthOf("ab"), whole = widthOf("ab" + kArabic);
    // The Arabic word's first letter (logically) is the right end of its run, at the line's end.
    const std::vector<int> first = selected({2, 2});
    // An assertion that stops the test, because front() and back() may not be called on an empty
    // vector.
    ASSERT_FALSE(first.empty());
    EXPECT_GT(first.front(), 8 + latin + (whole - latin) / 2);
    EXPECT_NEAR(first.back(), 8 + whole, 2);
    // Its last letter stands right after the Latin letters.
    const std::vector<int> last = selected({kArabic.size(), 2});
    // The range starts at byte 14: two Latin bytes and 14 Arabic ones make 16, and the last letter
    // is the final two. That this equals kArabic.size() is a coincidence of the two lengths.
    ASSERT_FALSE(last.empty());
    EXPECT_NEAR(last.front(), 8 + latin, 2);
    EXPECT_LT(last.back(), 8 + latin + (whole - latin) / 2);
}

TEST(SearchFieldViewTest, TheCaretAndTheSelectionMoveAsInATextField) {
    using Move = View::CaretMove;
    // The steps of a case run on the same field, so each starts from the selection the one before
    // it left.
    struct Step {
        Move move;
        bool extend;
        // A range has no direction, so the field has to remember which end stays put. Extending
        // from {2, 0} gives {2, 1} to the right but {1, 1} to the left, and a jump from {0, 2} to
        // the end gives {2, 2}: offset 2 is fixed throughout.
        SearchFieldView::Range selection;
    };
    struct Case {
        const char* what;
        std::string text;
        SearchFieldView::Range from;
        std::vector<Step> steps;
    };
    // "e" with a combining acute: one character to the caret.
    const std::string accented = "e\xcc\x81";
    for (const Case& c : std::vector<Case>{
             {"left and right by a character, stopping at the ends", "abc", {3, 0},
              {{Move::right, false, {3, 0}}, {Move::left, false, {2, 0}}, {Move::left, false, {1, 0}},
               {Move::left, false, {0, 0}}, {Move::left, false, {0, 0}}}},
             {"start and end", "abc", {1, 0}, {{Move::end, false, {3, 0}}, {Move::start, false, {0, 0}}}},
             {"a selection collapses to its start or end first", "abcd", {1, 2},
              {{Move::left, false, {1, 0}}, {Move::right, false, {2, 0}}}},
             {"a selection collapses to its end going right", "abcd", {1, 2}, {{Move::right, false, {3, 0}}}},
             {"shift moves one end and keeps the other", "abcd", {2, 0},
              {{Move::right, true, {2, 1}}, {Move::right, true, {2, 2}}, {Move::left, true, {2, 1}},
               {Move::left, true, {2, 0}}, {Move::left, true, {1, 1}}, {Move::start, true, {0, 2}},
               {Move::end, true, {2, 2}}}},
             {"a combining mark goes with its letter", "a" + accented + "b", {1, 0},
              {{Move::right, false, {4, 0}}, {Move::left, false, {1, 0}}}},
             {"right to left: left goes on to the logical end", kArabic, {0, 0},
              {{Move::left, false, {2, 0}}, {Move::right, false, {0, 0}}}},
         }) {
        SearchFieldView field;
        field.setFrame({0, 0, 200, 30});
        field.setText(c.text);
        field.setSelection(c.from);
        for (const Step& step : c.steps) {
            field.moveCaret(step.move, step.extend);
            EXPECT_EQ(field.selection(), step.selection) << c.what;
        }
    }
    SearchFieldView field;
    field.setText("abc");
    field.setMarkedText("k");
    field.setSelection({1, 0});
    // Without the composition this would take the caret to 3.
    field.moveCaret(Move::end, false);
    EXPECT_EQ(field.selection(), (SearchFieldView::Range{1, 0})) << "nothing moves during a composition";
}

TEST(SearchFieldViewTest, DeleteAndTypingWorkAtTheCaretAndAClickPlacesIt) {
    SearchFieldView field;
    field.setFrame({0, 0, 200, 30});
    std::vector<std::string> changes;
    field.onChange = [&](const std::string& text) { changes.push_back(text); };
    // Setting the text is not reported, so the list of changes starts with the first deletion. The
    // literal is split before "bc" because b and c are hex digits and would join the escape.
    field.setText("ae\xcc\x81" "bc");
    field.setSelection({1, 0});
    field.deleteForward();  // the letter with its combining mark
    EXPECT_EQ(field.text(), "abc");
    // Selects "b" alone, and the delete that follows removes just that, not the character after it
    // as well.
    field.moveCaret(View::CaretMove::right, true);
    field.deleteForward();  // the selection
    EXPECT_EQ(field.text(), "ac");
    field.moveCaret(View::CaretMove::end, false);
    field.deleteForward();  // nothing after the caret: no change
    field.moveCaret(View::CaretMove::start, false);
    field.insertText("x");
    EXPECT_EQ(changes, (std::vector<std::string>{"abc", "ac", "xac"}));
    EXPECT_EQ(field.selection(), (SearchFieldView::Range{1, 0}));

    // A press puts the caret at the nearer edge of the character it falls on, and past the ends at them.
    field.setText("search");
    const double inset = 8;
    // One point past the edge after "se" is nearest to offset 2, and one point before the edge
    // after "sea" to offset 3. An x of 2 lies in the left inset and 190 beyond the text, so they
    // give 0 and 6.
    for (const auto& [x, caret] : std::vector<std::pair<double, std::size_t>>{
             {inset + widthOf("se") + 1, 2}, {inset + widthOf("sea") - 1, 3}, {2, 0}, {190, 6}}) {
        field.placeCaret({x, 15});
        EXPECT_EQ(field.selection(), (SearchFieldView::Range{caret, 0})) << x;
    }
}

}  // namespace
}  // namespace lumorra::tray::ui

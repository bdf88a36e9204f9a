#include "TrayPanelKit/ui/SearchFieldView.h"

#include <gtest/gtest.h>

namespace lumorra::tray::ui {
namespace {

TEST(SearchFieldViewTest, EditsTextBySelectionAndReportsEachChange) {
    SearchFieldView field;
    std::vector<std::string> changes;
    field.onChange = [&](const std::string& text) { changes.push_back(text); };
    field.setMarkedText("re");
    field.insertText("R\xc3\xa9sum\xc3\xa9");
    EXPECT_EQ(field.markedText(), "");
    EXPECT_EQ(field.selection(), (SearchFieldView::Range{8, 0}));
    field.deleteBackward();  // the two bytes of the last character go together
    EXPECT_EQ(field.text(), "R\xc3\xa9sum");
    field.setSelection({2, 3});  // starts inside the "é": moved back onto its start, the end stays
    EXPECT_EQ(field.selection(), (SearchFieldView::Range{1, 4}));
    field.insertText("e");
    EXPECT_EQ(field.text(), "Rem");
    field.setSelection({0, 0});
    field.deleteBackward();
    EXPECT_EQ(changes, (std::vector<std::string>{"R\xc3\xa9sum\xc3\xa9", "R\xc3\xa9sum", "Rem"}));
}

TEST(SearchFieldViewTest, SelectAllTakesTheWholeTextButLeavesACompositionAlone) {
    SearchFieldView field;
    field.setText("caf\xc3\xa9 bar");
    field.setSelection({2, 0});
    field.selectAllTyped();
    EXPECT_EQ(field.selection(), (SearchFieldView::Range{0, 9}));
    field.insertText("x");
    EXPECT_EQ(field.text(), "x");
    field.setTypedMarkedText("ka");
    field.selectAllTyped();
    EXPECT_EQ(field.selection(), (SearchFieldView::Range{1, 0}));
    field.setTypedMarkedText("");
    field.selectAllTyped();
    field.deleteBackward();
    EXPECT_EQ(field.text(), "");
}

TEST(SearchFieldViewTest, DrawsTheFocusRingOnlyAsFirstResponder) {
    SearchFieldView field;
    field.setFrame({0, 0, 120, 22});
    field.placeholder = "Search";
    const double before = field.snapshot()->pixel(60, 0).alpha;
    field.setFirstResponder(true);
    const Rgba ring = field.snapshot()->pixel(60, 0);
    EXPECT_GT(ring.alpha, before + 0.3);
    EXPECT_GT(ring.blue, ring.red);
}

}  // namespace
}  // namespace lumorra::tray::ui

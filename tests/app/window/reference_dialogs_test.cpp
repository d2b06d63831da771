// The licence notices and the expression reference: the index and the
// wrapping of notices, the keys of the list, and the reference's categories,
// search, copying and scrolling, painted on a host without a display.
#include "app/window/expression_reference.h"
#include "app/window/licenses_dialog.h"
#include "library_ui_fixture.h"
#include "script/expr/reference.h"
#include "ui/save_picture.h"
#include "ui/theme.h"

#include <memory>
#include <string>
#include <vector>

namespace tarn::app::testing {
namespace {

// Feeds index texts and notices straight to the parser and the wrapper, then drives two dialogs
// with keys, clicks and wheel steps and reads back what they hold. Index entries are flattened to
// "file|title" so that one comparison covers both fields and their order. In the dialog tests a
// paint comes before rects are read, since clicks aim at the middle of what was laid out.
// Selection, scroll offset and search carry over from step to step within a test, so the steps
// cannot be reordered freely.
std::vector<std::string> titles(const std::vector<LicenseEntry>& entries) {
  std::vector<std::string> out;
  for (const LicenseEntry& e : entries)
    out.push_back(e.file + "|" + e.title);
  return out;
}

// A line counts if its name ends in .txt and a blank follows it: "b.md Second" fails on the name,
// and "c.txt" on the missing blank. "d.txt" has blanks but no title, so its file name stands in as
// the title.
TEST(LicenseIndex, EntriesNeedATxtNameAndABlank) {
  const std::vector<std::string> expected = {"a.txt|First", "d.txt|d.txt"};
  EXPECT_EQ(titles(parseLicenseIndex("a.txt First\nb.md Second\nc.txt\nd.txt   \n")), expected);
  EXPECT_EQ(titles(parseLicenseIndex("a.txt First\r\nb.md Second\r\nc.txt\r\nd.txt   \r\n")),
            expected);
  // The byte order mark is not part of the first name. Blanks between name and title go, those
  // inside and after the title stay, and a line that starts with a blank gives no entry.
  EXPECT_EQ(titles(parseLicenseIndex("\xEF\xBB\xBF"
                                     "x.txt  Two  words \n\n y.txt lead")),
            (std::vector<std::string>{"x.txt|Two  words "}));
  EXPECT_TRUE(parseLicenseIndex("").empty());
}

TEST(LicenseIndex, NoticesWrapAtBlanksPastHalfwayElseAtTheColumn) {
  struct Row {
    std::string text;
    std::size_t columns;
    std::vector<std::size_t> lengths;
  };
  // With 80 columns halfway is 40. A blank at 30 lies before it, so the line is cut at 80 as if
  // there were none; a blank at 50 ends the line there and is dropped itself, which leaves 200 -
  // 51 = 149 characters, cut into 80 and 69.
  std::string spaceAt30(200, 'x');
  spaceAt30[30] = ' ';
  std::string spaceAt50(200, 'x');
  spaceAt50[50] = ' ';
  // An empty line in the notice stays as an empty line, but a final newline adds none, and a text
  // of exactly 80 characters does not leave an empty second line.
  const Row rows[] = {
      {std::string(200, 'x'), 80, {80, 80, 40}},
      {spaceAt30, 80, {80, 80, 40}},
      {spaceAt50, 80, {50, 80, 69}},
      {"ab\n\ncd\n", 80, {2, 0, 2}},
      {"ab\r\ncd", 80, {2, 2}},
      {std::string(80, 'y'), 80, {80}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 20));
    std::vector<std::size_t> lengths;
    for (const std::string& line : wrapNotice(row.text, row.columns))
      lengths.push_back(line.size());
    EXPECT_EQ(lengths, row.lengths);
  }
  EXPECT_EQ(wrapNotice("a\tb", 20), std::vector<std::string>{"a b"});
  // Characters, not bytes: "é" is two bytes and one column.
  const std::vector<std::string> accented =
      wrapNotice(std::string(25, 'a') + "\xC3\xA9\xC3\xA9", 26);
  ASSERT_EQ(accented.size(), 2u);
  EXPECT_EQ(accented[1], "\xC3\xA9");
}

class ReferenceDialogsTest : public LibraryDialogTest {
protected:
  static gfx::Point middle(const gfx::Rect& r) {
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
};

TEST_F(ReferenceDialogsTest, LicenceListKeysAndWheel) {
  const std::string folder = dir.str() + "/licenses/";
  write(folder + "index.txt", "one.txt One\ntwo.txt Two\nthree.txt Three\n");
  write(folder + "one.txt", "\xEF\xBB\xBF"
                            "first notice");
  std::string longText;
  for (int i = 0; i < 200; ++i)
    longText += "line " + std::to_string(i) + "\n";
  write(folder + "two.txt", longText);
  LicensesDialog* dialog = show(std::make_unique<LicensesDialog>(folder));
  ASSERT_EQ(dialog->entries().size(), 3u);
  EXPECT_EQ(dialog->text(), "first notice");
  gfx::SurfaceRef s = paint();
  std::string error;
  ui::testing::savePicture(*s, "dialog-licenses.png", &error);

  key(ui::kKeyUp);
  EXPECT_EQ(dialog->selected(), 0u);
  key(ui::kKeyDown);
  EXPECT_EQ(dialog->selected(), 1u);
  paint();
  EXPECT_EQ(dialog->lines().size(), 200u);
  // The wheel over the text scrolls the text, to its end and no further.
  const gfx::Point overText = middle(dialog->textRect());
  for (int i = 0; i < 200; ++i)
    input(ui::EventKind::Wheel, overText.x, overText.y, 0, -1);
  // 200 lines at 15 each plus 16 make 3016, and the furthest offset is that less the height of the
  // text area.
  EXPECT_EQ(dialog->textScroll(), 200 * 15 + 16 - dialog->textRect().height());
  EXPECT_EQ(dialog->listScroll(), 0); // three rows fit
  key(ui::kKeyDown);
  EXPECT_EQ(dialog->selected(), 2u);
  EXPECT_EQ(dialog->text(), ""); // its file is missing
  EXPECT_EQ(dialog->textScroll(), 0);
  key(ui::kKeyDown);
  EXPECT_EQ(dialog->selected(), 2u);

  // A click on a row of the list selects it.
  paint();
  click(middle(dialog->rows()[0].rect));
  EXPECT_EQ(dialog->selected(), 0u);
  key(ui::kKeyEnter);
  EXPECT_TRUE(host.overlays().empty());

  // A folder without an index gives an empty list, and keys and painting have to cope with having
  // no row to select.
  LicensesDialog* missing = show(std::make_unique<LicensesDialog>(dir.str() + "/none/"));
  EXPECT_TRUE(missing->entries().empty());
  key(ui::kKeyDown);
  EXPECT_EQ(missing->selected(), 0u);
  paint();
}

TEST_F(ReferenceDialogsTest, ExpressionReferenceCategoriesAndSearch) {
  auto* dialog = show(std::make_unique<ExpressionReferenceDialog>());
  paint();
  EXPECT_EQ(dialog->visibleEntries().size(), expr::referenceCatalogue().size());
  EXPECT_EQ(dialog->headersDrawn(), 13);

  // "Comp": its 11 entries without headers.
  ASSERT_EQ(dialog->categoryHits().size(), 14u);
  // Row 0 stands for all categories and carries -1, so the 13 categories sit one row lower than
  // their numbers: row 8 is category 7.
  EXPECT_EQ(dialog->categoryHits()[8].category, 7);
  // Scrolled away from the top first, so that the check for 0 after the click proves a reset.
  dialog->setEntryScroll(100);
  click(middle(dialog->categoryHits()[8].rect));
  EXPECT_EQ(dialog->selectedCategory(), 7);
  EXPECT_EQ(dialog->entryScroll(), 0);
  EXPECT_EQ(dialog->visibleEntries().size(), 11u);
  gfx::SurfaceRef s = paint();
  EXPECT_EQ(dialog->headersDrawn(), 0);
  const gfx::Rect compRow = dialog->categoryHits()[8].rect;
  const std::uint32_t highlighted = pixel(*s, int(compRow.left + 4), int(compRow.top + 4));

  // Typing searches every category, with headers, and takes the highlight away.
  dialog->searchField()->focus();
  type("width");
  EXPECT_EQ(dialog->query(), "width");
  std::vector<std::string> found;
  for (std::size_t i : dialog->visibleEntries())
    found.push_back(std::string(expr::referenceCatalogue()[i].category) + "|" +
                    expr::referenceCatalogue()[i].name);
  // smooth and sourceRectAtTime do not hold the word in their names, so text beyond the name is
  // matched too. The four hits come from four categories, hence the four headers counted after the
  // paint.
  EXPECT_EQ(found, (std::vector<std::string>{"Wiggle, Smooth & Loop|smooth", "Layer|width",
                                             "Comp|width", "Space|sourceRectAtTime"}));
  s = paint();
  EXPECT_EQ(dialog->headersDrawn(), 4);
  EXPECT_NE(pixel(*s, int(compRow.left + 4), int(compRow.top + 4)), highlighted);

  dialog->searchField()->setText("");
  // Capitals find loopOut, so case does not matter. loopIn, found by its description, stands
  // before loopOutDuration: name matches are not sorted to the front.
  type("LOOPOUT");
  found.clear();
  for (std::size_t i : dialog->visibleEntries())
    found.push_back(expr::referenceCatalogue()[i].name);
  // loopIn's description names loopOut, and descriptions are searched.
  EXPECT_EQ(found, (std::vector<std::string>{"loopOut", "loopIn", "loopOutDuration"}));

  dialog->searchField()->setText("");
  type("zebra");
  EXPECT_TRUE(dialog->visibleEntries().empty());
  paint();
  EXPECT_TRUE(dialog->exampleHits().empty());

  // A category click empties the search.
  click(middle(dialog->categoryHits()[0].rect));
  EXPECT_EQ(dialog->selectedCategory(), -1);
  EXPECT_EQ(dialog->query(), "");
  EXPECT_EQ(dialog->searchField()->text(), "");

  // Examples go to the clipboard exactly; "Copied" follows the last one.
  paint();
  ASSERT_GE(dialog->exampleHits().size(), 2u);
  const auto first = dialog->exampleHits()[0];
  const auto second = dialog->exampleHits()[1];
  click(middle(first.rect));
  EXPECT_EQ(fakeWindow.clipboard, expr::referenceCatalogue()[first.entry].example);
  EXPECT_EQ(dialog->copiedEntry(), static_cast<int>(first.entry));
  click(middle(second.rect));
  EXPECT_EQ(fakeWindow.clipboard, expr::referenceCatalogue()[second.entry].example);
  EXPECT_EQ(fakeWindow.clipboardWrites, 2);
  EXPECT_EQ(dialog->copiedEntry(), static_cast<int>(second.entry));
  s = paint();
  std::string error;
  ui::testing::savePicture(*s, "dialog-expression-reference.png", &error);
}

TEST_F(ReferenceDialogsTest, ExpressionReferenceScrollsWithinBothLists) {
  auto* dialog = show(std::make_unique<ExpressionReferenceDialog>());
  paint();
  const gfx::Point pane = middle(dialog->entryPaneRect());
  for (int i = 0; i < 1000; ++i)
    input(ui::EventKind::Wheel, pane.x, pane.y, 0, -1);
  const float most = dialog->contentHeight() - dialog->entryPaneRect().height();
  // The entries must be taller than their pane, or there would be nothing to scroll and the two
  // limits checked here would not be tested.
  ASSERT_GT(most, 0);
  EXPECT_EQ(dialog->entryScroll(), most);
  for (int i = 0; i < 1000; ++i)
    input(ui::EventKind::Wheel, pane.x, pane.y, 0, 1);
  EXPECT_EQ(dialog->entryScroll(), 0);
  // Fourteen rows of 26 fit the category list: it does not move.
  const gfx::Point list = middle(dialog->categoryListRect());
  input(ui::EventKind::Wheel, list.x, list.y, 0, -5);
  EXPECT_EQ(dialog->categoryScroll(), 0);
  key(ui::kKeyEscape);
  EXPECT_TRUE(host.overlays().empty());
}

} // namespace
} // namespace tarn::app::testing

// The project panel over loose parts and the command groups: its rows (tree, search,
// depth bound), its info line and Type column, and its editing through
// synthetic events on a host (selection, rubber band, drags, double clicks,
// renaming, folders and the context menus).
#include "app/footage_check.h"
#include "app/loose_groups.h"
#include "app/project/project_panel.h"
#include "app/recording_window.h"
#include "ui/control_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarn::app {
namespace {

using core::ObjectId;

// Drives a ProjectPanel inside a 400 × 600 host and checks what its events leave behind in the
// document, the selection and the undo history. Tests put items straight into the document, paint
// so that the panel lays out its rows, then aim presses and moves at the rectangles those rows
// report. The tree itself is read through visibleItems(), which needs no paint, while pointer
// helpers depend on rows(). Panel, document and commands share the fixture's loose parts, so a
// change made on one side is visible on the other. Static texts, proxy texts and thumbnails are
// tested apart, without a panel.
class ProjectPanelTest : public testing::LooseGroupsTest {
protected:
  // All members are constructed before this body runs, so the context and the host are ready here.
  // The host takes ownership of the panel; the test keeps only the plain pointer that add()
  // returns.
  ProjectPanelTest() {
    auto owned = std::make_unique<ProjectPanel>(panelContext);
    panel = fixture.add(std::move(owned), {0, 0, 400, 600});
  }

  // A parent of 0 stands for the top level.
  ObjectId folder(const std::string& name, ObjectId parent = 0) {
    return parts.doc.createFolder(name, parent);
  }
  // createSolid takes no parent, so a solid inside a folder is created first and then moved. Tests
  // that count undo steps therefore read steps() after their items are made.
  ObjectId solid(const std::string& name, ObjectId parent = 0) {
    const ObjectId id = parts.doc.createSolid(name, core::Color{1, 0, 0, 1}, 100, 100);
    if (parent) parts.doc.moveItems({id}, parent);
    return id;
  }
  // Only the path is recorded and no file is written, so a later footage check finds this video
  // missing. TheMenusPerItemKind relies on that.
  ObjectId video(const std::string& name, double seconds = 10, core::Rational rate = {25, 1}) {
    core::FootageData f;
    f.path = dir.str() + "/" + name + ".mp4";
    f.width = 1280;
    f.height = 720;
    f.video = true;
    f.rate = rate;
    f.duration = core::secondsToTime(seconds);
    return parts.doc.importFootage(name, f);
  }

  // Writes the tree as text with one '>' per level: an item at depth 1 named Sub becomes ">Sub".
  // It asks for visibleItems(), so the result can be compared before the next paint as well as
  // after it.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const ProjectPanel::Visible& v : panel->visibleItems())
      out.push_back(std::string(v.depth, '>') + v.item->name);
    return out;
  }
  void paint() { fixture.paint(); }
  // Finds the laid-out row of an item, so the list must have been painted since the item appeared.
  // An absent row is recorded as a failure and an empty static row is returned, which lets the
  // test run on without a dangling reference.
  const ProjectPanel::Row& row(ObjectId id) {
    for (const ProjectPanel::Row& r : panel->rows())
      if (r.id == id) return r;
    ADD_FAILURE() << "no row for " << id;
    static const ProjectPanel::Row none;
    return none;
  }
  // A point 10 px inside the right end of the name, at the row's mid height. Presses here pick up
  // the item for a drag.
  gfx::Point onName(ObjectId id) {
    const ProjectPanel::Row& r = row(id);
    return {r.nameRight - 10, (r.rect.top + r.rect.bottom) / 2};
  }
  // A point 20 px past the end of the name but still in the row. A press here selects the row and
  // arms the rubber band instead of an item drag.
  gfx::Point besideName(ObjectId id) {
    const ProjectPanel::Row& r = row(id);
    return {r.nameRight + 20, (r.rect.top + r.rect.bottom) / 2};
  }
  // Dispatches one event through the host, which routes it as it would a real one. Moves in these
  // tests pass button 0, since no button changes with them.
  bool send(ui::EventKind kind, gfx::Point p, int button = 1, int mods = 0, int clicks = 1) {
    ui::InputEvent e;
    e.kind = kind;
    e.x = p.x;
    e.y = p.y;
    e.button = button;
    e.mods = mods;
    e.clicks = clicks;
    return fixture.host.dispatch(e);
  }
  // Mind the argument order: modifiers come before the button. A double click is click(p, 0, 1,
  // 2), a single press and release that carry a click count of 2, and a right click is click(p, 0,
  // 3).
  void click(gfx::Point p, int mods = 0, int button = 1, int clicks = 1) {
    send(ui::EventKind::MouseDown, p, button, mods, clicks);
    send(ui::EventKind::MouseUp, p, button, mods, clicks);
  }
  // Presses at one point, moves through the others and releases at the last one. The list of
  // points must not be empty, because back() is read for the release. Nothing is painted in
  // between, so targets worked out beforehand keep matching the rows.
  void drag(gfx::Point from, std::vector<gfx::Point> through) {
    send(ui::EventKind::MouseDown, from);
    for (gfx::Point p : through)
      send(ui::EventKind::MouseMove, p, 0);
    send(ui::EventKind::MouseUp, through.back());
  }
  std::vector<ObjectId> selected() const { return groups.selecting.selectedItems(); }
  std::size_t steps() const { return parts.doc.history().size(); }
  // Turns separators into "-", so one comparison covers the rows, their order and their grouping.
  std::vector<std::string> labels(const std::vector<ui::MenuItem>& items) const {
    std::vector<std::string> out;
    for (const ui::MenuItem& m : items)
      out.push_back(m.separator ? "-" : m.label);
    return out;
  }

  // The groups with the footage files and their engines, as the panel's
  // menus, drops and double clicks run them.
  testing::LooseFootage footage{parts, quiet};
  // Declaration order matters: the context is built from footage, so footage must come first.
  // Destruction runs in reverse, so the host and the panel it owns go before the context and the
  // footage they use.
  PanelContext panelContext{parts.parts(), footage.commands(groups.commands())};
  ui::testing::ControlFixture fixture{400, 600};
  ProjectPanel* panel = nullptr;
};

// The creation order is mixed on purpose: "a solid" comes before any folder and "inner" before
// "Sub", yet folders are expected first at each level. Within folders and within other items the
// project order stays.
TEST_F(ProjectPanelTest, TheTreeListsFoldersFirstEachInProjectOrder) {
  const ObjectId a = solid("a solid");
  const ObjectId f1 = folder("F1");
  const ObjectId inner = solid("inner", f1);
  const ObjectId sub = folder("Sub", f1);
  const ObjectId f2 = folder("F2");
  solid("z solid");
  const ObjectId gone = folder("Gone");
  solid("orphan", gone);
  (void)inner;
  (void)sub;
  (void)f2;
  // Nothing is open yet, so the contents of F1 and Gone are left out altogether.
  EXPECT_EQ(names(), (std::vector<std::string>{"F1", "F2", "Gone", "a solid", "z solid"}));
  panel->setOpenFolders({f1, gone});
  EXPECT_EQ(names(), (std::vector<std::string>{"F1", ">Sub", ">inner", "F2", "Gone", ">orphan",
                                               "a solid", "z solid"}));
  // Items whose folder is gone (as a file may hold them), and items whose
  // parent names no folder, show at the top level.
  std::erase_if(parts.doc.project.items, [gone](const core::Item& i) { return i.id == gone; });
  // Erasing the folder directly from the item list leaves "orphan" with the id of a folder that no
  // longer exists. The next lines make the second odd case, a parent id that belongs to a solid.
  solid("under a solid");
  parts.doc.project.items.back().parent = a;
  // Both strays take their place by project order among the top-level items, after "z solid", and
  // carry no '>'.
  EXPECT_EQ(names(), (std::vector<std::string>{"F1", ">Sub", ">inner", "F2", "a solid", "z solid",
                                               "orphan", "under a solid"}));
}

// The rows are kept between paints: each change the tree follows from,
// made in place (the item list keeps its size and storage), shows at once.
TEST_F(ProjectPanelTest, KeptRowsFollowEveryChangeOfTheTree) {
  const ObjectId f = folder("F");
  const ObjectId g = folder("G");
  const ObjectId a = solid("a", f);
  solid("b");
  // Both folders start open, so a move from one to the other shows up as a changed row order and
  // not as a vanished row.
  panel->setOpenFolders({f, g});
  paint();
  ASSERT_EQ(names(), (std::vector<std::string>{"F", ">a", "G", "b"}));
  core::Project& project = parts.doc.project;
  // Gives direct access to an item, past the document's own editing calls. It dereferences the
  // lookup unchecked, so the id must still be in the project; the step that erases an item comes
  // last.
  const auto itemOf = [&project](ObjectId id) -> core::Item& { return *project.findItem(id); };
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> names;
  };
  // The steps build on each other. Once G is a solid, "a2" has no folder as its parent and moves
  // to the top level. Swapping entries 0 and 3 then turns the stored order F, G, a2, b into b, G,
  // a2, F; F is still listed first as the only folder left, which gives F, b, G, a2.
  const Step steps[] = {
      {"moved in place", [&] { itemOf(a).parent = g; }, {"F", "G", ">a", "b"}},
      {"renamed", [&] { itemOf(a).name = "a2"; }, {"F", "G", ">a2", "b"}},
      {"folder closed", [&] { panel->setFolderOpen(g, false); }, {"F", "G", "b"}},
      {"folder opened", [&] { panel->setFolderOpen(g, true); }, {"F", "G", ">a2", "b"}},
      {"folder made a solid", [&] { itemOf(g).data = core::SolidData{}; }, {"F", "G", "a2", "b"}},
      {"order changed",
       [&] { std::swap(project.items[0], project.items[3]); },
       {"F", "b", "G", "a2"}},
      {"item gone",
       [&] { std::erase_if(project.items, [a](const core::Item& i) { return i.id == a; }); },
       {"F", "b", "G"}},
  };
  for (const Step& step : steps) {
    step.change();
    // The names are compared once before the paint and once after it, so rows kept from the former
    // step would be noticed at either point.
    EXPECT_EQ(names(), step.names) << step.what;
    paint();
    EXPECT_EQ(names(), step.names) << step.what << ", after a paint";
  }
}

// The loop nests D0 to D33, each inside the one before, and opens them all. D0 is at depth 0, so
// D32 at depth 32 is the 33rd row and the last one; D33 and the leaf below it stay out of the list
// although D32 is open.
TEST_F(ProjectPanelTest, AChainDeeperThan32ListsTheDeepestFolderButNotItsContents) {
  ObjectId parent = 0;
  for (int i = 0; i < 34; ++i) {
    parent = folder("D" + std::to_string(i), parent);
    panel->setFolderOpen(parent, true);
  }
  solid("leaf", parent);
  const std::vector<ProjectPanel::Visible> rows = panel->visibleItems();
  ASSERT_EQ(rows.size(), 33u);
  EXPECT_EQ(rows.back().item->name, "D32");
  EXPECT_EQ(rows.back().depth, 32);
}

TEST_F(ProjectPanelTest, SearchIsFlatAndCaseInsensitiveForAsciiOnly) {
  const ObjectId f = folder("Archive");
  solid("banana", f);
  solid("Cherry");
  solid("two words");
  solid("\xC3\x84pfel"); // Äpfel
  // The folder is open, so without a search "banana" would be listed as ">banana". The expected
  // names have no '>', which shows that search results ignore the tree.
  panel->setOpenFolders({f});
  struct Case {
    const char* text;
    std::vector<std::string> names;
  };
  // Spaces count as part of the search text: " w" and " " both find "two words" and are not
  // trimmed. In UTF-8, Ä is C3 84 and ä is C3 A4, so the two differ in a byte that ASCII folding
  // leaves alone.
  const Case cases[] = {
      {"A", {"Archive", "banana"}},
      {"ARCH", {"Archive"}},
      {" w", {"two words"}},
      {" ", {"two words"}},
      {"\xC3\xA4", {}}, // ä does not find Ä: only ASCII letters
                        // fold
      {"\xC3\x84", {"\xC3\x84pfel"}},
      {"zzz", {}},
  };
  for (const Case& c : cases) {
    panel->searchField()->setText(c.text);
    EXPECT_EQ(names(), c.names) << "'" << c.text << "'";
  }
  // A matching folder shows at depth 0 without a chevron.
  panel->searchField()->setText("arch");
  // Chevrons belong to the laid-out rows, so a paint has to follow the new search text before they
  // can be measured.
  paint();
  ASSERT_EQ(panel->rows().size(), 1u);
  EXPECT_EQ(panel->rows()[0].chevron.right - panel->rows()[0].chevron.left, 0);
  panel->searchField()->setText("");
  paint();
  // The width comes back once the search is cleared, so the zero above came from the search and
  // not from the folder itself.
  EXPECT_GT(row(f).chevron.right - row(f).chevron.left, 0);
}

TEST_F(ProjectPanelTest, EmptyListTextsAndTheScrollClampAfterDeletions) {
  // Pixels of the list's text line: the empty texts are drawn there.
  const auto textDrawn = [this] {
    auto s = fixture.paint();
    const gfx::Rect list = panel->listRect();
    // Looks at a band 12 px high around the middle of the list and counts a pixel as text when its
    // green byte is above 40. Text drawn elsewhere in the list, such as a row at the top, does not
    // count.
    const int y0 = static_cast<int>((list.top + list.bottom) / 2) - 6;
    for (int y = y0; y < y0 + 12; ++y)
      for (int x = static_cast<int>(list.left + 14); x < static_cast<int>(list.left + 200); ++x)
        if (((ui::testing::pixelAt(*s, x, y) >> 8) & 0xFF) > 40) return true;
    return false;
  };
  EXPECT_TRUE(textDrawn()) << "Drop images here or click Import";
  EXPECT_TRUE(panel->rows().empty());
  std::vector<ObjectId> made;
  for (int i = 0; i < 30; ++i)
    made.push_back(solid("S" + std::to_string(i)));
  paint();
  const float view = panel->listRect().height();
  // The value set here lies far past the end, and the following paint brings it back into range.
  // Thirty rows of 28 px are 840 px, so the largest scroll is 840 less the height of the list.
  panel->setScroll(1e6f);
  paint();
  EXPECT_FLOAT_EQ(panel->scroll(), 28 * 30 - view);
  // Keeps S0 to S4. Their 140 px are less than the list's height, so the old scroll has to drop to
  // 0 and not to a negative remainder.
  groups.edits.deleteItems(std::vector<ObjectId>(made.begin() + 5, made.end()));
  paint();
  EXPECT_EQ(panel->scroll(), 0) << "five rows fit: no scroll";
  panel->searchField()->setText("nothing like it");
  EXPECT_TRUE(textDrawn()) << "Nothing matches";
  // Only S1 matches now, because S10 to S19 were deleted above. Its single row sits at the top of
  // the list, away from the band that textDrawn reads.
  panel->searchField()->setText("S1");
  EXPECT_FALSE(textDrawn()) << "a matching row leaves the list's middle empty";
}

TEST(ProjectPanelText, InfoLinesAndTypeColumn) {
  // Builds a footage item without a document. With both flags false the item counts as a still
  // image, whose info line shows neither rate nor duration.
  const auto footage = [](bool videoOn, bool audioOnly, double seconds, core::Rational rate) {
    core::Item item;
    core::FootageData f;
    f.width = 1920;
    f.height = 1080;
    f.video = videoOn;
    f.audioOnly = audioOnly;
    f.rate = rate;
    f.duration = core::secondsToTime(seconds);
    item.data = f;
    return item;
  };
  // A default composition is expected to be 1920 × 1080 at 30 fps, so changing those defaults also
  // changes the first case below.
  core::Item comp;
  comp.data = core::CompData();
  core::Item ntsc;
  core::CompData n;
  n.frameRate = {30000, 1001};
  ntsc.data = n;
  core::Item solid;
  solid.data = core::SolidData{core::Color{1, 1, 1, 1}, 640, 360};
  core::Item folderItem;
  folderItem.data = core::FolderData{};
  struct Case {
    core::Item item;
    std::string info, type;
  };
  // Durations are rounded to tenths before they are split into minutes and seconds: 59.96 s gives
  // 1:00.0 and not 0:60.0, while 59.94 s gives 0:59.9. Minutes do not carry into hours, so 3725.04
  // s, which is 62 minutes and 5.04 seconds, reads 62:05.0.
  const Case cases[] = {
      {comp, "1920 \xC3\x97 1080 \xC2\xB7 30.00 fps", "Comp"},
      {ntsc, "1920 \xC3\x97 1080 \xC2\xB7 29.97 fps", "Comp"},
      {footage(true, false, 65, {25, 1}), "1920 \xC3\x97 1080 \xC2\xB7 25.00 fps \xC2\xB7 1:05.0",
       "Video"},
      {footage(false, true, 9.96, {30, 1}), "Audio \xC2\xB7 0:10.0", "Audio"},
      {footage(false, true, 59.96, {30, 1}), "Audio \xC2\xB7 1:00.0", "Audio"},
      {footage(false, true, 59.94, {30, 1}), "Audio \xC2\xB7 0:59.9", "Audio"},
      {footage(false, true, 3725.04, {30, 1}), "Audio \xC2\xB7 62:05.0", "Audio"},
      {footage(false, false, 0, {30, 1}), "1920 \xC3\x97 1080", "Image"},
      {solid, "640 \xC3\x97 360 \xC2\xB7 Solid", "Solid"},
      {folderItem, "Folder", "Folder"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProjectPanel::itemInfo(c.item), c.info);
    EXPECT_EQ(ProjectPanel::typeName(c.item), c.type);
  }
  struct Proxy {
    ProxyState state;
    float progress;
    std::string text;
    int colour;
  };
  // Percentages are cut and not rounded, so 0.429 reads 42 % although it is 42.9, and progress
  // above 1 stops at 100 %. Without a proxy the column falls back to the type text passed in.
  // Ready is the one state here with a different colour number.
  const Proxy proxies[] = {
      {ProxyState::Making, 0.429f, "Proxy 42 %", 20},
      {ProxyState::Making, 1.5f, "Proxy 100 %", 20},
      {ProxyState::Queued, 0, "Proxy \xE2\x80\xA6", 20},
      {ProxyState::Ready, 0, "Proxy", 19},
      {ProxyState::Missing, 0, "No Proxy File", 20},
      {ProxyState::None, 0, "Video", 20},
  };
  for (const Proxy& p : proxies) {
    const ProxyColumn column = proxyColumn(p.state, p.progress, "Video");
    EXPECT_EQ(column.text, p.text);
    EXPECT_EQ(column.colour, p.colour) << p.text;
  }
}

TEST(ProjectPanelThumbnail, LinearPicturesAreEncodedForTheInterfaceAndShrunkToCover) {
  // A linear, premultiplied float picture: opaque mid grey, and a half
  // transparent pixel of the same colour.
  const auto make = [](int w, int h, float linear, float alpha) {
    // The colour has to be multiplied by alpha below because the image is declared premultiplied.
    // With alpha 0.5, each stored channel is half of the linear value.
    gfx::ImageInfo info{w, h, gfx::PixelFormat::RGBA32F, gfx::AlphaType::Premul};
    std::vector<float> px(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
      px[i] = px[i + 1] = px[i + 2] = linear * alpha;
      px[i + 3] = alpha;
    }
    // The image takes its pixels as bytes, so the floats are copied over bit by bit with memcpy.
    std::vector<std::byte> bytes(px.size() * sizeof(float));
    std::memcpy(bytes.data(), px.data(), bytes.size());
    return gfx::Image::make(info, std::move(bytes));
  };
  struct Case {
    int w, h;
    float alpha;
    int outW, outH;
    std::uint8_t alphaByte;
  };
  // The larger of the two scales is used. For 1920 × 1080 they are 192/1920 = 0.1 and 128/1080 =
  // 0.1185, and 1920 × 0.1185 gives 228. For 1080 × 1920 the width's 0.1778 wins, and 1920 ×
  // 0.1778 gives 341. For 64 × 36 both scales exceed 1, so the size stays as it is.
  const Case cases[] = {
      {1920, 1080, 1.0f, 228, 128, 255}, // cover 192 × 128: the height decides
      {1080, 1920, 1.0f, 192, 341, 255}, // a vertical picture: the width decides
      {64, 36, 0.5f, 64, 36, 128},       // never enlarged
  };
  // 0.2158605 is the linear value of sRGB 128.
  for (const Case& c : cases) {
    const gfx::ImageRef out = interfaceThumbnail(make(c.w, c.h, 0.2158605f, c.alpha), 192, 128);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width(), c.outW);
    EXPECT_EQ(out->height(), c.outH);
    EXPECT_EQ(out->info().transfer, gfx::Transfer::AsStored);
    ASSERT_EQ(out->info().format, gfx::PixelFormat::RGBA8);
    // The source has one uniform colour, so the first pixel can speak for the whole picture.
    const auto* p = reinterpret_cast<const std::uint8_t*>(out->pixels().row(0));
    // The value is 128 for the half transparent picture too. The result therefore holds colour
    // that is no longer multiplied by alpha, which would have left about 64. Alpha 0.5 itself
    // becomes 127.5, rounded to 128.
    EXPECT_NEAR(p[0], 128, 1) << c.w;
    EXPECT_EQ(p[3], c.alphaByte);
  }
  // No picture in gives no picture out, so a caller may pass on a missing image unchecked.
  EXPECT_EQ(interfaceThumbnail(nullptr, 192, 128), nullptr);
}

TEST_F(ProjectPanelTest, TheInfoHeaderNamesTheActiveComposition) {
  const ObjectId comp = addComp("Main");
  const ObjectId other = parts.doc.createComp("Other", 1920, 1080, {30, 1}, core::kTicksPerSecond,
                                              core::Color{0, 0, 0, 1}, 0, false);
  // Searches the place of the header's third text line for any pixel with a green byte above 40.
  // The ranges are fixed window positions, so they have to follow the header's layout if it moves.
  const auto thirdLineLit = [this] {
    auto s = fixture.paint();
    for (int y = 56; y < 68; ++y)
      for (int x = 118; x < 300; ++x)
        if (((ui::testing::pixelAt(*s, x, y) >> 8) & 0xFF) > 40) return true;
    return false;
  };
  parts.selection.setSelectedItem(comp);
  EXPECT_TRUE(thirdLineLit());
  // Creating "Other" in the document did not make it active, so the same header has to leave its
  // third line dark here.
  parts.selection.setSelectedItem(other);
  EXPECT_FALSE(thirdLineLit());
  // A solid fills the picture box with its colour.
  parts.selection.setSelectedItem(solid("Red"));
  auto s = fixture.paint();
  EXPECT_TRUE(ui::testing::near(ui::testing::pixelAt(*s, 60, 44), 0xFFFF0000, 2));
}

TEST_F(ProjectPanelTest, ClickShiftAndCtrlSelect) {
  const ObjectId a = solid("A"), b = solid("B"), c = solid("C"), d = solid("D");
  paint();
  // Shift without a primary item selects just the clicked one.
  click(onName(c), ui::kModShift);
  // With no primary item there is no anchor for a range, so the click on C selects C alone and
  // makes it the anchor for the next one.
  EXPECT_EQ(selected(), (std::vector<ObjectId>{c}));
  click(onName(a), ui::kModShift);
  // The range runs upwards from the primary C to the clicked A and takes in B between them.
  // Keeping C as primary lets a further Shift click start from the same place.
  EXPECT_EQ(selected(), (std::vector<ObjectId>{a, b, c}));
  EXPECT_EQ(parts.selection.selectedItem(), c) << "Shift keeps the primary item";
  click(onName(d), ui::kModCtrl);
  EXPECT_EQ(selected(), (std::vector<ObjectId>{a, b, c, d}));
  EXPECT_EQ(parts.selection.selectedItem(), d);
  click(onName(b), ui::kModCtrl);
  // Ctrl on an item that is already selected takes it out. B was the last one clicked, but it is
  // no longer a member, so it cannot be the primary.
  EXPECT_EQ(selected(), (std::vector<ObjectId>{a, c, d}));
  EXPECT_EQ(parts.selection.selectedItem(), d) << "the last remaining entry becomes primary";
  // A plain click on a member of the selection narrows it on release.
  send(ui::EventKind::MouseDown, onName(c));
  // The press alone must leave the whole set selected, because it may be the start of a drag of
  // all three. Only the primary item changes at once; the narrowing waits for the release.
  EXPECT_EQ(selected(), (std::vector<ObjectId>{a, c, d}));
  EXPECT_EQ(parts.selection.selectedItem(), c);
  send(ui::EventKind::MouseUp, onName(c));
  EXPECT_EQ(selected(), (std::vector<ObjectId>{c}));
  click(onName(b));
  EXPECT_EQ(selected(), (std::vector<ObjectId>{b}));
  // Ctrl on the only selected item leaves nothing selected and starts no drag.
  send(ui::EventKind::MouseDown, onName(b), 1, ui::kModCtrl);
  EXPECT_TRUE(selected().empty());
  EXPECT_EQ(parts.selection.selectedItem(), 0);
  // An item that Ctrl has just deselected must not stay pressed, or the next move would begin
  // dragging something that is not selected.
  EXPECT_EQ(panel->pressedItem(), 0);
  send(ui::EventKind::MouseUp, onName(b), 1, ui::kModCtrl);
  // A press on empty list space clears the selection.
  click(onName(a));
  // Four rows do not reach the bottom of the list, so a point 5 px above its lower edge lies on no
  // item.
  click({200, panel->listRect().bottom - 5});
  EXPECT_TRUE(selected().empty());
}

TEST_F(ProjectPanelTest, ARubberBandStartsBesideANameOnlyAfterFourPixels) {
  const ObjectId a = solid("A"), b = solid("B"), c = solid("C");
  paint();
  const gfx::Point start = besideName(a);
  send(ui::EventKind::MouseDown, start);
  EXPECT_TRUE(panel->marqueeArmed());
  EXPECT_EQ(panel->pressedItem(), 0) << "a press beside the name drags nothing";
  // The distance is measured diagonally: 2 across and 3 down make √13, about 3.6 px, just under
  // the limit of four.
  send(ui::EventKind::MouseMove, {start.x + 2, start.y + 3}, 0);
  EXPECT_FALSE(panel->marqueeActive()) << "3.6 px is not yet a rubber band";
  EXPECT_EQ(selected(), (std::vector<ObjectId>{a}));
  // Ends only 5 px to the right but in the row of C, so the band crosses the rows of A, B and C.
  const gfx::Point end{start.x + 5, (row(c).rect.top + row(c).rect.bottom) / 2};
  send(ui::EventKind::MouseMove, end, 0);
  EXPECT_TRUE(panel->marqueeActive());
  EXPECT_EQ(selected(), (std::vector<ObjectId>{a, b, c}));
  // The primary item remains the one whose row was pressed, though the band has since added
  // others.
  EXPECT_EQ(parts.selection.selectedItem(), a);
  send(ui::EventKind::MouseUp, end);
  EXPECT_FALSE(panel->marqueeActive());
  EXPECT_EQ(selected(), (std::vector<ObjectId>{a, b, c})) << "the band's selection stays";
  EXPECT_FALSE(parts.itemDrag.active());
}

TEST_F(ProjectPanelTest, DraggingIntoAFolderIsOneMoveStep) {
  const ObjectId f = folder("Bin");
  const ObjectId a = solid("A"), b = solid("B"), c = solid("C");
  paint();
  click(onName(a));
  click(onName(b), ui::kModCtrl);
  const std::size_t before = steps();
  // Any x inside the row will do for a drop target, so the point uses the middle of the panel and
  // the folder row's mid height.
  const gfx::Point target{200, (row(f).rect.top + row(f).rect.bottom) / 2};
  send(ui::EventKind::MouseDown, onName(a));
  // The drag needs a first move away from the press before it begins. This one travels 8 px; the
  // next one then sets the drop target.
  send(ui::EventKind::MouseMove, {onName(a).x, onName(a).y - 8}, 0);
  EXPECT_TRUE(parts.itemDrag.active());
  send(ui::EventKind::MouseMove, target, 0);
  EXPECT_EQ(panel->dropFolder(), f);
  send(ui::EventKind::MouseUp, target);
  // Both selected items move, yet the history grows by a single entry, so one undo takes the whole
  // drop back.
  EXPECT_EQ(steps(), before + 1);
  EXPECT_EQ(quiet.undoLabel(), "Move to Folder");
  EXPECT_EQ(parts.doc.project.findItem(a)->parent, f);
  EXPECT_EQ(parts.doc.project.findItem(b)->parent, f);
  EXPECT_EQ(parts.doc.project.findItem(c)->parent, 0) << "only the selection moves";
  // The drop opens the folder, so the moved items stay in sight. The drag and its marked folder
  // must both be cleared after the release.
  EXPECT_TRUE(panel->openFolders().count(f));
  EXPECT_FALSE(parts.itemDrag.active());
  EXPECT_EQ(panel->dropFolder(), 0);
  // An unselected item dragged moves alone.
  paint();
  // A and B are still in the folder while C is dragged without being selected. The paint above was
  // needed because the opened folder pushed C's row down; the folder's own row is still first, so
  // the old target point holds.
  drag(onName(c), {{onName(c).x, onName(c).y + 10}, target});
  EXPECT_EQ(parts.doc.project.findItem(c)->parent, f);
  quiet.undo();
  // Undo brings back C alone, which shows that the second drop was a step of its own and left the
  // first one untouched.
  EXPECT_EQ(parts.doc.project.findItem(c)->parent, 0);
  EXPECT_EQ(parts.doc.project.findItem(a)->parent, f);
}

TEST_F(ProjectPanelTest, DropTargetsThatWouldMoveNothingAreNotShown) {
  const ObjectId f = folder("Bin");
  const ObjectId a = solid("A", f);
  const ObjectId b = solid("B", f);
  panel->setOpenFolders({f});
  paint();
  const std::size_t before = steps();
  const gfx::Point onFolder{200, (row(f).rect.top + row(f).rect.bottom) / 2};
  // Onto its own folder, and onto a row beside it in that folder.
  for (gfx::Point target : {onFolder, gfx::Point{200, onName(b).y}}) {
    // The first move starts the drag near the name and the second goes to the target, so the
    // checks below see a running drag that offers no target, not a drag that failed to start.
    send(ui::EventKind::MouseDown, onName(a));
    send(ui::EventKind::MouseMove, {onName(a).x + 10, onName(a).y}, 0);
    send(ui::EventKind::MouseMove, target, 0);
    EXPECT_EQ(panel->dropFolder(), 0);
    EXPECT_FALSE(panel->dropOnList());
    send(ui::EventKind::MouseUp, target);
    EXPECT_EQ(steps(), before);
  }
  // Dragged to empty list space: to the top level.
  const gfx::Point empty{200, panel->listRect().bottom - 5};
  send(ui::EventKind::MouseDown, onName(a));
  send(ui::EventKind::MouseMove, empty, 0);
  // The empty space below the rows stands for the top level. It is offered here because A lies in
  // a folder, so the move would change something.
  EXPECT_TRUE(panel->dropOnList());
  send(ui::EventKind::MouseUp, empty);
  EXPECT_EQ(parts.doc.project.findItem(a)->parent, 0);
}

TEST_F(ProjectPanelTest, DuringASearchNoDropTargetAndOutsideTheListItGoesToTheState) {
  addComp("Main");
  const ObjectId f = folder("Bin");
  const ObjectId a = solid("A solid");
  // "Main", "Bin" and "A solid" all contain an i, so the folder's row is still there to be aimed
  // at during the search.
  panel->searchField()->setText("i");
  paint();
  const std::size_t before = steps();
  const gfx::Point onFolder{200, (row(f).rect.top + row(f).rect.bottom) / 2};
  drag(onName(a), {{onName(a).x + 10, onName(a).y}, onFolder});
  EXPECT_EQ(steps(), before);
  EXPECT_EQ(parts.doc.project.findItem(a)->parent, 0);
  // Released above the list: the footage files ask the timeline and viewer.
  testing::RecordingWindow window(quiet.windowSlot());
  // Makes the recording window accept the release as one over the viewer, so the drop can go
  // through without a real viewer.
  window.overViewer = true;
  // The height of 20 px lies in the header above the list, so the panel itself has no target
  // there. The release is passed on and ends as a layer in the active composition.
  drag(onName(a), {{onName(a).x + 10, onName(a).y}, {150, 20}});
  ASSERT_EQ(window.viewerPoints.size(), 1u);
  EXPECT_EQ(window.viewerPoints[0].y, 20);
  EXPECT_EQ(quiet.undoLabel(), "Add Layer");
  EXPECT_EQ(quiet.activeCompData()->layers.size(), 1u);
}

TEST_F(ProjectPanelTest, DoubleClicks) {
  const ObjectId f = folder("Bin");
  const ObjectId s = solid("Red");
  const ObjectId v = video("clip");
  paint();
  const std::size_t before = steps();
  // Sent before any composition is active. The double clicks on the video and the solid must leave
  // the history exactly as long as it was.
  click(onName(v), 0, 1, 2);
  click(onName(s), 0, 1, 2);
  EXPECT_EQ(steps(), before) << "no active composition: nothing happens";
  click(onName(f), 0, 1, 2);
  EXPECT_TRUE(panel->openFolders().count(f));
  const ObjectId comp = parts.doc.createComp("Second", 640, 480, {30, 1}, core::kTicksPerSecond,
                                             core::Color{0, 0, 0, 1}, 0, false);
  // The composition was added after the last paint, so it has no row to click until the list is
  // laid out again.
  paint();
  click(onName(comp), 0, 1, 2);
  EXPECT_EQ(parts.navigation.activeComp(), comp);
  paint();
  click(onName(s), 0, 1, 2);
  EXPECT_EQ(quiet.undoLabel(), "Add Layer");
  ASSERT_EQ(quiet.activeCompData()->layers.size(), 1u);
  // The new layer is also selected, so the user can go on editing it directly.
  EXPECT_EQ(parts.selection.selectedLayer(), quiet.activeCompData()->layers[0].id);
}

TEST_F(ProjectPanelTest, RenamingWithEnterAndTheNameEditor) {
  const ObjectId a = solid("A"), b = solid("B");
  paint();
  click(onName(a));
  click(onName(b), ui::kModCtrl);
  // The key must come back unhandled, not merely without effect, because a name editor can serve
  // only one item.
  EXPECT_FALSE(fixture.key(ui::kKeyEnter)) << "two selected: Enter does nothing";
  EXPECT_EQ(panel->renameField(), nullptr);
  click(onName(a));
  EXPECT_TRUE(fixture.key(ui::kKeyEnter));
  ASSERT_NE(panel->renameField(), nullptr);
  const std::size_t before = steps();
  struct Case {
    const char* typed;
    const char* name;
    std::size_t addedSteps;
  };
  // The step counts are totals since the loop began, not per case. An empty text and an unchanged
  // name both close the editor, keep "A" and record nothing; only the real change adds a step.
  const Case cases[] = {{"", "A", 0}, {"A", "A", 0}, {"Renamed", "Renamed", 1}};
  for (const Case& c : cases) {
    panel->startRename(a);
    paint();
    ASSERT_NE(panel->renameField(), nullptr);
    EXPECT_LT(panel->renameField()->bounds.left, 400) << "laid over the row";
    EXPECT_GT(panel->renameField()->bounds.left, 0);
    // The text is set on the editor inside the field, and Enter then reaches it through the host,
    // since the open editor has the focus.
    panel->renameField()->edit.setText(c.typed);
    fixture.key(ui::kKeyEnter);
    paint();
    EXPECT_EQ(panel->renameField(), nullptr) << "the paint after the commit removes the editor";
    EXPECT_EQ(parts.doc.project.findItem(a)->name, c.name);
    EXPECT_EQ(steps(), before + c.addedSteps) << "'" << c.typed << "'";
  }
  EXPECT_EQ(quiet.undoLabel(), "Rename");
  // A press elsewhere commits the editor by taking its focus.
  panel->startRename(b);
  paint();
  panel->renameField()->edit.setText("Bee");
  // The name is read right after the click with no paint in between, so the commit has to happen
  // when the focus leaves and not when the editor is removed.
  click({200, panel->listRect().bottom - 5});
  EXPECT_EQ(parts.doc.project.findItem(b)->name, "Bee");
}

TEST_F(ProjectPanelTest, NewFoldersAreNumberedByHowManyFoldersThereAre) {
  panel->newFolderButton()->action();
  EXPECT_EQ(parts.doc.project.findItem(parts.selection.selectedItem())->name, "Folder 1");
  EXPECT_EQ(quiet.undoLabel(), "New Folder");
  ASSERT_NE(panel->renameField(), nullptr);
  // Prepares a clash: the next folder will be the third one, so its counted name is "Folder 3",
  // which this folder already has.
  parts.doc.renameItem(parts.selection.selectedItem(), "Folder 3");
  const ObjectId second = folder("Other");
  parts.selection.setSelectedItem(second);
  // Sets the primary item and the set of selected items together, so the button sees exactly one
  // selected folder to create its new folder in.
  parts.selection.setItemSelection(parts.selection.selectedItem(), {second});
  panel->newFolderButton()->action();
  const core::Item* made = parts.doc.project.findItem(parts.selection.selectedItem());
  EXPECT_EQ(made->name, "Folder 3") << "named by the count, whatever names exist";
  EXPECT_EQ(made->parent, second) << "made inside the selected folder";
  // The parent is opened as well; otherwise the new folder would have no visible row for its name
  // editor.
  EXPECT_TRUE(panel->openFolders().count(second));
}

TEST_F(ProjectPanelTest, MoveToNewFolderIsOneStepBesideTheClickedItem) {
  const ObjectId outer = folder("Outer");
  const ObjectId a = solid("A", outer), b = solid("B", outer);
  panel->setOpenFolders({outer});
  paint();
  click(onName(a));
  click(onName(b), ui::kModCtrl);
  const std::size_t before = steps();
  // The menu is asked for one item, but that item belongs to a selection of two, so the rows speak
  // for the whole selection.
  std::vector<ui::MenuItem> menu = panel->menuItems(parts.doc.project.findItem(b));
  ASSERT_EQ(labels(menu), (std::vector<std::string>{"Create Proxies (0 videos)",
                                                    "Move to New Folder", "-", "Delete 2 Items"}));
  // Both selected items are solids, so there is no video to make a proxy of and the row shows 0
  // and stays disabled.
  EXPECT_FALSE(menu[0].enabled);
  menu[1].action();
  EXPECT_EQ(steps(), before + 1);
  EXPECT_EQ(quiet.undoLabel(), "Move to New Folder");
  // The new folder becomes the selected item, which is how its id is found here. It takes the
  // clicked item's parent, so the contents stay inside "Outer".
  const ObjectId made = parts.selection.selectedItem();
  EXPECT_EQ(parts.doc.project.findItem(made)->parent, outer);
  EXPECT_EQ(parts.doc.project.findItem(a)->parent, made);
  EXPECT_EQ(parts.doc.project.findItem(b)->parent, made);
  // A single undo must remove the folder and return both items. If creating and moving were
  // separate steps, the empty folder would remain.
  quiet.undo();
  EXPECT_EQ(parts.doc.project.findItem(made), nullptr);
  EXPECT_EQ(parts.doc.project.findItem(a)->parent, outer);
}

TEST_F(ProjectPanelTest, TheMenusPerItemKind) {
  // Sets up proxy jobs with a maker that produces nothing and reports failure. The jobs only have
  // to exist: without them the menu would give another reason for the disabled row, as the next
  // test shows.
  footage.makeProxies(parts, quiet,
                      [](const std::string&, const std::string&, const media::ProxyProgress&,
                         std::string*) { return false; });
  const ObjectId f = folder("Bin");
  const ObjectId s = solid("Red", f);
  const ObjectId v = video("clip");
  // A null item asks for the menu of the empty list space.
  EXPECT_EQ(labels(panel->menuItems(nullptr)),
            (std::vector<std::string>{"New Folder", "Import\xE2\x80\xA6"}));
  EXPECT_EQ(labels(panel->menuItems(parts.doc.project.findItem(f))),
            (std::vector<std::string>{"Rename", "New Folder", "-", "Delete"}));
  // "Move to Top Level" appears because this solid lies in a folder; the video below is already at
  // the top and does not get the row.
  EXPECT_EQ(labels(panel->menuItems(parts.doc.project.findItem(s))),
            (std::vector<std::string>{"Rename", "New Folder", "Move to Top Level", "-", "Delete"}));
  // A video of a project never saved: Create Proxy is disabled, its reason below.
  const std::vector<ui::MenuItem> menu = panel->menuItems(parts.doc.project.findItem(v));
  ASSERT_EQ(labels(menu),
            (std::vector<std::string>{"Replace Footage\xE2\x80\xA6", "-", "Create Proxy",
                                      "Save the project first: proxies go into its folder", "-",
                                      "Rename", "New Folder", "-", "Delete"}));
  EXPECT_FALSE(menu[2].enabled);
  // The reason is a menu row of its own, disabled so that it can be read but not chosen.
  EXPECT_FALSE(menu[3].enabled);
  EXPECT_EQ(menu[5].shortcut, "Enter");
  // Missing footage adds the relink rows, and the empty-space menu its row.
  testing::runFootageCheck(footage.files);
  // No file was ever written at the clip's path, so the check that just ran has to report it
  // missing. Before that check the video still offered "Replace Footage…".
  ASSERT_TRUE(footage.files.isFootageMissing(v));
  EXPECT_EQ(labels(panel->menuItems(nullptr)),
            (std::vector<std::string>{"New Folder", "Import\xE2\x80\xA6", "-",
                                      "Relink Missing Footage\xE2\x80\xA6"}));
  EXPECT_EQ(labels(panel->menuItems(parts.doc.project.findItem(v))).front(), "Relink\xE2\x80\xA6");
  // The row's Delete is one step.
  panel->menuItems(parts.doc.project.findItem(s)).back().action();
  EXPECT_EQ(parts.doc.project.findItem(s), nullptr);
  EXPECT_EQ(quiet.undoLabel(), "Delete Item");
  // A right press on the list opens the menu as an overlay.
  paint();
  // Button 3 is the right button. The press and release leave exactly one overlay, so the release
  // does not close the menu again.
  click({200, panel->listRect().bottom - 5}, 0, 3);
  EXPECT_EQ(fixture.host.overlays().size(), 1u);
}

TEST_F(ProjectPanelTest, WithoutProxyJobsAVideoOffersNoProxyAndSaysWhy) {
  // No proxy jobs run (none were made): the proxy rows stay, disabled.
  const ObjectId v = video("clip");
  const ObjectId w = video("other");
  const std::vector<ui::MenuItem> menu = panel->menuItems(parts.doc.project.findItem(v));
  ASSERT_EQ(labels(menu),
            (std::vector<std::string>{"Replace Footage\xE2\x80\xA6", "-", "Create Proxy",
                                      "Proxies are not available here", "-", "Rename", "New Folder",
                                      "-", "Delete"}));
  EXPECT_FALSE(menu[2].enabled);
  EXPECT_FALSE(menu[3].enabled);
  // Selects both videos and asks for the menu of one of them, to reach the rows for several items.
  parts.selection.setItemSelection(v, {v, w});
  const std::vector<ui::MenuItem> both = panel->menuItems(parts.doc.project.findItem(v));
  ASSERT_FALSE(both.empty());
  // The number counts videos a proxy can be made for, not the selected ones: two are selected, but
  // without jobs the count is 0.
  EXPECT_EQ(both[0].label, "Create Proxies (0 videos)");
  EXPECT_FALSE(both[0].enabled);
}

TEST_F(ProjectPanelTest, TheDeleteKeyDeletesTheSelectionOnlyWhileThePanelHasFocus) {
  const ObjectId a = solid("A"), b = solid("B");
  solid("C");
  paint();
  click(onName(a));
  click(onName(b), ui::kModCtrl);
  // The clicks above gave the panel its focus, and the key press that follows depends on it.
  ASSERT_TRUE(panel->isFocused());
  EXPECT_TRUE(fixture.key(ui::kKeyDelete));
  EXPECT_EQ(parts.doc.project.items.size(), 1u);
  EXPECT_EQ(quiet.undoLabel(), "Delete Items");
  fixture.host.setFocus(nullptr);
  paint();
  // Selects the remaining item again, so there is something to delete and only the missing focus
  // can stop the key.
  parts.selection.setSelectedItem(parts.doc.project.items[0].id);
  parts.selection.setItemSelection(parts.selection.selectedItem(),
                                   {parts.selection.selectedItem()});
  // The key must come back unhandled, which leaves it free for whatever else may use Delete while
  // the panel is not focused.
  EXPECT_FALSE(fixture.key(ui::kKeyDelete));
  EXPECT_EQ(parts.doc.project.items.size(), 1u);
}

} // namespace
} // namespace tarn::app

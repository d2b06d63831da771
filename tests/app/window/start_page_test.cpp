// The start page painted offscreen over a library in the test's own folder:
// the grid, the count and the search, scrolling, hovering, the menu and the
// dates on the cards.
#include "app/recording_window.h"
#include "app/state/library_operations.h"
#include "app/state/library_store.h"
#include "app/window/dialogs.h"
#include "app/window/main_window.h"
#include "app/window/start_page.h"
#include "core/io/project_file.h"
#include "gpu/context.h"
#include "library_ui_fixture.h"
#include "media/image.h"
#include "ui/menu.h"
#include "ui/theme.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

namespace tarn::app::testing {
namespace {

namespace fs = std::filesystem;

// Gives the Unix seconds of a UTC wall-clock time. std::tm counts years from 1900 and months from
// 0, so 10 June 2025 goes in as year 125, month 5. timegm ignores the TZ setting, so the rows
// below mean the same moment on every machine.
std::int64_t utc(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return static_cast<std::int64_t>(timegm(&t));
}

TEST(StartPageDates, TodayYesterdayAndOlder) {
  const char* saved = std::getenv("TZ");
  // Copied before setenv runs, because setting the variable can invalidate the pointer getenv
  // returned. After this, saved only tells whether TZ was set at all.
  const std::string before = saved ? saved : "";
  setenv("TZ", "UTC", 1);
  // Makes the C library take up the new TZ. The expected clock times are UTC, so a machine in
  // another zone would otherwise see different hours and days.
  tzset();
  struct Row {
    std::int64_t t, now;
    const char* label;
  };
  // "Yesterday" goes by calendar day, not by elapsed hours: 23:59 on 31 December and 00:30 on 1
  // January are 31 minutes apart and in different years, and a gap of exactly 24 hours counts too.
  // Older times show the day without a leading zero and always the year. Zero and negative times
  // give an empty label.
  const Row rows[] = {
      {utc(2025, 6, 10, 9, 5), utc(2025, 6, 10, 18, 0), "Today, 09:05"},
      {utc(2025, 6, 9, 21, 40), utc(2025, 6, 10, 8, 0), "Yesterday, 21:40"},
      {utc(2025, 12, 31, 23, 59), utc(2026, 1, 1, 0, 30), "Yesterday, 23:59"},
      {utc(2025, 3, 1, 7, 0), utc(2025, 3, 2, 7, 0), "Yesterday, 07:00"},
      {utc(2025, 3, 5, 10, 0), utc(2025, 6, 10, 8, 0), "5 Mar 2025"},
      {utc(2025, 3, 12, 10, 0), utc(2025, 6, 10, 8, 0), "12 Mar 2025"},
      {utc(2024, 6, 10, 10, 0), utc(2025, 6, 10, 8, 0), "10 Jun 2024"},
      {0, utc(2025, 6, 10, 8, 0), ""},
      {-5, utc(2025, 6, 10, 8, 0), ""},
  };
  for (const Row& row : rows)
    EXPECT_EQ(dateLabel(row.t, row.now), row.label) << row.t;
  // The environment belongs to the whole process, so later tests would see the change. A TZ that
  // was unset is removed again, not set to an empty value, which is a different setting. The loop
  // uses EXPECT, so a failing row still reaches this point.
  if (saved)
    setenv("TZ", before.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(StartPagePictures, CoverCropsCentresAndRoundsTheCorners) {
  // 320 × 180: a red left quarter, green middle half, blue right quarter;
  // the top-left pixel half transparent.
  gfx::ImageInfo info;
  info.width = 320;
  info.height = 180;
  info.format = gfx::PixelFormat::RGBA8;
  info.alpha = gfx::AlphaType::Unpremul;
  info.transfer = gfx::Transfer::AsStored;
  std::vector<std::byte> bytes(info.byteSize());
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; ++x) {
      // Rows are packed without padding: 320 pixels of 4 bytes, so pixel (80, 1) starts at byte
      // (320 + 80) * 4 = 1600.
      std::byte* p = &bytes[(std::size_t(y) * 320 + std::size_t(x)) * 4];
      p[0] = std::byte(x < 80 ? 255 : 0);
      p[1] = std::byte(x >= 80 && x < 240 ? 255 : 0);
      p[2] = std::byte(x >= 240 ? 255 : 0);
      p[3] = std::byte(255);
    }
  const gfx::ImageRef picture = gfx::Image::make(info, bytes);
  ASSERT_NE(picture, nullptr);
  // A narrow box: the picture is scaled to its height and the sides cut, so
  // only the green middle (source columns 100 to 220) shows.
  const gfx::ImageRef square = coverPicture(*picture, 60, 90, 10);
  ASSERT_NE(square, nullptr);
  // Reads the four channels of one pixel as ints, so a failed comparison prints numbers and not
  // characters. The caller keeps x and y inside the image.
  const auto at = [](const gfx::ImageRef& image, int x, int y) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(image->pixels().row(y)) + x * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(at(square, 30, 45), (std::vector<int>{0, 255, 0, 255}));
  // At half size the picture is 160 wide and 50 columns are cut from each side. Output columns 1
  // and 58 therefore come from about source columns 103 and 217, both inside the green band of 80
  // to 239.
  EXPECT_EQ(at(square, 1, 45), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(at(square, 58, 45), (std::vector<int>{0, 255, 0, 255}));
  // The corners are cut: outside the arc nothing, premultiplied.
  EXPECT_EQ(at(square, 0, 0), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(at(square, 59, 89), (std::vector<int>{0, 0, 0, 0}));
  // A wide box at half the size shows all three bands in their places.
  const gfx::ImageRef wide = coverPicture(*picture, 160, 90, 0);
  ASSERT_NE(wide, nullptr);
  // 160 × 90 has the picture's own proportions, so nothing is cut. The bands fall at columns 0 to
  // 39, 40 to 119 and 120 to 159, and the three samples are taken at their middles.
  EXPECT_EQ(at(wide, 20, 45), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(at(wide, 80, 45), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(at(wide, 140, 45), (std::vector<int>{0, 0, 255, 255}));
  // With a radius of 0 the corner pixel stays opaque.
  EXPECT_EQ(at(wide, 0, 0), (std::vector<int>{255, 0, 0, 255}));
  // A box without width gives no picture rather than an empty one.
  EXPECT_EQ(coverPicture(*picture, 0, 90, 10), nullptr);
}

class StartPageTest : public LibraryUiTest {
protected:
  // The start page belongs to the state without an open project, so every test begins there.
  StartPageTest() { state->dialogs().setProjectClosed(true); }

  // The reference is taken before ownership moves to the host. Each call sets a new root, so a
  // test that attaches twice goes on with the newly returned page. The size is set before
  // refresh() lists the projects already on disk.
  StartPage& attach(float width, float height) {
    auto owned = std::make_unique<StartPage>(*state);
    StartPage& page = *owned;
    host.setRoot(std::move(owned));
    host.resize(width, height);
    page.refresh();
    return page;
  }
  // Writes a project in a folder of its own name and sets its file time back by age seconds. The
  // page lists the newest first, so the ages decide the index each project gets.
  std::string project(const std::string& name, std::int64_t age = 0) {
    const std::string path = projects() + name + "/" + name + ".tarn";
    write(path);
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    return path;
  }
};

TEST_F(StartPageTest, ColumnsFollowTheContentWidth) {
  struct Row {
    float content;
    int columns;
    float cardWidth;
  };
  // Cards are at least 230 wide with gaps of 22 where the room allows: 2 * 230 + 22 = 482 fits two
  // columns, and 481 leaves one card the full width. At 1360, five columns share 1360 - 4 * 22 =
  // 1272, which is 254.4 each; a sixth would need 1490. Content narrower than 230 still gets one
  // column.
  const Row rows[] = {{481, 1, 481}, {482, 2, 230}, {120, 1, 120}, {1360, 5, 254.4f}};
  project("Film");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.content);
    // The page keeps 80 of its width as margins, so the content width of the row is what remains.
    StartPage& page = attach(row.content + 80, 900);
    paint();
    // The New Project card comes first, then Film.
    ASSERT_EQ(page.cards().size(), 2u);
    EXPECT_NEAR(page.cards()[0].rect.width(), row.cardWidth, 0.01);
    const bool sameRow = page.cards()[1].rect.top == page.cards()[0].rect.top;
    EXPECT_EQ(sameRow, row.columns > 1);
    // A 16:9 picture with 54 below it: a card 230 wide is 129.375 + 54 = 183.375 high.
    EXPECT_NEAR(page.cards()[0].rect.height(), row.cardWidth * 9 / 16 + 54, 0.01);
  }
}

TEST_F(StartPageTest, AnEmptyLibraryShowsOnlyTheNewProjectCard) {
  StartPage& page = attach(1440, 900);
  gfx::SurfaceRef s = paint();
  ASSERT_EQ(page.cards().size(), 1u);
  // The index -1 marks the New Project card, which stands for no entry of projects().
  EXPECT_EQ(page.cards()[0].project, -1);
  EXPECT_EQ(page.countLabel(), "0 projects");
  EXPECT_EQ(page.noMatchLabel(), "");
  // The plus disc in the accent at the picture's centre.
  const gfx::Rect r = page.cards()[0].rect;
  // The height of the 16:9 picture part. The sample lies 15 right of and 15 below its centre,
  // about 21 pixels out, to meet the disc and not the plus drawn at its middle.
  const float p = r.width() * 9 / 16;
  EXPECT_TRUE(near(pixel(*s, int((r.left + r.right) / 2) + 15, int(r.top + p / 2) + 15),
                   ui::theme().accent))
      << std::hex << pixel(*s, int((r.left + r.right) / 2) + 15, int(r.top + p / 2) + 15);
}

TEST_F(StartPageTest, CountsEveryProjectAndSearchesNamesOnly) {
  project("Harbour Lights", 30);
  StartPage& page = attach(1440, 900);
  EXPECT_EQ(page.countLabel(), "1 project");
  project("Orbit Study", 20);
  project("Tide CLOCK", 10);
  // Projects written after attach() are not listed until the page is refreshed.
  page.refresh();
  EXPECT_EQ(page.countLabel(), "3 projects");
  // Tide CLOCK has the smallest age, 10 seconds, so it is listed first.
  EXPECT_EQ(page.projects()[0].name, "Tide CLOCK");

  page.scrollTo(50);
  page.search()->focus();
  // The search drops the spaces around the text and ignores case, so this finds "CLOCK". The list
  // has to stand at its top afterwards.
  type("  cLo ");
  EXPECT_EQ(page.scroll(), 0);
  // These are indices into projects(), not into cards(), where the New Project card takes place 0.
  EXPECT_EQ(page.visibleProjects(), std::vector<int>{0});
  paint();
  ASSERT_EQ(page.cards().size(), 2u);
  EXPECT_EQ(page.cards()[1].project, 0);
  // The count keeps to the whole library while a search narrows the cards.
  EXPECT_EQ(page.countLabel(), "3 projects");

  // Paths and dates are not searched.
  page.search()->setText("Projects");
  EXPECT_TRUE(page.visibleProjects().empty());
  EXPECT_EQ(page.noMatchLabel(), "No project matches \"Projects\"");
  paint();
  // The New Project card stays even when no project matches.
  ASSERT_EQ(page.cards().size(), 1u);
}

TEST_F(StartPageTest, TheWheelStopsAtBothEnds) {
  for (int i = 0; i < 12; ++i)
    project("P" + std::to_string(i), i);
  StartPage& page = attach(600, 700);
  paint();
  // The list scrolls below a header 64 high, so its furthest scroll is the content height less
  // 636.
  const float area = 700 - 64;
  const float most = page.contentHeight() - area;
  ASSERT_GT(most, 0);
  // Far more steps than the list needs, so the scroll has to be held at exactly its limit and not
  // pass it.
  for (int i = 0; i < 100; ++i)
    input(ui::EventKind::Wheel, 300, 400, 0, -1);
  EXPECT_EQ(page.scroll(), most);
  paint();
  // The last card's bottom is within the page.
  EXPECT_LE(page.cards().back().rect.bottom, 700);
  for (int i = 0; i < 100; ++i)
    input(ui::EventKind::Wheel, 300, 400, 0, 1);
  EXPECT_EQ(page.scroll(), 0);

  // A list that fits does not move.
  StartPage& small = attach(1440, 900);
  paint();
  input(ui::EventKind::Wheel, 300, 400, 0, -3);
  EXPECT_EQ(small.scroll(), 0);
}

TEST_F(StartPageTest, TheCardUnderThePointerIsMarkedAndTakesTheHand) {
  project("Film");
  StartPage& page = attach(1440, 900);
  // The tests read cards() only after a paint, so that the rectangles belong to the current size
  // and list.
  paint();
  ASSERT_EQ(page.cards().size(), 2u);
  const gfx::Rect r = page.cards()[1].rect;
  const gfx::Point inside{r.left + 40, r.top + 40};
  input(ui::EventKind::MouseMove, inside.x, inside.y);
  // Cursor 3 is the hand, and 0 the ordinary pointer.
  EXPECT_EQ(page.cursorAt(inside), 3);
  EXPECT_EQ(page.cursorAt({r.right + 5, r.top + 40}), 0); // the gap between cards
  gfx::SurfaceRef s = paint();
  // The accent outline, 2 wide, just inside the picture's left edge.
  const int edgeY = int(r.top + 40);
  EXPECT_TRUE(near(pixel(*s, int(r.left) + 2, edgeY), ui::theme().accent, 40))
      << std::hex << pixel(*s, int(r.left) + 2, edgeY);
  // The pointer leaving the page takes the mark away. The same pixel is compared with the same
  // tolerance, so the accent seen above came from hovering.
  page.onHover(false);
  s = paint();
  EXPECT_FALSE(near(pixel(*s, int(r.left) + 2, edgeY), ui::theme().accent, 40));
  EXPECT_EQ(page.cursorAt({r.left + 40, 40}), 0); // the header
}

TEST_F(StartPageTest, MenusOfferRemovalOutsideAndDeletionInside) {
  const std::string outside = dir.str() + "/elsewhere/Outside.tarn";
  write(outside);
  addRecent(outside);
  // 100 seconds older than the outside project, so Outside is project 0 and Inside project 1.
  project("Inside", 100);
  StartPage& page = attach(1440, 900);
  paint();
  ASSERT_EQ(page.projects().size(), 2u);
  ASSERT_TRUE(page.projects()[0].outsideLibrary);

  // Lists the entries of the topmost overlay, with "-" for a separator. At least one overlay must
  // be open. If it is not a menu the list is empty, and the comparison fails without a crash.
  const auto labels = [&] {
    std::vector<std::string> out;
    const auto* menu = dynamic_cast<const ui::Menu*>(host.overlays().back().widget.get());
    if (menu)
      for (const ui::MenuItem& item : menu->items)
        out.push_back(item.separator ? "-" : item.label);
    return out;
  };
  // A right click on the New Project card or between cards opens nothing.
  const gfx::Rect newCard = page.cards()[0].rect;
  // Button 3 is the right one.
  click({newCard.left + 10, newCard.top + 10}, 3);
  click({newCard.right + 5, newCard.top + 10}, 3);
  EXPECT_TRUE(host.overlays().empty());

  const gfx::Rect outsideCard = page.cards()[1].rect;
  click({outsideCard.left + 10, outsideCard.top + 10}, 3);
  ASSERT_EQ(host.overlays().size(), 1u);
  EXPECT_FALSE(host.overlays()[0].modal);
  EXPECT_EQ(labels(), (std::vector<std::string>{"Open", "Rename\u2026", "Duplicate",
                                                "Show in Explorer", "-", "Remove from List"}));
  auto* menu = static_cast<ui::Menu*>(host.overlays()[0].widget.get());
  // Separators count as entries: "-" is 4, so 5 is the last one. Removing drops the project from
  // the recent list and leaves its file on disk, and the page follows without a refresh() from the
  // test.
  menu->activate(5);
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(loadRecent().empty());
  ASSERT_EQ(page.projects().size(), 1u);

  paint();
  // openMenu takes a project index. With Outside gone, 0 is Inside, whose last entry deletes
  // instead of removing.
  page.openMenu(0, {200, 200});
  EXPECT_EQ(labels(), (std::vector<std::string>{"Open", "Rename\u2026", "Duplicate",
                                                "Show in Explorer", "-", "Delete\u2026"}));
  static_cast<ui::Menu*>(host.overlays().back().widget.get())->activate(5);
  // The menu has closed before its action's dialog opens, so the confirmation is the only overlay.
  ASSERT_EQ(host.overlays().size(), 1u);
  auto* confirm = dynamic_cast<ConfirmDialog*>(host.overlays()[0].widget.get());
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->title, "Delete Project");
  EXPECT_EQ(confirm->lines()[0], "\"Inside\" and its folder go to the recycle bin.");
  confirm->okButton()->action();
  EXPECT_TRUE(page.projects().empty());
  EXPECT_FALSE(fs::exists(projects() + "Inside"));
}

TEST_F(StartPageTest, RenameAndDuplicateFromTheMenu) {
  project("Film");
  project("Other", 50);
  StartPage& page = attach(1440, 900);
  paint();
  page.openMenu(0, {200, 200});
  static_cast<ui::Menu*>(host.overlays().back().widget.get())->activate(1);
  auto* rename = dynamic_cast<NameDialog*>(host.overlays().back().widget.get());
  ASSERT_NE(rename, nullptr);
  EXPECT_EQ(rename->field()->text(), "Film");
  // The name of another project is refused and the dialog stays open, so the same pointer can be
  // used for the second try.
  rename->field()->setText("Other");
  rename->okButton()->action();
  EXPECT_EQ(rename->error(), "A project called \"Other\" already exists");
  // The spaces around the name are dropped, and both the folder and the file inside it take the
  // new name.
  rename->field()->setText("  Reel ");
  rename->okButton()->action();
  EXPECT_TRUE(host.overlays().empty());
  EXPECT_TRUE(fs::exists(projects() + "Reel/Reel.tarn"));
  ASSERT_EQ(page.projects().size(), 2u);

  paint();
  page.openMenu(0, {200, 200});
  // Entry 2 is Duplicate. The copy adds " Copy" to the folder and the file alike, and the page
  // lists it at once.
  static_cast<ui::Menu*>(host.overlays().back().widget.get())->activate(2);
  EXPECT_EQ(page.projects().size(), 3u);
  EXPECT_TRUE(fs::exists(projects() + "Reel Copy/Reel Copy.tarn"));
}

TEST_F(StartPageTest, ACardClickOpensItsProjectAndTheNewCardAsksForOne) {
  core::Document source;
  // The second click really opens this project, so it is saved from a document with a composition
  // in it.
  source.createComp("Shot", 640, 360, {25, 1}, core::kTicksPerSecond, {0, 0, 0, 1}, 0, false);
  const std::string film = projects() + "Film/Film.tarn";
  fs::create_directories(projects() + "Film");
  std::string error;
  ASSERT_TRUE(core::saveProject(source.project, film, &error)) << error;
  StartPage& page = attach(1440, 900);
  // Counts the requests for the New Project dialog, so the click on the first card can be checked
  // by number.
  testing::RecordingWindow window(*state);
  paint();
  const gfx::Rect newCard = page.cards()[0].rect;
  click({newCard.left + 10, newCard.top + 10});
  EXPECT_EQ(window.newProjectDialogs, 1);
  const gfx::Rect card = page.cards()[1].rect;
  click({card.left + 10, card.top + 10});
  EXPECT_EQ(state->file().path(), film);
  EXPECT_FALSE(state->dialogs().projectClosed());
}

TEST_F(StartPageTest, ThumbnailsAreDecodedOnceAndAgainWhenTheirFileChanges) {
  std::unique_ptr<gpu::Context> gpu = gpu::Context::create(nullptr);
  ASSERT_NE(gpu, nullptr);
  StartUp withGpu{.gpu = gpu.get()};
  // The loan lasts as long as lent does. It is declared after gpu and withGpu, so it ends before
  // either of them is destroyed.
  const Lend<StartUp> lent = state->lend(withGpu);
  const std::string film = project("Film");
  media::VideoFrame picture;
  picture.width = 64;
  picture.height = 36;
  picture.pixels8.assign(64 * 36 * 4, 0);
  // 200, 100 and 50 are C8, 64 and 32 in hex, which makes the expected pixel 0xFFC86432 with its
  // alpha in front.
  for (std::size_t i = 0; i < picture.pixels8.size(); i += 4) {
    picture.pixels8[i] = 200;
    picture.pixels8[i + 1] = 100;
    picture.pixels8[i + 2] = 50;
    picture.pixels8[i + 3] = 255;
  }
  fs::create_directories(fs::path(thumbnailPath(film)).parent_path());
  ASSERT_TRUE(media::savePng(thumbnailPath(film), picture));
  StartPage& page = attach(1440, 900);
  gfx::SurfaceRef s = paint();
  const gfx::Rect r = page.cards()[1].rect;
  // The picture covers the card's top, its stored values drawn as they are.
  EXPECT_TRUE(near(pixel(*s, int(r.left + r.width() / 2), int(r.top + 30)), 0xFFC86432u))
      << std::hex << pixel(*s, int(r.left + r.width() / 2), int(r.top + 30));
  paint();
  page.refresh();
  paint();
  // Three paints and a further refresh() have cost one decode, since the thumbnail's file did not
  // change.
  EXPECT_EQ(page.thumbnailsDecoded(), 1u);

  // Only red changes, from 200 to 20, so the expected pixel becomes 0xFF146432.
  for (std::size_t i = 0; i < picture.pixels8.size(); i += 4)
    picture.pixels8[i] = 20;
  ASSERT_TRUE(media::savePng(thumbnailPath(film), picture));
  // The two saves can follow each other too closely for their file times to differ, so the second
  // is set five seconds ahead to count as a change.
  fs::last_write_time(thumbnailPath(film),
                      fs::file_time_type::clock::now() + std::chrono::seconds(5));
  page.refresh();
  s = paint();
  EXPECT_EQ(page.thumbnailsDecoded(), 2u);
  EXPECT_TRUE(near(pixel(*s, int(r.left + r.width() / 2), int(r.top + 30)), 0xFF146432u));
}

TEST_F(StartPageTest, WithoutAContextNoPictureIsMade) {
  media::VideoFrame picture;
  picture.width = 2;
  picture.height = 1;
  // Two pixels of four bytes each, exactly what a 2 × 1 picture needs.
  picture.pixels8.assign(8, 255);
  EXPECT_EQ(makeGpuImage(nullptr, picture), nullptr);
  std::unique_ptr<gpu::Context> gpu = gpu::Context::create(nullptr);
  gfx::ImageRef image = makeGpuImage(gpu.get(), picture);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->info().alpha, gfx::AlphaType::Unpremul);
  EXPECT_EQ(image->info().format, gfx::PixelFormat::RGBA8);
  media::VideoFrame empty;
  EXPECT_EQ(makeGpuImage(gpu.get(), empty), nullptr);
  picture.pixels8.resize(4); // fewer bytes than the size says
  EXPECT_EQ(makeGpuImage(gpu.get(), picture), nullptr);
}

TEST_F(StartPageTest, TheWindowShowsThePageWhileNoProjectIsOpen) {
  project("Film");
  // The settings path lies in the test's own folder, which keeps the user's own layout out of the
  // test.
  auto owned = std::make_unique<MainWindow>(*state, dir.path() / "data" / "layout.json");
  MainWindow& window = *owned;
  host.setRoot(std::move(owned));
  host.resize(1440, 900);
  // The window has made itself the state's window services, which is how a click on the page
  // reaches its dialogs.
  EXPECT_EQ(&state->windowServices(), &window);
  paint();
  // Shown over the whole window, listed afresh as it turned on.
  EXPECT_TRUE(window.startPage()->visible);
  EXPECT_FALSE(window.topBar()->visible);
  EXPECT_FALSE(window.dock()->visible);
  EXPECT_EQ(window.startPage()->bounds.right, 1440);
  ASSERT_EQ(window.startPage()->projects().size(), 1u);

  // The New Project card opens the dialog centred over the window.
  click({window.startPage()->cards()[0].rect.left + 10,
         window.startPage()->cards()[0].rect.top + 10});
  ASSERT_EQ(host.overlays().size(), 1u);
  EXPECT_NE(dynamic_cast<NewProjectDialog*>(host.overlays()[0].widget.get()), nullptr);
  // Enter accepts the dialog with the name it starts with, which creates the project in the
  // library and opens it.
  key(ui::kKeyEnter);
  paint();
  EXPECT_FALSE(state->dialogs().projectClosed());
  EXPECT_FALSE(window.startPage()->visible);
  EXPECT_TRUE(window.topBar()->visible);
  EXPECT_TRUE(fs::exists(projects() + "Untitled Project/Untitled Project.tarn"));

  // Back on the page, the new project is listed.
  state->dialogs().setProjectClosed(true);
  paint();
  // The test calls no refresh(): the page lists the library again when it is shown, and finds Film
  // and Untitled Project.
  EXPECT_EQ(window.startPage()->projects().size(), 2u);
}

} // namespace
} // namespace tarn::app::testing

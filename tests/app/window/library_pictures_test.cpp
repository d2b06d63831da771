// Pictures of the start page with twelve projects and of each of its dialogs,
// saved for a person to look at (under the tests' folder, ui/), with the
// points that must hold checked on them.
#include "app/state/library_store.h"
#include "app/window/dialogs.h"
#include "app/window/start_page.h"
#include "gpu/context.h"
#include "library_ui_fixture.h"
#include "media/image.h"
#include "ui/save_picture.h"
#include "ui/theme.h"

#include <chrono>
#include <filesystem>
#include <memory>

namespace tarn::app::testing {
namespace {

namespace fs = std::filesystem;

// Paints the start page and its dialogs into memory, saves the results as PNG files and checks a
// few pixels and states on the way. The picture helper returns the surface it has just saved, so
// the pixels checked are the ones a person sees. The first test builds its library on disk before
// the page is refreshed; the second shows one dialog after another and empties the overlay list
// between them.
class LibraryPictures : public LibraryUiTest {
protected:
  gfx::SurfaceRef picture(const std::string& name) {
    auto s = gfx::Surface::make(static_cast<int>(host.width()), static_cast<int>(host.height()),
                                gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
    // An opaque black ground, so what the host leaves unpainted is black in the saved file and not
    // transparent.
    s->canvas().clear({0, 0, 0, 1});
    host.paint(s->canvas(), 1);
    std::string error;
    EXPECT_FALSE(ui::testing::savePicture(*s, name, &error).empty()) << error;
    return s;
  }
  // 0xRRGGBB of an RGBA8 surface.
  static std::uint32_t rgb(gfx::Surface& s, float x, float y) {
    // Coordinates are cut to whole pixels and must lie on the surface. A pixel is four bytes, red
    // first; the alpha byte is left out of the result.
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.pixels().row(int(y))) + int(x) * 4;
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
  }
};

TEST_F(LibraryPictures, StartPageWithTwelveProjects) {
  std::unique_ptr<gpu::Context> gpu = gpu::Context::create(nullptr);
  StartUp withGpu{.gpu = gpu.get()};
  // Declared after the context, so the loan ends before the context is destroyed.
  const Lend<StartUp> lent = state->lend(withGpu);
  const char* names[] = {"Harbour Lights",
                         "Orbit Study",
                         "Tide Clock",
                         "Northern Pass",
                         "Kiln",
                         "Salt Flats",
                         "Night Market",
                         "Glass Orchard",
                         "Paper Moons",
                         "Signal Fires",
                         "Low Tide",
                         "A very long project name that "
                         "will not fit its card"};
  std::vector<std::uint32_t> colours;
  for (int i = 0; i < 12; ++i) {
    const std::string path = projects() + names[i] + "/" + names[i] + ".tarn";
    write(path);
    // Each project is 20 hours older than the one before, so a page that lists the newest first
    // keeps the order of the names.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(20 * i));
    // The skip also shifts the list of colours: entries 0 to 2 match the project's index, later
    // ones are one behind it.
    if (i == 3) continue; // one project without a picture
    media::VideoFrame thumb;
    thumb.width = 320;
    thumb.height = 180;
    thumb.pixels8.resize(320 * 180 * 4);
    // For i from 0 to 11 the channels stay within a byte: red 40 to 227, green 200 down to 57,
    // blue 90 to 211. Each picture therefore has a colour of its own.
    const std::uint8_t r = std::uint8_t(40 + 17 * i), g = std::uint8_t(200 - 13 * i),
                       b = std::uint8_t(90 + 11 * i);
    for (int y = 0; y < 180; ++y)
      for (int x = 0; x < 320; ++x) {
        std::uint8_t* p = &thumb.pixels8[(std::size_t(y) * 320 + std::size_t(x)) * 4];
        const bool band = y > 120; // a darker band at the bottom
        p[0] = band ? r / 2 : r;
        p[1] = band ? g / 2 : g;
        p[2] = band ? b / 2 : b;
        p[3] = 255;
      }
    colours.push_back(std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | b);
    fs::create_directories(fs::path(thumbnailPath(path)).parent_path());
    ASSERT_TRUE(media::savePng(thumbnailPath(path), thumb));
  }
  auto owned = std::make_unique<StartPage>(*state);
  StartPage& page = *owned;
  host.setRoot(std::move(owned));
  host.resize(1440, 900);
  // The files, their dates and their pictures have to be on disk before this call.
  page.refresh();
  picture("start-page-12.png");
  // Twelve projects and one card before them, which is why the first project is card 1.
  ASSERT_EQ(page.cards().size(), 13u);
  // Puts the pointer over the second project; the next picture has the same file name, so the one
  // kept shows the page with the pointer there.
  input(ui::EventKind::MouseMove, page.cards()[2].rect.left + 50, page.cards()[2].rect.top + 50);
  gfx::SurfaceRef s = picture("start-page-12.png");
  // Five columns of 254.4 at 1440: the first project's picture at its card.
  EXPECT_EQ(rgb(*s, page.cards()[1].rect.left + 60, page.cards()[1].rect.top + 40), colours[0]);
  EXPECT_EQ(rgb(*s, page.cards()[2].rect.left + 60, page.cards()[2].rect.top + 40), colours[1]);
}

TEST_F(LibraryPictures, EachDialog) {
  host.setRoot(std::make_unique<ui::Widget>());
  host.resize(900, 560);
  // Returns the base type, so callers cast back to the dialog they made. The pointer is good until
  // closeAll paints.
  const auto show = [&](std::unique_ptr<ui::Dialog> dialog) {
    ui::Dialog* raw = dialog.get();
    dialog->centerIn(host.root()->bounds);
    host.pushOverlay(std::move(dialog), true);
    return raw;
  };
  const auto closeAll = [&] {
    while (!host.overlays().empty())
      host.closeOverlay(nullptr);
    // Painting frees the closed dialogs, so the next one starts from an empty host.
    paint();
  };

  show(std::make_unique<ConfirmDialog>(
      "Delete Project",
      std::vector<std::string>{"\"Harbour Lights\" and its folder go to the recycle bin.",
                               "You can restore them from there."},
      "Delete", [] {}));
  gfx::SurfaceRef s = picture("dialog-confirm.png");
  closeAll();

  auto* name = static_cast<NameDialog*>(show(std::make_unique<NameDialog>(
      "Rename Project", "Harbour Lights", "Rename",
      [](const std::string&) {
        return std::string("A project called \"Tide Clock\" already exists");
      },
      "Name")));
  // The callback refuses whatever it is given, so the dialog stays open with its message for the
  // picture.
  name->submit();
  s = picture("dialog-name-error.png");
  closeAll();

  state->file().aimAt(projects() + "Harbour Lights/Harbour Lights.tarn");
  show(std::make_unique<SaveChangesDialog>(*state));
  s = picture("dialog-save-changes.png");
  closeAll();

  auto* created = static_cast<NewProjectDialog*>(show(std::make_unique<NewProjectDialog>(*state)));
  s = picture("dialog-new-project.png");
  // The Create button in the accent at the bottom right.
  const gfx::Rect create = created->createButton()->bounds;
  // Sampled 6 px in from the button's corner, away from the label. near() compares only red, green
  // and blue, each of which may be up to 30 off, so the alpha added here has no effect on the
  // result.
  EXPECT_TRUE(near(0xFF000000u | rgb(*s, create.left + 6, create.top + 6), ui::theme().accent, 30))
      << std::hex << rgb(*s, create.left + 6, create.top + 6);
  created->locationChosen(dir.str() + "/Shared Drive/Clients/Reel.tarn");
  // Set after the location, which puts its own file name in the field. The question mark then
  // makes create() fail, so the picture shows an error together with a custom folder.
  created->nameField()->setText("Reel?");
  created->create();
  s = picture("dialog-new-project-custom.png");
  EXPECT_TRUE(created->useLibraryButton()->visible);
  closeAll();
}

} // namespace
} // namespace tarn::app::testing

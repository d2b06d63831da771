// The update check and its dialog, with the server and the browser replaced:
// one request at a time, who hears of the outcome, and what the dialog shows
// and opens.
#include "app/shell/update_check.h"
#include "app/shell/update_dialog.h"
#include "command_shell.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "log_capture.h"
#include "platform/events.h"
#include "platform/shell.h"
#include "ui/button.h"
#include "ui/fonts.h"
#include "ui/host.h"
#include "ui/text_paint.h"
#include "ui/ui_fonts_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarn::app {
namespace update_check_test {
namespace {

using testing::CommandShell;

// Both texts are compared whole, so the version here has to match the one the checker reports as
// running.
const std::string kChecking = "Checking for updates\u2026";
const std::string kUpToDate = "Tarn Orrery Lite 1.0.6 is up to date";

// The three makers below differ in the leading code: 0 for no news, 2 for a failure with its text,
// 1 for a newer version with its details.
updates::UpdateCheck upToDate() {
  return {0, std::nullopt, ""};
}
updates::UpdateCheck failed(std::string error) {
  return {2, std::nullopt, std::move(error)};
}
// Notes are numbered from 1, so a test can tell from the text which of them were kept.
updates::UpdateCheck newer(std::string version, int notes, std::string download) {
  updates::Update u;
  u.version = std::move(version);
  u.date = "2026-11-02";
  for (int i = 1; i <= notes; ++i)
    u.notes.push_back("note " + std::to_string(i));
  u.download = std::move(download);
  return {1, u, ""};
}

// The log lines of no area, as the run log writes them.
std::vector<std::string> plainLines(const tarn::testing::LogCapture& log) {
  std::vector<std::string> out;
  // A line without an area starts with a colon and a space; dropping those two characters leaves
  // the message itself.
  for (const std::string& line : log.lines())
    if (line.starts_with(": ")) out.push_back(line.substr(2));
  return out;
}

// A server whose answer waits until the test lets it go, a browser that
// records what it was asked to open, and a window-sized host.
class UpdateCheckTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(ui::loadUiFonts(tarn::testing::uiFontsDir()));
    // The request runs off the test's thread: check() comes back while this function still waits
    // at the gate. That is why the counter and the throw flag are atomic.
    checker = std::make_unique<UpdateChecker>([this] {
      ++requests;
      gate.wait();
      if (throws) throw std::runtime_error("the reply was cut short");
      return answer;
    });
    // Records the argument list and reports success, so no browser is started.
    platform::shellLauncher().set(platform::Launcher([this](const std::vector<std::string>& argv) {
      opened.push_back(argv);
      return true;
    }));
    host.setRoot(std::make_unique<ui::Widget>());
    host.root()->setBounds({0, 0, 1440, 900});
    host.resize(1440, 900);
  }

  void TearDown() override {
    // Opens the gate first, so that a request still waiting can finish before its checker goes.
    // The promise here is always unused, because answerWith puts in a new one after each round;
    // setting one twice would throw.
    release.set_value();
    checker.reset();
    // The launcher outlives the test and its function points into this fixture, so it has to be
    // put back.
    platform::shellLauncher().reset();
  }

  // Lets the request answer and polls once it has.
  void answerWith(updates::UpdateCheck check) {
    // Written before the gate opens: setting the promise makes the value visible to the waiting
    // thread, so the answer needs no lock.
    answer = std::move(check);
    release.set_value();
    // Still running even if the request has finished meanwhile, because only a poll takes the
    // answer.
    ASSERT_TRUE(checker->running());
    checker->waitForAnswer();
    checker->poll(shell, host);
    // A promise can be set once, so the next request gets a fresh pair. It is replaced only after
    // the wait, when no request is using the old gate.
    release = std::promise<void>();
    gate = release.get_future().share();
  }

  // Looks at the topmost overlay only, and gives null if there is none or it is of another type.
  UpdateDialog* dialog() {
    if (host.overlays().empty()) return nullptr;
    return dynamic_cast<UpdateDialog*>(host.overlays().back().widget.get());
  }

  bool sendKey(int key) {
    ui::InputEvent e;
    e.kind = ui::EventKind::KeyDown;
    e.key = key;
    return host.dispatch(e);
  }

  // The centre is worked out before any event goes out, since the release may close the dialog and
  // destroy the button with it.
  void click(const ui::Button* button) {
    ui::InputEvent e;
    e.x = (button->bounds.left + button->bounds.right) / 2;
    e.y = (button->bounds.top + button->bounds.bottom) / 2;
    e.button = 1;
    e.kind = ui::EventKind::MouseMove;
    host.dispatch(e);
    e.kind = ui::EventKind::MouseDown;
    host.dispatch(e);
    e.kind = ui::EventKind::MouseUp;
    host.dispatch(e);
  }

  std::promise<void> release;
  // Made from the promise, so it has to be declared after it.
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> requests{0};
  std::atomic<bool> throws{false};
  updates::UpdateCheck answer;
  std::vector<std::vector<std::string>> opened;
  CommandShell shell;
  ui::Host host{nullptr};
  // Last, so it is destroyed first, before the gate, answer and counters that its request function
  // uses.
  std::unique_ptr<UpdateChecker> checker;
};

TEST_F(UpdateCheckTest, TwoManualChecksMakeOneRequestAndOneReport) {
  tarn::testing::LogCapture log;
  checker->check(shell, true);
  // Joins the running request: no second call to the server and no second status line.
  checker->check(shell, true);
  // The poll returns at once while the request runs.
  checker->poll(shell, host);
  EXPECT_TRUE(checker->running());
  EXPECT_EQ(shell.statuses, std::vector<std::string>{kChecking});

  answerWith(upToDate());
  // Read only now, since before the answer the request's thread may not have counted yet.
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(shell.statuses, (std::vector<std::string>{kChecking, kUpToDate}));
  EXPECT_FALSE(checker->running());
  // The answer was used up by the poll in answerWith, so this one has nothing to report.
  checker->poll(shell, host);
  EXPECT_EQ(shell.statuses.size(), 2u);
  EXPECT_TRUE(plainLines(log).empty());

  // Once the answer is taken a new check asks again.
  checker->check(shell, true);
  answerWith(upToDate());
  EXPECT_EQ(requests, 2);
  // Two lines for each round: the checking notice and the outcome.
  EXPECT_EQ(shell.statuses.size(), 4u);
}

TEST_F(UpdateCheckTest, WhoHearsOfTheOutcome) {
  struct Case {
    const char* what;
    bool start, then; // the first call's manual flag; a second, manual call
    updates::UpdateCheck outcome;
    std::vector<std::string> statuses;
    std::vector<std::string> logLines;
  };
  // An automatic check is silent on success and logs a failure, while a manual one uses the status
  // line. In the last two rows a manual call joins an automatic request: the outcome moves to the
  // status line, but the checking notice is missing because no new request starts.
  const Case cases[] = {
      {"automatic, up to date", false, false, upToDate(), {}, {}},
      {"automatic, failed",
       false,
       false,
       failed("time-out after 8000 ms"),
       {},
       {"update check: time-out after 8000 ms"}},
      {"manual, up to date", true, false, upToDate(), {kChecking, kUpToDate}, {}},
      {"manual, failed",
       true,
       false,
       failed("bad signature"),
       {kChecking, "Couldn't check for updates: bad signature"},
       {}},
      {"manual during automatic, up to date", false, true, upToDate(), {kUpToDate}, {}},
      {"manual during automatic, failed",
       false,
       true,
       failed("no network"),
       {"Couldn't check for updates: no network"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shell.statuses.clear();
    // A new capture in each round, so a row sees only its own lines.
    tarn::testing::LogCapture log;
    checker->check(shell, c.start);
    if (c.then) checker->check(shell, true);
    answerWith(c.outcome);
    EXPECT_EQ(shell.statuses, c.statuses);
    EXPECT_EQ(plainLines(log), c.logLines);
    EXPECT_TRUE(host.overlays().empty());
  }
}

TEST_F(UpdateCheckTest, AFailingClientIsReportedNotThrown) {
  throws = true;
  tarn::testing::LogCapture log;
  checker->check(shell, false);
  // The answer passed here is never returned, as the request throws first; the call serves to open
  // the gate and poll. The exception's text then takes the place of the failure's.
  answerWith(upToDate());
  EXPECT_EQ(plainLines(log), std::vector<std::string>{"update check: the reply was cut short"});

  checker->check(shell, true);
  answerWith(upToDate());
  EXPECT_EQ(shell.statuses.back(), "Couldn't check for updates: the reply was cut short");
}

TEST_F(UpdateCheckTest, ANewerVersionOpensTheDialog) {
  // Once there is a newer version, both kinds of check end alike: one log line and one modal
  // dialog.
  for (const bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual" : "automatic");
    tarn::testing::LogCapture log;
    checker->check(shell, manual);
    answerWith(newer("2.1.0", 12, "https://example.org/get"));
    EXPECT_EQ(plainLines(log), std::vector<std::string>{"update: 2.1.0 available"});
    ASSERT_EQ(host.overlays().size(), 1u);
    EXPECT_TRUE(host.overlays().back().modal);
    const UpdateDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->title, "Tarn Orrery Lite 2.1 is available");
    // 150 + 22 × 8, centred in the window.
    EXPECT_EQ(d->bounds, (gfx::Rect{440, 287, 1000, 613}));
    const std::vector<std::string> lines = d->noteLines();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines.front(), "\u2022  note 1");
    EXPECT_EQ(lines.back(), "\u2022  note 8");
    // Closed by hand, so the next round again finds exactly one overlay.
    host.closeOverlay();
  }
}

TEST(UpdateVersions, ShortVersionDropsOnlyAThirdZero) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"2.1.0", "2.1"}, {"2.0.0", "2.0"},   {"10.4.0", "10.4"},
      {"1.0", "1.0"},   {"2.1.3", "2.1.3"}, {"2.1.0.0", "2.1.0.0"},
      {"2.10", "2.10"}, {"0.0", "0.0"},     {".0", ".0"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shortVersion(c.in), c.out) << c.in;
}

// The card is 560 wide and 150 + 22 × n high, with n the notes shown, at most 8. Three notes give
// 216, so the top is (900 − 216) / 2 = 342 and the bottom 558. The buttons end 20 above the bottom
// edge and 22 short of the right one, 8 apart.
TEST_F(UpdateCheckTest, DialogTextsAndGeometry) {
  struct Case {
    const char* what;
    std::string date;
    int notes;
    std::string firstLine;
    gfx::Rect bounds, later, download;
  };
  const Case cases[] = {
      {"dated, no notes",
       "2026-11-02",
       0,
       "You have 1.0.6. Released 2026-11-02.",
       {440, 375, 1000, 525},
       {772, 473, 860, 505},
       {868, 473, 978, 505}},
      {"no date, three notes",
       "",
       3,
       "You have 1.0.6.",
       {440, 342, 1000, 558},
       {772, 506, 860, 538},
       {868, 506, 978, 538}},
      {"twelve notes",
       "2027-01-01",
       12,
       "You have 1.0.6. Released 2027-01-01.",
       {440, 287, 1000, 613},
       {772, 561, 860, 593},
       {868, 561, 978, 593}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes the update out of a temporary that lives until the end of this statement, so u must be
    // a value and not a reference.
    updates::Update u = *newer("3.0.1", c.notes, "https://example.org").update;
    u.date = c.date;
    // Built directly, without checker or host, so centerIn has to be called here before the bounds
    // mean anything.
    UpdateDialog d(shell, u);
    d.centerIn({0, 0, 1440, 900});
    EXPECT_EQ(d.title, "Tarn Orrery Lite 3.0.1 is available");
    EXPECT_EQ(d.firstLine(), c.firstLine);
    EXPECT_EQ(d.noteLines().size(), static_cast<std::size_t>(std::min(c.notes, 8)));
    EXPECT_EQ(d.bounds, c.bounds);
    EXPECT_EQ(d.laterButton()->bounds, c.later);
    EXPECT_EQ(d.downloadButton()->bounds, c.download);
    EXPECT_EQ(d.laterButton()->label, "Later");
    EXPECT_EQ(d.downloadButton()->label, "Download");
    EXPECT_EQ(d.downloadButton()->style, ui::ButtonStyle::Primary);
    EXPECT_EQ(d.laterButton()->style, ui::ButtonStyle::Secondary);
  }
}

TEST_F(UpdateCheckTest, ALongNoteIsElidedNeverWrapped) {
  updates::Update u = *newer("2.0.0", 0, "https://example.org").update;
  // One unbroken run of letters far wider than the card, followed by a short note that must keep
  // its own line.
  u.notes = {std::string(400, 'w'), "Faster export"};
  UpdateDialog d(shell, u);
  d.centerIn({0, 0, 1440, 900});
  const std::vector<std::string> lines = d.noteLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("\u2022  w"));
  EXPECT_TRUE(lines[0].ends_with("\u2026"));
  EXPECT_LE(ui::textWidth(lines[0], 0), d.contentRect().width());
  EXPECT_EQ(lines[1], "\u2022  Faster export");
}

// Four bytes to a pixel, with fractions cut off. The pointer leads into the surface's own memory,
// so it is valid only as long as the surface is.
const std::uint8_t* pixel(const gfx::Surface& s, float x, float y) {
  return reinterpret_cast<const std::uint8_t*>(s.pixels().row(static_cast<int>(y))) +
         static_cast<std::size_t>(x) * 4;
}

// Pixels of the box (window points, painted at scale 1) far from the colour
// of the card behind the text.
int inkIn(const gfx::Surface& s, float left, float top, float right, float bottom,
          const std::uint8_t* card) {
  int ink = 0;
  // The right and bottom edges are left out, so boxes stacked 22 apart share no row.
  for (float y = top; y < bottom; ++y)
    for (float x = left; x < right; ++x) {
      const std::uint8_t* p = pixel(s, x, y);
      // Sums the differences of three channels and ignores the fourth. A pixel off by 30 in each
      // gives 90 and is not counted; one more step in any channel makes it ink. The sum also makes
      // the channel order irrelevant.
      if (std::abs(p[0] - card[0]) + std::abs(p[1] - card[1]) + std::abs(p[2] - card[2]) > 90)
        ++ink;
    }
  return ink;
}

TEST_F(UpdateCheckTest, PaintsTheFirstLineAndEightNotes) {
  tarn::testing::LogCapture quiet;
  checker->check(shell, false);
  answerWith(newer("2.1.0", 12, "https://example.org"));
  UpdateDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  // The format is named because pixel() relies on four bytes to a pixel.
  auto surface = gfx::Surface::make(1440, 900, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  ASSERT_TRUE(surface);
  surface->canvas().clear({0, 0, 0, 1});
  host.paint(surface->canvas(), 1);

  const gfx::Rect c = d->contentRect();
  // The card right of the short note texts.
  const std::uint8_t* card = pixel(*surface, c.right - 4, c.top + 40);
  // Left of the buttons, so only text can mark these boxes.
  const float right = c.left + 120;
  EXPECT_GT(inkIn(*surface, c.left, c.top, right, c.top + 20, card), 20) << "first line";
  // Notes start 30 below the content's top, 22 apart. The ninth round looks at 30 + 22 × 8 = 206,
  // where one note too many would land, and there not a single pixel may differ.
  for (int k = 0; k < 9; ++k) {
    const float top = c.top + 30 + 22 * k;
    const int ink = inkIn(*surface, c.left, top, right, top + 22, card);
    if (k < 8)
      EXPECT_GT(ink, 20) << "note " << k + 1;
    else
      EXPECT_EQ(ink, 0) << "a ninth note was drawn";
  }
}

TEST_F(UpdateCheckTest, KeysAndButtons) {
  const std::string address = "https://example.org/tarn/2.1.0";
  struct Case {
    const char* what;
    // Rows with a key ignore onDownload; it matters only when the key is 0.
    int key;         // 0: click a button instead
    bool onDownload; // which button is clicked
    bool opens;
    bool closes;
  } cases[] = {
      {"Enter", platform::Key::Enter, false, true, true},
      {"Escape", platform::Key::Escape, false, false, true},
      {"Space", platform::Key::Space, false, false, false},
      {"Download", 0, true, true, true},
      {"Later", 0, false, false, true},
  };
  tarn::testing::LogCapture quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    opened.clear();
    checker->check(shell, false);
    answerWith(newer("2.1.0", 2, address));
    UpdateDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    // The dialog may be gone after this, so d is not used again below.
    if (c.key)
      sendKey(c.key);
    else
      click(c.onDownload ? d->downloadButton() : d->laterButton());
    using Launches = std::vector<std::vector<std::string>>;
    // The address is an argument of its own, compared whole, so nothing may be added to it or
    // split off.
    const Launches expected = c.opens ? Launches{{"xdg-open", address}} : Launches{};
    EXPECT_EQ(opened, expected);
    EXPECT_EQ(host.overlays().empty(), c.closes);
    // Space leaves the dialog open, and it would otherwise still lie under the next round's.
    if (!c.closes) host.closeOverlay();
  }
}

TEST_F(UpdateCheckTest, OnlyHttpsAddressesReachTheBrowser) {
  // The prefix has to match exactly: capitals, a leading space or a leading dash are enough to be
  // refused, as is an empty address.
  const char* refused[] = {
      "http://example.org/get", "file:///etc/passwd",
      "HTTPS://example.org",    " https://example.org",
      "-https://example.org",   "javascript:alert(1)",
      "/usr/bin/xterm",         "",
  };
  for (const char* address : refused) {
    SCOPED_TRACE(address);
    tarn::testing::LogCapture log;
    opened.clear();
    checker->check(shell, false);
    answerWith(newer("2.1.0", 0, address));
    ASSERT_NE(dialog(), nullptr);
    sendKey(platform::Key::Enter);
    EXPECT_TRUE(opened.empty());
    // Enter closes the dialog even though nothing was opened.
    EXPECT_TRUE(host.overlays().empty());
    const std::vector<std::string> lines = plainLines(log);
    // The first line announces the version when the dialog opens; the second is the refusal.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "update: download address is not https, not opened: " + std::string(address));
  }
  // A line break in the address cannot split the log line.
  tarn::testing::LogCapture log;
  checker->check(shell, false);
  answerWith(newer("2.1.0", 0, "ftp://a\nupdate: 9.9.9 available"));
  sendKey(platform::Key::Enter);
  // The line break comes out as a question mark. Had it split the entry, the last line would be
  // the made-up "update: 9.9.9 available", which looks just like a real announcement.
  EXPECT_EQ(plainLines(log).back(),
            "update: download address is not https, not opened: ftp://a?update: 9.9.9 available");
}

} // namespace
} // namespace update_check_test
} // namespace tarn::app

#pragma once
// The notice of a newer version: what it brings and a button that opens its
// download page in the browser. The program downloads nothing itself.
#include "app/updates/update_client.h"
#include "ui/dialog.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarn::ui {
class Button;
}

namespace tarn::app {

class ShellHost;

// The version as a title shows it: a final ".0" of an "a.b.0" text dropped.
std::string shortVersion(std::string_view version);

class UpdateDialog : public ui::Dialog {
public:
  static constexpr int kShownNotes = 8;

  UpdateDialog(ShellHost& host, updates::Update update);
  ~UpdateDialog() override;

  void layout() override;
  void paint(ui::Painter& painter) override;
  // Enter downloads; every other key passes, so Escape closes through the host.
  bool onKeyDown(const ui::KeyEvent& key) override;

  // Opens the download address when it is an https address (anything else
  // is logged and not opened), then closes the dialog.
  void startDownload();
  // "You have 1.0.6. Released <date>." without the release part when the
  // date is empty.
  std::string firstLine() const;
  // The note lines as drawn: bullet, two spaces, the note shortened to the
  // content's width; the first eight notes only.
  std::vector<std::string> noteLines() const;

  // The two buttons, for the tests.
  ui::Button* laterButton() const { return later_; }
  ui::Button* downloadButton() const { return download_; }

private:
  updates::Update update_;
  ui::Button* later_ = nullptr;
  ui::Button* download_ = nullptr;
};

} // namespace tarn::app

#pragma once
// "Third-Party Licenses": the notices of the software and fonts of others
// that the program carries, listed by "assets/licenses/index.txt" beside the
// executable. The list on the left, the chosen notice word-wrapped in a
// monospaced face on the right.
#include "ui/button.h"
#include "ui/dialog.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tarn::app {

struct LicenseEntry {
  std::string file;
  std::string title;
};

// The whole file as bytes, a leading UTF-8 byte-order mark dropped; empty
// when it cannot be read.
std::string readTextFile(const std::string& path);
// "file.txt Title" lines; lines without a ".txt" first word or a blank are
// skipped; a line of a name and blanks alone is titled by the name.
std::vector<LicenseEntry> parseLicenseIndex(const std::string& text);
// The text split at line feeds (one carriage return per line dropped, tabs
// as blanks), each line broken to at most `columns` characters: at its last
// blank when that lies at least half way, else at `columns`.
std::vector<std::string> wrapNotice(const std::string& text, std::size_t columns);

class LicensesDialog : public ui::Dialog {
public:
  struct Row {
    gfx::Rect rect;
    std::size_t index = 0;
  };

  // `folder` empty: "assets/licenses/" beside the executable.
  explicit LicensesDialog(std::string folder = {});
  ~LicensesDialog() override;

  void select(std::size_t index);
  gfx::Rect listRect() const;
  gfx::Rect textRect() const;

  void layout() override;
  void paint(ui::Painter& painter) override;
  bool onMouseDown(const ui::MouseEvent& m) override;
  bool onWheel(const ui::MouseEvent& m) override;
  bool onKeyDown(const ui::KeyEvent& key) override;

  // ---- the dialog's state, for its tests ----
  // The folder the notices are read from and its index's entries.
  const std::string& folder() const { return folder_; }
  const std::vector<LicenseEntry>& entries() const { return entries_; }
  // The entry shown, its text and that text's wrapped lines.
  std::size_t selected() const { return selected_; }
  const std::string& text() const { return text_; }
  const std::vector<std::string>& lines() const { return lines_; }
  float listScroll() const { return listScroll_; }
  float textScroll() const { return textScroll_; }
  // The list rows the last paint laid out.
  const std::vector<Row>& rows() const { return rows_; }

private:
  std::string folder_;
  std::vector<LicenseEntry> entries_;
  std::size_t selected_ = 0;
  std::vector<std::string> lines_;
  float wrapWidth_ = -1;
  std::string text_;
  float listScroll_ = 0;
  float textScroll_ = 0;
  std::vector<Row> rows_;
  ui::Button* openFolderButton_ = nullptr;
  ui::Button* doneButton_ = nullptr;

  void rewrap();
  float maxListScroll() const;
  float maxTextScroll() const;
};

} // namespace tarn::app

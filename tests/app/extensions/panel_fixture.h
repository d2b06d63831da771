#pragma once
// Extension panels over loose parts and the real script engine, on
// extension folders that the tests write; the panel's tree can come from a
// JSON literal the script returns as it is. The script host is the headless
// one: the application's host serves the whole state (saving, opening,
// rendering, jobs), and the scripts these panels run ask nothing of it.
#include "app/extensions/script_panel.h"
#include "app/loose_parts.h"
#include "app/state/commands.h"
#include "media/image.h"
#include "scoped_env.h"
#include "script/engine.h"
#include "script/package/certificate.h"
#include "script/package/writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::app::testing {

// The quiet status commands with the log kept: the lines a panel writes
// about its extension are what several tests check.
class LoggedStatus final : public StatusCommands {
public:
  explicit LoggedStatus(QuietCommands& quiet) : quiet_(quiet) {}

  void setStatus(std::string text) override { quiet_.setStatus(std::move(text)); }
  void log(std::string_view line) const override { lines.emplace_back(line); }
  std::string productDir() const override { return quiet_.productDir(); }
  WindowServices& windowServices() const override { return quiet_.windowServices(); }

  mutable std::vector<std::string> lines;

private:
  QuietCommands& quiet_;
};

// `commands` with `status` answering the status line and the log.
inline PanelCommands withStatus(const PanelCommands& c, StatusCommands& status) {
  return {status,      c.time,     c.layers,      c.project,     c.rendering, c.sound,
          c.pictures,  c.analysis, c.viewerTools, c.fileDialogs, c.clipboard, c.edits,
          c.comps,     c.cache,    c.items,       c.footage,     c.picks,     c.scripts,
          c.selecting, c.proxies,  c.history,     c.navigating};
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A package signed with the key of a certificate made for the test.
inline std::string signedPackage(const std::map<std::string, std::string>& files) {
  pkg::Publisher who{"Ann", "Works", "ann@example.org", ""};
  pkg::Publisher publisher;
  pkg::Secret secret;
  std::string error;
  if (!pkg::readCertificate(pkg::createCertificate(who, "pw"), "pw", publisher, secret, error))
    throw std::runtime_error("the test certificate does not open: " + error);
  std::string bytes = pkg::writePackage(files, &publisher, &secret, error, false);
  if (bytes.empty()) throw std::runtime_error("the test package is not written: " + error);
  return bytes;
}

// Too little memory for the script API itself to start.
inline constexpr std::size_t kTooSmallToStart = 1;

class ExtensionPanelTest : public LooseTest {
protected:
  LoggedStatus status{quiet};
  std::vector<std::string>& logLines = status.lines;
  // What the panels are made with: the loose context, its log kept.
  PanelContext panelContext{parts.parts(), withStatus(quiet.commands(), status)};

  // What the panels made from now on are held to; a runaway call stops
  // sooner than in the program.
  ScriptLimits limits{.callSeconds = 2};

  std::filesystem::path folder() const { return std::filesystem::path(dir.str()) / "dev" / "demo"; }

  ExtensionManifest folderManifest(const std::string& id = "com.demo") const {
    ExtensionManifest m;
    m.id = id;
    m.name = "Demo";
    m.folder = folder().generic_string() + "/";
    return m;
  }

  // A panel over an extension folder whose main script is `text`.
  std::unique_ptr<ScriptPanel> folderPanel(const std::string& text,
                                           const std::string& id = "com.demo") {
    writeText(folder() / "main.js", text);
    return std::make_unique<ScriptPanel>(panelContext, folderManifest(id), limits);
  }

  // A panel whose script renders `tree` (a JSON literal, which is also
  // JavaScript), rendered once and given `bounds`, which lays it out.
  std::unique_ptr<ScriptPanel> treePanel(const std::string& tree, const gfx::Rect& bounds) {
    auto panel = folderPanel("tarn.ui.panel(function () { return " + tree + "; });");
    panel->render();
    EXPECT_EQ(panel->stopMessage(), "");
    panel->setBounds(bounds);
    return panel;
  }

  // "picture.png" in the extension folder: 8 × 4 pixels of kPictureRgba.
  static constexpr std::uint8_t kPictureRgba[4] = {0x28, 0xa0, 0xdc, 0xff};
  void writePicture() {
    media::VideoFrame picture;
    picture.width = 8;
    picture.height = 4;
    for (int i = 0; i < 32; ++i)
      picture.pixels8.insert(picture.pixels8.end(), std::begin(kPictureRgba),
                             std::end(kPictureRgba));
    std::filesystem::create_directories(folder());
    ASSERT_TRUE(media::savePng((folder() / "picture.png").string(), picture));
  }

  // The answer of a global function the script defined for the test.
  static std::string ask(ScriptPanel& panel, const std::string& function,
                         const std::vector<std::string>& args = {}) {
    std::string reply;
    EXPECT_TRUE(panel.callFunction(function, args, &reply)) << panel.stopMessage();
    return reply;
  }

  // Lays the panel out so that its tree, one node asking for no height,
  // fills `r`: the panel keeps a margin of 10 around its tree.
  static void placeTree(ScriptPanel& panel, const gfx::Rect& r) {
    constexpr float kMargin = 10;
    panel.setBounds({r.left - kMargin, r.top - kMargin, r.right + kMargin, r.bottom + kMargin});
    EXPECT_EQ(panel.root().rect, r);
  }

  std::string itemName() const { return parts.doc.project.items.front().name; }
  std::vector<std::string> stepNames() const {
    std::vector<std::string> out;
    for (const auto& step : parts.doc.history())
      out.push_back(step.name);
    return out;
  }

  tarn::testing::ScopedEnv data{"LOCALAPPDATA", dir.str() + "/data"};
};

} // namespace tarn::app::testing

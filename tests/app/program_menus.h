#pragma once
// What the program tests that walk the menu bar share: the open menu, a row
// by its label and the point at the middle of a rectangle; and a package
// signed with a key of a certificate made for the test.
#include "gfx/types.h"
#include "script/package/certificate.h"
#include "script/package/writer.h"
#include "ui/button.h"
#include "ui/host.h"
#include "ui/menu.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarn::testing {

inline ui::Menu* topMenu(ui::Host& host) {
  return host.overlays().empty() ? nullptr
                                 : dynamic_cast<ui::Menu*>(host.overlays().back().widget.get());
}

inline int rowOf(const ui::Menu& menu, const std::string& label) {
  for (std::size_t i = 0; i < menu.items.size(); ++i)
    if (menu.items[i].label == label) return static_cast<int>(i);
  return -1;
}

inline gfx::Point centre(const gfx::Rect& r) {
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The middle of the row labelled `label` in `menu`, or none (also when no
// menu is open).
inline std::optional<gfx::Point> rowCentre(const ui::Menu* menu, const std::string& label) {
  if (!menu) return std::nullopt;
  const int row = rowOf(*menu, label);
  if (row < 0) return std::nullopt;
  return centre(menu->itemRect(row));
}

// The middle of the menu bar's title labelled `label`, or none.
inline std::optional<gfx::Point> titleCentre(const std::vector<ui::Button*>& titles,
                                             const std::string& label) {
  for (const ui::Button* b : titles)
    if (b->label == label) return centre(b->bounds);
  return std::nullopt;
}

inline std::string signedPackage(const std::map<std::string, std::string>& files) {
  pkg::Publisher who{"Ann", "Works", "ann@example.org", ""};
  const std::string certificate = pkg::createCertificate(who, "pw");
  pkg::Publisher publisher;
  pkg::Secret secret;
  std::string error;
  EXPECT_TRUE(pkg::readCertificate(certificate, "pw", publisher, secret, error)) << error;
  const std::string bytes = pkg::writePackage(files, &publisher, &secret, error, false);
  EXPECT_FALSE(bytes.empty()) << error;
  return bytes;
}

} // namespace tarn::testing

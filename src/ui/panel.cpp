/*
 * Stores a panel's id and title, and answers the theme's panel colour as the default card fill.
 */
#include "ui/panel.h"

#include "ui/theme.h"

#include <utility>

namespace tarn::ui {

Panel::Panel(std::string panelId, std::string panelTitle)
    : id(std::move(panelId)), title(std::move(panelTitle)) {}

Panel::~Panel() = default;

std::uint32_t Panel::background() const {
  return theme().panel;
}

} // namespace tarn::ui

/*
 * Looks up a colour of the current theme by number through a table of member pointers, so each
 * call reads the theme afresh.
 */
#include "app/grade/grade_palette.h"

#include "ui/theme.h"

#include <iterator>

namespace tarn::app {

namespace grade_paint {

std::uint32_t colour(int n) {
  using T = ui::Theme;
  // Callers pass bare numbers, so a new entry belongs at the end; entry 9 is a gap and gives 0.
  static constexpr std::uint32_t T::*kWords[] = {
      &T::window,       &T::panel,        &T::viewer,          &T::raised,       &T::control,
      &T::controlHover, &T::popup,        &T::hairline,        &T::outline,      nullptr,
      &T::cardShadow,   &T::popupShadow,  &T::hover,           &T::selection,    &T::dim,
      &T::overlay,      &T::overlayHover, &T::overlayHairline, &T::text,         &T::text2,
      &T::text3,        &T::textDisabled, &T::accent,          &T::accentBright, &T::onAccent,
      &T::value};
  if (n < 0 || n >= static_cast<int>(std::size(kWords)) || !kWords[n]) return 0;
  return ui::theme().*kWords[n];
}

} // namespace grade_paint

} // namespace tarn::app

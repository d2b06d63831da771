// The rows under a property's own row: the point rows of an unfolded path
// and, per modifier, its header, its settings and their special editors.
#include "app/properties/property_ui.h"
#include "app/properties/value_text.h"
#include "app/state/app_state.h"
#include "ui/painter.h"
#include "ui/text_field.h"
#include "ui/text_paint.h"
#include "ui/widget.h"

#include <algorithm>
#include <string>

namespace tarn::app {
namespace {

constexpr ui::FontRole kFontRegular = 0, kFontMono = 5;
enum : int { cBox = 3, cBoxHover = 4, cText2 = 19, cValue = 25 };

} // namespace

float PropertyUi::paintPathPoints(ui::Painter& painter, AppState& app, const core::PropertyRef& ref,
                                  const gfx::Rect& rect, float indent, float valueX,
                                  std::vector<Row>& rows) {
  const core::Property* p = app.project.findProperty(ref);
  if (!p || !std::holds_alternative<core::Path>(p->value) || !app.expandedPaths.count(ref.key()))
    return 0;
  const core::Value own = p->keyframeValueAt(app.currentTime());
  const auto* path = std::get_if<core::Path>(&own);
  if (!path) return 0;
  const core::Layer* layer = app.project.findLayer(ref.comp, ref.layer);
  const int perPoint =
      layer && layer->kind == core::LayerKind::Polyline3D && ref.effect == 0 ? 3 : 2;
  const float h = rect.height(), x0 = rect.left + indent;
  float y = rect.top;
  for (std::size_t point = 0; point < path->vertices.size(); ++point) {
    painter.drawText("Point " + std::to_string(point + 1), {x0 + 42, y, valueX - 6, y + h},
                     kFontRegular, themeColour(cText2));
    Row row;
    row.ref = ref;
    row.rect = {rect.left, y, rect.right, y + h};
    row.firstComponent = 3 * static_cast<int>(point) + 1;
    float x = valueX;
    for (int i = 0; i < perPoint; ++i) {
      const int component = row.firstComponent + i;
      const std::string text = componentText(app, ref, *p, own, component);
      const float w = std::max(44.0f, ui::textWidth(text, kFontMono) + 14);
      const gfx::Rect box{x, y + 3, x + w, y + h - 3};
      row.boxes.push_back(box);
      if (editsInline(ref, component)) {
        placeInline({x, y + 3, x + std::max(64.0f, w + 16), y + h - 3});
      } else {
        const bool scrubbing = scrub.active && scrub.ref == ref && scrub.component == component;
        painter.fillRoundRect(box, 6,
                              themeColour(scrubbing || box.contains(mouse) ? cBoxHover : cBox));
        painter.drawText(text, {x + 7, y, x + w - 7, y + h}, kFontMono, themeColour(cValue),
                         ui::Align::Right);
      }
      x += w + 5;
    }
    rows.push_back(std::move(row));
    y += h;
  }
  return y - rect.top;
}

} // namespace tarn::app

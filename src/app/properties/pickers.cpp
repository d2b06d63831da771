/*
 * Builds the popups that choose a colour, font family, font style, HDRI or material preset, and
 * writes the choice to the document. Each open method first makes sure that the host, its root and
 * the property exist, reads the current value and pushes an overlay. The callbacks outlive that
 * call, so they capture the context and the property reference, not a property pointer, and ask
 * for the current time when they run. Family and style choices go through applyFont and
 * applyStyle, which keep the two compatible across the selection. File choices store their target
 * first and then open a dialog, whose answer arrives elsewhere.
 */
#include "app/properties/pickers.h"

#include "app/properties/property_ui.h"
#include "app/properties/value_menus.h"
#include "app/state/panel_context.h"
#include "core/model/asset_presets.h"
#include "core/model/effect_def.h"
#include "platform/window.h"
#include "text/font_library.h"
#include "ui/color_picker.h"
#include "ui/host.h"
#include "ui/list_picker.h"
#include "ui/menu.h"
#include "ui/widget.h"

#include <algorithm>

namespace tarn::app {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Tells a file path from a preset name in the HDRI and preset menus; both kinds of slash count.
bool hasSeparator(const std::string& s) {
  return s.find_first_of("/\\") != std::string::npos;
}

std::string afterLastSeparator(const std::string& s) {
  const auto cut = s.find_last_of("/\\");
  return cut == std::string::npos ? s : s.substr(cut + 1);
}

// An empty action is allowed and is used for the ticked entry that only shows the current file.
ui::MenuItem item(std::string label, bool checked, std::function<void()> action) {
  ui::MenuItem i;
  i.label = std::move(label);
  i.checked = checked;
  i.action = std::move(action);
  return i;
}

// Callers check host.root() beforehand, since it is dereferenced here. The menu is placed before
// it is pushed, because the move leaves the local pointer null.
void showMenu(ui::Host& host, std::vector<ui::MenuItem> items, const gfx::Rect& anchor) {
  auto menu = std::make_unique<ui::Menu>(std::move(items));
  menu->showBelow(anchor, host.root()->bounds);
  host.pushOverlay(std::move(menu), false);
}

// A file chooser of one file; its answer comes back through onDialogResult.
void askForFile(const PanelContext& ctx, int kind, platform::FileFilter filter) {
  ctx.fileDialogs().showOpenFileDialog(kind, false, {std::move(filter)});
}

} // namespace

std::vector<std::string> fontStyles(const std::string& family) {
  return render::fontsOf(services::currentServices()).styles(family);
}

// Only the match changes, so layer and effect stay those of the style. A parameter definition that
// names a font parameter leads to it; everything else leads to the layer's "text.font".
core::PropertyRef fontPropertyOf(const core::PropertyRef& styleRef) {
  core::PropertyRef out = styleRef;
  const core::ParamDef* def = core::findParamDef(styleRef.match);
  out.match = def && def->fontParam ? def->fontParam : "text.font";
  return out;
}

// Definitions link a style to its font but not the reverse, so the effect's parameters are
// searched for the one whose fontParam is this font. When none is found, the result is
// "text.style" with the effect still set, which need not exist; applyFont therefore looks it up
// before using it.
core::PropertyRef stylePropertyOf(const core::Project& project, const core::PropertyRef& fontRef) {
  core::PropertyRef out = fontRef;
  out.match = "text.style";
  if (fontRef.effect == 0) return out;
  const core::Layer* layer = project.findLayer(fontRef.comp, fontRef.layer);
  const core::EffectInstance* fx = layer ? layer->findEffect(fontRef.effect) : nullptr;
  const core::EffectDef* def = fx ? core::findEffectDef(fx->effect) : nullptr;
  if (!def) return out;
  for (const core::ParamDef& p : def->params)
    if (p.fontParam && fontRef.match == p.fontParam) out.match = p.match;
  return out;
}

std::string textValueAt(const core::Project& project, const core::PropertyRef& ref, core::Time t) {
  const core::Property* p = project.findProperty(ref);
  if (!p) return {};
  const core::Value v = p->keyframeValueAt(t);
  const auto* s = std::get_if<std::string>(&v);
  return s ? *s : std::string();
}

void applyFont(const PanelContext& ctx, const core::PropertyRef& ref, const std::string& family,
               core::Time t, const StylesOf& stylesOf) {
  const std::vector<core::PropertyRef> targets = selectionTargets(ctx, ref);
  // Read once, as all targets get the same family. An empty list, also the result of a missing
  // stylesOf, leaves the styles as they are.
  const std::vector<std::string> styles = stylesOf ? stylesOf(family) : std::vector<std::string>();
  core::Document::UndoGroup group(ctx.doc(), "Change Font");
  for (const core::PropertyRef& target : targets) {
    ctx.doc().setValue(target, family, t);
    // The style property is found per target, because a target may belong to an effect with its
    // own style parameter.
    const core::PropertyRef s = stylePropertyOf(ctx.doc().project, target);
    if (!ctx.doc().project.findProperty(s) || styles.empty()) continue;
    // A style the family has is kept. With the styles Regular and Bold, Bold stays and Italic
    // becomes Regular; with Light and Bold, Italic becomes Light, the first in the list.
    // styles.front() is valid because an empty list was skipped above.
    if (!contains(styles, textValueAt(ctx.doc().project, s, t)))
      ctx.doc().setValue(s, contains(styles, "Regular") ? std::string("Regular") : styles.front(),
                         t);
  }
}

void applyStyle(const PanelContext& ctx, const core::PropertyRef& ref, const std::string& style,
                core::Time t, const StylesOf& stylesOf) {
  const std::vector<core::PropertyRef> targets = selectionTargets(ctx, ref);
  core::Document::UndoGroup group(ctx.doc(), "Change Style");
  for (const core::PropertyRef& target : targets) {
    // Targets on the layer of ref are written without a check, as the style was offered for that
    // layer's family. On other layers the target's own family decides, and without stylesOf
    // nothing is checked.
    if (target.layer != ref.layer && stylesOf) {
      const std::string family = textValueAt(ctx.doc().project, fontPropertyOf(target), t);
      if (!contains(stylesOf(family), style)) continue;
    }
    ctx.doc().setValue(target, style, t);
  }
}

// The folder is cut off before the extension, so a dot in a folder name is not taken for one. Only
// the last dot counts: "sky.d/Dawn.v2.hdr" gives "Dawn.v2", and a name without a dot stays whole.
std::string hdriDisplayName(const std::string& text) {
  std::string name = afterLastSeparator(text);
  if (const auto dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  return name;
}

void PropertyUi::openColorPicker(const PanelContext& ctx, const core::PropertyRef& ref,
                                 const gfx::Rect& anchor) {
  ui::Host* host = owner_ ? owner_->host() : nullptr;
  const core::Property* p = ctx.doc().project.findProperty(ref);
  if (!host || !host->root() || !p) return;
  const core::Value v = p->keyframeValueAt(ctx.time().currentTime());
  const auto* c = std::get_if<core::Color>(&v);
  if (!c) return;
  // Begun after the last early return, because only the picker's closing callback ends this group.
  // All colours tried while the picker is open fall between the two.
  ctx.doc().beginUndoGroup("Change " + p->name.str());
  auto picker = std::make_unique<ui::ColorPicker>(
      gfx::Color4f{float(c->r), float(c->g), float(c->b), float(c->a)},
      [ctx, ref](gfx::Color4f colour) {
        setValueOnSelection(ctx, ref, core::Color{colour.r, colour.g, colour.b, colour.a},
                            ctx.time().currentTime(), "Change Value");
      },
      [ctx] { ctx.doc().endUndoGroup(); });
  picker->showBelow(anchor, host->root()->bounds);
  host->pushOverlay(std::move(picker), false);
}

void PropertyUi::openFontPicker(const PanelContext& ctx, const core::PropertyRef& ref,
                                const gfx::Rect& anchor) {
  ui::Host* host = owner_ ? owner_->host() : nullptr;
  const core::Property* p = ctx.doc().project.findProperty(ref);
  if (!host || !host->root() || !p) return;
  // The preview callback below captures this by reference, so the library has to outlive the
  // picker; it belongs to the services, not to this call.
  render::FontLibrary& library = render::fontsOf(services::currentServices());
  auto picker = std::make_unique<ui::ListPicker>(
      library.families(), textValueAt(ctx.doc().project, ref, ctx.time().currentTime()),
      [ctx, ref](const std::string& family) {
        applyFont(ctx, ref, family, ctx.time().currentTime(), fontStyles);
      },
      [&library](const std::string& family) { return library.typeface(family, "Regular"); });
  picker->placeBelow(anchor, host->root()->bounds);
  host->pushOverlay(std::move(picker), false);
}

void PropertyUi::openStyleMenu(const PanelContext& ctx, const core::PropertyRef& ref,
                               const gfx::Rect& anchor) {
  ui::Host* host = owner_ ? owner_->host() : nullptr;
  if (!host || !host->root() || !ctx.doc().project.findProperty(ref)) return;
  const core::Time t = ctx.time().currentTime();
  const std::string current = textValueAt(ctx.doc().project, ref, t);
  const core::PropertyRef font = fontPropertyOf(ref);
  // When no family property exists, the menu lists the styles of Arial.
  const std::string family = ctx.doc().project.findProperty(font)
                                 ? textValueAt(ctx.doc().project, font, t)
                                 : std::string("Arial");
  std::vector<ui::MenuItem> items;
  for (const std::string& style : fontStyles(family))
    items.push_back(item(style, style == current, [ctx, ref, style] {
      // The time is read again on the click, so the style goes to where the playhead is then, not
      // where it was when the menu opened.
      applyStyle(ctx, ref, style, ctx.time().currentTime(), fontStyles);
    }));
  showMenu(*host, std::move(items), anchor);
}

void PropertyUi::openHdriMenu(const PanelContext& ctx, const core::PropertyRef& ref,
                              const gfx::Rect& anchor) {
  ui::Host* host = owner_ ? owner_->host() : nullptr;
  if (!host || !host->root() || !ctx.doc().project.findProperty(ref)) return;
  const std::string current = textValueAt(ctx.doc().project, ref, ctx.time().currentTime());
  std::vector<ui::MenuItem> items;
  // A path matches no preset, so without this entry the menu would show no tick. It has no action,
  // since it is already the value.
  if (hasSeparator(current)) {
    items.push_back(item(hdriDisplayName(current), true, {}));
    items.push_back(ui::MenuItem::makeSeparator());
  }
  // The label is the shortened name, but the comparison and the written value use the full preset
  // string.
  for (const std::string& preset : core::hdriPresetNames())
    items.push_back(item(hdriDisplayName(preset), preset == current, [ctx, ref, preset] {
      ctx.doc().setValue(ref, preset, ctx.time().currentTime());
    }));
  // The separator is left out when nothing precedes it, so Browse never starts with a line above
  // it.
  if (!items.empty()) items.push_back(ui::MenuItem::makeSeparator());
  items.push_back(item("Browse…", false, [ctx, ref] {
    // The target has to be stored before the dialog opens, as the request itself carries only a
    // kind number and a filter, not the property.
    ctx.dialogs().setHdriDialogTarget(ref);
    askForFile(ctx, 9, {"HDRI", "exr;hdr"});
  }));
  showMenu(*host, std::move(items), anchor);
}

void PropertyUi::openPresetMenu(const PanelContext& ctx, const core::PropertyRef& ref,
                                const gfx::Rect& anchor) {
  ui::Host* host = owner_ ? owner_->host() : nullptr;
  if (!host || !host->root() || !ctx.doc().project.findProperty(ref)) return;
  const std::string current = textValueAt(ctx.doc().project, ref, ctx.time().currentTime());
  std::vector<ui::MenuItem> items;
  if (hasSeparator(current)) {
    // A texture set's file is named after its material: Brick_Wall_2K.zip shows Brick.
    const std::string name = hdriDisplayName(current);
    // Without an underscore find gives npos and substr keeps the whole name, so Brick.zip also
    // shows Brick.
    items.push_back(item(name.substr(0, name.find('_')), true, {}));
    items.push_back(ui::MenuItem::makeSeparator());
  }
  for (const std::string& preset : core::materialPresetNames())
    items.push_back(item(preset, preset == current, [ctx, ref, preset] {
      // Writes this property alone, unlike the font and style choices, which go to all selection
      // targets.
      ctx.doc().setValue(ref, preset, ctx.time().currentTime());
    }));
  if (!items.empty()) items.push_back(ui::MenuItem::makeSeparator());
  items.push_back(item("Custom…", false, [ctx, ref] {
    // Stored first for the same reason as the HDRI target, but in a slot of its own, which goes
    // with dialog kind 8.
    ctx.dialogs().setTextureDialogTarget(ref);
    askForFile(ctx, 8, {"Texture set (zip or image)", "zip;jpg;jpeg;png"});
  }));
  showMenu(*host, std::move(items), anchor);
}

} // namespace tarn::app

// The rows under an open layer: revealed rows, or the full tree of groups
// (Transform, contents, Text Animator, Geometry, Material, Physics, Effects)
// with property rows, their keyframes and the rows below them.
#include "app/timeline/timeline_panel.h"

#include "app/widgets/paint_helpers.h"
#include "core/editing/param_visibility.h"
#include "core/io/qta_presets.h"
#include "core/model/effect_def.h"
#include "core/model/effect_queries.h"
#include "core/model/layer_rules.h"
#include "core/model/layer_size.h"
#include "core/model/property_rules.h"
#include "core/model/property_sets.h"
#include "ui/icons.h"
#include "ui/painter.h"
#include "ui/text_paint.h"

#include <algorithm>

namespace tarn::app {
namespace {

using timeline_detail::theme;

// Distance from the panel's left edge to the values, the same for every row whatever its indent,
// so that values line up.
constexpr float kValueColumn = 190;

// Refs name a property by ids and match string instead of pointing at it, so they can be kept for
// a later click. An effect id of 0 stands for the layer's own properties.
std::vector<core::PropertyRef> refsOf(core::ObjectId comp, core::ObjectId layer,
                                      core::ObjectId effect,
                                      const std::vector<const core::Property*>& list) {
  std::vector<core::PropertyRef> out;
  for (const core::Property* p : list)
    out.push_back({comp, layer, effect, std::string(p->match)});
  return out;
}

} // namespace

// Joins the sides that are in use, each as "In: " or "Out: ", the order's name, a dot and the
// switched-on channels. A layer with neither side in use gives an empty string.
std::string textAnimatorSummary(const core::qta::Setup& setup) {
  std::string summary;
  const std::vector<std::string>& orders = core::qta::orderNames();
  for (int side = 0; side < 2; ++side) {
    const core::qta::Side& s = side == 0 ? setup.in : setup.out;
    // follower indexes the order names, so it is checked against both ends of that list as well as
    // against the "none" value.
    if (s.follower < 0 || s.follower >= core::qta::kFollowerNone ||
        static_cast<std::size_t>(s.follower) >= orders.size())
      continue;
    std::string channels;
    for (int c = 0; c < core::qta::kChannelCount; ++c) {
      if (!s.params[static_cast<std::size_t>(c)].on) continue;
      if (!channels.empty()) channels += ", ";
      channels += core::qta::channelLabel(c);
    }
    // A side with an order but no channel switched on is left out, label included.
    if (channels.empty()) continue;
    if (!summary.empty()) summary += "   ";
    summary += (side == 0 ? "In: " : "Out: ") + orders[static_cast<std::size_t>(s.follower)] +
               " \u00b7 " + channels;
  }
  return summary;
}

// One pass over a layer's tree; keeps the cursor and the layout names.
struct TimelinePanel::TreePainter {
  // The panel, painter, layer and comp are held by reference, so a TreePainter is good only for
  // the paint call that built it.
  TimelinePanel& panel;
  ui::Painter& painter;
  const core::Layer& layer;
  const core::CompData& comp;
  // The shared cursor: each method paints at y and then moves it down by the height it used. The
  // order of calls is therefore the order on screen, and a row that forgot to advance would be
  // painted over by the next.
  float y;
  float L, timeX0, x3D, N;
  core::Time now;
  core::ObjectId compId;
  PanelContext& ctx() { return panel.ctx_; }

  core::PropertyRef ref(core::ObjectId effect, std::string_view key) const {
    return {compId, layer.id, effect, std::string(key)};
  }

  // A group heading; answers whether the group is open.
  bool heading(const std::string& name, float indent, int colour, const std::string& prefix,
               const std::vector<core::PropertyRef>& resets, const std::string& label = {}) {
    // The key holds the layer id and the prefix, so equal names open separately: "7:Transform" for
    // layer 7, "7:12:Glow" for a group of its effect 12. A translated or shortened label does not
    // enter the key.
    const std::string key = std::to_string(layer.id) + ":" + prefix + name;
    const float t = L + indent;
    const gfx::Point mouse = panel.hoverPoint_;
    const bool hot = gfx::Rect{t - 4, y, t + 140, y + 22}.contains(mouse);
    // Only open groups are in the set, so a group not yet touched is closed.
    const bool open = panel.expandedGroups_.count(key) > 0;
    ui::drawIcon(painter, static_cast<ui::Icon>(open ? 16 : 15), {t, y, t + 14, y + 22},
                 theme(hot ? 18 : 19), 10);
    const std::string& title = label.empty() ? name : label;
    painter.drawText(title, {t + 16, y, t + 176, y + 22}, 1, theme(colour == 21 ? 21 : 18));
    // With an empty list the heading has no reset button; locked groups rely on this.
    if (!resets.empty()) {
      const float x = t + 16 + ui::textWidth(title, 1) + 6;
      const gfx::Rect button = paintResetButton(painter, x, y, 22, mouse);
      panel.resetButtons_.push_back({button, resets, {}});
    }
    // The clickable area runs to the end of the name column, wider than the area that lights up
    // under the pointer.
    panel.groupHeaders_.push_back({key, {t - 4, y, timeX0, y + 22}});
    y += 22;
    return open;
  }

  void keys(const core::PropertyRef& r, float top) {
    // Looked up again by ref, and skipped if the project no longer resolves it.
    if (const core::Property* p = ctx().doc().project.findProperty(r))
      panel.paintKeyStrip(painter, r, *p, top, false);
  }

  // A property row; appends its Row unless `locked`, then its extra rows.
  void propertyRow(const core::PropertyRef& r, float indent, const core::PropertyRef* partner,
                   bool locked, bool textBox = false) {
    // Kept because y moves on before the row is finished; the partner's keys share this same
    // strip.
    const float top = y;
    const gfx::Rect rect{L, y, timeX0, y + 22};
    PropertyUi::Row row = textBox ? panel.propertyUi_.paintTextBox(painter, ctx(), r, rect, indent,
                                                                   L + kValueColumn, true)
                                  : panel.propertyUi_.paintValue(painter, ctx(), r, rect, indent,
                                                                 L + kValueColumn, true, partner);
    keys(r, top);
    if (partner) keys(*partner, top);
    // A text box may be taller than a normal row, so the painted height counts, with 22 as the
    // least.
    y += std::max(22.0f, row.rect.height());
    // A locked row is painted with its keys and takes up its height, but it is not recorded in
    // propertyRows_ and gets no rows below it.
    if (locked) return;
    panel.propertyRows_.push_back(row);
    // paintRowsBelow returns a height, not a position, hence the addition. The partner's rows
    // start below those of the main property.
    y += panel.paintRowsBelow(painter, r, y);
    if (partner && ctx().doc().project.findProperty(*partner))
      y += panel.paintRowsBelow(painter, *partner, y);
  }

  void reasonText(const std::string& reason) {
    // Advances by the height of the wrapped text, so a long reason pushes the following rows down.
    y += paintWrappedText(painter, reason, {L + 76, y, timeX0 - 8, y + 22});
  }

  // ---- revealed rows ----
  void revealedRow(const std::string& key) {
    // Keys starting with "@" stand for a whole set of rows; other keys name a single transform
    // property.
    if (key == "@animated") {
      for (const std::vector<core::Property>* list :
           {&layer.contents, &layer.transform, &layer.material})
        for (const core::Property& p : *list) {
          if (!p.isAnimated()) continue;
          if (layer.threeD && core::isZProperty(p.match)) continue;
          simpleRow(0, p.match);
        }
      for (const core::EffectInstance& effect : layer.effects)
        for (const core::Property& p : effect.params) {
          // A parameter is also listed when only its companion is animated, since the companion
          // has no row of its own: simpleRow refuses it and paints it as the partner.
          const core::ParamDef* def = core::findParamDef(effect.effect, p.match);
          const core::Property* companion =
              def && def->companion ? effect.param(def->companion) : nullptr;
          if (p.isAnimated() || (companion && companion->isAnimated()))
            simpleRow(effect.id, p.match);
        }
      return;
    }
    if (key == "@effects") {
      for (const core::EffectInstance& effect : layer.effects) {
        effectHeading(effect, false);
        if (panel.collapsedEffects_.count(effect.id)) continue;
        const bool unavailable =
            core::effectUnavailableReason(ctx().doc().project, layer, effect, now, &comp)
                .has_value();
        // The flag lives in the panel's shared PropertyUi, not in the row. It has to be cleared
        // after each effect or the rows of the next one would be greyed out too.
        panel.propertyUi_.setDisabled(unavailable);
        for (const core::Property& p : effect.params) {
          if (!core::isParamVisible(effect, p.match, now, &layer, &ctx().doc().project)) continue;
          if (core::isDisabledByRenderer(p.match, &comp, now)) continue;
          simpleRow(effect.id, p.match);
        }
        panel.propertyUi_.setDisabled(false);
      }
      return;
    }
    const core::Property* p = layer.transformProperty(key);
    // A key this layer has no transform property for adds no row and is not an error.
    if (!p) return;
    if (!layer.threeD && core::isDepthAxisProperty(key)) return;
    simpleRow(0, key);
  }

  // A revealed row: partner from the companion or the Z half.
  void simpleRow(core::ObjectId effect, std::string_view key) {
    // Filled in only when a partner exists; hasPartner decides whether its address is passed on,
    // so an empty ref is never looked up.
    core::PropertyRef partner;
    bool hasPartner = false;
    if (effect != 0) {
      const core::EffectInstance* e = layer.findEffect(effect);
      const core::ParamDef* def = e ? core::findParamDef(e->effect, key) : nullptr;
      if (def && (def->pairEnd || def->isCompanion)) return;
      if (def && def->companion) {
        partner = ref(effect, def->companion);
        hasPartner = true;
      }
    } else if (layer.threeD) {
      // Null for a property without a Z half, which then gets a plain row.
      if (const char* z = core::zPartnerMatch(key)) {
        partner = ref(0, z);
        hasPartner = true;
      }
    }
    propertyRow(ref(effect, key), 52, hasPartner ? &partner : nullptr, false);
  }

  // ---- the full tree ----
  void transformGroup() {
    if (ctx().doc().project.isSoundOnly(layer)) return;
    // Taken before any filtering, so the heading's reset also covers depth properties that a 2D
    // layer does not show.
    std::vector<const core::Property*> all;
    for (const core::Property& p : layer.transform)
      all.push_back(&p);
    if (!heading("Transform", 44, 19, "", refsOf(compId, layer.id, 0, all))) return;
    for (std::size_t i = 0; i < layer.transform.size(); ++i) {
      const core::Property& p = layer.transform[i];
      if (!layer.threeD && core::isDepthAxisProperty(p.match)) continue;
      // On a 3D layer the Z half is painted as the partner of its main property, so a separate row
      // would show it twice.
      if (layer.threeD && core::isZProperty(p.match)) continue;
      core::PropertyRef partner;
      const char* z = layer.threeD ? core::zPartnerMatch(p.match) : nullptr;
      if (z) partner = ref(0, z);
      // Three outcomes: null means editable, a text means locked with an explanation, and an empty
      // string means locked without one. That is why the pointer and its first character are
      // tested separately.
      const char* reason = core::propertyLockReason(layer, p.match, now, &comp);
      panel.propertyUi_.setDisabled(reason != nullptr);
      propertyRow(ref(0, p.match), 52, z ? &partner : nullptr, reason != nullptr);
      panel.propertyUi_.setDisabled(false);
      // Only the first transform property prints its reason, so a lock on all of them is not
      // explained under each row.
      if (reason && *reason && i == 0) reasonText(reason);
    }
  }

  void contentsGroup(const std::vector<const core::Property*>& rest) {
    // Returns before the heading, so a layer without such properties has no empty group.
    if (rest.empty()) return;
    if (!heading(timeline_detail::contentsTitle(ctx().doc().project, layer), 44, 19, "",
                 refsOf(compId, layer.id, 0, rest)))
      return;
    std::string lastGroup;
    bool groupOpen = true;
    std::string lastReason;
    for (const core::Property* p : rest) {
      // Hidden properties are skipped before the group logic, so a subgroup whose members are all
      // hidden gets no heading.
      if (!core::isPropertyActive(layer, *p, now) ||
          core::isDisabledByRenderer(p->match, &comp, now))
        continue;
      const char* g = core::propertyGroupName(p->match);
      const std::string group = g ? g : "";
      // A heading is painted whenever the group name changes from one visible property to the
      // next. For the groups A, A, B and none, that is one heading at the first A and one at B;
      // the last property reopens the flow without a heading. Members of a group therefore need to
      // stand next to each other in the list.
      if (group != lastGroup) {
        lastGroup = group;
        if (group.empty()) {
          groupOpen = true;
        } else {
          std::vector<const core::Property*> members;
          // Searches the whole list again, so the subgroup's reset also includes members that are
          // hidden at the moment.
          for (const core::Property* q : rest) {
            const char* qg = core::propertyGroupName(q->match);
            if (qg && group == qg) members.push_back(q);
          }
          groupOpen = heading(group, 54, 20, "", refsOf(compId, layer.id, 0, members));
        }
      }
      if (!groupOpen) continue;
      const char* reason = core::propertyLockReason(layer, p->match, now, &comp);
      panel.propertyUi_.setDisabled(reason != nullptr);
      propertyRow(ref(0, p->match), 52, nullptr, reason != nullptr, p->match == "text.source");
      panel.propertyUi_.setDisabled(false);
      if (reason) {
        // A reason appears once under the first row of a run that shares it. An unlocked row in
        // between clears the memory, so the next locked run explains itself again.
        if (*reason && lastReason != reason) {
          reasonText(reason);
          lastReason = reason;
        }
      } else {
        lastReason.clear();
      }
    }
  }

  void textAnimatorRow() {
    // Both tests are needed: the setup is dereferenced below.
    if (!core::qta::hasTextAnimator(layer) || !layer.textAnimator) return;
    const gfx::Rect hit{L + 40, y, timeX0, y + 22};
    const std::string title = "Text Animator";
    painter.drawText(title, {L + 60, y, L + 220, y + 22}, 1,
                     theme(hit.contains(panel.hoverPoint_) ? 18 : 19));
    const std::string summary = textAnimatorSummary(*layer.textAnimator);
    // The summary starts after the measured title and is cut to what is left of the name column.
    const float left = L + 60 + ui::textWidth(title, 1) + 10;
    painter.drawText(ui::elideText(summary, 4, timeX0 - 8 - left), {left, y, timeX0 - 8, y + 22}, 4,
                     theme(20));
    // Recorded even when the summary is empty, so the row can still be clicked.
    panel.textAnimatorLinks_.push_back({layer.id, hit});
    y += 22;
  }

  // Geometry and Material share this test; it depends on the current time as well as on the layer,
  // so the groups can come and go during playback.
  bool shows3DGroups() const { return layer.threeD && !comp.uses25D(now); }

  void geometryGroup(const std::vector<const core::Property*>& geometry) {
    if (!shows3DGroups() || geometry.empty()) return;
    // The lock of this one property stands for the entire group: it dims the heading, drops the
    // reset and locks every row.
    const char* lock = core::propertyLockReason(layer, "geometry.depth", now, &comp);
    const bool locked = lock != nullptr;
    if (!heading("Geometry", 44, locked ? 21 : 19, "",
                 locked ? std::vector<core::PropertyRef>{} : refsOf(compId, layer.id, 0, geometry)))
      return;
    if (locked) {
      if (*lock) reasonText(lock);
      // Set only after the closed-group return above, so leaving early cannot leave the shared
      // flag switched on.
      panel.propertyUi_.setDisabled(true);
    }
    for (const core::Property* p : geometry) {
      if (!core::isPropertyActive(layer, *p, now)) continue;
      propertyRow(ref(0, p->match), 52, nullptr, locked);
    }
    panel.propertyUi_.setDisabled(false);
  }

  void materialGroup() {
    if (!shows3DGroups() || layer.material.empty()) return;
    // As in Geometry, one property's lock decides for the whole group; locks of single properties
    // are considered only when it is free.
    const char* lock = core::propertyLockReason(layer, "material.emission", now, &comp);
    const bool locked = lock != nullptr;
    std::vector<const core::Property*> all;
    for (const core::Property& p : layer.material)
      all.push_back(&p);
    if (!heading("Material", 44, locked ? 21 : 19, "",
                 locked ? std::vector<core::PropertyRef>{} : refsOf(compId, layer.id, 0, all)))
      return;
    if (locked) {
      if (*lock) reasonText(lock);
      panel.propertyUi_.setDisabled(true);
    }
    // Subgroups follow the same change-of-name scheme as in contentsGroup.
    std::string lastGroup;
    bool groupOpen = true;
    std::string lastReason;
    for (const core::Property& p : layer.material) {
      if (!core::isPropertyActive(layer, p, now) || core::isDisabledByRenderer(p.match, &comp, now))
        continue;
      const char* g = core::materialGroupName(layer, p.match);
      const std::string group = g ? g : "";
      if (group != lastGroup) {
        lastGroup = group;
        if (group.empty()) {
          groupOpen = true;
        } else {
          std::vector<const core::Property*> members;
          for (const core::Property& q : layer.material) {
            const char* qg = core::materialGroupName(layer, q.match);
            if (qg && group == qg) members.push_back(&q);
          }
          groupOpen = heading(group, 54, locked ? 21 : 20, "",
                              locked ? std::vector<core::PropertyRef>{}
                                     : refsOf(compId, layer.id, 0, members));
        }
      }
      if (!groupOpen) continue;
      // While the group is locked the flag set above must hold for every row, so single reasons
      // are not asked for and the flag is not touched; clearing it after one row would enable the
      // remaining ones.
      const char* reason = locked ? nullptr : core::propertyLockReason(layer, p.match, now, &comp);
      if (!locked) panel.propertyUi_.setDisabled(reason != nullptr);
      propertyRow(ref(0, p.match), 52, nullptr, locked || reason != nullptr);
      if (!locked) panel.propertyUi_.setDisabled(false);
      // Unlike in contentsGroup, an unlocked row does not clear lastReason, so the same text is
      // not repeated after it.
      if (reason && *reason && lastReason != reason) {
        reasonText(reason);
        lastReason = reason;
      }
    }
    panel.propertyUi_.setDisabled(false);
  }

  void physicsGroup(const std::vector<const core::Property*>& physics) {
    // Having physics properties is not enough; the layer must have physics switched on.
    if (!layer.physics || physics.empty()) return;
    if (!heading("Physics", 44, 19, "", refsOf(compId, layer.id, 0, physics))) return;
    for (const core::Property* p : physics)
      if (core::isPropertyActive(layer, *p, now)) propertyRow(ref(0, p->match), 52, nullptr, false);
  }

  void effectHeading(const core::EffectInstance& effect, bool withReset) {
    // An effect is open unless listed here, the reverse of the groups, which are closed unless
    // listed.
    const bool collapsed = panel.collapsedEffects_.count(effect.id) > 0;
    const gfx::Rect twirl = gfx::Rect::makeXYWH(L + 56, y, 16, 22);
    ui::drawIcon(painter, static_cast<ui::Icon>(collapsed ? 15 : 16), twirl, theme(20), 11);
    // Two separate signals: the "fx" mark dims when the effect is switched off, the name when the
    // effect is unavailable.
    painter.drawText("fx", gfx::Rect::makeXYWH(L + 74, y, 20, 22), 6,
                     theme(effect.enabled ? 25 : 21));
    const std::optional<const char*> reason =
        core::effectUnavailableReason(ctx().doc().project, layer, effect, now, &comp);
    const std::string name = core::effectDisplayName(effect);
    const float nameWidth = ui::textWidth(name, 0);
    painter.drawText(ui::elideText(name, 0, N - 104), gfx::Rect::makeXYWH(L + 94, y, N - 104, 22),
                     0, theme(reason ? 21 : 18));
    if (reason) panel.addInfoBadge({L + 94, y, L + 94 + nameWidth, y + 22}, *reason);
    if (withReset) {
      // Holds all parameters, including those hidden by the current settings.
      std::vector<core::PropertyRef> all;
      for (const core::Property& p : effect.params)
        all.push_back(ref(effect.id, p.match));
      const gfx::Rect button =
          paintResetButton(painter, L + 94 + nameWidth + 6, y, 22, panel.hoverPoint_);
      panel.resetButtons_.push_back({button, std::move(all), {}});
    }
    // Recorded for collapsed effects too, as the twirl must stay clickable to open them again.
    panel.effectRows_.push_back({layer.id, effect.id, {L, y, timeX0, y + 22}, twirl});
    y += 22;
  }

  void effectsGroup() {
    if (layer.effects.empty()) return;
    if (!heading("Effects", 44, 19, "", {})) return;
    for (const core::EffectInstance& effect : layer.effects) {
      effectHeading(effect, true);
      if (panel.collapsedEffects_.count(effect.id)) continue;
      const bool unavailable =
          core::effectUnavailableReason(ctx().doc().project, layer, effect, now, &comp).has_value();
      panel.propertyUi_.setDisabled(unavailable);
      // Puts the effect id into the group keys, so two copies of the same effect on a layer open
      // and close their groups independently.
      const std::string prefix = std::to_string(effect.id) + ":";
      std::string lastGroup, lastFirst;
      // Declared inside the loop, so a closed group at the end of one effect cannot hide the first
      // parameters of the next.
      bool firstOpen = true, secondOpen = true;
      for (const core::Property& p : effect.params) {
        if (!core::isParamVisible(effect, p.match, now, &layer, &ctx().doc().project)) continue;
        if (core::isDisabledByRenderer(p.match, &comp, now)) continue;
        const char* g = core::paramGroup(p.match);
        const std::string group = g ? g : "";
        // A group name may have two levels, split at the first slash: "A/B" gives first "A".
        // Without a slash find returns npos, and substr then yields the whole name.
        const std::size_t slash = group.find('/');
        const std::string first = group.substr(0, slash);
        if (group != lastGroup) {
          lastGroup = group;
          // The outer heading is painted only when the outer part changes. The groups "A/B" and
          // then "A/C" give one heading A, with B and C below it.
          if (first != lastFirst) {
            lastFirst = first;
            if (first.empty()) {
              firstOpen = true;
            } else {
              std::vector<core::PropertyRef> members;
              for (const core::Property& q : effect.params) {
                const char* qg = core::paramGroup(q.match);
                // Compares outer parts only, so resetting A also resets the members of A/B and
                // A/C.
                if (qg && std::string_view(qg).substr(0, std::string_view(qg).find('/')) == first)
                  members.push_back(ref(effect.id, q.match));
              }
              firstOpen = heading(first, 74, 20, prefix, members);
            }
          }
          // Reopened at each change of group, so a closed A/B does not hide parameters that sit
          // directly in A after it.
          secondOpen = true;
          if (slash != std::string::npos && firstOpen) {
            std::vector<core::PropertyRef> members;
            for (const core::Property& q : effect.params) {
              const char* qg = core::paramGroup(q.match);
              if (qg && group == qg) members.push_back(ref(effect.id, q.match));
            }
            // The full path forms the key while the label shows only the part after the slash. Two
            // subgroups called B under different outer groups thus keep separate states.
            secondOpen = heading(group, 86, 20, prefix, members, group.substr(slash + 1));
          }
        }
        if (!firstOpen || !secondOpen) continue;
        // Rows sit deeper with each level: 66 without a group, 84 in an outer group, 96 in a
        // subgroup.
        const float indent = group.empty() ? 66.0f : slash == std::string::npos ? 84.0f : 96.0f;
        const core::ParamDef* def = core::findParamDef(effect.effect, p.match);
        // These have no row of their own here: the pair's first parameter or the companion's owner
        // paints them.
        if (def && (def->pairEnd || def->isCompanion)) continue;
        // Two parameters share one row as low and high. The row is recorded once, but each ref
        // paints its own keys, both at the same height.
        if (def && def->pairWith) {
          const core::PropertyRef low = ref(effect.id, p.match),
                                  high = ref(effect.id, def->pairWith);
          const float top = y;
          PropertyUi::Row row = panel.propertyUi_.paintPropertyRow(
              painter, ctx(), low, high, def->pairLabel ? def->pairLabel : def->label.c_str(),
              {L, y, timeX0, y + 22}, indent, L + kValueColumn, true);
          panel.propertyRows_.push_back(row);
          keys(low, top);
          keys(high, top);
          // A pair row takes a fixed 80 pixels, and the continue skips the normal row, which would
          // paint the low value a second time.
          y += 80;
          continue;
        }
        core::PropertyRef partner;
        const bool hasPartner = def && def->companion;
        if (hasPartner) partner = ref(effect.id, def->companion);
        propertyRow(ref(effect.id, p.match), indent, hasPartner ? &partner : nullptr, false);
      }
      panel.propertyUi_.setDisabled(false);
    }
  }

  void fullTree() {
    // The lists point into layer.contents, so the layer must not change while the tree is being
    // painted. Each list keeps the order of the contents, which the subgroup headings depend on.
    std::vector<const core::Property*> geometry, physics, rest;
    for (const core::Property& p : layer.contents) {
      if (core::isGeometryProperty(p.match))
        geometry.push_back(&p);
      else if (p.match.starts_with("physics."))
        physics.push_back(&p);
      else
        rest.push_back(&p);
    }
    transformGroup();
    contentsGroup(rest);
    textAnimatorRow();
    geometryGroup(geometry);
    materialGroup();
    physicsGroup(physics);
    effectsGroup();
  }
};

// Returns the y below the last painted row, so the caller can go on from there; without an active
// comp, or for a closed layer, y comes back unchanged. Clickable areas are only appended to the
// panel's lists along the way, never cleared here.
float TimelinePanel::paintPropertyTree(ui::Painter& painter, const core::Layer& layer, float y) {
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!comp) return y;
  const float L = bounds.left;
  const float N = nameColumnWidth();
  const float timeX0 = L + N;
  const float x3D = timeX0 - 8 - 108 - 8 - 108 - 8 - 84 - 6 - 24;
  TreePainter tree{*this,
                   painter,
                   layer,
                   *comp,
                   y,
                   L,
                   timeX0,
                   x3D,
                   N,
                   ctx_.time().currentTime(),
                   ctx_.activeComp()};
  // Revealed rows take precedence: a layer with an entry here shows just those rows even if it is
  // also expanded.
  if (auto found = revealed_.find(layer.id); found != revealed_.end()) {
    for (const std::string& key : found->second)
      tree.revealedRow(key);
  } else if (expandedLayers_.count(layer.id)) {
    tree.fullTree();
  }
  return tree.y;
}

} // namespace tarn::app

#pragma once
// Small projects built in code for the scene tests.
#include "core/base/numeric.h"
#include "core/model/expression_hook.h"
#include "core/model/project.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace tarn::core::test {

inline Time sec(double s) {
  return secondsToTime(s);
}

inline Property prop(std::string key, Value v) {
  return makeProperty(key, key, std::move(v));
}

// A property whose expression the test evaluator answers with `text` as a
// number ("nan" and "inf" included).
inline Property exprProp(std::string key, double keyed, std::string text) {
  Property p = prop(std::move(key), keyed);
  p.expression = std::move(text);
  return p;
}

inline Layer makeLayer(ObjectId id, LayerKind kind, double outSeconds = 10) {
  Layer l;
  l.id = id;
  l.name = "Layer " + std::to_string(id);
  l.kind = kind;
  l.in = 0;
  l.out = sec(outSeconds);
  return l;
}

inline Layer solidLayer(ObjectId id, double w = 100, double h = 100) {
  Layer l = makeLayer(id, LayerKind::Solid);
  l.contents.push_back(prop("solid.size", Vec2{w, h}));
  l.contents.push_back(prop("solid.color", Color{1, 0, 0, 1}));
  return l;
}

inline void setTransform(Layer& l, std::string key, Value v) {
  if (Property* p = l.transformProperty(key)) {
    p->value = std::move(v);
    return;
  }
  l.transform.push_back(prop(std::move(key), std::move(v)));
}

inline void setContent(Layer& l, std::string key, Value v) {
  if (Property* p = l.contentProperty(key)) {
    p->value = std::move(v);
    return;
  }
  l.contents.push_back(prop(std::move(key), std::move(v)));
}

inline void setMaterial(Layer& l, std::string key, Value v) {
  if (Property* p = l.materialProperty(key)) {
    p->value = std::move(v);
    return;
  }
  l.material.push_back(prop(std::move(key), std::move(v)));
}

// Replaces the composition's renderer setting of that key, or adds one.
inline Property& setRenderer(CompData& comp, std::string key, Value v) {
  if (Property* p = comp.rendererProperty(key)) {
    p->value = std::move(v);
    p->keys.clear();
    return *p;
  }
  comp.renderer.push_back(prop(std::move(key), std::move(v)));
  return comp.renderer.back();
}

// A project with one 1920 × 1080 composition of id 1 holding `layers` (top first).
inline Project oneComp(std::vector<Layer> layers) {
  Project p;
  Item item;
  item.id = 1;
  item.name = "Main Comp";
  CompData comp;
  comp.layers = std::move(layers);
  item.data = std::move(comp);
  p.items.push_back(std::move(item));
  p.nextId = 1000;
  return p;
}

inline CompData& compOf(Project& p, ObjectId id = 1) {
  return *p.findComp(id);
}

// Answers expressions that are numbers; installed for one test.
class NumberExpressions {
public:
  NumberExpressions() {
    setExpressionEvaluator(
        [](const Project&, const PropertyRef&, const Property& p, Time) -> std::optional<Value> {
          if (p.expression == "nan") return std::numeric_limits<double>::quiet_NaN();
          if (p.expression == "inf") return std::numeric_limits<double>::infinity();
          if (auto d = parseNumber(p.expression)) return *d;
          return std::nullopt;
        });
  }
  ~NumberExpressions() { setExpressionEvaluator({}); }
};

} // namespace tarn::core::test

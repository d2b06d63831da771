#pragma once
// Reading the golden listings under tests/data/catalog: one "row" line per
// effect, then one "param" line per own parameter, written from the effect
// tables by hand. Shared by the golden row tests.
#include "core/model/effect_def.h"

#include <string>
#include <vector>

namespace tarn::effects::golden {

std::vector<std::string> splitOn(const std::string& text, const std::string& sep);
// "0.5", "-1,000,000" or "230/255".
double number(std::string text);
// "(x, y)" or "(r, g, b, a)".
std::vector<double> tuple(const std::string& text);
// The texts between double quotes, in order.
std::vector<std::string> quoted(const std::string& text);
// The one quoted text of a setting.
std::string unquote(const std::string& text);
// A nullable text as the listings write it.
std::string str(const char* p);

struct Settings {
  bool hasEntries = false;
  std::vector<std::string> entries;
  int precision = -1;
  double step = 0;
  std::string suffix = "(null)", group = "(null)", visibleIf = "(null)";
  std::string pairWith = "(null)", pairLabel = "(null)", styleOf = "(null)";
  std::string noneLabel = "(null)";
  bool pairEnd = false;
  bool logScale = false;
  bool physicsLayersOnly = false;
  int altDefault = -1;
  std::string altDefaultEntry;
  int pointMode = 0;
};

// The settings column ("-" for none), separated by "; ".
Settings parseSettings(const std::string& text);

const char* kindName(core::EffectKind k);

struct GoldenRow {
  std::vector<std::string> fields;
  std::vector<std::vector<std::string>> params;
};

std::vector<GoldenRow> readGolden(const std::string& file);

// Compares one "param" line with the built definition: key, label, kind,
// default, range and every setting, and that the fields only plug-ins set
// stay unset.
void checkParam(const std::vector<std::string>& fields, const core::ParamDef& p,
                const char* effectMatch);

} // namespace tarn::effects::golden

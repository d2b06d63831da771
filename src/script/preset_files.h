#pragma once
// The texts of saved looks and layer sets, for the look and layer-set
// commands.
#include "core/model/grade.h"
#include "core/model/layer.h"
#include "core/model/project.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::script::detail {

struct LookParts {
  std::optional<core::grade::Grade> grade;
  std::vector<core::EffectInstance> effects;
};

struct LayerSetParts {
  core::Project project;
  core::ObjectId comp = 0;
};

std::string lookText(const LookParts& look);
// Throws the reader's errors unchanged ("malformed CC: …").
LookParts lookFromText(std::string_view text);
std::string layerSetText(const LayerSetParts& set);
LayerSetParts layerSetFromText(std::string_view text);

} // namespace tarn::script::detail

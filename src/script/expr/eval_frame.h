#pragma once
// One evaluation in progress and its outcome, and the reference texts and
// hashes the engine and its natives share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/time.h"
#include "core/base/value.h"
#include "core/model/project.h"
#include "core/model/property.h"

namespace tarn::expr {

// One evaluation in progress; the natives work on the innermost one.
struct EvalFrame {
  const core::Project* project = nullptr;
  core::PropertyRef ref;
  core::Time time = 0;
  double fps = 30;
  double posterizeFps = 0;
  // The reference text, and the random sequence and noise seed drawn from it,
  // are made on first use: most expressions need neither.
  bool seeded = false;
  std::uint64_t randomState = 1;
  double noiseSeed = 0;

  // "comp:layer:effect:key" of the property being evaluated.
  const std::string& refText();

private:
  std::optional<std::string> refText_;
};

// The outcome of one evaluation: a value, or the error text saying why not.
// Both are empty when there was nothing to evaluate.
struct Result {
  std::optional<core::Value> value;
  std::string error;
};

// "comp:layer:effect:key", the ids in signed decimal.
std::string refText(const core::PropertyRef& ref);
std::optional<core::PropertyRef> parseRef(std::string_view text);

std::uint64_t mix64(std::uint64_t x);
inline constexpr std::uint64_t kHashStart = 0x14650FB0739D0383ull;
std::uint64_t hashText(std::string_view text, std::uint64_t start = kHashStart);

} // namespace tarn::expr

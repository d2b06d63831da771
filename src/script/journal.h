#pragma once
// The action journal's text of one undo step: a comment with the step's name
// and one statement that repeats the step when the journal runs as a script.
#include "core/model/project.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarn::script {

struct PropertyChange {
  core::Property before;
  core::Property after;
  core::ObjectId effect = 0; // the effect whose parameter changed; 0 for the layer's own
};

// Finds an earlier piece by id: where it stood before, as far from there as
// the last piece found was, one further either way (pieces after an
// insertion or a removal all moved by one), and through an index built on
// first need otherwise.
template <class Piece, class IdOf> class Earlier {
public:
  Earlier(const std::vector<std::shared_ptr<const Piece>>* pieces, IdOf idOf)
      : pieces_(pieces), idOf_(idOf) {}

  const std::shared_ptr<const Piece>* find(std::size_t at, core::ObjectId id) {
    if (!pieces_) return nullptr;
    const auto standsAt = [&](std::ptrdiff_t i) {
      return i >= 0 && std::size_t(i) < pieces_->size() && idOf_(*(*pieces_)[std::size_t(i)]) == id;
    };
    const auto here = std::ptrdiff_t(at);
    if (standsAt(here + shift_)) return &(*pieces_)[std::size_t(here + shift_)];
    if (standsAt(here)) {
      shift_ = 0;
      return &(*pieces_)[at];
    }
    // One insertion or removal moves every piece after it by one.
    for (const std::ptrdiff_t by : {std::ptrdiff_t{-1}, std::ptrdiff_t{1}})
      if (standsAt(here + shift_ + by)) {
        shift_ += by;
        return &(*pieces_)[std::size_t(here + shift_)];
      }
    if (!indexed_) {
      for (std::size_t i = 0; i < pieces_->size(); ++i)
        byId_.emplace(idOf_(*(*pieces_)[i]), i);
      indexed_ = true;
    }
    const auto found = byId_.find(id);
    if (found == byId_.end()) return nullptr;
    shift_ = std::ptrdiff_t(found->second) - here;
    return &(*pieces_)[found->second];
  }

private:
  const std::vector<std::shared_ptr<const Piece>>* pieces_;
  IdOf idOf_;
  std::ptrdiff_t shift_ = 0;
  bool indexed_ = false;
  std::unordered_map<core::ObjectId, std::size_t> byId_;
};

// A project as shared pieces that nobody changes: items and layers, so that
// a step can hand over new copies of what it changed only and share the
// rest with the step before, and the comparison of the two skips whatever
// the two share.
struct SharedItem {
  core::Item item; // a composition without its layers
  std::vector<std::shared_ptr<const core::Layer>> layers;
};
struct SharedProject {
  std::vector<std::shared_ptr<const SharedItem>> items;
  core::ObjectId nextId = 1;
  std::int64_t revision = 0;

  // The whole project again, as a copy of its own.
  core::Project assemble() const;
};
// The project in pieces of its own, none shared.
SharedProject shareAll(const core::Project& project);

// The step's text from the project before it to the project after it; ""
// when the project is unchanged. A composition whose own settings stayed is
// restored by its changed layers and its layers' order, not whole. Reads
// both and copies neither, so it runs on a thread of its own; its work
// grows with what the step changed, not with the project.
std::string journalStepText(const SharedProject& before, const SharedProject& after,
                            const std::string& stepName);
// The same from whole projects, each first copied into pieces of its own.
std::string journalStepText(const core::Project& before, const core::Project& after,
                            const std::string& stepName);
// Brings `copy` up to `present` and returns the step's text; "" when the
// project is unchanged.
std::string journalStep(core::Project& copy, const core::Project& present,
                        const std::string& stepName);
// The one property that changed between two versions of a layer, when only
// one did and nothing else of the layer changed.
std::optional<PropertyChange> singlePropertyChange(const core::Layer& before,
                                                   const core::Layer& after);
// The statement that sets the change again; "" when none expresses it.
std::string propertyStepText(core::ObjectId comp, core::ObjectId layer,
                             const PropertyChange& change);
// The name as one comment line's text: control bytes and the JavaScript
// line separators become spaces.
std::string commentSafe(const std::string& name);
// 17 significant digits, as C's "%.17g" writes them, independent of the locale.
std::string formatNumber(double v);

} // namespace tarn::script

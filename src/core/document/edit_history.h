#pragma once
// The document's word on what its edits touched, for readers that keep
// evaluated copies of its layers (the scene cache): after an edit they
// redo only what the edit may have changed.
#include "core/document/document.h"
#include "core/scene/scene_cache.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace tarn::core {

// Reads the document as it is when asked; it must outlive the evaluation
// it is handed to.
class DocumentHistory final : public EditHistory {
public:
  explicit DocumentHistory(const Document& doc) : doc_(doc) {}
  std::uint64_t id() const override { return doc_.historyId(); }
  std::int64_t revision() const override { return doc_.revision(); }
  bool changedSince(std::int64_t since,
                    std::vector<std::pair<ObjectId, ObjectId>>& out) const override {
    const Document::Touched touched = doc_.touchedSince(since);
    if (touched.all) return false;
    for (const Document::Touch& t : touched.touches)
      out.emplace_back(t.item, t.layer);
    return true;
  }

private:
  const Document& doc_;
};

} // namespace tarn::core

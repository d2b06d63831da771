#pragma once
// The check every Document edit must pass: it makes exactly one named step,
// undo gives back the items as they were and redo the edited ones.
#include "core/document/document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::core {

template <class F>
void expectOneStep(Document& doc, const std::string& name, F edit) {
  const std::vector<Item> before = doc.project.items;
  const std::size_t steps = doc.history().size();
  edit();
  ASSERT_EQ(doc.history().size(), steps + 1);
  EXPECT_EQ(doc.history().back().name, name);
  const std::vector<Item> after = doc.project.items;
  ASSERT_TRUE(doc.undo());
  EXPECT_EQ(doc.project.items, before);
  ASSERT_TRUE(doc.redo());
  EXPECT_EQ(doc.project.items, after);
}

} // namespace tarn::core

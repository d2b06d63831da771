#pragma once
// The Document: the only writer of a project. Every edit is made of recorded
// changes inside an undo group; the outermost group becomes one named step
// of a history of 32 steps.
#include "core/project.h"
#include "core/time.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

class Document {
public:
  static constexpr std::size_t kHistoryLimit = 32;

  // One recorded change. It keeps copies of what it needs and finds its
  // target again by id each time it runs; a missing target makes it do nothing.
  struct Change {
    std::string key; // merge key from historyKey; empty never merges
    std::function<void(Project&)> apply;
    std::function<void(Project&)> revert;
  };

  struct Step {
    std::string name;
    std::vector<Change> changes;
  };

  // Opens a group level for the scope; closing it never throws, so it is
  // safe while an exception unwinds the edit.
  class UndoGroup {
  public:
    UndoGroup(Document& doc, std::string name);
    ~UndoGroup();
    UndoGroup(const UndoGroup&) = delete;
    UndoGroup& operator=(const UndoGroup&) = delete;

  private:
    Document& doc_;
  };

  Document() = default;
  explicit Document(Project p);

  // The members are read freely; only the Document's own operations write
  // `project`, the history and the counters. The application writes
  // `playhead` and empties `notice`.
  bool syncingJoints = false;
  std::string notice;
  bool syncingDurations = false;
  Time playhead = 0;
  Project project;
  std::vector<Step> history;   // oldest first
  std::vector<Step> redoStack; // most recently undone last
  Step group;
  bool groupReopened = false;
  std::uint64_t doneCount = 0;
  std::uint64_t undoneCount = 0;
  std::int32_t groupDepth = 0;
  std::int64_t revision = 0;
  std::vector<std::function<void()>> listeners;

  void beginUndoGroup(std::string name);
  // At the outermost level: brings automatic durations in line, then
  // commits the step. The group is closed even when that throws.
  void endUndoGroup();
  // Reverts and drops the whole open group, all levels at once.
  void cancelUndoGroup();
  // Takes the last step back as the open group; refused while a group is open.
  bool continueUndoGroup();
  // Applies the change and records it, merging with the group's last change
  // when both carry the same non-empty key.
  void record(Change change);
  bool undo();
  bool redo();
  void notifyChanged();

  // name, then ":" and each id, then ":" and the text when it is not empty.
  static std::string historyKey(const char* producer, std::initializer_list<ObjectId> ids,
                                std::string_view text = {});

  // Edits a copy of the layer; records it only when the function returns
  // true and the copy differs. False when the layer is missing or declined.
  bool mutateLayer(ObjectId comp, ObjectId layer, const std::function<bool(Layer&)>& edit);
  bool mutateProperty(const PropertyRef& ref, const std::function<bool(Property&)>& edit);
  ObjectId addItem(Item item);
  // Sets a footage item's proxy without a step (background proxy jobs).
  bool attachProxy(ObjectId item, std::string path, std::string stamp);

private:
  void syncAutoDurations();
  void closeGroupLevel();
};

} // namespace tarn::core

#pragma once
// Frames of one composition built again and again (the viewer's paints, the
// preview's requests, playback): a layer whose evaluation cannot have changed
// since its last build shares the record of that build instead of being
// evaluated again, and a frame made only of such records, in the same
// order under the same header, takes the content hash of the last such frame
// instead of feeding every layer again. The frames and hashes are exactly
// what buildSceneFrame and sceneFrameHash give.
//
// A record is kept for a layer of the frame's own list (not for nested
// frames, mattes or sources) whose evaluation reads nothing but the layer
// itself and its composition's size and rate: no expression, modifier,
// effect, grade, parent, matte, source item, text animator, physics or 3D.
// Such a record is reused while the layer compares equal to the copy it was
// built from; when a property has keyframes or the layer fades, only at the
// same time. Every other layer is evaluated as the builder always does.
//
// Given the project's edit history, a record that served the last build
// under that history is taken without comparing its layer when no change
// since then touched the layer or its composition: after an edit, the work
// follows what changed rather than the size of the composition.
#include "core/base/flat_table.h"
#include "core/model/project.h"
#include "core/scene/scene_frame.h"
#include "core/scene/scene_types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarn::core {

// One evaluated frame, shared read-only, with its content hash.
struct EvaluatedScene {
  std::shared_ptr<const SceneFrame> scene;
  std::uint64_t hash = 0; // sceneFrameHash(*scene)
};

// The word of whoever edits a project on what changed in it: the project
// handed to evaluate is revision `revision()` of the history `id()`.
class EditHistory {
public:
  virtual ~EditHistory() = default;
  // Unique in the process for one line of revisions.
  virtual std::uint64_t id() const = 0;
  virtual std::int64_t revision() const = 0;
  // Appends the (item, layer) pairs that changes after `since` may have
  // altered, layer 0 standing for the whole item; false when anything may
  // have changed.
  virtual bool changedSince(std::int64_t since,
                            std::vector<std::pair<ObjectId, ObjectId>>& out) const = 0;
};

// Safe to use from several threads; a build holds no lock while it evaluates.
class SceneCache {
public:
  struct Counts {
    std::uint64_t evaluated = 0;  // layers evaluated (kept or not)
    std::uint64_t reused = 0;     // layers taken from a record
    std::uint64_t hashed = 0;     // frames whose hash fed every layer
    std::uint64_t hashReused = 0; // frames that took an earlier frame's hash
    std::uint64_t compared = 0;   // records compared with their layer
  };

  SceneCache();
  ~SceneCache();
  SceneCache(const SceneCache&) = delete;
  SceneCache& operator=(const SceneCache&) = delete;

  // buildSceneFrame(project, compId, t, no camera, showingBefore), then
  // `pinsAtRest` (which may change only the pins of layers: a rig shown at
  // rest), then its hash. With `history`, `project` must be the revision it
  // names.
  EvaluatedScene evaluate(const Project& project, ObjectId compId, Time t, bool showingBefore,
                          const std::function<void(SceneFrame&)>& pinsAtRest = {},
                          const EditHistory* history = nullptr);
  Counts counts() const;
  // Forgets every record.
  void clear();

private:
  struct Entry;
  struct Key {
    ObjectId comp = 0, layer = 0;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
  };
  class Build;
  friend class Build;

  void sweep(std::uint64_t build);

  mutable std::mutex mutex_;
  // Read for every layer of a build that cannot follow the last one's list
  // (below): one array, no node per record.
  FlatTable<Key, std::shared_ptr<const Entry>, KeyHash> entries_;
  std::uint64_t builds_ = 0;
  std::uint64_t nextSerial_ = 1;
  Counts counts_;
  // The last frame hashed whole from records, per composition and view:
  // the records' serials in frame order, the hash of everything else, and
  // the frame's hash.
  struct Memo {
    std::vector<std::uint64_t> serials;
    std::uint64_t header = 0;
    std::uint64_t hash = 0;
  };
  std::unordered_map<Key, Memo, KeyHash> memos_;
  // A record a build took or made, by its layer.
  struct Taken {
    ObjectId layer = 0;
    std::shared_ptr<const Entry> entry;
  };
  // A layer a build met: the record it served or made, or none (serial 0).
  struct Made {
    ObjectId layer = 0;
    std::uint64_t serial = 0, digest = 0;
  };
  // Lists of a build's length, kept from one build for the next: new ones
  // would take fresh pages on every build of a large composition.
  struct Scratch {
    std::vector<Made> made;
    std::vector<Taken> taken;
    std::vector<std::uint64_t> hashes;
  };
  Scratch spare_; // guarded by mutex_, as everything else here
  // The last build given a history, per composition and view, with the
  // records it took or made in the order it met their layers: the next
  // build walks them beside its own layers instead of looking each one up.
  struct Vouched {
    std::uint64_t history = 0;
    std::int64_t revision = 0;
    std::uint64_t build = 0;
    std::shared_ptr<std::vector<Taken>> taken;
  };
  std::unordered_map<Key, Vouched, KeyHash> vouched_;
};

} // namespace tarn::core

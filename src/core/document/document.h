#pragma once
// The Document: the only writer of a project. Every edit is made of recorded
// changes inside an undo group; the outermost group becomes one named step
// of a history of 32 steps.
#include "core/base/time.h"
#include "core/document/layer_pieces.h"
#include "core/model/project.h"
#include "core/scene/caption_layout.h"
#include "core/scene/layer_sets.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::core {

class Document {
public:
  static constexpr std::size_t kHistoryLimit = 32;

  // What a change may alter: one layer of an item, or (layer 0) the item
  // itself with all of its layers.
  struct Touch {
    ObjectId item = 0;
    ObjectId layer = 0;
    bool operator==(const Touch&) const = default;
  };

  // One recorded change. It keeps copies of what it needs and finds its
  // target again by id each time it runs; a missing target makes it do nothing.
  struct Change {
    std::string key; // merge key from historyKey; empty never merges
    std::function<void(Project&)> apply;
    std::function<void(Project&)> revert;
    // Everything either direction may alter; empty when the change does not
    // say, which counts as the whole project.
    std::vector<Touch> touches = {};
  };

  // What the project's changes since a revision may have altered: a reader
  // that keeps its own copy takes every other item and layer as it was,
  // without comparing them.
  struct Touched {
    bool all = false; // anything may have changed
    std::vector<Touch> touches;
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
  // `project`. The application writes `playhead`.
  bool syncingJoints = false;
  Time playhead = 0;
  Project project;

  // What the user should read after an edit: why it was refused, or what it
  // did on its own. The application shows and then empties it.
  const std::string& notice() const { return notice_; }
  void clearNotice() { notice_.clear(); }
  // Why the last refused edit was refused, emptied as it is read; empty when
  // the last refusal gave no reason or all were read.
  std::string takeRefusal() { return std::exchange(refusal_, std::string()); }

  // ---- the undo engine, read through accessors ----
  const std::vector<Step>& history() const { return history_; }     // oldest first
  const std::vector<Step>& redoStack() const { return redoStack_; } // most recently undone last
  const Step& openGroup() const { return group_; }
  std::int32_t groupDepth() const { return groupDepth_; }
  std::uint64_t doneCount() const { return doneCount_; }
  std::uint64_t undoneCount() const { return undoneCount_; }
  // Rises with every change applied or reverted.
  std::int64_t revision() const { return revision_; }
  // True while automatic durations are being brought in line.
  bool syncingDurations() const { return syncingDurations_; }
  // Called once per completed step (the outermost group's close, an undo, a
  // redo, a cancelled group that had changes, a change outside any group),
  // never in the middle of one.
  void addListener(std::function<void()> listener);
  // Forgets every step, as when a project starts afresh; the open group and
  // the revision stay.
  void clearHistory();
  // What the changes applied or reverted after `revision` of this document
  // may have altered; everything when the record no longer reaches back
  // that far or the revision is not one this document has had.
  Touched touchedSince(std::int64_t revision) const;
  // Unique in the process, and new for a copy: a reader keeping revisions
  // of one document never takes them for another's.
  std::uint64_t historyId() const { return historyId_.value; }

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
  // True when a change with this key would merge into the last one.
  bool mergesWithLast(const std::string& key) const;
  bool undo();
  bool redo();

  // The project (with the open group's changes reverted on the copy), the
  // history and its counters as they were before the open group began, so a
  // failed run can be undone whole even after it moved through the history.
  struct Snapshot {
    Project project;
    std::vector<Step> history;
    std::vector<Step> redoStack;
    std::uint64_t doneCount = 0;
    std::uint64_t undoneCount = 0;
  };
  Snapshot snapshotBeforeGroup() const;
  // Drops any open group and puts the snapshot back.
  void restoreSnapshot(Snapshot snapshot);

  // ---- Project-level and composite edits: items, markers, composition
  // settings, expressions and modifiers, rig pins, defaults and reset, pasted
  // pieces and curves, text styles and animators, grades and colour presets,
  // pre-compose and dissolve, split text, captions and voice-overs, saved
  // layer sets and physics baking. Each is one named step. ----

  struct CompSettings {
    std::int32_t width = 1920;
    std::int32_t height = 1080;
    Rational frameRate{30, 1};
    Time duration = kDefaultCompDuration;
    Color background{0, 0, 0, 1};
    bool autoDuration = false;
    bool operator==(const CompSettings&) const = default;
  };

  // Project items; ids of new items, 0 when refused.
  ObjectId createComp(std::string name, int width, int height, Rational frameRate, Time duration,
                      Color background, std::int64_t engine, bool autoDuration);
  ObjectId createFolder(std::string name, ObjectId parent);
  ObjectId importFootage(std::string name, FootageData footage);
  // A still picture whose size the caller knows.
  ObjectId importFootage(std::string name, std::string path, int width, int height);
  ObjectId createSolid(std::string name, Color color, int width, int height);
  ObjectId duplicateComp(ObjectId comp);
  int moveItems(const std::vector<ObjectId>& ids, ObjectId folder);
  // Layers removed elsewhere, −1 when the item does not exist.
  int removeItem(ObjectId id);
  bool renameItem(ObjectId id, std::string name);
  bool replaceFootage(ObjectId id, FootageData footage, std::string name);
  bool setFootageProxy(ObjectId id, std::string path, std::string stamp);
  bool replaceItems(std::vector<Item> items, ObjectId nextId, std::string name);

  // Markers: the list stays sorted, one marker per time, within the duration.
  bool setMarkers(ObjectId comp, std::vector<Marker> markers);
  bool addMarker(ObjectId comp, Time t, Color color);
  bool removeMarker(ObjectId comp, Time t);
  bool setMarkerColor(ObjectId comp, Time t, Color color);
  bool clearMarkers(ObjectId comp);
  bool replaceAutoMarkers(ObjectId comp, ObjectId source, std::vector<Marker> markers);

  // Composition settings and work area.
  bool setCompSettings(ObjectId comp, const CompSettings& settings);
  bool setWorkArea(ObjectId comp, Time start, Time end);

  // Expressions, modifiers and one-frame entries.
  bool setExpression(const PropertyRef& ref, std::string text);
  bool setExpressionEnabled(const PropertyRef& ref, bool on);
  bool addModifier(const PropertyRef& ref, std::string_view type);
  bool removeModifier(const PropertyRef& ref, std::size_t index);
  bool setModifierEnabled(const PropertyRef& ref, std::size_t index, bool on);
  bool addOneFrame(const PropertyRef& ref, std::size_t index);
  bool removeOneFrame(const PropertyRef& ref, std::size_t index, int entry);

  // Rig pins: the new pin's number or −1; whether a pin was removed.
  int addRigPin(ObjectId comp, ObjectId layer, ObjectId effect, Vec2 rest, Vec2 position, Time t,
                int type);
  bool removeRigPin(ObjectId comp, ObjectId layer, ObjectId effect, int pin);

  // Defaults fitted to the layer and its composition; reset counts what changed.
  std::optional<Value> propertyDefault(const PropertyRef& ref) const;
  int resetProperty(const std::vector<PropertyRef>& refs, Time t);

  // Pasting copied pieces (inside the caller's step) and easing curves.
  int pastePieces(ObjectId comp, ObjectId layer, const LayerPieces& pieces,
                  std::vector<std::string>* notes);
  int applyCurve(const std::vector<KeySelection>& selections, EaseHandle out, EaseHandle in,
                 Time t);

  // Character styles and text animators.
  bool changeCharStyle(ObjectId comp, ObjectId layer,
                       const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges,
                       const std::function<void(CharStyle&)>& edit, std::string name);
  bool setCharStyles(ObjectId comp, ObjectId layer, std::vector<StyleRun> runs, std::string name);
  int changeTextAnimator(ObjectId comp, const std::vector<ObjectId>& layers,
                         const std::function<void(qta::Setup&)>& edit, std::string name);
  int applyTextAnimator(ObjectId comp, const std::vector<ObjectId>& layers,
                        const qta::Setup& setup);
  int removeTextAnimator(ObjectId comp, const std::vector<ObjectId>& layers);

  // Grades and colour presets.
  int changeGrade(ObjectId comp, const std::vector<ObjectId>& layers,
                  const std::function<void(grade::Grade&)>& edit, std::string name);
  int applyColorPreset(ObjectId comp, const std::vector<ObjectId>& layers,
                       const ColorPreset& preset);

  // Pre-compose and dissolve; `lost` receives what a dissolve cannot carry.
  ObjectId precompose(ObjectId comp, const std::vector<ObjectId>& layers, std::string name);
  std::vector<ObjectId> dissolvePrecomp(ObjectId comp, ObjectId layer,
                                        std::vector<std::string>* lost);

  // One text layer per letter or word of each chosen text layer.
  std::vector<ObjectId> splitText(ObjectId comp, const std::vector<ObjectId>& layers, bool letters);

  // Captions and voice-overs.
  std::vector<ObjectId> addCaptionLayers(ObjectId comp, const std::vector<Caption>& captions);
  ObjectId addVoiceoverLayer(ObjectId comp, ObjectId layer, const std::string& path, double seconds,
                             std::string text);

  // A saved layer set; the inserted layers in set order.
  std::vector<ObjectId> insertLayerSet(ObjectId comp, const LayerSet& set, int index);

  // Physics motion baked into keyframes; the number of layers baked.
  int bakePhysics(ObjectId comp, const std::vector<ObjectId>& layers);

private:
  ObjectId copyTextRange(ObjectId comp, ObjectId layer, const std::string& text, std::size_t begin,
                         std::size_t end, std::string name);
  ObjectId createTextPiece(ObjectId comp, ObjectId layer, const std::string& text,
                           std::size_t begin, std::size_t end, std::string name);
  int bakeLetters(ObjectId comp, const std::vector<ObjectId>& layers, bool otherDynamic);

public:
  // ---- end of project-level and composite edits ----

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

  // ---- Layer edits: new layers, copies, switches and timing, parenting,
  // mattes and links, values and keyframes, effect stacks, retiming, split
  // and removal, physics joint lines. Each is one named step. ----

  // New layers; 0 when refused.
  ObjectId addSolid(ObjectId comp, std::string name, Color color, Vec2 size, int index);
  ObjectId addAdjustmentLayer(ObjectId comp, std::string name, int index);
  ObjectId addNull(ObjectId comp, std::string name, int index);
  ObjectId addTextLayer(ObjectId comp, std::string name, std::string text, double textSize,
                        int index);
  ObjectId addShape(ObjectId comp, LayerKind kind, std::string name, Vec2 size, int index);
  ObjectId addPathLayer(ObjectId comp, std::string name, const Path& path, int index);
  ObjectId addPolyline3D(ObjectId comp, std::string name, const Path& path, int index);
  ObjectId addPrimitive(ObjectId comp, int shape, std::string name, int index);
  ObjectId addModel(ObjectId comp, std::string name, std::string file, int index);
  ObjectId addParticles(ObjectId comp, std::string name, int index);
  ObjectId addCamera(ObjectId comp, std::string name, int index);
  ObjectId addLight(ObjectId comp, std::string name, int type, int index);
  // A layer showing a project item (a linked picture and sound pair for
  // footage with both).
  ObjectId addLayer(ObjectId comp, ObjectId item, int index);

  // Copies, paste and duplicate.
  std::vector<ObjectId> insertLayerCopies(ObjectId comp, std::vector<Layer> layers, int index);
  std::vector<ObjectId> pasteLayers(ObjectId comp, std::vector<Layer> layers,
                                    const std::vector<Item>& items, int index);
  std::vector<ObjectId> duplicateLayers(ObjectId comp, const std::vector<ObjectId>& ids);

  // Switches, fades, timing and stack order.
  bool renameLayer(ObjectId comp, ObjectId layer, std::string name);
  bool setLayerVisible(ObjectId comp, ObjectId layer, bool visible);
  bool setLayerAdjustment(ObjectId comp, ObjectId layer, bool on);
  bool setLayerAudioEnabled(ObjectId comp, ObjectId layer, bool on);
  bool setLayerBlendMode(ObjectId comp, ObjectId layer, BlendMode mode);
  int setLayersBlendMode(ObjectId comp, const std::vector<ObjectId>& layers, BlendMode mode);
  bool setLayerThreeD(ObjectId comp, ObjectId layer, bool on, Time t);
  bool setLayerPhysics(ObjectId comp, ObjectId layer, bool on);
  bool setLayerFade(ObjectId comp, ObjectId layer, bool sound, LayerFade fade);
  bool shiftLayerTime(ObjectId comp, ObjectId layer, Time delta);
  bool setLayerInOut(ObjectId comp, ObjectId layer, Time in, Time out);
  bool moveLayer(ObjectId comp, ObjectId layer, int index);
  bool moveLayers(ObjectId comp, const std::vector<ObjectId>& layers, int index);

  // Parenting, track mattes and links.
  bool setLayerParent(ObjectId comp, ObjectId layer, ObjectId parent, Time t);
  int setLayersParent(ObjectId comp, const std::vector<ObjectId>& layers, ObjectId parent, Time t);
  bool setLayerMatte(ObjectId comp, ObjectId layer, ObjectId matte, MatteMode mode, Time t);
  int setLayersMatte(ObjectId comp, const std::vector<ObjectId>& layers,
                     std::optional<ObjectId> matte, std::optional<MatteMode> mode, Time t);
  bool linkLayers(ObjectId comp, ObjectId a, ObjectId b);
  bool unlinkLayer(ObjectId comp, ObjectId layer);

  // Values and keyframes.
  bool setValue(const PropertyRef& ref, Value value, Time t);
  bool setKeyframe(const PropertyRef& ref, Time t, Value value);
  bool setKeyframes(const PropertyRef& ref, std::vector<Keyframe> keys, Time t);
  bool removeKeyframe(const PropertyRef& ref, Time t);
  bool setAnimated(const PropertyRef& ref, bool animated, Time t);

  // Effect stacks and retiming.
  ObjectId addEffect(ObjectId comp, ObjectId layer, std::string_view effect);
  bool effectAllowed(ObjectId comp, ObjectId layer, std::string_view effect) const;
  bool removeEffect(ObjectId comp, ObjectId layer, ObjectId effect);
  bool moveEffect(ObjectId comp, ObjectId layer, ObjectId effect, int index);
  bool renameEffect(ObjectId comp, ObjectId layer, ObjectId effect, std::string name);
  bool setEffectEnabled(ObjectId comp, ObjectId layer, ObjectId effect, bool enabled);
  ObjectId retimeEffect(ObjectId comp, ObjectId layer, bool create);
  bool setRetimeCurve(ObjectId comp, ObjectId layer, EaseHandle in, EaseHandle out);

  // Split, ripple delete and removal.
  ObjectId splitLayer(ObjectId comp, ObjectId layer, Time t);
  std::vector<ObjectId> splitLayers(ObjectId comp, ObjectId layer, std::vector<Time> times);
  ObjectId rippleDelete(ObjectId comp, ObjectId layer, Time a, Time b);
  bool removeLayer(ObjectId comp, ObjectId layer);

  // Brings the line layers of a composition in line with its physics joints.
  void syncJointLines(ObjectId comp);

private:
  ObjectId insertLayer(ObjectId comp, Layer layer, int index);
  void placeNewLayer(Layer& layer, const CompData& comp) const;
  std::optional<PropertyRef> partnerRef(const PropertyRef& ref) const;
  // Sets the notice and gives true when the value holds a NaN or an infinity.
  bool refuseNonFinite(const PropertyRef& ref, const Value& value);
  void keyPartnerAt(const PropertyRef& ref, Time t);
  void conformRetime(ObjectId comp, ObjectId layer);
  bool mutateRetime(ObjectId comp, ObjectId layer, const std::function<bool(Layer&)>& mutation);
  bool setRetimeValue(const PropertyRef& ref, Value value, Time t);
  void layOutRopeLine(ObjectId comp, ObjectId line, const Layer& owner,
                      const EffectInstance& joint);
  // ---- end of layer edits ----

  void syncAutoDurations();
  void closeGroupLevel();
  // A change was applied or reverted: the revision rises and, outside any
  // group, listeners hear of it; inside one, at its outermost close.
  void changed();
  void notifyListeners();
  void touch(const std::vector<Touch>& touches);
  void touch(Touch t) { touch(std::vector<Touch>{t}); }
  void touchSteps(const std::vector<Change>& changes);
  // The one way the notice is written: `tell` for what an edit did on its
  // own, `refuse` for why it did not happen (always false, to be returned).
  void tell(std::string message);
  bool refuse(std::string reason);
  // While alive, a refusal that is an expected outcome of an edit's own
  // follow-up step leaves the notice and the reason as they were.
  class KeepNotice {
  public:
    explicit KeepNotice(Document& doc) : doc_(doc), notice_(doc.notice_), refusal_(doc.refusal_) {}
    ~KeepNotice() {
      doc_.notice_ = std::move(notice_);
      doc_.refusal_ = std::move(refusal_);
    }
    KeepNotice(const KeepNotice&) = delete;
    KeepNotice& operator=(const KeepNotice&) = delete;

  private:
    Document& doc_;
    std::string notice_;
    std::string refusal_;
  };

  std::vector<Step> history_;
  std::vector<Step> redoStack_;
  Step group_;
  bool groupReopened_ = false;
  bool syncingDurations_ = false;
  bool unheardChanges_ = false;
  std::uint64_t doneCount_ = 0;
  std::uint64_t undoneCount_ = 0;
  std::int32_t groupDepth_ = 0;
  std::int64_t revision_ = 0;
  std::vector<std::function<void()>> listeners_;
  // Each touch with the revision its change made, the oldest dropped past a
  // bound; touchedSince reaches back to `logFrom_` and no further than the
  // last change that touched everything.
  struct LoggedTouch {
    std::int64_t revision = 0;
    Touch touch;
  };
  std::vector<LoggedTouch> touchLog_;
  std::int64_t logFrom_ = 0;
  std::int64_t touchedAllAt_ = 0;
  struct HistoryId {
    HistoryId();
    HistoryId(const HistoryId&) : HistoryId() {}
    HistoryId& operator=(const HistoryId&) {
      value = HistoryId().value;
      return *this;
    }
    std::uint64_t value;
  };
  HistoryId historyId_;
  std::string notice_;
  std::string refusal_;
};

// ---- composition settings helpers (with the project-level edits) ----
// "%d %d %d %d %lld %d %.6f %.6f %.6f"; alpha is not written.
std::string compSettingsToText(const Document::CompSettings& settings);
// The defaults for text that does not read whole or holds bad values.
Document::CompSettings compSettingsFromText(std::string_view text);
// Moves an unparented layer so the picture stays centred and refits a solid
// that filled the old frame.
void shiftLayerForResize(Layer& layer, Vec2 oldSize, Vec2 newSize);
// Sides 1 … 16384, a rate of at least 1/1 and a duration of at least a tick.
bool compSettingsValid(std::int32_t width, std::int32_t height, Rational frameRate, Time duration);
// Why such settings are refused, else none.
std::optional<std::string> compSettingsProblem(std::int32_t width, std::int32_t height,
                                               Rational frameRate, Time duration);
// ---- end of composition settings helpers ----

} // namespace tarn::core

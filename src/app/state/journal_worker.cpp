/*
 * Writes the action journal on a thread of its own from shared copies of the project. The caller's
 * side runs shareProject, which copies what changed and points to the earlier copy for the rest,
 * then queues the result as a job. The worker takes jobs in order: create sets the journal's path,
 * start saves a snapshot, and a step appends the text of its difference from the project before.
 * So create has to come first, then a start, then steps. The mutex guards the queue, the busy and
 * stop flags and the log lines.
 */
#include "app/state/journal_worker.h"

#include "app/state/give_back_thread.h"
#include "app/state/journal_files.h"
#include "core/base/memory_reuse.h"
#include "core/base/own_files.h"
#include "core/base/thread_pool.h"
#include "core/io/project_file.h"
#include "script/journal.h"

#include <exception>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tarn::app {

namespace fs = std::filesystem;

namespace {

// Written out field by field so that no layer is compared or copied here; a
// field added to either record must be added below, which these remind of.
static_assert(sizeof(core::CompData) == 152, "compare and copy the new field of CompData below");
static_assert(sizeof(core::Item) == 224, "compare and copy the new field of Item below");

bool sameBesideLayers(const core::CompData& a, const core::CompData& b) {
  return a.width == b.width && a.height == b.height && a.frameRate == b.frameRate &&
         a.duration == b.duration && a.autoDuration == b.autoDuration &&
         a.background == b.background && a.workAreaStart == b.workAreaStart &&
         a.workAreaEnd == b.workAreaEnd && a.markers == b.markers && a.renderer == b.renderer;
}

bool sameBesideLayers(const core::Item& a, const core::Item& b) {
  if (a.id != b.id || a.name != b.name || a.parent != b.parent) return false;
  // Both hold the same kind after this test, so if `a` is a composition, `b.comp()` is not null
  // below.
  if (a.data.index() != b.data.index()) return false;
  if (const core::CompData* comp = a.comp()) return sameBesideLayers(*comp, *b.comp());
  return a.data == b.data;
}

core::Item withoutLayers(const core::Item& item) {
  const core::CompData* comp = item.comp();
  if (!comp) return item;
  core::CompData bare;
  bare.width = comp->width;
  bare.height = comp->height;
  bare.frameRate = comp->frameRate;
  bare.duration = comp->duration;
  bare.autoDuration = comp->autoDuration;
  bare.background = comp->background;
  bare.workAreaStart = comp->workAreaStart;
  bare.workAreaEnd = comp->workAreaEnd;
  bare.markers = comp->markers;
  bare.renderer = comp->renderer;
  return core::Item{item.id, item.name, item.parent, std::move(bare)};
}

// Gives null when the earlier piece still stands, so the caller can go on sharing it. That can't
// happen without a `last`, since `sameBare` is then false and the item counts as changed.
std::shared_ptr<const SharedItem> shareItem(const core::Item& now, const SharedItem* last) {
  const bool sameBare = last && sameBesideLayers(last->item, now);
  const core::CompData* comp = now.comp();
  if (sameBare && !comp) return nullptr; // the caller keeps the earlier piece
  std::vector<std::shared_ptr<const core::Layer>> layers;
  bool changed = !sameBare;
  if (comp) {
    const std::size_t count = comp->layers.size();
    const auto idOf = [](const core::Layer& layer) { return layer.id; };
    script::Earlier<core::Layer, decltype(idOf)> earlier(last ? &last->layers : nullptr, idOf);
    // `last` is read only while `changed` is false, which means that `sameBare` held and `last` is
    // not null.
    changed = changed || count != last->layers.size();
    std::vector<const std::shared_ptr<const core::Layer>*> kept(count);
    for (std::size_t i = 0; i < count; ++i)
      kept[i] = earlier.find(i, comp->layers[i].id);
    // Comparing, and copying what changed, is the part that grows with the
    // project: the pool shares it out, each index written by one chunk.
    std::vector<char> same(count, 0);
    // The slots exist before the chunks run, so no chunk makes the vector grow. `same` holds chars
    // because vector<bool> packs its elements into shared bytes, where two chunks could write to
    // the same one.
    layers.resize(count);
    core::parallelFor(std::int64_t(count), 64, [&](std::int64_t begin, std::int64_t end) {
      for (auto i = std::size_t(begin); i < std::size_t(end); ++i) {
        same[i] = kept[i] && **kept[i] == comp->layers[i];
        layers[i] = same[i] ? *kept[i] : std::make_shared<const core::Layer>(comp->layers[i]);
      }
    });
    // The address test catches a change of order. If A, B became B, A, both layers compare equal,
    // but the piece kept for index 0 sits in slot 1 of the last list, so a new item is made,
    // sharing both layers.
    for (std::size_t i = 0; i < count && !changed; ++i)
      changed = !same[i] || kept[i] != &last->layers[i];
  }
  if (!changed) return nullptr;
  return std::make_shared<const SharedItem>(
      SharedItem{sameBare ? last->item : withoutLayers(now), std::move(layers)});
}

// The item whose layers `ids` named: those copied, its other layers and
// its own fields shared with `last`.
std::shared_ptr<const SharedItem> shareNamedLayers(const core::Item& now, const SharedItem& last,
                                                   const std::unordered_set<core::ObjectId>& ids) {
  const core::CompData* comp = now.comp();
  if (!comp) return shareItem(now, &last);
  const auto idOf = [](const core::Layer& layer) { return layer.id; };
  script::Earlier<core::Layer, decltype(idOf)> earlier(&last.layers, idOf);
  std::vector<std::shared_ptr<const core::Layer>> layers;
  layers.reserve(core::listRoom(comp->layers.size()));
  for (std::size_t i = 0; i < comp->layers.size(); ++i) {
    const core::Layer& layer = comp->layers[i];
    // A named layer is copied without comparing. With layers 5, 7 and 9 and `ids` holding 7,
    // layers 5 and 9 are shared and 7 is copied; a layer the last step didn't have is copied as
    // well.
    const std::shared_ptr<const core::Layer>* kept =
        ids.count(layer.id) ? nullptr : earlier.find(i, layer.id);
    layers.push_back(kept ? *kept : std::make_shared<const core::Layer>(layer));
  }
  // The item's own fields come from `last` unchecked. That holds because shareProject sends an
  // item touched as a whole to shareItem instead.
  return std::make_shared<const SharedItem>(SharedItem{last.item, std::move(layers)});
}

} // namespace

// Builds the next shared project in the order of `now`. Without `touched`, or when it says that
// everything changed, each item is compared with its earlier piece; otherwise the touches decide
// what is looked at.
std::shared_ptr<const SharedProject> shareProject(const core::Project& now,
                                                  const SharedProject* last,
                                                  const core::Document::Touched* touched) {
  auto shared = std::make_shared<SharedProject>();
  shared->nextId = now.nextId;
  shared->revision = now.revision;
  shared->items.reserve(now.items.size());
  const auto idOf = [](const SharedItem& item) { return item.item.id; };
  script::Earlier<SharedItem, decltype(idOf)> earlier(last ? &last->items : nullptr, idOf);
  const bool tracked = last && touched && !touched->all;
  std::unordered_set<core::ObjectId> whole;
  std::unordered_map<core::ObjectId, std::unordered_set<core::ObjectId>> layersOf;
  // Layer 0 stands for the item itself. Touches (4, 0) and (4, 9) put item 4 in both sets, and
  // `whole` wins below, so it is compared in full.
  if (tracked)
    for (const core::Document::Touch& t : touched->touches) {
      if (t.layer == 0)
        whole.insert(t.item);
      else
        layersOf[t.item].insert(t.layer);
    }
  for (std::size_t i = 0; i < now.items.size(); ++i) {
    const core::Item& item = now.items[i];
    const std::shared_ptr<const SharedItem>* kept = earlier.find(i, item.id);
    // An item no touch names is shared without a look, so a change the document failed to record
    // would be absent from the journal too.
    if (tracked && kept && !whole.count(item.id)) {
      const auto named = layersOf.find(item.id);
      shared->items.push_back(
          named == layersOf.end() ? *kept : shareNamedLayers(item, **kept, named->second));
      continue;
    }
    std::shared_ptr<const SharedItem> made = shareItem(item, kept ? kept->get() : nullptr);
    // `made` is null only if there was an earlier piece, so `kept` can be dereferenced.
    shared->items.push_back(made ? std::move(made) : *kept);
  }
  return shared;
}

// The thread begins in run() at once and uses the mutex and the queue, so `thread_` has to be
// declared after them: members are initialised in the order of declaration.
JournalWorker::JournalWorker(std::function<void()> giveBack)
    : giveBack_(giveBack ? std::move(giveBack)
                         : [] { core::giveBackAfterPurge(core::kGiveBackAfterFreeing); }),
      thread_([this] { run(); }) {}

JournalWorker::~JournalWorker() {
  {
    // Set under the lock, so the change can't slip between the worker's test of the condition and
    // its sleep, where the notification would be lost.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void JournalWorker::create(std::string folder, int keep, std::string path, std::string header) {
  Job job;
  job.kind = Kind::Create;
  job.folder = std::move(folder);
  job.keep = keep;
  job.target = std::move(path);
  job.text = std::move(header);
  post(std::move(job));
}

void JournalWorker::start(std::shared_ptr<const SharedProject> project, std::string snapshot,
                          std::string openingText) {
  Job job;
  job.kind = Kind::Start;
  job.project = std::move(project);
  job.target = std::move(snapshot);
  job.text = std::move(openingText);
  post(std::move(job));
}

void JournalWorker::step(std::shared_ptr<const SharedProject> project, std::string name) {
  Job job;
  job.kind = Kind::Step;
  job.project = std::move(project);
  job.text = std::move(name);
  post(std::move(job));
}

void JournalWorker::flush() {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: a job being written has already left it, and `busy_` stands for
  // that one.
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

std::vector<std::string> JournalWorker::takeLogLines() {
  std::lock_guard lock(mutex_);
  // Takes the lines out, so each is reported once.
  return std::exchange(logLines_, {});
}

void JournalWorker::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  work_.notify_one();
}

// Drains the queue before it stops, so a quit loses nothing handed over.
void JournalWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // Unlocked while the job runs, so post() doesn't wait for the disk.
    lock.unlock();
    // An exception leaving a thread's function ends the program, so it becomes a log line and the
    // next job goes on.
    try {
      perform(job);
    } catch (const std::exception& e) {
      const std::lock_guard failed(mutex_);
      logLines_.push_back(std::string("journal: ") + e.what());
    } catch (...) {
      const std::lock_guard failed(mutex_);
      logLines_.emplace_back("journal: a step could not be written");
    }
    job = Job{}; // the step's copy goes here, not under the lock
    lock.lock();
    // Put off until the queue is empty, so waiting steps are written first. `busy_` is still set,
    // so flush() waits for the give-back too.
    if (owesGiveBack_ && queue_.empty()) {
      owesGiveBack_ = false;
      lock.unlock();
      giveBackQuietly(giveBack_);
      lock.lock();
    }
    busy_ = false;
    // Tested again because a job may have been posted while the lock was released.
    if (queue_.empty()) idle_.notify_all();
  }
}

// Each write opens the file, appends and closes it again; a file that cannot
// be opened loses the text and the session goes on. The journal replays the
// user's work step by step: it is the user's alone.
void JournalWorker::perform(const Job& job) {
  switch (job.kind) {
  case Kind::Create:
    // Pruned before the new journal exists, so `keep` counts the older ones alone.
    pruneJournals(job.folder, job.keep);
    path_ = job.target;
    core::appendPrivateFile(fs::u8path(path_), job.text, true);
    return;
  case Kind::Start: {
    last_ = job.project;
    std::string error;
    // If the snapshot fails, the opening line is left out, as it would name a file that can't be
    // opened.
    if (!core::saveProjectPrivately(last_->assemble(), fs::u8path(job.target), &error)) {
      const std::lock_guard failed(mutex_);
      logLines_.push_back("journal: snapshot failed: " + error);
      return;
    }
    core::appendPrivateFile(fs::u8path(path_), job.text, false);
    return;
  }
  case Kind::Step: {
    // The comparison passes over the pieces both sides share: its work
    // grows with what the step changed.
    const std::string text =
        last_ ? script::journalStepText(*last_, *job.project, job.text) : std::string();
    // Moves on even when the text is empty, so the next step is compared with this project and not
    // an older one.
    last_ = job.project;
    // The length of the text stands for the size of the step. Once set, the flag stays through
    // smaller steps until run() acts on it.
    owesGiveBack_ = owesGiveBack_ || text.size() >= kLargeStepText;
    if (!text.empty()) core::appendPrivateFile(fs::u8path(path_), text, false);
    return;
  }
  }
}

} // namespace tarn::app

/*
 * Keeps the current text hooks behind a mutex: setting swaps in a whole new record, and readers
 * share ownership of the one they got, so it outlives later swaps.
 */
#include "services/text_hooks.h"

#include <mutex>

namespace tarn::services {

namespace {

struct Published {
  std::mutex mutex;
  std::shared_ptr<const TextHooks> hooks = std::make_shared<const TextHooks>();
};

Published& published() {
  static Published p;
  return p;
}

} // namespace

void setTextHooks(TextHooks hooks) {
  auto next = std::make_shared<const TextHooks>(std::move(hooks));
  Published& p = published();
  std::lock_guard lock(p.mutex);
  // The old record ends up in `next`, which is destroyed after `lock`, so its release happens with
  // the mutex already free.
  p.hooks.swap(next);
}

std::shared_ptr<const TextHooks> textHooks() {
  Published& p = published();
  std::lock_guard lock(p.mutex);
  return p.hooks;
}

} // namespace tarn::services

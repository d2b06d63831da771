#pragma once
// A process-wide slot that start-up code or a plug-in fills and any thread
// reads: the engines the core reaches without depending on them (text
// measuring, expressions, physics …) and the small tables plug-ins extend.
//
// Each value is immutable once published and is kept until exit, so what a
// reader got stays valid while another thread replaces it, and readers take
// no lock. Hooks are set a handful of times per run, so keeping the earlier
// values costs little.
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tarn::core {

template <class T> class Hook {
public:
  Hook() = default;
  explicit Hook(T initial) { set(std::move(initial)); }
  Hook(const Hook&) = delete;
  Hook& operator=(const Hook&) = delete;

  // Publishes `value`; null empties the hook.
  void set(std::shared_ptr<const T> value) {
    std::lock_guard lock(writer_);
    publishLocked(std::move(value));
  }
  void set(T value) { set(std::make_shared<const T>(std::move(value))); }
  void reset() { set(std::shared_ptr<const T>{}); }

  // Copies the current value (a default one when empty), lets `edit` change
  // the copy and publishes it. Writers take turns, so no edit is lost.
  // `edit` may return false to leave the hook as it was.
  template <class Edit> void update(Edit&& edit) {
    std::lock_guard lock(writer_);
    const T* now = current_.load(std::memory_order_acquire);
    auto next = std::make_shared<T>(now ? *now : T{});
    if constexpr (std::is_same_v<decltype(edit(*next)), bool>) {
      if (!edit(*next)) return;
    } else {
      edit(*next);
    }
    publishLocked(std::move(next));
  }

  // The published value, or null when none is.
  const T* get() const { return current_.load(std::memory_order_acquire); }

private:
  void publishLocked(std::shared_ptr<const T> value) {
    const T* raw = value.get();
    if (value) kept_.push_back(std::move(value)); // before it is visible, so it cannot dangle
    current_.store(raw, std::memory_order_release);
  }

  std::mutex writer_;
  std::vector<std::shared_ptr<const T>> kept_;
  std::atomic<const T*> current_{nullptr};
};

} // namespace tarn::core

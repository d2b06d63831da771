#pragma once
// An immutable text that its copies share: the key and display name of a
// property. Every layer gets copies of its kind's default properties, so a
// copy must not allocate; it takes a count on the shared text instead, or
// nothing at all when the text lasts until exit (`SharedText::lasting`, for
// the fixed texts of built-in tables).
//
// Reads like a `const std::string`: it converts to `const std::string&` and
// `std::string_view`, compares with every kind of text, and offers the
// read-only members callers use. Changing it means assigning a new text.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace tarn::core {

class SharedText {
public:
  static constexpr std::size_t npos = std::string::npos;

  SharedText() noexcept : rep_(&kEmpty) {}
  SharedText(std::string text);
  SharedText(std::string_view text);
  SharedText(const char* text) : SharedText(std::string_view(text)) {}
  SharedText(const SharedText& o) noexcept : rep_(o.rep_) { retain(); }
  SharedText(SharedText&& o) noexcept : rep_(std::exchange(o.rep_, &kEmpty)) {}
  SharedText& operator=(const SharedText& o) noexcept {
    o.retain();
    release();
    rep_ = o.rep_;
    return *this;
  }
  SharedText& operator=(SharedText&& o) noexcept {
    if (this != &o) {
      release();
      rep_ = std::exchange(o.rep_, &kEmpty);
    }
    return *this;
  }
  ~SharedText() { release(); }

  // The same text, kept until exit and shared by every caller that asks for
  // it: copies then touch no count. Only for texts from fixed tables (a
  // text from a file would be kept forever).
  static SharedText lasting(std::string_view text);

  const std::string& str() const noexcept { return rep_->text; }
  operator const std::string&() const noexcept { return rep_->text; }
  operator std::string_view() const noexcept { return rep_->text; }

  bool empty() const noexcept { return rep_->text.empty(); }
  std::size_t size() const noexcept { return rep_->text.size(); }
  std::size_t length() const noexcept { return rep_->text.size(); }
  const char* data() const noexcept { return rep_->text.data(); }
  const char* c_str() const noexcept { return rep_->text.c_str(); }
  char operator[](std::size_t i) const noexcept { return rep_->text[i]; }
  char front() const noexcept { return rep_->text.front(); }
  char back() const noexcept { return rep_->text.back(); }
  bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
  bool starts_with(char c) const noexcept { return view().starts_with(c); }
  bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
  bool ends_with(char c) const noexcept { return view().ends_with(c); }
  std::size_t find(std::string_view s, std::size_t pos = 0) const noexcept {
    return view().find(s, pos);
  }
  std::size_t find(char c, std::size_t pos = 0) const noexcept { return view().find(c, pos); }
  std::size_t rfind(std::string_view s, std::size_t pos = npos) const noexcept {
    return view().rfind(s, pos);
  }
  std::size_t rfind(char c, std::size_t pos = npos) const noexcept { return view().rfind(c, pos); }
  int compare(std::string_view s) const noexcept { return view().compare(s); }
  int compare(std::size_t pos, std::size_t n, std::string_view s) const {
    return view().compare(pos, n, s);
  }
  std::string substr(std::size_t pos = 0, std::size_t n = npos) const {
    return rep_->text.substr(pos, n);
  }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.rep_ == b.rep_ || a.rep_->text == b.rep_->text;
  }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) noexcept {
    return a.rep_->text == b;
  }
  friend bool operator==(const SharedText& a, const char* b) noexcept { return a.view() == b; }
  friend auto operator<=>(const SharedText& a, const SharedText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend auto operator<=>(const SharedText& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend auto operator<=>(const SharedText& a, const std::string& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend auto operator<=>(const SharedText& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }

  friend std::string operator+(const SharedText& a, std::string_view b) {
    return join(a.view(), b);
  }
  friend std::string operator+(std::string_view a, const SharedText& b) {
    return join(a, b.view());
  }
  friend std::string operator+(const SharedText& a, char b) {
    return join(a.view(), std::string_view(&b, 1));
  }
  friend std::string operator+(char a, const SharedText& b) {
    return join(std::string_view(&a, 1), b.view());
  }

  friend std::ostream& operator<<(std::ostream& out, const SharedText& t);

private:
  struct Rep {
    mutable std::atomic<std::uint32_t> holders;
    bool lasting;
    std::string text;
  };
  static Rep kEmpty;

  explicit SharedText(const Rep* rep) noexcept : rep_(rep) {}
  std::string_view view() const noexcept { return rep_->text; }
  static std::string join(std::string_view a, std::string_view b);

  void retain() const noexcept {
    if (!rep_->lasting) rep_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (!rep_->lasting && rep_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(rep_);
  }
  // Out of line: the last holder's rare path.
  static void destroy(const Rep* rep) noexcept;

  const Rep* rep_;
};

inline SharedText::Rep SharedText::kEmpty{{0}, true, {}};

} // namespace tarn::core

template <> struct std::hash<tarn::core::SharedText> {
  std::size_t operator()(const tarn::core::SharedText& t) const noexcept {
    return std::hash<std::string_view>{}(std::string_view(t));
  }
};

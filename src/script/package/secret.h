#pragma once
// A buffer for key material that is overwritten with zeros when it is
// cleared, replaced or destroyed, and is never copied behind its owner's back.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tarn::pkg {

class Secret {
public:
  Secret() = default;
  // n zero bytes.
  explicit Secret(std::size_t n);
  Secret(const void* bytes, std::size_t n);
  ~Secret();
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  unsigned char* data() { return bytes_.get(); }
  const unsigned char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.get()), size_}; }
  // Wipes the bytes and leaves the buffer empty.
  void clear();

private:
  std::unique_ptr<unsigned char[]> bytes_;
  std::size_t size_ = 0;
};

// Overwrites a text's bytes with zeros and empties it (passwords).
void wipe(std::string& text);
void wipe(void* bytes, std::size_t n);

} // namespace tarn::pkg

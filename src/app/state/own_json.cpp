/*
 * Guards JSON on both ways. Reading checks the nesting before the parser sees the text; writing
 * walks the value with a stack of open containers instead of recursion, and every piece passes a
 * size check before it is added.
 */
#include "app/state/own_json.h"

#include "core/base/json_depth.h"

#include <vector>

namespace tarn::app {

using nlohmann::json;

namespace {

// Thrown by put and indentTo to leave the walk at once; boundedDump turns it into an empty result.
struct TooLong {};

class BoundedWriter {
public:
  BoundedWriter(int indent, std::size_t maxBytes, json::error_handler_t handler)
      : indent_(indent), maxBytes_(maxBytes), handler_(handler) {}

  // Each pass closes the innermost container or writes its next member. With indent 2, {"a":[1]}
  // puts "a" at 2 spaces, 1 at 4, "]" at 2 and "}" at 0.
  std::string write(const json& root) {
    value(root, 0);
    while (!open_.empty()) {
      Open& top = open_.back();
      const bool object = top.container->is_object();
      if (top.next == top.container->cend()) {
        if (pretty()) {
          put("\n");
          indentTo(top.level - 1);
        }
        put(object ? "}" : "]");
        open_.pop_back();
        continue;
      }
      if (!top.first) put(pretty() ? ",\n" : ",");
      top.first = false;
      if (pretty()) indentTo(top.level);
      if (object) {
        // Dumping the key as a JSON string gives it the library's quoting and escaping.
        put(json(top.next.key()).dump(-1, ' ', false, handler_));
        put(pretty() ? ": " : ":");
      }
      const json& child = *top.next;
      const std::size_t level = top.level;
      ++top.next;
      value(child, level); // may open a new container: `top` is not used after it
    }
    return std::move(text_);
  }

private:
  struct Open {
    const json* container;
    json::const_iterator next;
    std::size_t level; // indentation level of its members
    bool first = true;
  };

  bool pretty() const { return indent_ >= 0; }

  void put(std::string_view piece) {
    // text_ never exceeds maxBytes_, so this subtraction cannot wrap, while adding the sizes
    // could.
    if (piece.size() > maxBytes_ - text_.size()) throw TooLong{};
    text_.append(piece);
  }

  void indentTo(std::size_t level) {
    const std::size_t count = level * static_cast<std::size_t>(indent_);
    if (count > maxBytes_ - text_.size()) throw TooLong{};
    text_.append(count, ' ');
  }

  // A value at the current place; a container that is not empty is opened
  // and its members follow from the loop.
  void value(const json& v, std::size_t level) {
    if (!v.is_structured()) {
      put(v.dump(-1, ' ', false, handler_));
      return;
    }
    const bool object = v.is_object();
    if (v.empty()) {
      put(object ? "{}" : "[]");
      return;
    }
    put(object ? "{" : "[");
    if (pretty()) put("\n");
    // Open keeps pointers into the value, which must stay unchanged until write returns.
    open_.push_back({&v, v.cbegin(), level + 1});
  }

  int indent_;
  std::size_t maxBytes_;
  json::error_handler_t handler_;
  std::string text_;
  std::vector<Open> open_;
};

} // namespace

std::optional<json> parseOwnJson(std::string_view text, int maxDepth) {
  if (!core::jsonNestingWithin(text, maxDepth)) return std::nullopt;
  // No callback, no exceptions, no comments: bad text comes back as a discarded value.
  json parsed = json::parse(text, nullptr, false, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<std::string> boundedDump(const json& value, int indent, std::size_t maxBytes,
                                       json::error_handler_t handler) {
  try {
    return BoundedWriter(indent, maxBytes, handler).write(value);
  } catch (const TooLong&) {
    return std::nullopt;
  }
}

} // namespace tarn::app

// The element tree the script renders: building nodes from its JSON with
// their key paths, finding a node, and the text-field widgets of "text" nodes.
#include "app/extensions/script_panel.h"

#include "script/engine.h"
#include "ui/text_field.h"

#include <stdexcept>

namespace tarn::app {
namespace {

using json = nlohmann::json;

// Throws the JSON reader's own type error for a value that is not an object
// or a "type" that is no string, so the message reads like any other.
ScriptPanel::Node buildNode(const json& value, std::string key, int depth) {
  // The root has depth 0, so a node at exactly kMaxTreeDepth is still accepted. The bound limits
  // this recursion and that of findIn and eachNode, which later walk the same tree.
  if (depth > ScriptPanel::kMaxTreeDepth) throw std::runtime_error("too deeply nested");
  ScriptPanel::Node node;
  node.key = std::move(key);
  // find() on a value that is no object simply returns end(), so without this line a number or an
  // array would pass as an empty node.
  if (!value.is_object()) (void)value.at("type"); // the reader's "cannot use at()" error
  if (const auto type = value.find("type"); type != value.end())
    node.type = type->get<std::string>();
  if (const auto props = value.find("props"); props != value.end()) node.props = *props;
  const auto children = value.find("children");
  if (children == value.end()) return node;
  std::size_t index = 0;
  // Throws when "children" is present but not an array, null included; buildTree catches it.
  for (const json& child : children->get_ref<const json::array_t&>()) {
    // The index advances for keyed children too: under "r", an unkeyed child, one with key "a" and
    // another unkeyed one become "r/0", "r/a" and "r/2". Giving a child its own key keeps its path
    // stable when siblings are added or moved.
    std::string part = std::to_string(index++);
    if (child.is_object())
      if (const auto props = child.find("props"); props != child.end() && props->is_object())
        if (const auto own = props->find("key"); own != props->end()) part = valueText(*own);
    node.children.push_back(buildNode(child, node.key + "/" + part, depth + 1));
  }
  return node;
}

// Depth first, a parent before its children, so the first node in that order wins when a key
// repeats. The pointer points into the tree and is valid only until root_ is replaced.
const ScriptPanel::Node* findIn(const ScriptPanel::Node& node, const std::string& key) {
  if (node.key == key) return &node;
  for (const ScriptPanel::Node& child : node.children)
    if (const ScriptPanel::Node* found = findIn(child, key)) return found;
  return nullptr;
}

template <typename Visit> void eachNode(const ScriptPanel::Node& node, const Visit& visit) {
  visit(node);
  for (const ScriptPanel::Node& child : node.children)
    eachNode(child, visit);
}

// propValue returns references, so its null answer needs an object that outlives the call.
const json kNull;

} // namespace

// A string comes back without the quotes dump() would add; 5 gives "5" and true gives "true".
std::string valueText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump();
}

// The result refers into `props` or to kNull, so it must not outlive `props`. A missing name and
// an explicit null look the same to the caller.
const json& propValue(const json& props, std::string_view name) {
  if (!props.is_object()) return kNull;
  const auto found = props.find(name);
  return found == props.end() ? kNull : *found;
}

bool hasProp(const json& props, std::string_view name) {
  return props.is_object() && props.contains(name);
}

double numberProp(const json& props, std::string_view name, double fallback) {
  const json& value = propValue(props, name);
  return value.is_number() ? value.get<double>() : fallback;
}

std::string textProp(const json& props, std::string_view name) {
  return valueText(propValue(props, name));
}

bool boolProp(const json& props, std::string_view name, bool fallback) {
  // at() on props that are no object throws the reader's own type error.
  if (!props.is_object()) (void)props.at(std::string(name));
  const auto found = props.find(name);
  // Only a missing name gives the fallback; a value that is not a boolean, null included, throws,
  // whereas numberProp falls back quietly.
  return found == props.end() ? fallback : found->get<bool>();
}

const json::array_t& arrayProp(const json& props, std::string_view name) {
  static const json::array_t kNone;
  const json& value = propValue(props, name);
  return value.is_null() ? kNone : value.get_ref<const json::array_t&>();
}

void ScriptPanel::failElements(const std::exception& error) {
  fail(std::string("the panel's elements: ") + error.what());
  hasTree_ = false;
  for (auto& [key, field] : textFields_)
    field->visible = false;
  // With hasTree_ false the walk is skipped, so every field moves to retired_.
  syncTextFields();
}

void ScriptPanel::render() {
  // Cleared before the script runs, so a request raised during the call survives it.
  needsRender_ = false;
  drawLists_.clear();
  if (!engineStarted()) return;
  std::string answer;
  if (!callScript("__tarn_ui_render", {}, std::string(), &answer)) return;
  buildTree(answer);
}

void ScriptPanel::buildTree(const std::string& answer) {
  if (answer.empty()) {
    hasTree_ = false;
    return;
  }
  try {
    // Built aside, so an exception midway never leaves root_ half replaced.
    Node built = buildNode(json::parse(answer), "r", 0);
    root_ = std::move(built);
    hasTree_ = true;
  } catch (const std::exception& e) {
    fail(std::string("the panel's elements: ") + e.what());
  }
  syncTextFields();
}

const ScriptPanel::Node* ScriptPanel::findNode(const std::string& key) const {
  return findIn(root_, key);
}

void ScriptPanel::syncTextFields() {
  std::map<std::string, ui::SearchField*> kept;
  if (hasTree_)
    eachNode(root_, [&](const Node& node) {
      if (node.type != "text") return;
      ui::SearchField* field = nullptr;
      // A node whose key path is unchanged gets its widget back, and with it the focus and the
      // text being typed. Taking it out of textFields_ means that whatever remains there after the
      // walk has no node any more.
      if (const auto old = textFields_.find(node.key); old != textFields_.end()) {
        field = old->second;
        textFields_.erase(old);
      } else if (const auto again = kept.find(node.key); again != kept.end()) {
        return; // a repeated key keeps the first node's field
      } else {
        // The callbacks hold the key, not the node: each render replaces root_, so a node
        // reference would dangle. Looking the key up at event time also finds the newest callback
        // in the props.
        const std::string key = node.key;
        auto made = std::make_unique<ui::SearchField>(
            textProp(node.props, "placeholder"), [this, key](const std::string& text) {
              if (const Node* n = findNode(key)) uiEvent(callbackOf(n->props, "onChange"), {text});
            });
        made->searchStyle = false;
        made->onEscape = [this, key] {
          if (const Node* n = findNode(key))
            uiEvent(callbackOf(n->props, "onCancel"), json::array());
        };
        field = static_cast<ui::SearchField*>(addChild(std::move(made)));
      }
      field->placeholder = textProp(node.props, "placeholder");
      const std::string value = textProp(node.props, "value");
      // While the user types, the script's value does not overwrite the text.
      if (!field->isFocused() && field->text() != value) field->setText(value);
      kept[node.key] = field;
    });
  for (auto& [key, field] : textFields_)
    retired_.push_back(field);
  textFields_ = std::move(kept);
}

} // namespace tarn::app

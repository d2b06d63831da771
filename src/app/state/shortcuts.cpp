/*
 * Keeps the command table's shortcut overrides in step with a JSON object that maps command ids to
 * lists of chord names. Loading fills the table's overrides, and each change edits them in memory
 * and then writes the whole file. Only differences from the defaults are meant to stay in the
 * table, so an override that comes to equal them is erased. A file that cannot be understood sets
 * a flag on the table, which makes the next save move that file aside before writing.
 */
#include "app/state/shortcuts.h"

#include "core/base/json_depth.h"
#include "core/base/log.h"
#include "core/base/own_files.h"
#include "platform/folders.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;

// Far more than every command with many chords; a larger file is not ours.
constexpr std::uintmax_t kMaxFileBytes = 4u << 20;

// False means there is no file to read, which the loader accepts silently. An oversized file
// returns true with empty text, which the loader treats as damage, as it does a file that is
// really empty.
bool readFile(const fs::path& path, std::string& text) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  if (size > kMaxFileBytes) {
    text.clear();
    return true; // there, but not a shortcuts file
  }
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void eraseOverride(CommandTable& table, std::string_view id) {
  auto& overrides = table.overrides();
  // Found first and erased by iterator, since erasing from a standard map by a string_view key
  // needs C++23.
  if (const auto it = overrides.find(id); it != overrides.end()) overrides.erase(it);
}

} // namespace

std::string shortcutsFilePath() {
  if (const char* path = std::getenv("TARN_SHORTCUTS_FILE")) return path;
  return platform::appDataDir() + "shortcuts.json";
}

void loadShortcuts(CommandTable& table) {
  auto& overrides = table.overrides();
  overrides.clear();
  table.setDamagedFileAside(false);
  std::string text;
  const std::string path = shortcutsFilePath();
  if (!readFile(fs::u8path(path), text)) return;
  try {
    if (text.empty()) throw std::runtime_error("empty, or larger than 4 MB");
    // Text nested past any shortcuts file is damaged, unparsed.
    if (!core::jsonNestingWithin(text)) throw std::runtime_error("nested too deeply");
    // With exceptions turned off, a syntax error comes back as a discarded value, tested next.
    const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded()) throw std::runtime_error("not JSON text");
    if (!root.is_object()) throw std::runtime_error("not an object");
    for (const auto& [id, value] : root.items()) {
      // Ids beginning with "ext." are kept even when the table has no such command. Other unknown
      // ids are dropped here, and so vanish from the file at the next save.
      if (!table.findCommand(id) && !std::string_view(id).starts_with("ext.")) continue;
      if (!value.is_array()) continue;
      std::vector<Chord> chords;
      for (const nlohmann::json& element : value)
        if (element.is_string())
          if (const std::optional<Chord> chord = parseChord(element.get_ref<const std::string&>()))
            chords.push_back(*chord);
      // Stored even when no chord was read, so an empty list remains an override and does not fall
      // back to the defaults.
      overrides[id] = std::move(chords);
    }
  } catch (const std::exception& e) {
    // Entries taken in before the exception go too: a file counts as a whole or not at all.
    overrides.clear();
    table.setDamagedFileAside(true);
    core::logLine("shortcuts", path + " is damaged (" + e.what() + "); the default shortcuts hold");
  }
}

void saveShortcuts(CommandTable& table) {
  const fs::path path = fs::u8path(shortcutsFilePath());
  std::error_code error;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
  if (table.damagedFileAside()) {
    fs::path aside = path;
    aside += ".bak";
    fs::rename(path, aside, error);
    // Without the copy aside the damaged file stays as it is; the change
    // holds for this run.
    if (error && fs::exists(path)) return;
    // Also reached when the rename failed because the damaged file is no longer there, as nothing
    // is left to keep.
    table.setDamagedFileAside(false);
  }
  nlohmann::json root = nlohmann::json::object();
  for (const auto& [id, chords] : table.overrides()) {
    nlohmann::json names = nlohmann::json::array();
    for (const Chord& chord : chords)
      if (std::string name = chordName(chord); !name.empty()) names.push_back(std::move(name));
    root[id] = std::move(names);
  }
  // The replace handler swaps invalid UTF-8 for a replacement character, where the default one
  // would throw.
  const std::string text = root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  core::writePrivateFile(path, text);
}

std::vector<std::string> assignShortcut(CommandTable& table, std::string_view id,
                                        const std::vector<Chord>& chords) {
  auto& overrides = table.overrides();
  std::vector<std::string> losers;
  for (const CommandDef& command : table.commands()) {
    if (id == command.id) continue;
    // The chords in force, be they defaults or an override. If a command has default A and
    // override A and B, losing B leaves A, which equals the default, so its override is erased.
    // Losing a default chord instead stores the shorter list.
    std::vector<Chord> left = table.effectiveChords(command.id);
    const auto taken = std::remove_if(left.begin(), left.end(), [&](const Chord& c) {
      return std::find(chords.begin(), chords.end(), c) != chords.end();
    });
    if (taken == left.end()) continue;
    left.erase(taken, left.end());
    losers.emplace_back(command.label);
    if (left == command.defaultChords)
      eraseOverride(table, command.id);
    else
      overrides[command.id] = std::move(left);
  }
  // Null for an id the table does not know; its chords are then stored as an override.
  const CommandDef* own = table.findCommand(id);
  if (own && chords == own->defaultChords) {
    eraseOverride(table, id);
  } else {
    overrides[std::string(id)] = chords;
  }
  saveShortcuts(table);
  return losers;
}

void resetShortcut(CommandTable& table, std::string_view id) {
  if (const CommandDef* command = table.findCommand(id)) {
    // Goes through the assignment and does not merely erase the override, so a command that has
    // since taken one of these default chords gives it back.
    const std::vector<Chord> defaults = command->defaultChords;
    assignShortcut(table, id, defaults);
  }
}

// Overrides for ids the table does not know go as well, and the file is written as an empty
// object.
void resetAllShortcuts(CommandTable& table) {
  table.overrides().clear();
  saveShortcuts(table);
}

bool hasShortcutOverride(const CommandTable& table, std::string_view id) {
  return table.overrides().contains(id);
}

} // namespace tarn::app

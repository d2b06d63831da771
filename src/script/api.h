#pragma once
// The context of one script run and the shape of a script command. Every
// command receives the Api of the run that called it and the argument object.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {
class Document;
}

namespace tarn::script {

using json = nlohmann::json;

class Host;

// A command's refusal; its text is what the script sees as the message.
class Error : public std::runtime_error {
public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
  explicit Error(const char* message) : std::runtime_error(message) {}
};

struct Api {
  // Receives app.log texts; when empty they go to the host.
  std::function<void(const std::string&)> log;
  // Keys added by scripts get eased handles.
  bool easeNewKeys = false;
  // The application's own Document member (never a copy), so it stays valid
  // when a project is opened during the run.
  core::Document* document = nullptr;
  Host* host = nullptr;
  // Not empty while the run holds an undo group of its own: its name.
  std::string undoGroupName;
  // Any file may be used; otherwise only the picked ones. Off unless the
  // runner grants it.
  bool filesAllowed = false;
  std::vector<std::string> pickedFiles;
  // undo.end may close levels above this depth only: the levels that the
  // script itself opened.
  std::int32_t undoBaseDepth = 0;
  // Set when undo.begin found levels below that base gone with a Document
  // that an opened project replaced.
  bool undoLevelsLost = false;
  // Called before an undo or redo from the script closes the run's group, so
  // a run that is rolled back can first keep the history as it was.
  std::function<void()> beforeHistoryMove;
};

using Command = std::function<json(Api&, const json&)>;

// Runs one command: the reply as compact JSON text. Throws Error.
std::string dispatch(Api& api, std::string_view command, std::string_view arguments);

// Undo (or redo) one step from a script. Inside the run's own group the
// group is closed first and opened again afterwards under the same name.
bool undoFromScript(Api& api, bool redo);

} // namespace tarn::script

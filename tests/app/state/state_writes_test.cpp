// Outside src/app/state, code reads the application state and changes it
// through its commands: AppState keeps no public data members (its fields
// belong to its parts), and should one come back no file outside the state
// may assign it. Only src/app sees the state, so the scan reads that folder.
#include "test_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace state_writes {

namespace fs = std::filesystem;

// Read as binary, so the bytes arrive without newline conversion. A file that cannot be opened
// gives an empty string, not an error.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Cuts from the two slashes to the end of the line but keeps the newline, so the text keeps its
// line structure.
std::string withoutComments(const std::string& text) {
  static const std::regex comment(R"(//[^\n]*)");
  return std::regex_replace(text, comment, "");
}

// Compares the whole first word after any white space, so a statement beginning with "structure"
// does not count as starting with "struct".
bool startsWithWord(const std::string& statement, const char* word) {
  static const std::regex lead(R"(^\s*(\w+))");
  std::smatch m;
  return std::regex_search(statement, m, lead) && m[1] == word;
}

// The names one member declaration declares: "int a = 1, b;" gives a and b.
std::vector<std::string> declaredNames(const std::string& statement) {
  std::string flat; // initializers and template arguments dropped
  // Commas separate names only outside angle brackets and braces. In std::map<core::ObjectId,
  // std::pair<int, int>> byLayer both commas lie inside the brackets, so one name comes out and
  // not three.
  int angle = 0;
  int brace = 0;
  bool init = false;
  for (char c : statement) {
    if (c == '<') ++angle;
    if (c == '>') --angle;
    if (c == '{') ++brace;
    if (c == '}') --brace;
    // Such a comma also ends the initializer before it. From "framesShown = 0, lastShownFrame =
    // -1" the flat text keeps both names and neither value.
    if (angle == 0 && brace == 0 && c == ',') {
      init = false;
      flat += ',';
      continue;
    }
    if (angle == 0 && brace == 0 && c == '=') init = true;
    // A closing bracket has already brought its depth back to 0 when this line is reached, so it
    // has to be left out by name. The equals sign is dropped because init was set just before.
    if (!init && angle == 0 && brace == 0 && c != '>' && c != '}') flat += c;
  }
  std::vector<std::string> names;
  // The name is the last word of each part, after whatever type stands in front of it.
  static const std::regex last(R"((\w+)\s*$)");
  std::istringstream parts(flat);
  for (std::string part; std::getline(parts, part, ',');) {
    std::smatch m;
    if (std::regex_search(part, m, last)) names.push_back(m[1]);
  }
  return names;
}

// The public data members of `class AppState` in the header's text: its
// direct statements in public sections that are neither functions, nested
// types nor aliases. The members before the first label are private.
std::set<std::string> publicFields(const std::string& header) {
  // Comments go first, since a semicolon or brace in one would be taken for code and end a
  // statement early.
  const std::string text = withoutComments(header);
  // The space after the name keeps AppStateServices and a bare forward declaration from matching.
  const std::size_t start = text.find("class AppState ");
  if (start == std::string::npos) return {};
  const std::size_t open = text.find('{', start);
  std::set<std::string> fields;
  std::string statement;
  // The scan begins just behind the class's opening brace, so 1 means directly in the class and 0
  // its end.
  int depth = 1;
  int paren = 0; // braces inside parentheses (default arguments) end nothing
  bool inPublic = false;
  // Judges the statement gathered so far and empties it either way, so nothing runs over into the
  // next one. Any parenthesis marks it as a function, which also leaves out a std::function member
  // with its signature written in the type.
  auto finish = [&] {
    const bool skipped = !inPublic || statement.find('(') != std::string::npos ||
                         startsWithWord(statement, "struct") ||
                         startsWithWord(statement, "class") || startsWithWord(statement, "using") ||
                         startsWithWord(statement, "static") || startsWithWord(statement, "enum") ||
                         startsWithWord(statement, "friend");
    if (!skipped)
      for (const std::string& name : declaredNames(statement))
        fields.insert(name);
    statement.clear();
  };
  for (std::size_t i = open + 1; i < text.size() && depth > 0; ++i) {
    const char c = text[i];
    // A label is looked for only where a new statement could begin, directly in the class and with
    // nothing but white space gathered.
    if (depth == 1 && paren == 0 && statement.find_first_not_of(" \t\r\n") == std::string::npos) {
      const std::string_view label = text.compare(i, 7, "public:") == 0       ? "public:"
                                     : text.compare(i, 8, "private:") == 0    ? "private:"
                                     : text.compare(i, 10, "protected:") == 0 ? "protected:"
                                                                              : "";
      if (!label.empty()) {
        inPublic = label == "public:";
        // Moves to the label's colon; the loop's own step then passes it, so the colon does not
        // end up in the next statement.
        i += label.size() - 1;
        statement.clear();
        continue;
      }
    }
    if (c == '(') ++paren;
    if (c == ')') --paren;
    if (c == '{') ++depth;
    if (c == '}') --depth;
    if (depth == 0) break;
    statement += c;
    if (depth == 1 && c == ';') {
      // The semicolon goes because declaredNames expects the name at the very end. Semicolons
      // inside a nested struct are at depth 2 and do not get here.
      statement.pop_back();
      finish();
    } else if (depth == 1 && paren == 0 && c == '}' && statement.find('(') != std::string::npos &&
               !startsWithWord(statement, "struct") && !startsWithWord(statement, "class")) {
      // Only a statement with a parenthesis ends at its brace. markerColor{1, 1, 1, 1} closes one
      // at the same depth but runs on to its semicolon.
      finish(); // an inline function's body ends without a semicolon
    }
  }
  return fields;
}

// The state's members among `fields` that one line of code assigns,
// increments or changes through a mutating call, on a receiver named as the
// state is named across the program.
std::vector<std::string> writtenFields(const std::string& line,
                                       const std::set<std::string>& fields) {
  // The word boundary and the fixed names keep other.tool out.
  static const std::string receiver = R"(\b(?:state|state_|st|app|app_|appState)\s*(?:\.|->)\s*)";
  // The first group is the state's own member, whatever index or inner member follows:
  // st.effectDrag.active = false gives effectDrag. The lookahead rejects ==, and since <, > and !
  // are not among the operator characters, <=, >= and != do not match either.
  static const std::regex assign(
      receiver + R"((\w+)(?:\[[^\]]*\])?(?:\.\w+)*\s*(?:[-+*/|&^]?=(?!=)|\+\+|--))");
  static const std::regex increment(R"((?:\+\+|--)\s*)" + receiver + R"((\w+))");
  static const std::regex mutate(
      receiver +
      R"((\w+)\s*\.\s*(?:clear|push_back|emplace_back|insert|emplace|erase|assign|resize|swap|reset|pop_back)\s*\()");
  std::vector<std::string> out;
  for (const std::regex* pattern : {&assign, &increment, &mutate})
    for (std::sregex_iterator it(line.begin(), line.end(), *pattern), end; it != end; ++it)
      if (fields.contains((*it)[1])) out.push_back((*it)[1]);
  return out;
}

// Climbs two levels from the test data to the folder that holds src, so moving the data to another
// depth breaks the scan.
fs::path sourceRoot() {
  return fs::path(tarn::testing::testDataDir()).parent_path().parent_path() / "src";
}

TEST(StateWrites, FindsEveryFormOfWriteAndNoRead) {
  const std::set<std::string> fields{"tool", "layerSelection", "effectDrag", "framesShown",
                                     "missingFiles"};
  struct Case {
    const char* line;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {"  state.tool = 3;", {"tool"}},
      {"  app_->layerSelection.push_back(id);", {"layerSelection"}},
      {"  st.effectDrag.active = false;", {"effectDrag"}},
      {"  ++app.framesShown;", {"framesShown"}},
      {"  app.framesShown += 2;", {"framesShown"}},
      {"  state_.missingFiles[path] = true;", {"missingFiles"}},
      {"  if (state.tool == 3) return;", {}},
      {"  const int t = app.tool();", {}},
      {"  other.tool = 3;", {}},
      {"  state.setTool(3);", {}},
      {"  state.unknown = 3;", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(writtenFields(c.line, fields), c.written) << c.line;
}

TEST(StateWrites, ReadsThePublicDataMembersOfTheHeader) {
  // Sample text, never compiled. It puts semicolons, commas, braces and equals signs where a
  // simple split would go wrong, and opens a second public section after the private one.
  const std::string header = R"(
class AppState : public core::Document {
  core::Document doc_;

public:
  struct KeyTrack {
    core::PropertyRef ref;
    std::vector<core::Keyframe> keys;
  };
  explicit AppState(AppStateServices services = {});
  core::ObjectId activeComp = 0;
  core::ObjectId selectedLayer() const { return selection_.selectedLayer_; }
  std::array<double, 4> markerColor{1, 1, 1, 1};
  std::int64_t framesShown = 0, lastShownFrame = -1;
  std::map<core::ObjectId, std::pair<int, int>> byLayer; // a comment; with = signs
  std::function<void(const std::string& id)> showPanel;
  using core::Document::addNull;
  void pick(std::function<void()> hover = {}, std::function<void()> cancel = {}) override;
  bool edits() const { return true; }
private:
  Selection selection_;
public:
  std::int32_t width = 0;
};
)";
  // ref and keys belong to the nested struct, doc_ stands before the first label and selection_ is
  // private, so none of them appears. width shows that a later public label counts again.
  EXPECT_EQ(publicFields(header), (std::set<std::string>{"activeComp", "markerColor", "framesShown",
                                                         "lastShownFrame", "byLayer", "width"}));
}

TEST(StateWrites, NoCodeOutsideTheStateAssignsItsFields) {
  const fs::path src = sourceRoot();
  const fs::path app = src / "app";
  const std::set<std::string> fields = publicFields(readText(src / "app/state/app_state.h"));
  // Not fatal on purpose of the scan below: should a public field return, the test goes on and
  // also lists the places that write it. With no fields the scan has nothing to match.
  EXPECT_EQ(fields, std::set<std::string>{})
      << "the state's fields belong to its parts, changed through their commands";

  std::string writes; // one "file:line field" a line
  for (const auto& entry : fs::recursive_directory_iterator(app)) {
    const fs::path& path = entry.path();
    const std::string ext = path.extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".inc")) continue;
    // Generic form uses forward slashes on every platform, which the prefix test on the next line
    // relies on.
    const std::string relative = fs::relative(path, src).generic_string();
    if (relative.starts_with("app/state/")) continue;
    std::istringstream lines(readText(path));
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
      ++number;
      for (const std::string& field : writtenFields(withoutComments(line), fields))
        writes += relative + ":" + std::to_string(number) + " " + field + "\n";
    }
  }
  // Compared as one text, so a failure prints every place at once.
  EXPECT_EQ(writes, "");
}

} // namespace state_writes

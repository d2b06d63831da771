// Each operation the application's seams offer is declared in one of them
// only: the command interfaces the state implements (every class named
// "…Commands"), and the shell's, the window's, the menus', the loop's, the
// plug-in hosts' and the packages' seams. A name declared virtual in two of
// them is one operation declared twice, so a new command would be added in
// both and forwarded from one to the other. Overloads inside one seam are
// that seam's own business. The preview library sits below the application:
// its host and the small interfaces it shares with the application's seams
// (which those seams take as bases) are seams too, so what the preview and
// the application both use is declared once, in the lower library.
#include "test_data.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::set<std::string> kSeams{
    "WindowServices", "ShellHost",       "MenuServices",   "MenusAndDialogs", "LoopSeams",
    "PluginHosts",    "PackageServices", "PictureSources", "PreviewHost",     "PlayState",
    "CompTiming",     "StatusSink",      "RenderActivity", "RigPose"};

bool isSeam(const std::string& name) {
  return kSeams.contains(name) ||
         (name.size() > 8 && name.compare(name.size() - 8, 8, "Commands") == 0);
}

// The text without its comments and the contents of its string literals.
std::string withoutComments(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n')
        ++i;
      out += '\n';
    } else if (text.compare(i, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 1;
      out += ' ';
    } else if (text[i] == '"') {
      out += '"';
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      out += '"';
    } else {
      out += text[i];
    }
  }
  return out;
}

bool isWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Whether `word` stands at `at` as a whole word.
bool wordAt(const std::string& text, std::size_t at, const std::string& word) {
  return text.compare(at, word.size(), word) == 0 && (at == 0 || !isWordChar(text[at - 1])) &&
         (at + word.size() >= text.size() || !isWordChar(text[at + word.size()]));
}

// The names of the functions declared virtual in a class body, destructors
// left out. A declaration's name is the word before its first parenthesis
// outside template brackets, so return types such as std::function<void()>
// are passed over.
std::vector<std::string> virtualNames(const std::string& body) {
  std::vector<std::string> names;
  for (std::size_t at = body.find("virtual"); at != std::string::npos;
       at = body.find("virtual", at + 1)) {
    if (!wordAt(body, at, "virtual")) continue;
    int angle = 0;
    std::size_t i = at + 7;
    for (; i < body.size() && body[i] != ';' && body[i] != '{'; ++i) {
      if (body[i] == '<') ++angle;
      if (body[i] == '>') --angle;
      if (body[i] == '(' && angle == 0) break;
    }
    if (i >= body.size() || body[i] != '(') continue;
    std::size_t end = i;
    while (end > at && std::isspace(static_cast<unsigned char>(body[end - 1])))
      --end;
    std::size_t start = end;
    while (start > at && isWordChar(body[start - 1]))
      --start;
    if (start > at && body[start - 1] == '~') continue;
    if (start < end) names.push_back(body.substr(start, end - start));
  }
  return names;
}

// Seam → the names it declares virtual, from the class definitions of one
// header's text (forward declarations and other classes pass).
using SeamNames = std::map<std::string, std::set<std::string>>;

void readSeams(const std::string& source, SeamNames& seams) {
  const std::string text = withoutComments(source);
  for (std::size_t at = text.find("class"); at != std::string::npos;
       at = text.find("class", at + 1)) {
    if (!wordAt(text, at, "class")) continue;
    std::size_t i = at + 5;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
      ++i;
    std::size_t end = i;
    while (end < text.size() && isWordChar(text[end]))
      ++end;
    const std::string name = text.substr(i, end - i);
    const std::size_t open = text.find_first_of("{;", end);
    if (open == std::string::npos || text[open] != '{' || !isSeam(name)) continue;
    int depth = 0;
    std::size_t close = open;
    for (; close < text.size(); ++close) {
      if (text[close] == '{') ++depth;
      if (text[close] == '}' && --depth == 0) break;
    }
    for (const std::string& fn : virtualNames(text.substr(open, close - open)))
      seams[name].insert(fn);
  }
}

// "name: SeamA, SeamB" for each name two seams or more declare, by name.
std::vector<std::string> repeatedNames(const SeamNames& seams) {
  std::map<std::string, std::vector<std::string>> declaredIn;
  for (const auto& [seam, names] : seams)
    for (const std::string& name : names)
      declaredIn[name].push_back(seam);
  std::vector<std::string> out;
  for (const auto& [name, where] : declaredIn) {
    if (where.size() < 2) continue;
    std::string line = name + ":";
    for (std::size_t i = 0; i < where.size(); ++i)
      line += (i ? ", " : " ") + where[i];
    out.push_back(line);
  }
  return out;
}

fs::path sourceRoot() {
  return fs::path(tarn::testing::testDataDir()).parent_path().parent_path();
}

// A planted repeat, among what the reader must pass over.
TEST(SeamNames, NamesAnOperationTwoSeamsDeclare) {
  const std::string header = R"cc(
class EditCommands;  // declared ahead: not a definition
class ShellHost {
public:
  virtual ~ShellHost() = default;
  virtual std::function<void(int)> onPick() const = 0;
  virtual std::pair<int, int> playRange() const = 0;
  virtual void undo() = 0;
  // virtual void paste() = 0;  a comment names nothing
  struct Activity { int stamp = 0; };
  const char* text = "virtual void cut()";
  virtual void save(int kind) {}
  virtual void save() {}
};
class EditCommands {
public:
  virtual void undo() = 0;
  virtual void paste() = 0;
protected:
  ~EditCommands() = default;
};
class Unrelated {
public:
  virtual void undo() = 0;
  virtual void paste() = 0;
};
class NoEditCommands : public EditCommands {
public:
  void undo() override {}
  void paste() override {}
};
)cc";
  SeamNames seams;
  readSeams(header, seams);
  EXPECT_EQ(seams["ShellHost"], (std::set<std::string>{"onPick", "playRange", "save", "undo"}));
  EXPECT_EQ(seams["EditCommands"], (std::set<std::string>{"paste", "undo"}));
  EXPECT_FALSE(seams.contains("Unrelated"));
  EXPECT_EQ(repeatedNames(seams), std::vector<std::string>{"undo: EditCommands, ShellHost"});

  // Without the repeat nothing is named.
  SeamNames apart;
  readSeams("class ShellHost { virtual void undo() = 0; };\n"
            "class EditCommands { virtual void redo() = 0; };\n",
            apart);
  EXPECT_TRUE(repeatedNames(apart).empty());
}

TEST(SeamNames, NoOperationIsDeclaredInTwoSeams) {
  SeamNames seams;
  for (const char* folder : {"app", "preview"})
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(sourceRoot() / "src" / folder)) {
      if (entry.is_regular_file() && entry.path().extension() == ".h")
        readSeams(tarn::testing::readFile(entry.path()), seams);
    }
  // Every named seam is found and read, so the check cannot pass on nothing.
  for (const std::string& seam : kSeams) {
    ASSERT_TRUE(seams.contains(seam)) << seam << " not found below " << sourceRoot() / "src";
    EXPECT_FALSE(seams.at(seam).empty()) << seam;
  }
  for (const char* commands : {"TimeCommands", "LayerCommands", "EditCommands", "ShellCommands"})
    EXPECT_TRUE(seams.contains(commands)) << commands;
  EXPECT_EQ(repeatedNames(seams), std::vector<std::string>{});
}

} // namespace

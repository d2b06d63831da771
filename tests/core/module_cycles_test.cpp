// No include cycle between modules anywhere below src. A module is a source
// unit: a header and the source of the same stem. A source without a header
// of its own (document_layers.cpp, layer_record.cpp) implements a unit of its
// folder, so it belongs to the module of the first header of its folder it
// includes; programs (main.cpp, *_main.cpp) are modules of their own. A row
// file (.inc) is part of whatever includes it. Includes resolve as the
// compiler finds them: a quoted one beside the file first, then from src.
#include "temp_folder.h"
#include "test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Path below src/ → file text.
using Sources = std::map<std::string, std::string>;
// Module → modules it includes.
using Graph = std::map<std::string, std::set<std::string>>;

std::string stem(const std::string& path) {
  return path.substr(0, path.rfind('.'));
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool isProgram(const std::string& path) {
  static const std::regex program(R"((^|/)(main|[A-Za-z0-9_]+_main)\.cpp$)");
  return std::regex_search(path, program);
}

// The file below the root an include names, or empty for one outside it.
std::string resolve(const Sources& sources, const std::string& from, const std::string& name,
                    bool quoted) {
  if (quoted) {
    const std::string beside =
        fs::path(folderOf(from)).append(name).lexically_normal().generic_string();
    if (sources.contains(beside)) return beside;
  }
  const std::string fromRoot = fs::path(name).lexically_normal().generic_string();
  return sources.contains(fromRoot) ? fromRoot : std::string();
}

// The headers below the root a file includes, in order, with those of the
// row files it includes in their place.
std::vector<std::string> includedHeaders(const Sources& sources, const std::string& path,
                                         std::set<std::string>& open) {
  static const std::regex include(R"(^[ \t]*#[ \t]*include[ \t]*(["<])([^">]+)[">])");
  std::vector<std::string> found;
  if (!open.insert(path).second) return found;
  std::istringstream lines(sources.at(path));
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (!std::regex_search(line, m, include)) continue;
    const std::string file = resolve(sources, path, m[2], m[1] == "\"");
    if (file.ends_with(".inc")) {
      const std::vector<std::string> rows = includedHeaders(sources, file, open);
      found.insert(found.end(), rows.begin(), rows.end());
    } else if (file.ends_with(".h")) {
      found.push_back(file);
    }
  }
  open.erase(path);
  return found;
}

Graph moduleGraph(const Sources& sources) {
  std::set<std::string> headers;
  for (const auto& [path, text] : sources)
    if (path.ends_with(".h")) headers.insert(stem(path));
  Graph graph;
  for (const auto& [path, text] : sources) {
    if (path.ends_with(".inc")) continue;
    std::set<std::string> open;
    const std::vector<std::string> includes = includedHeaders(sources, path, open);
    std::string module = stem(path);
    if (!headers.contains(module) && !isProgram(path)) {
      const auto own = std::find_if(includes.begin(), includes.end(), [&](const std::string& h) {
        return folderOf(h) == folderOf(path);
      });
      if (own != includes.end()) module = stem(*own);
    }
    auto& edges = graph[module];
    for (const std::string& header : includes)
      if (stem(header) != module) edges.insert(stem(header));
  }
  return graph;
}

// The first cycle found as "a -> b -> a", or empty.
std::string findCycle(const Graph& graph) {
  enum class Mark { none, open, done };
  std::map<std::string, Mark> marks;
  std::vector<std::string> path;
  std::string cycle;
  auto visit = [&](auto&& self, const std::string& node) -> bool {
    marks[node] = Mark::open;
    path.push_back(node);
    if (auto it = graph.find(node); it != graph.end()) {
      for (const std::string& next : it->second) {
        if (marks[next] == Mark::open) {
          auto from = std::find(path.begin(), path.end(), next);
          for (; from != path.end(); ++from)
            cycle += *from + " -> ";
          cycle += next;
          return true;
        }
        if (marks[next] == Mark::none && self(self, next)) return true;
      }
    }
    path.pop_back();
    marks[node] = Mark::done;
    return false;
  };
  for (const auto& [node, edges] : graph)
    if (marks[node] == Mark::none && visit(visit, node)) return cycle;
  return {};
}

// Every knot: each set of two or more modules that all reach one another,
// as their names in order joined by spaces.
std::set<std::string> knots(const Graph& graph) {
  std::map<std::string, std::set<std::string>> reaches;
  for (const auto& [node, edges] : graph) {
    std::set<std::string>& seen = reaches[node];
    std::vector<std::string> pending(edges.begin(), edges.end());
    while (!pending.empty()) {
      const std::string next = pending.back();
      pending.pop_back();
      if (!seen.insert(next).second) continue;
      if (auto it = graph.find(next); it != graph.end())
        pending.insert(pending.end(), it->second.begin(), it->second.end());
    }
  }
  std::set<std::string> found;
  for (const auto& [node, seen] : reaches) {
    if (!seen.contains(node)) continue;
    std::string knot;
    for (const std::string& other : seen)
      if (reaches[other].contains(node)) knot += (knot.empty() ? "" : " ") + other;
    found.insert(knot);
  }
  return found;
}

fs::path sourceRoot() {
  return fs::path(tarn::testing::testDataDir()).parent_path().parent_path() / "src";
}

Sources readTree(const fs::path& root, const fs::path& folder) {
  Sources sources;
  for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".inc")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    sources[fs::relative(entry.path(), root).generic_string()] = text.str();
  }
  return sources;
}

void put(const fs::path& root, const std::string& path, const std::string& text) {
  fs::create_directories((root / path).parent_path());
  std::ofstream(root / path, std::ios::binary) << text;
}

TEST(ModuleCycles, FindsACycleThroughASourceWithoutHeader) {
  // a.h → b.h; b_more.cpp is part of b and includes a.h: a cycle a → b → a.
  const Sources sources{{"x/a.h", "#include \"x/b.h\"\n"},
                        {"x/a.cpp", "#include \"x/a.h\"\n"},
                        {"x/b.h", "#include <vector>\n"},
                        {"x/b_more.cpp", "#include \"x/b.h\"\n\n#include \"x/a.h\"\n"}};
  const std::string cycle = findCycle(moduleGraph(sources));
  EXPECT_TRUE(cycle == "x/a -> x/b -> x/a" || cycle == "x/b -> x/a -> x/b") << cycle;

  Sources layered = sources;
  layered["x/b_more.cpp"] = "#include \"x/b.h\"\n";
  EXPECT_EQ(findCycle(moduleGraph(layered)), "");
}

TEST(ModuleCycles, CoreHasNone) {
  const Sources sources = readTree(sourceRoot(), "core");
  ASSERT_GT(sources.size(), 100u) << "core sources not found below " << sourceRoot();
  EXPECT_EQ(findCycle(moduleGraph(sources)), "");
}

// A small tree on disk where low.h is included by high.h; each case plants
// one file that closes a loop back from low to high in one include form.
TEST(ModuleCycles, FindsAPlantedCycleInEveryIncludeForm) {
  struct Case {
    const char* form;
    const char* path;
    const char* text;
    const char* knot; // empty: the planted file closes no loop
  };
  const Case cases[] = {
      {"quoted, from src", "lib/low.cpp", "#include \"lib/low.h\"\n#include \"up/high.h\"\n",
       "lib/low up/high"},
      {"quoted, beside the file", "lib/low_more.cpp",
       "#include \"low.h\"\n#include \"up/high.h\"\n", "lib/low up/high"},
      {"angle", "lib/low.cpp", "#include \"lib/low.h\"\n#include <up/high.h>\n", "lib/low up/high"},
      {"relative", "lib/low.cpp", "#include \"low.h\"\n#  include \"../up/high.h\"\n",
       "lib/low up/high"},
      {"inside a row file", "lib/low_rows.inc", "#include \"up/high.h\"\n", "lib/low up/high"},
      {"a source without a header", "lib/low_more.cpp",
       "#include <vector>\n#include \"lib/low.h\"\n#include \"up/high.h\"\n", "lib/low up/high"},
      {"a program", "lib/tool_main.cpp", "#include \"lib/low.h\"\n#include \"up/high.h\"\n", ""},
      {"an include of no file below src", "lib/low.cpp",
       "#include \"lib/low.h\"\n#include \"high.h\"\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    tarn::testing::TempDir dir;
    const fs::path root = dir.path() / "src";
    put(root, "lib/low.h", "#pragma once\nint low();\n");
    put(root, "lib/low.cpp", "#include \"lib/low.h\"\n#include \"lib/low_rows.inc\"\n");
    put(root, "lib/low_rows.inc", "int low() { return 1; }\n");
    put(root, "up/high.h", "#pragma once\n#include \"lib/low.h\"\nint high();\n");
    put(root, "up/high.cpp", "#include \"up/high.h\"\nint high() { return low(); }\n");
    ASSERT_EQ(knots(moduleGraph(readTree(root, ""))), std::set<std::string>{}) << "before planting";

    put(root, c.path, c.text);
    const std::set<std::string> found = knots(moduleGraph(readTree(root, "")));
    if (*c.knot)
      EXPECT_EQ(found, std::set<std::string>{c.knot});
    else
      EXPECT_EQ(found, std::set<std::string>{});
  }
}

TEST(ModuleCycles, KnotsAreEachSetOfModulesReachingOneAnother) {
  // a ⇄ b, and c → d → e → c, with f hanging off both and reached by none.
  const Graph graph{{"a", {"b"}}, {"b", {"a", "c"}}, {"c", {"d"}},
                    {"d", {"e"}}, {"e", {"c"}},      {"f", {"a", "e"}}};
  EXPECT_EQ(knots(graph), (std::set<std::string>{"a b", "c d e"}));
  EXPECT_EQ(knots(Graph{{"a", {"b"}}, {"b", {"c"}}, {"c", {}}}), std::set<std::string>{});
}

TEST(ModuleCycles, EveryFolderHasNone) {
  const Sources sources = readTree(sourceRoot(), "");
  ASSERT_GT(sources.size(), 400u) << "sources not found below " << sourceRoot();
  EXPECT_EQ(knots(moduleGraph(sources)), std::set<std::string>{});
}

} // namespace

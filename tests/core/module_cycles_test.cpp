// No include cycle between modules of the core. A module is a header and its
// source; a source without a header of its own (document_layers.cpp,
// layer_record.cpp) belongs to the module of the header it includes first.
#include "test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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

std::vector<std::string> quotedIncludes(const std::string& text) {
  static const std::regex include(R"(^[ \t]*#[ \t]*include[ \t]*"([^"]+)\.h")");
  std::vector<std::string> found;
  std::istringstream lines(text);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line))
    if (std::regex_search(line, m, include)) found.push_back(m[1]);
  return found;
}

Graph moduleGraph(const Sources& sources) {
  std::set<std::string> headers;
  for (const auto& [path, text] : sources)
    if (path.ends_with(".h")) headers.insert(stem(path));
  Graph graph;
  for (const auto& [path, text] : sources) {
    const std::vector<std::string> includes = quotedIncludes(text);
    std::string module = stem(path);
    if (!headers.contains(module) && !includes.empty()) module = includes.front();
    auto& edges = graph[module];
    for (const std::string& to : includes)
      if (to != module && headers.contains(to)) edges.insert(to);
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

fs::path sourceRoot() {
  return fs::path(tarn::testing::testDataDir()).parent_path().parent_path() / "src";
}

Sources readTree(const fs::path& root, const fs::path& folder) {
  Sources sources;
  for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    sources[fs::relative(entry.path(), root).generic_string()] = text.str();
  }
  return sources;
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

} // namespace

// The README's Layout table is the build's: every tarn_library call below
// src/ has its row, with the folder, the library and the folders it links
// (its DEPS) as the call names them, and each row links only rows above it.
// The table of places for libraries to come names no folder that already
// holds one.
#include "test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The defaulted operator== compares folder, name and deps, and deps compare in order.
// ReadsTheCallsAsTheBuildDoes relies on that, while layoutProblems sorts both lists first because
// link order carries no meaning there.
struct Library {
  std::string folder; // below src/, "" for src itself
  std::string name;
  std::vector<std::string> deps; // library names
  bool operator==(const Library&) const = default;
};

// What readmeLayout could take from the README. Rows it cannot read go into problems as finished
// messages instead of stopping the read, so one run reports them all.
struct Layout {
  std::vector<Library> rows;         // in table order; links as library names
  std::vector<std::string> toCome;   // folders of the places table
  std::vector<std::string> problems; // rows that could not be read
};

// Splits on runs of whitespace, newlines included, so a call spread over several lines reads like
// one on a single line. Blank text gives an empty list, which cells uses to recognise a blank
// cell.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;)
    out.push_back(w);
  return out;
}

// Drops everything from a '#' to the end of its line. The flag is cleared before the character is
// copied, so the newline itself survives and still separates the words on either side of it.
std::string withoutComments(const std::string& text) {
  std::string out;
  bool comment = false;
  for (char c : text) {
    if (c == '#') comment = true;
    if (c == '\n') comment = false;
    if (!comment) out += c;
  }
  return out;
}

// The tarn_library calls of one CMakeLists.txt of `folder`.
std::vector<Library> libraryCalls(const std::string& folder, const std::string& cmake) {
  // Every keyword that may follow DEPS has to be listed here, since a word stays under the last
  // keyword seen. Without TEST_DEPS in the set, that word and the test libraries after it would be
  // read as links of the library.
  static const std::set<std::string> kKeywords{
      "NAME", "DEPS", "TEST_DEPS", "TEST_UNITY", "TEST_APART", "UNITY_BATCH", "UNITY_APART"};
  // The argument list runs to the first closing bracket and may span lines. The word boundary
  // keeps longer identifiers that merely end in tarn_library from matching.
  static const std::regex call(R"(\btarn_library\s*\(([^)]*)\))");
  std::vector<Library> out;
  // The iterators below point into this string, so it has to be a named local that outlives the
  // loop. Comments go first, or a commented-out call would count and a bracket in a comment would
  // end a call early.
  const std::string text = withoutComments(cmake);
  for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
    Library library{folder, "", {}};
    std::string keyword;
    // Words under NAME and DEPS are kept; those under any other keyword, or before the first one,
    // are passed over.
    for (const std::string& w : words((*it)[1].str())) {
      if (kKeywords.contains(w)) {
        keyword = w;
      } else if (keyword == "NAME") {
        library.name = w;
      } else if (keyword == "DEPS") {
        library.deps.push_back(w);
      }
    }
    out.push_back(library);
  }
  return out;
}

// Walks the whole tree below src, so a folder at any depth counts, and one CMakeLists.txt may
// declare several libraries.
std::vector<Library> buildLibraries(const fs::path& src) {
  std::vector<Library> out;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file() || entry.path().filename() != "CMakeLists.txt") continue;
    // The relative path of src itself is ".", which becomes the empty folder name that Library
    // uses for it.
    std::string folder = fs::relative(entry.path().parent_path(), src).generic_string();
    if (folder == ".") folder.clear();
    for (Library& library : libraryCalls(folder, tarn::testing::readFile(entry.path())))
      out.push_back(std::move(library));
  }
  // Directory order is unspecified; sorting by name keeps the order of the reported problems the
  // same from run to run.
  std::sort(out.begin(), out.end(),
            [](const Library& a, const Library& b) { return a.name < b.name; });
  return out;
}

// Splits a table row at its bars, leaving the spaces inside the cells. "| a | b |" gives " a " and
// " b ".
std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string cell;
  std::getline(in, cell, '|'); // before the first bar
  while (std::getline(in, cell, '|'))
    out.push_back(cell);
  // A blank last piece is dropped whether it is space after the closing bar or a cell left blank.
  // A row with nothing in its Links cell therefore comes out one cell short, which is why a row
  // without links has to say "—".
  if (!out.empty() && words(out.back()).empty()) out.pop_back(); // after the last bar
  return out;
}

// The texts in backticks of a cell that match `pattern` whole.
std::vector<std::string> quoted(const std::string& cell, const std::regex& pattern) {
  // Matching the pattern whole filters out other code in the cell: from "`tarn_app` (and `main`)"
  // only tarn_app remains when library names are asked for.
  static const std::regex tick("`([^`]*)`");
  std::vector<std::string> out;
  for (std::sregex_iterator it(cell.begin(), cell.end(), tick), end; it != end; ++it)
    if (std::regex_match((*it)[1].str(), pattern)) out.push_back((*it)[1].str());
  return out;
}

// The tables of the README's Layout section: the libraries with their links
// (folders below src/, "—" for none) turned into library names, and the
// places decided for libraries to come.
Layout readmeLayout(const std::string& readme) {
  static const std::regex folderName(R"(src(/[a-z0-9_]+)*)");
  static const std::regex libraryName(R"(tarn_[a-z0-9_]+)");
  Layout layout;
  std::istringstream in(readme);
  bool inLayout = false;
  // Tables are told apart by their position in the section: the first holds the libraries, the
  // second the places to come, and later ones are ignored. Another table placed before these would
  // shift the count.
  int table = 0;
  bool inTable = false;
  std::map<std::string, std::string> libraryOf; // folder below src/ → library
  std::vector<std::pair<std::vector<std::string>, std::string>> links; // per row
  for (std::string line; std::getline(in, line);) {
    // Only headings of exactly two hashes open or close the section; a "### " heading leaves it as
    // it is.
    if (line.starts_with("## ")) {
      inLayout = line == "## Layout";
      continue;
    }
    if (!inLayout) continue;
    const bool row = line.starts_with("|");
    // Counts on the step from a line that is no row to one that is, so a blank line or text
    // between two tables is what separates them.
    if (row && !inTable) ++table;
    inTable = row;
    // Past the header and its rule.
    if (!row || line.starts_with("|---") || line.starts_with("| Folder")) continue;
    const std::vector<std::string> c = cells(line);
    if (table == 2) {
      // Cuts off "src/". The min covers plain "src", which has three characters: substr(4) would
      // throw on it, while substr(3) gives the empty folder name.
      for (const std::string& folder : quoted(c.empty() ? "" : c[0], folderName))
        layout.toCome.push_back(folder.substr(std::min<std::size_t>(folder.size(), 4)));
      continue;
    }
    if (table != 1) continue;
    // Folder, library, namespace and links. The namespace cell is counted but not compared with
    // anything.
    if (c.size() != 4) {
      layout.problems.push_back("not four cells: " + line);
      continue;
    }
    const std::vector<std::string> folders = quoted(c[0], folderName);
    const std::vector<std::string> names = quoted(c[1], libraryName);
    // Folders and libraries pair by position, so both lists need the same length: the second
    // folder belongs to the second library.
    if (folders.empty() || folders.size() != names.size()) {
      layout.problems.push_back("folders and libraries do not pair up: " + line);
      continue;
    }
    std::vector<std::string> linked;
    // Links are plain folder names separated by commas, not texts in backticks. "lib/a, core"
    // becomes the words lib/a and core.
    std::string list = c[3];
    std::replace(list.begin(), list.end(), ',', ' ');
    for (const std::string& w : words(list))
      if (w != "—") linked.push_back(w);
    // Every library of a shared row gets the same links. rows and links grow together here, so one
    // index serves both in the loop after the table.
    for (std::size_t i = 0; i < folders.size(); ++i) {
      const std::string folder = folders[i] == "src" ? "" : folders[i].substr(4);
      libraryOf[folder] = names[i];
      layout.rows.push_back({folder, names[i], {}});
      links.emplace_back(linked, line);
    }
  }
  // Links are resolved only once the whole table is read. A link to a row further down then still
  // finds its library, and layoutProblems reports it as out of order instead of as missing.
  std::set<std::string> told;
  for (std::size_t i = 0; i < layout.rows.size(); ++i) {
    for (const std::string& folder : links[i].first) {
      const auto it = libraryOf.find(folder);
      if (it != libraryOf.end()) {
        layout.rows[i].deps.push_back(it->second);
        continue;
      }
      // Once per row, though the row may hold several libraries.
      const std::string problem = "links " + folder + ", which no row holds: " + links[i].second;
      if (told.insert(problem).second) layout.problems.push_back(problem);
    }
  }
  return layout;
}

// Words a library as the README's table would, with links given as folders. A link to a library
// that is not in `all` has no known folder and is shown by its name.
std::string describe(const Library& library, const std::vector<Library>& all) {
  std::string text = "`src" + (library.folder.empty() ? "" : "/" + library.folder) + "` `" +
                     library.name + "` links:";
  for (const std::string& dep : library.deps) {
    const auto it =
        std::find_if(all.begin(), all.end(), [&](const Library& l) { return l.name == dep; });
    text += " " + (it == all.end() ? dep : it->folder);
  }
  return text;
}

// What differs between the build's libraries and the README's tables.
std::vector<std::string> layoutProblems(const std::vector<Library>& build, const Layout& layout) {
  std::vector<std::string> problems = layout.problems;
  // Takes its argument by value, so sorting leaves the lists of the build and the layout as they
  // were. A link listed twice still counts as a difference.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // Row number by library name, for the check that links point upward. emplace keeps the first row
  // of a name and reports the later ones.
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < layout.rows.size(); ++i)
    if (!position.emplace(layout.rows[i].name, i).second)
      problems.push_back("two rows for " + layout.rows[i].name);
  // Messages follow the build's order here and the table's order in the next loop. The expected
  // lists in the test below depend on that sequence.
  for (const Library& library : build) {
    const auto it = std::find_if(layout.rows.begin(), layout.rows.end(),
                                 [&](const Library& r) { return r.name == library.name; });
    if (it == layout.rows.end()) {
      problems.push_back("no row for " + describe(library, build));
    } else if (it->folder != library.folder || sorted(it->deps) != sorted(library.deps)) {
      problems.push_back("the row reads " + describe(*it, build) + "; the build has " +
                         describe(library, build));
    }
  }
  for (const Library& row : layout.rows) {
    if (std::none_of(build.begin(), build.end(),
                     [&](const Library& l) { return l.name == row.name; }))
      problems.push_back("a row for " + row.name + ", which the build does not declare");
    // The >= also catches a row that links itself. Testing contains first keeps operator[] from
    // inserting a position 0 for an unknown name.
    for (const std::string& dep : row.deps)
      if (position.contains(dep) && position[dep] >= position[row.name])
        problems.push_back(row.name + " links " + dep + ", which is not above it");
  }
  for (const std::string& folder : layout.toCome)
    if (std::any_of(build.begin(), build.end(),
                    [&](const Library& l) { return l.folder == folder; }))
      problems.push_back("src/" + folder + " is listed as to come, but holds a library already");
  return problems;
}

// One problem per line, so a failed comparison prints readable text, and no problems at all give
// the empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines)
    out += line + "\n";
  return out;
}

// Takes the root to be two levels above the test data folder; src and README.md are looked up from
// there.
fs::path sourceRoot() {
  return fs::path(tarn::testing::testDataDir()).parent_path().parent_path();
}

// Covers a commented-out call, a comment between arguments, a call over several lines and two
// calls in one file. tarn_d stands under TEST_DEPS and so must not appear among the links of
// tarn_b.
TEST(LayoutTable, ReadsTheCallsAsTheBuildDoes) {
  const std::string cmake = "# tarn_library(NAME tarn_commented DEPS tarn_a)\n"
                            "tarn_library(\n"
                            "  NAME tarn_b DEPS tarn_a # the first\n"
                            "       tarn_c TEST_DEPS tarn_d TEST_UNITY UNITY_BATCH 8\n"
                            "  UNITY_APART x.cpp)\n"
                            "tarn_library(NAME tarn_e)\n";
  const std::vector<Library> expected{{"x/y", "tarn_b", {"tarn_a", "tarn_c"}},
                                      {"x/y", "tarn_e", {}}};
  EXPECT_EQ(libraryCalls("x/y", cmake), expected);
}

// A small build and README, and what the comparison says when the README
// departs from it.
TEST(LayoutTable, NamesEachWayTheTableCanDepart) {
  const std::vector<Library> build{{"core", "tarn_core", {}},
                                   {"lib/a", "tarn_a", {"tarn_core"}},
                                   {"lib/b", "tarn_b", {"tarn_core"}},
                                   {"app", "tarn_app", {"tarn_a", "tarn_core"}}};
  // The core row is part of the head, so the rows of each case can link core as a folder that is
  // already above them.
  const std::string head = "# Title\n\n## Layout\n\nText.\n\n"
                           "| Folder | Library | Namespace | Links |\n|---|---|---|---|\n"
                           "| `src/core` | `tarn_core` | `tarn::core` | — |\n";
  // The blank line at the start ends the libraries' table; without it these rows would be read as
  // part of it. The row after "## Next" lies outside the section.
  const std::string places = "\nPlaces:\n\n| Folder | Namespace | Holds |\n|---|---|---|\n"
                             "| `src/later` | — | what comes |\n\n## Next\n\n| `src/app` |\n";
  struct Case {
    const char* what;
    std::string rows;
    std::string places;
    std::vector<std::string> problems;
  };
  const std::vector<Case> cases{
      {"the same, two libraries in one row",
       "| `src/lib/a`, `src/lib/b` | `tarn_a`, `tarn_b` | — | core |\n"
       "| `src/app` | `tarn_app` (and `main`) | — | lib/a, core |\n",
       places,
       {}},
      {"a row missing and a link missing",
       "| `src/lib/a` | `tarn_a` | — | core |\n| `src/app` | `tarn_app` | — | core |\n",
       places,
       {"no row for `src/lib/b` `tarn_b` links: core",
        "the row reads `src/app` `tarn_app` links: core; the build has `src/app` `tarn_app` "
        "links: lib/a core"}},
      {"a row of a library the build lost, and one below what links it",
       "| `src/app` | `tarn_app` | — | lib/a, core |\n"
       "| `src/lib/a`, `src/lib/b` | `tarn_a`, `tarn_b` | — | core |\n"
       "| `src/gone` | `tarn_gone` | — | — |\n",
       places,
       {"tarn_app links tarn_a, which is not above it",
        "a row for tarn_gone, which the build does not declare"}},
      {"a link to no row, and a place to come that is built",
       "| `src/lib/a`, `src/lib/b` | `tarn_a`, `tarn_b` | — | core, nowhere |\n"
       "| `src/app` | `tarn_app` | — | lib/a, core |\n",
       "\n| Folder | Namespace | Holds |\n|---|---|---|\n| `src/lib/b` | — | b |\n",
       {"links nowhere, which no row holds: | `src/lib/a`, `src/lib/b` | `tarn_a`, `tarn_b` | — | "
        "core, nowhere |",
        "src/lib/b is listed as to come, but holds a library already"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(joined(layoutProblems(build, readmeLayout(head + c.rows + c.places))),
              joined(c.problems));
  }
}

// The libraries `name` links, directly or through others.
std::set<std::string> reachedFrom(const std::string& name, const std::vector<Library>& build) {
  // Points into `build`, which outlives the map.
  std::map<std::string, const Library*> byName;
  for (const Library& library : build)
    byName[library.name] = &library;
  std::set<std::string> seen;
  // A name is queued only when it first enters `seen`, so each library is expanded once and the
  // walk ends even if links form a circle. The starting name is not in the result unless something
  // it reaches links back to it.
  std::vector<std::string> pending{name};
  while (!pending.empty()) {
    const std::string next = pending.back();
    pending.pop_back();
    const auto it = byName.find(next);
    // A name the build does not declare stays in the result but leads no further.
    if (it == byName.end()) continue;
    for (const std::string& dep : it->second->deps)
      if (seen.insert(dep).second) pending.push_back(dep);
  }
  return seen;
}

// The state's parts sit below every panel and the window: the state links
// no library of src/app but the update client, so the include check refuses
// any include from a part up to a panel or the window.
TEST(LayoutTable, TheStateLinksNoPanelNorTheWindow) {
  const std::vector<Library> build = buildLibraries(sourceRoot() / "src");
  const std::set<std::string> reached = reachedFrom("tarn_app_state", build);
  // Without this an unreadable or renamed state library would give an empty set, and the check
  // that nothing upward is reached would pass without testing anything.
  ASSERT_TRUE(reached.contains("tarn_ui")) << "the state's links could not be read";
  std::string upward;
  std::size_t panels = 0;
  for (const Library& library : build) {
    // The slash in "app/" keeps out sibling folders whose names merely begin with app.
    const bool app = library.folder == "app" || library.folder.starts_with("app/");
    if (!app || library.folder == "app/state" || library.folder == "app/updates") continue;
    ++panels;
    if (reached.contains(library.name)) upward += library.name + " ";
    EXPECT_TRUE(reachedFrom(library.name, build).contains("tarn_app_state"))
        << library.name << " does not sit above the state";
  }
  // Guards the loop itself: if the folders moved, it would find no panels and `upward` would stay
  // empty.
  EXPECT_GE(panels, 10u);
  EXPECT_EQ(upward, "");
}

TEST(LayoutTable, TheReadmeTableIsTheBuilds) {
  const std::vector<Library> build = buildLibraries(sourceRoot() / "src");
  // An empty or mostly unread build would make the comparison below misleading, so the test stops
  // here first.
  ASSERT_GT(build.size(), 30u) << "no tarn_library calls found below " << sourceRoot() / "src";
  const Layout layout = readmeLayout(tarn::testing::readFile(sourceRoot() / "README.md"));
  EXPECT_EQ(joined(layoutProblems(build, layout)), "");
}

} // namespace
